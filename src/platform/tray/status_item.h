#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;

namespace quillet {

// The program's item in the desktop's tray (StatusNotifierItem where a host offers it, else
// XEmbed): a symbol, a tooltip and a menu, which a click of either button opens. Neither tray
// protocol carries an accessibility label, help or value, so those are kept here for whoever
// reads them. Without a tray host the item simply is not seen; everything else still works.
class StatusItem : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    // A symbol of SymbolImage, drawn outlined so that it reads on light and dark panels.
    void setSymbol(const QString& name);
    const QString& symbol() const { return m_symbol; }

    void setToolTip(const QString& text);
    QString toolTip() const;

    void setAccessibilityLabel(const QString& text) { m_accessibilityLabel = text; }
    const QString& accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityHelp(const QString& text) { m_accessibilityHelp = text; }
    const QString& accessibilityHelp() const { return m_accessibilityHelp; }
    void setAccessibilityValue(const QString& text) { m_accessibilityValue = text; }
    const QString& accessibilityValue() const { return m_accessibilityValue; }

    // The menu stays the caller's.
    void setMenu(QMenu* menu);
    QMenu* menu() const { return m_menu; }

    void show();
    bool isVisible() const;
    // Whether a tray host is there to show the item.
    static bool isHostAvailable();

    QSystemTrayIcon* trayIcon() const { return m_icon; }

private:
    void openMenu();

    QSystemTrayIcon* m_icon;
    QPointer<QMenu> m_menu;
    QString m_symbol;
    QString m_accessibilityLabel;
    QString m_accessibilityHelp;
    QString m_accessibilityValue;
};

} // namespace quillet
