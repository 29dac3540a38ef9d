/*
 * Runs handlers for named system-wide shortcuts through one of two backends: key grabs on X11, or
 * a desktop service that binds the chords itself. With neither, each status is unavailable.
 * Entries are kept by name, and a change of handlers, enabled flag, chord, recording or backend
 * state ends in updateGrab(), which brings the grab and the status into line. Releases from both
 * backends arrive in fire(). On X11 the stored chord is the one grabbed; with a desktop service it
 * is only a preference, and the desktop's own words are shown.
 */
#include "platform/shortcut/global_shortcuts.h"

#include "platform/display_server.h"
#include "platform/shortcut/portal_shortcuts.h"
#include "platform/shortcut/x11_key_grabber.h"
#include "platform/user_defaults.h"

#include <QAction>
#include <QDBusConnection>

namespace quillet {

GlobalShortcuts::GlobalShortcuts(QObject* parent)
    : QObject(parent) {
    switch (displaySession()) {
    case DisplaySession::x11:
        m_grabber = X11KeyGrabber::create();
        break;
    case DisplaySession::wayland:
        // Qt runs on Xwayland here, but a grab there only sees keys that go to our own
        // windows: the desktop has to bind the chord.
        m_desktop = std::make_unique<PortalShortcuts>(QDBusConnection::sessionBus());
        connectDesktop();
        break;
    case DisplaySession::none:
        break;
    }
    if (m_grabber) {
        connect(m_grabber.get(), &X11KeyGrabber::released, this, &GlobalShortcuts::fire);
        // Grabs made under the old keyboard mapping may sit on the wrong keys. Without the true,
        // updateGrab() would leave entries that are already grabbed alone.
        connect(m_grabber.get(), &X11KeyGrabber::mappingChanged, this, [this] {
            for (Entry& entry : m_entries)
                updateGrab(entry, true);
        });
    }
}

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<DesktopShortcuts> desktop, QObject* parent)
    : QObject(parent)
    , m_desktop(std::move(desktop)) {
    if (m_desktop)
        connectDesktop();
}

GlobalShortcuts::~GlobalShortcuts() = default;

void GlobalShortcuts::connectDesktop() {
    connect(m_desktop.get(), &DesktopShortcuts::stateChanged, this, [this] {
        for (Entry& e : m_entries)
            updateGrab(e);
    });
    connect(m_desktop.get(), &DesktopShortcuts::boundDescriptionChanged, this,
            [this](const QString& name) {
                if (!m_entries.contains(name))
                    return;
                // The first signal serves views that show the desktop's words, the second the
                // actions set up by bindAction().
                Q_EMIT boundDescriptionChanged(name);
                Q_EMIT shortcutChanged(name);
            });
    // Remembers whether the shortcut was enabled at the press. Pressed while disabled, then
    // enabled, then released: nothing fires. Pressed while enabled and disabled before the
    // release: fire() stops it.
    connect(m_desktop.get(), &DesktopShortcuts::pressed, this, [this](const QString& name) {
        const auto it = m_entries.find(name);
        if (it != m_entries.end())
            it->pressedWhileEnabled = it->enabled;
    });
    connect(m_desktop.get(), &DesktopShortcuts::released, this, [this](const QString& name) {
        const auto it = m_entries.find(name);
        if (it == m_entries.end())
            return;
        // A press taken while the tray menu was open is no press of ours.
        const bool counts = it->pressedWhileEnabled;
        // Cleared at each release, so a release without a press of its own does not fire.
        it->pressedWhileEnabled = false;
        if (counts)
            fire(it->id);
    });
}

// Sends the whole list each time, since start() takes the full set and not an addition. Names that
// were only disabled or looked up have no handler and are left out.
void GlobalShortcuts::signUpWithDesktop() {
    QList<DesktopShortcutRequest> requests;
    for (const Entry& e : std::as_const(m_entries)) {
        if (!e.handlers.isEmpty())
            requests.append({e.name.name, e.name.description, shortcut(e.name)});
    }
    if (!requests.isEmpty())
        m_desktop->start(requests);
}

GlobalShortcuts::Status GlobalShortcuts::desktopStatus(const Entry& e) const {
    // Without a handler the name was never part of the sign-up, so the desktop's state says
    // nothing about it. Below, the enabled flag matters only once bound: a declined or failed
    // sign-up shows even for a disabled shortcut.
    if (e.handlers.isEmpty())
        return Status::inactive;
    switch (m_desktop->state()) {
    case DesktopShortcuts::State::idle:
    case DesktopShortcuts::State::starting:
        return Status::waitingForDesktop;
    case DesktopShortcuts::State::bound:
        return e.enabled ? Status::registered : Status::inactive;
    case DesktopShortcuts::State::declined:
        return Status::declinedOnDesktop;
    case DesktopShortcuts::State::failed:
        return Status::refusedByDesktop;
    case DesktopShortcuts::State::notOffered:
        return Status::noDesktopShortcuts;
    case DesktopShortcuts::State::serviceStopped:
        return Status::desktopServiceStopped;
    }
    return Status::unavailable;
}

