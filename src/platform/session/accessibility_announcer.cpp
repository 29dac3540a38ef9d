/*
 * Turns a string into something a screen reader can speak. announce() stores the text in a region
 * object and raises a name change; an assistive technology that asks for the region gets the
 * interface made by the factory, which hands the stored text back as its name. The region is a
 * child of its announcer and is deleted with it.
 */
#include "platform/session/accessibility_announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>

namespace quillet {

namespace {

// The live region: a bare object that assistive technologies see as a notification whose
// name is the latest announcement.
class AnnouncementRegion : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    QString text;
};

class AnnouncementRegionAccessible : public QAccessibleObject {
public:
    explicit AnnouncementRegionAccessible(AnnouncementRegion* region)
        : QAccessibleObject(region) {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name)
            return QString();
        return static_cast<AnnouncementRegion*>(object())->text;
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        // Nothing is drawn for the region, so it is reported as invisible.
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface* announcementRegionFactory(const QString&, QObject* object) {
    if (auto* region = qobject_cast<AnnouncementRegion*>(object))
        return new AnnouncementRegionAccessible(region);
    // Null for any other object lets Qt go on to the other factories.
    return nullptr;
}

} // namespace

AccessibilityAnnouncer& AccessibilityAnnouncer::shared() {
    static auto* instance = new AccessibilityAnnouncer;
    return *instance;
}

AccessibilityAnnouncer::AccessibilityAnnouncer(QObject* parent)
    : QObject(parent)
    , m_liveRegion(new AnnouncementRegion(this)) {
    // Factories are installed for the whole process, so the static runs this once however many
    // announcers are made.
    static const bool installed = [] {
        QAccessible::installFactory(announcementRegionFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibilityAnnouncer::announce(const QString& text) {
    m_lastAnnouncement = text;
    // The text has to be in place before the event goes out, since a listener may read the name
    // while it handles the event.
    static_cast<AnnouncementRegion*>(m_liveRegion)->text = text;
    QAccessibleEvent event(m_liveRegion, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    Q_EMIT announced(text);
}

} // namespace quillet

#include "accessibility_announcer.moc"
