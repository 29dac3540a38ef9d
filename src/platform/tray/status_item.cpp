#include "platform/tray/status_item.h"

#include "platform/symbols/symbol_image.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quillet {

StatusItem::StatusItem(QObject* parent)
    : QObject(parent)
    , m_icon(new QSystemTrayIcon(this)) {
    // A right click opens the context menu by itself; the primary click opens it too, as the
    // item has no other action.
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    openMenu();
            });
}

StatusItem::~StatusItem() = default;

void StatusItem::setSymbol(const QString& name) {
    if (m_symbol == name)
        return;
    m_symbol = name;
    // The panel's colour is the desktop's, not the palette's: a light theme often sits on a
    // dark panel. An outlined symbol reads on either.
    m_icon->setIcon(SymbolImage::outlinedIcon(name));
}

void StatusItem::setToolTip(const QString& text) {
    m_icon->setToolTip(text);
}

QString StatusItem::toolTip() const {
    return m_icon->toolTip();
}

void StatusItem::setMenu(QMenu* menu) {
    m_menu = menu;
    m_icon->setContextMenu(menu);
}

void StatusItem::show() {
    m_icon->show();
}

bool StatusItem::isVisible() const {
    return m_icon->isVisible();
}

bool StatusItem::isHostAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::openMenu() {
    if (m_menu && !m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}

} // namespace quillet
