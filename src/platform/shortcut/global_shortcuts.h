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

class X11KeyGrabber;

// System-wide shortcuts by name. The user's chord for a name is kept in the user defaults
// (absent means the default, an empty value means the user cleared it); a name with a
// key-up handler is grabbed on the X display while it is enabled and has a chord. Off X11
// nothing is grabbed and every name reports `unavailable`; the stored choices still work.
class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    enum class Status {
        inactive,             // no handler, disabled, cleared, or released for recording
        registered,           // grabbed: it fires system-wide
        heldByAnotherProgram, // another X client grabbed the same chord first
        unsupportedKey,       // the key has no keysym on this keyboard
        unavailable,          // not an X11 session
    };
    Q_ENUM(Status)

    explicit GlobalShortcuts(QObject* parent = nullptr);
    ~GlobalShortcuts() override;

    // The process-wide instance, created on first use and kept until the process ends. The
    // first use must come after the application object, which decides whether X11 is there.
    static GlobalShortcuts& shared();

    bool isAvailable() const { return m_grabber != nullptr; }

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

    // A recorder is taking keys: every grab is let go meanwhile, or the chord being typed
    // would never reach it. Calls nest.
    void beginRecording();
    void endRecording();

    // The X11 grabber, for tests that switch off detectable auto-repeat; none off X11.
    X11KeyGrabber* grabber() const { return m_grabber.get(); }

Q_SIGNALS:
    void shortcutChanged(const QString& name);
    void statusChanged(const QString& name);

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
        Status status = Status::inactive;
        QList<Handler> handlers;
    };

    Entry& entry(const ShortcutName& name);
    void updateGrab(Entry& entry, bool regrab = false);
    void setStatus(Entry& entry, Status status);
    void fire(int id);

    std::unique_ptr<X11KeyGrabber> m_grabber;
    QHash<QString, Entry> m_entries;
    int m_nextId = 1;
    int m_recordingDepth = 0;
};

} // namespace quillet
