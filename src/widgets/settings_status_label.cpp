/*
 * Turns an optional status into a symbol and a wrapped text in one colour. A new status and a
 * change of palette or style both end in refresh(), which rebuilds the two child labels from
 * m_status and hides the widget when there is none. The symbol's name, the tint and the spoken
 * text come from static functions that touch no widget.
 */
#include "widgets/settings_status_label.h"

#include "platform/symbols/symbol_image.h"
#include "widgets/callout_font.h"
#include "widgets/secondary_text_color.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace quillet {

SettingsStatusLabel::SettingsStatusLabel(QWidget* parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    m_text->setFont(sharedCalloutFont());
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Width follows the container; height follows the wrapped text.
    m_text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The two children read as one element.
    m_icon->setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void SettingsStatusLabel::setStatus(const std::optional<SettingsStatus>& status) {
    m_status = status;
    refresh();
}

QString SettingsStatusLabel::symbolName(SettingsStatus::Kind kind) {
    switch (kind) {
    case SettingsStatus::Kind::Neutral:
        return QStringLiteral("info.circle");
    case SettingsStatus::Kind::Success:
        return QStringLiteral("checkmark.circle.fill");
    case SettingsStatus::Kind::Warning:
        return QStringLiteral("exclamationmark.circle");
    case SettingsStatus::Kind::Error:
        return QStringLiteral("xmark.circle.fill");
    }
    return {};
}

// Colour and symbol say nothing to a screen reader, so the kind goes into words: an error "No key"
// is read as "Error. No key", while a neutral text stays bare.
QString SettingsStatusLabel::accessibilityText(const SettingsStatus& status) {
    switch (status.kind) {
    case SettingsStatus::Kind::Neutral:
        return status.text;
    case SettingsStatus::Kind::Success:
        return tr("Success. %1").arg(status.text);
    case SettingsStatus::Kind::Warning:
        return tr("Warning. %1").arg(status.text);
    case SettingsStatus::Kind::Error:
        return tr("Error. %1").arg(status.text);
    }
    return status.text;
}

// Dark means a window lightness below 128 of 255: #202020 has 32 and gets the light tones, #f0f0f0
// has 240 and gets the dark ones.
QColor SettingsStatusLabel::color(SettingsStatus::Kind kind, const QPalette& palette) {
    // Darker tones on a light window, lighter ones on a dark window, so each stays legible.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    switch (kind) {
    case SettingsStatus::Kind::Neutral:
        return secondaryTextColor(palette);
    case SettingsStatus::Kind::Success:
        return dark ? QColor(0x5c, 0xd6, 0x7a) : QColor(0x1b, 0x7f, 0x37);
    case SettingsStatus::Kind::Warning:
        return dark ? QColor(0xff, 0xb2, 0x4d) : QColor(0xb3, 0x5c, 0x00);
    case SettingsStatus::Kind::Error:
        return dark ? QColor(0xff, 0x70, 0x66) : QColor(0xc4, 0x1f, 0x1f);
    }
    return palette.color(QPalette::WindowText);
}

void SettingsStatusLabel::changeEvent(QEvent* event) {
    // The tint is worked out only in refresh(), so a new palette needs another one.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refresh();
    QWidget::changeEvent(event);
}

void SettingsStatusLabel::refresh() {
    if (!m_status) {
        setAccessibleName(QString());
        m_text->clear();
        m_icon->clear();
        hide();
        return;
    }
    const QColor tint = color(m_status->kind, palette());
    // The symbol is a square one text line high; aligned to the top, it stays beside the first
    // line when the text wraps.
    const int side = QFontMetrics(sharedCalloutFont()).height();
    m_icon->setPixmap(SymbolImage::pixmap(symbolName(m_status->kind), QSize(side, side), tint,
                                          devicePixelRatioF()));
    m_icon->setFixedSize(side, side);
    // The tint goes into the text label's palette, not this widget's, which color() reads and
    // whose change would come back through changeEvent().
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, tint);
    m_text->setPalette(textPalette);
    m_text->setText(m_status->text);
    const QString spoken = accessibilityText(*m_status);
    setAccessibleName(spoken);
    m_text->setAccessibleName(spoken);
    show();
}

} // namespace quillet
