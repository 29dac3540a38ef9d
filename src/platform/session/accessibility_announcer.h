#pragma once

#include <QObject>
#include <QString>

namespace quillet {

// Speaks short outcomes to assistive technologies. Qt 6.4 has no announcement event, so each
// announcement becomes the accessible name of a live region object, followed by the event
// that reports the new name. Main thread only.
class AccessibilityAnnouncer : public QObject {
    Q_OBJECT

public:
    static AccessibilityAnnouncer& shared();

    explicit AccessibilityAnnouncer(QObject* parent = nullptr);

    // Announces text, also when it equals the previous announcement.
    void announce(const QString& text);

    QString lastAnnouncement() const { return m_lastAnnouncement; }
    // The object whose accessible name carries the announcements.
    QObject* liveRegion() const { return m_liveRegion; }

Q_SIGNALS:
    void announced(const QString& text);

private:
    QObject* m_liveRegion;
    QString m_lastAnnouncement;
};

} // namespace quillet
