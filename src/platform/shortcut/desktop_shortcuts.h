#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

namespace quillet {

// One shortcut the program asks the desktop for: its name, what it does in the user's words,
// and the chord it would like (empty: let the desktop or the user choose).
struct DesktopShortcutRequest {
    QString id;
    QString description;
    QKeySequence preferredTrigger;

    bool operator==(const DesktopShortcutRequest& other) const = default;
};

// A desktop service that binds system-wide shortcuts for the program: the desktop chooses
// and keeps the chord, and says when it is pressed and released. Everything is
// asynchronous; the state and the bound chords arrive later through the signals.
class DesktopShortcuts : public QObject {
    Q_OBJECT
public:
    enum class State {
        idle,           // nothing asked yet
        starting,       // signing up with the desktop
        bound,          // the desktop delivers the shortcuts
        declined,       // the user declined the request on the desktop
        failed,         // the desktop could not set the shortcuts up
        notOffered,     // this desktop has no shortcut service for programs
        serviceStopped, // the service went away; it is asked again when it returns
    };
    Q_ENUM(State)

    using QObject::QObject;

    // Signs up with these shortcuts (again, when the list differs from the last one).
    virtual void start(const QList<DesktopShortcutRequest>& shortcuts) = 0;
    virtual State state() const = 0;
    // The chord the desktop bound for `id`, in the desktop's own words; empty when none.
    virtual QString boundDescription(const QString& id) const = 0;
    // Whether the desktop has a way to let the user change the chords that the program can
    // open, and that way. Nothing happens when there is none.
    virtual bool canChangeShortcuts() const = 0;
    virtual void changeShortcuts() = 0;

Q_SIGNALS:
    void stateChanged();
    void boundDescriptionChanged(const QString& id);
    // Once per press: a chord held down reports one press and one release.
    void pressed(const QString& id);
    void released(const QString& id);
};

} // namespace quillet