QString GlobalShortcuts::boundDescription(const ShortcutName& name) const {
    return m_desktop ? m_desktop->boundDescription(name.name) : QString();
}

QString GlobalShortcuts::currentDisplayText(const ShortcutName& name) const {
    if (m_desktop)
        return boundDescription(name);
    const QKeySequence chord = shortcut(name);
    return chord.isEmpty() ? QString() : displayText(chord);
}

QKeySequence GlobalShortcuts::boundChord(const ShortcutName& name) const {
    // The desktop's words are usually Qt's own key names (KDE); anything else shows no key.
    const QKeySequence chord =
        QKeySequence::fromString(boundDescription(name), QKeySequence::NativeText);
    // Words that Qt cannot read as keys give an empty chord, and of a sequence such as "Ctrl+A,
    // Ctrl+B" only Ctrl+A is kept.
    if (chord.isEmpty() || chord[0].key() == Qt::Key_unknown)
        return {};
    return QKeySequence(chord[0]);
}

bool GlobalShortcuts::canChangeOnDesktop() const {
    return m_desktop && m_desktop->canChangeShortcuts();
}

void GlobalShortcuts::changeOnDesktop() {
    if (m_desktop)
        m_desktop->changeShortcuts();
}

GlobalShortcuts& GlobalShortcuts::shared() {
    // Never destroyed: the X server drops the grabs when the process ends.
    static GlobalShortcuts* instance = new GlobalShortcuts;
    return *instance;
}

QString GlobalShortcuts::storageKey(const ShortcutName& name) {
    return QStringLiteral("quillet.shortcut.") + name.name;
}

// Three cases: nothing stored gives the default, a stored empty string means the user cleared the
// shortcut and gives no chord, and a readable value gives its first chord.
QKeySequence GlobalShortcuts::shortcut(const ShortcutName& name) const {
    const QString key = storageKey(name);
    UserDefaults& defaults = UserDefaults::standard();
    if (!defaults.contains(key))
        return name.defaultShortcut;
    const QString stored = defaults.value(key).toString();
    if (stored.isEmpty())
        return {};
    const QKeySequence sequence = QKeySequence::fromString(stored, QKeySequence::PortableText);
    // A value we cannot read is treated like no choice at all, not like a cleared shortcut.
    if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown)
        return name.defaultShortcut;
    return QKeySequence(sequence[0]);
}

void GlobalShortcuts::setShortcut(const ShortcutName& name, const QKeySequence& sequence) {
    const QKeySequence chord = sequence.isEmpty() ? QKeySequence() : QKeySequence(sequence[0]);
    const QString key = storageKey(name);
    // Has to be read before setValue(), which makes the key exist. With the default Ctrl+K and
    // nothing stored, choosing Ctrl+K stores it and stays silent; choosing an empty sequence
    // stores the cleared state and is announced.
    const bool hadChoice = UserDefaults::standard().contains(key);
    if (hadChoice && chord == shortcut(name))
        return;
    UserDefaults::standard().setValue(key, chord.toString(QKeySequence::PortableText));
    if (!hadChoice && chord == name.defaultShortcut)
        return; // stored now, but nothing the user sees has changed
    // Forced, because the entry may still be grabbed with the old chord.
    updateGrab(entry(name), true);
    Q_EMIT shortcutChanged(name.name);
}

void GlobalShortcuts::onKeyUp(const ShortcutName& name, QObject* context,
                              std::function<void()> handler) {
    Entry& e = entry(name);
    // Whether a context was given is kept apart from the context itself, so that fire() can tell a
    // handler made without one from a handler whose context is gone.
    e.handlers.append(Handler{context, context != nullptr, std::move(handler)});
    if (m_desktop)
        signUpWithDesktop();
    updateGrab(e);
}

// Creates entries for names not seen before, so a shortcut disabled ahead of its first handler
// stays disabled when that handler comes. Calls are not counted: one enable() undoes any number of
// these.
void GlobalShortcuts::disable(const QList<ShortcutName>& names) {
    for (const ShortcutName& name : names) {
        Entry& e = entry(name);
        // Set before updateGrab(), whose statusChanged can make a listener ask isEnabled() at
        // once.
        e.enabled = false;
        updateGrab(e);
    }
}

void GlobalShortcuts::enable(const QList<ShortcutName>& names) {
    for (const ShortcutName& name : names) {
        Entry& e = entry(name);
        e.enabled = true;
        updateGrab(e);
    }
}

