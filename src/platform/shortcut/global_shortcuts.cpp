#include "platform/shortcut/global_shortcuts.h"

#include "platform/display_server.h"
#include "platform/shortcut/x11_key_grabber.h"
#include "platform/user_defaults.h"

#include <QAction>

namespace quillet {

GlobalShortcuts::GlobalShortcuts(QObject* parent)
    : QObject(parent) {
    if (isX11Session())
        m_grabber = X11KeyGrabber::create();
    if (m_grabber) {
        connect(m_grabber.get(), &X11KeyGrabber::released, this, &GlobalShortcuts::fire);
        connect(m_grabber.get(), &X11KeyGrabber::mappingChanged, this, [this] {
            for (Entry& entry : m_entries)
                updateGrab(entry, true);
        });
    }
}

GlobalShortcuts::~GlobalShortcuts() = default;

GlobalShortcuts& GlobalShortcuts::shared() {
    // Never destroyed: the X server drops the grabs when the process ends.
    static GlobalShortcuts* instance = new GlobalShortcuts;
    return *instance;
}

QString GlobalShortcuts::storageKey(const ShortcutName& name) {
    return QStringLiteral("quillet.shortcut.") + name.name;
}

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
    const bool hadChoice = UserDefaults::standard().contains(key);
    if (hadChoice && chord == shortcut(name))
        return;
    UserDefaults::standard().setValue(key, chord.toString(QKeySequence::PortableText));
    if (!hadChoice && chord == name.defaultShortcut)
        return; // stored now, but nothing the user sees has changed
    updateGrab(entry(name), true);
    Q_EMIT shortcutChanged(name.name);
}

void GlobalShortcuts::onKeyUp(const ShortcutName& name, QObject* context,
                              std::function<void()> handler) {
    Entry& e = entry(name);
    e.handlers.append(Handler{context, context != nullptr, std::move(handler)});
    updateGrab(e);
}

void GlobalShortcuts::disable(const QList<ShortcutName>& names) {
    for (const ShortcutName& name : names) {
        Entry& e = entry(name);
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
    return it == m_entries.cend() || it->enabled;
}

GlobalShortcuts::Status GlobalShortcuts::status(const ShortcutName& name) const {
    if (!m_grabber)
        return Status::unavailable;
    const auto it = m_entries.constFind(name.name);
    return it == m_entries.cend() ? Status::inactive : it->status;
}

void GlobalShortcuts::bindAction(QAction* action, const ShortcutName& name) {
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setShortcut(shortcut(name));
    connect(this, &GlobalShortcuts::shortcutChanged, action,
            [this, action, name](const QString& changed) {
                if (changed == name.name)
                    action->setShortcut(shortcut(name));
            });
}

QString GlobalShortcuts::displayText(const QKeySequence& sequence) {
    return sequence.toString(QKeySequence::NativeText);
}

void GlobalShortcuts::beginRecording() {
    if (++m_recordingDepth == 1) {
        for (Entry& e : m_entries)
            updateGrab(e);
    }
}

void GlobalShortcuts::endRecording() {
    if (m_recordingDepth == 0)
        return;
    if (--m_recordingDepth == 0) {
        for (Entry& e : m_entries)
            updateGrab(e);
    }
}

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

void GlobalShortcuts::updateGrab(Entry& e, bool regrab) {
    if (!m_grabber) {
        setStatus(e, Status::unavailable);
        return;
    }
    const QKeySequence chord = shortcut(e.name);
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
    e.status = status;
    Q_EMIT statusChanged(e.name.name);
}

void GlobalShortcuts::fire(int id) {
    for (Entry& e : m_entries) {
        if (e.id != id)
            continue;
        if (!e.enabled)
            return;
        e.handlers.removeIf([](const Handler& h) { return h.hasContext && !h.context; });
        const QList<Handler> handlers = e.handlers; // a handler may register or disable
        for (const Handler& handler : handlers) {
            if (!handler.hasContext || handler.context)
                handler.call();
        }
        return;
    }
}

} // namespace quillet
