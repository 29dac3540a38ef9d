#pragma once

#include "widgets/settings_status.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace quillet {

// Shows a SettingsStatus: its symbol and its text in the kind's colour and the callout font.
// The text wraps and the label grows in height; it is never cut off. Assistive technologies
// read one element whose name carries a spoken prefix ("Error. …"). With no status it hides.
class SettingsStatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit SettingsStatusLabel(QWidget* parent = nullptr);

    void setStatus(const std::optional<SettingsStatus>& status);
    const std::optional<SettingsStatus>& status() const { return m_status; }

    static QString symbolName(SettingsStatus::Kind kind);
    static QString accessibilityText(const SettingsStatus& status);
    static QColor color(SettingsStatus::Kind kind, const QPalette& palette);

    QLabel* textLabel() const { return m_text; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::optional<SettingsStatus> m_status;
    QLabel* m_icon;
    QLabel* m_text;
};

} // namespace quillet