bool GlobalShortcuts::isEnabled(const ShortcutName& name) const {
    const auto it = m_entries.constFind(name.name);
    // A name without an entry counts as enabled.
    return it == m_entries.cend() || it->enabled;
}

GlobalShortcuts::Status GlobalShortcuts::status(const ShortcutName& name) const {
    if (!m_grabber && !m_desktop)
        return Status::unavailable;
    const auto it = m_entries.constFind(name.name);
    return it == m_entries.cend() ? Status::inactive : it->status;
}

void GlobalShortcuts::bindAction(QAction* action, const ShortcutName& name) {
    // Keeps the chord on the action for display while limiting its own trigger to the widget that
    // has the focus, so it does not compete with the global shortcut across the window.
    action->setShortcutContext(Qt::WidgetShortcut);
    // Holds its own copy of name, because it is called long after bindAction() has returned.
    const auto current = [this, name] { return m_desktop ? boundChord(name) : shortcut(name); };
    action->setShortcut(current());
    // With the action as context, the connection ends when the action is deleted.
    connect(this, &GlobalShortcuts::shortcutChanged, action,
            [action, name, current](const QString& changed) {
                if (changed == name.name)
                    action->setShortcut(current());
            });
}

QString GlobalShortcuts::displayText(const QKeySequence& sequence) {
    return sequence.toString(QKeySequence::NativeText);
}

// Recordings may overlap, so they are counted. Two begun give a depth of 2; ending one leaves 1
// and the X11 grabs stay released; ending the second reaches 0 and takes them again.
void GlobalShortcuts::beginRecording() {
    if (++m_recordingDepth == 1) {
        for (Entry& e : m_entries)
            updateGrab(e);
    }
}

void GlobalShortcuts::endRecording() {
    // A surplus call must not take the depth to -1: the next beginRecording() would then reach 0
    // instead of 1 and release nothing.
    if (m_recordingDepth == 0)
        return;
    if (--m_recordingDepth == 0) {
        for (Entry& e : m_entries)
            updateGrab(e);
    }
}

// Finds the entry or makes one with a fresh id. Ids are not reused, and they are what the grabber
// and fire() know an entry by.
GlobalShortcuts::Entry& GlobalShortcuts::entry(const ShortcutName& name) {
    auto it = m_entries.find(name.name);
    if (it == m_entries.end()) {
        Entry e;
        e.name = name;
        e.id = m_nextId++;
        it = m_entries.insert(name.name, e);
    }
    return *it;
}

// A desktop service or a missing backend only needs its status worked out; the rest is for X11.
// regrab forces a new grab where the chord or the keyboard mapping may have changed under an
// existing one.
void GlobalShortcuts::updateGrab(Entry& e, bool regrab) {
    if (m_desktop) {
        setStatus(e, desktopStatus(e));
        return;
    }
    if (!m_grabber) {
        setStatus(e, Status::unavailable);
        return;
    }
    const QKeySequence chord = shortcut(e.name);
    // The chord has to be non-empty here, since chord[0] is read below.
    const bool wanted =
        !e.handlers.isEmpty() && e.enabled && m_recordingDepth == 0 && !chord.isEmpty();
    if (!wanted) {
        m_grabber->ungrab(e.id);
        setStatus(e, Status::inactive);
        return;
    }
    if (m_grabber->isGrabbed(e.id) && !regrab)
        return;
    switch (m_grabber->grab(e.id, chord[0])) {
    case X11KeyGrabber::GrabResult::grabbed:
        setStatus(e, Status::registered);
        break;
    case X11KeyGrabber::GrabResult::heldByAnotherProgram:
        setStatus(e, Status::heldByAnotherProgram);
        break;
    case X11KeyGrabber::GrabResult::unsupportedKey:
        setStatus(e, Status::unsupportedKey);
        break;
    }
}

void GlobalShortcuts::setStatus(Entry& e, Status status) {
    if (e.status == status)
        return;
    // Stored before the signal, so a listener that calls status() sees the new value.
    e.status = status;
    Q_EMIT statusChanged(e.name.name);
}

void GlobalShortcuts::fire(int id) {
    for (Entry& e : m_entries) {
        if (e.id != id)
            continue;
        // Covers a release that arrives after the shortcut was disabled.
        if (!e.enabled)
            return;
        // Handlers whose context is gone are dropped here, at the next release, and not when the
        // context dies.
        e.handlers.removeIf([](const Handler& h) { return h.hasContext && !h.context; });
        const QList<Handler> handlers = e.handlers; // a handler may register or disable
        for (const Handler& handler : handlers) {
            // Checked again, because an earlier handler in this round may have deleted the context
            // of a later one.
            if (!handler.hasContext || handler.context)
                handler.call();
        }
        // The loop must not go on after the calls: a handler may have added entries to the
        // container it walks.
        return;
    }
}

} // namespace quillet
