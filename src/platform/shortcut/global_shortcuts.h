#pragma once

#include "platform/shortcut/shortcut_name.h"

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;

namespace quillet {

class DesktopShortcuts;
class X11KeyGrabber;

// System-wide shortcuts by name. The user's chord for a name is kept in the user defaults
// (absent means the default, an empty value means the user cleared it). In an X11 session a
// name with a key-up handler is grabbed on the X display while it is enabled and has a
// chord. In a Wayland session the desktop binds it (the stored chord is only the program's
// wish) and says which chord it bound. Elsewhere every name reports `unavailable`; the
// stored choices still work.
class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    enum class Status {
        inactive,             // no handler, disabled, cleared, or released for recording
        registered,           // grabbed: it fires system-wide
        heldByAnotherProgram, // another X client grabbed the same chord first
        unsupportedKey,       // the key has no keysym on this keyboard
        unavailable,          // neither an X11 nor a Wayland session
        // Wayland: the desktop binds the chord.
        waitingForDesktop,     // signing up with the desktop
        declinedOnDesktop,     // the user declined it in the desktop's dialog
        refusedByDesktop,      // the desktop could not set it up
        noDesktopShortcuts,    // this desktop offers programs no global shortcuts
        desktopServiceStopped, // the desktop's service went away; back when it returns
    };
    Q_ENUM(Status)

    // The backend that suits the session: the X11 grab, or the desktop portal on Wayland.
    explicit GlobalShortcuts(QObject* parent = nullptr);
    // The desktop binds the chords through `desktop` (for tests, or another bus).
    explicit GlobalShortcuts(std::unique_ptr<DesktopShortcuts> desktop, QObject* parent = nullptr);
    ~GlobalShortcuts() override;

    // The process-wide instance, created on first use and kept until the process ends. The
    // first use must come after the application object, which decides whether X11 is there.
    static GlobalShortcuts& shared();

    bool isAvailable() const { return m_grabber || m_desktop; }
    // True where the desktop, not the program, binds the chord: the recorder cannot work.
    bool isBoundByDesktop() const { return m_desktop != nullptr; }

    static QString storageKey(const ShortcutName& name);
    // The current chord, empty when the user cleared it.
    QKeySequence shortcut(const ShortcutName& name) const;
    // Stores the first chord of `sequence` (empty clears the shortcut) and grabs it at once.
    void setShortcut(const ShortcutName& name, const QKeySequence& sequence);

    // Calls `handler` on the main thread each time the chord is released, while `context`
    // (when given) exists.
    void onKeyUp(const ShortcutName& name, QObject* context, std::function<void()> handler);
    void disable(const QList<ShortcutName>& names);
    void enable(const QList<ShortcutName>& names);
    bool isEnabled(const ShortcutName& name) const;
    Status status(const ShortcutName& name) const;

    // Keeps the action's shortcut text on the current chord (none once cleared). The action's
    // own shortcut only acts inside the widget that shows it, never application-wide.
    void bindAction(QAction* action, const ShortcutName& name);

    static QString displayText(const QKeySequence& sequence);
    // The chord as the desktop bound it, in the desktop's own words; empty when it bound
    // none, or where the program binds its chords itself.
    QString boundDescription(const ShortcutName& name) const;
    // What the user presses now, for hints: the desktop's words where it binds, else the
    // display text of the stored chord. Empty when there is no chord.
    QString currentDisplayText(const ShortcutName& name) const;
    // Asks the desktop to let the user change its chords (it may open its settings).
    bool canChangeOnDesktop() const;
    void changeOnDesktop();

    // A recorder is taking keys: every grab is let go meanwhile, or the chord being typed
    // would never reach it. Calls nest.
    void beginRecording();
    void endRecording();

    // The X11 grabber, for tests that switch off detectable auto-repeat; none off X11.
    X11KeyGrabber* grabber() const { return m_grabber.get(); }

Q_SIGNALS:
    void shortcutChanged(const QString& name);
    void statusChanged(const QString& name);
    // The desktop bound another chord (also emitted as shortcutChanged).
    void boundDescriptionChanged(const QString& name);

private:
    struct Handler {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> call;
    };
    struct Entry {
        ShortcutName name;
        int id = 0;
        bool enabled = true;
        bool pressedWhileEnabled = false; // desktop press seen while it could fire
        Status status = Status::inactive;
        QList<Handler> handlers;
    };

    Entry& entry(const ShortcutName& name);
    void updateGrab(Entry& entry, bool regrab = false);
    void setStatus(Entry& entry, Status status);
    void fire(int id);
    void connectDesktop();
    void signUpWithDesktop();
    Status desktopStatus(const Entry& entry) const;
    QKeySequence boundChord(const ShortcutName& name) const;

    std::unique_ptr<X11KeyGrabber> m_grabber;
    std::unique_ptr<DesktopShortcuts> m_desktop;
    QHash<QString, Entry> m_entries;
    int m_nextId = 1;
    int m_recordingDepth = 0;
};

} // namespace quillet
