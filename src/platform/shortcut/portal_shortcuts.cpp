/*
 * Signs the program up with the desktop portal and turns the portal's signals into pressed,
 * released and description changes. start() leads to signUp(), which reads the version, then
 * createSession() and, unless the desktop already took the list there, bindShortcuts(). Both
 * requests go through request(), whose real answer comes later as a Response signal that
 * onResponse() hands to the stored handler. A generation counter, raised by each sign-up and each
 * ended session, makes late answers from an earlier attempt harmless. Key signals count only while
 * the state is bound and the session handle matches.
 */
#include "platform/shortcut/portal_shortcuts.h"

#include "platform/shortcut/portal_shortcut_list.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace quillet {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The portal hands the session handle over as an object path, or (KDE 5.27) as a string.
QString pathText(const QVariant& value) {
    // An object path has its own meta type and is unwrapped here. A missing value falls through to
    // an empty string, which createSession() treats as a failed session.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// Key names as the shortcuts' trigger form writes them, where they differ from Qt's.
QString triggerKeyName(Qt::Key key) {
    // Letters are written in lower case: Key_C lies 2 after Key_A, so it becomes "c". An
    // upper-case letter would name a different keysym.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    switch (key) {
    case Qt::Key_Space:
        return QStringLiteral("space");
    case Qt::Key_Backspace:
        return QStringLiteral("BackSpace");
    case Qt::Key_PageUp:
        return QStringLiteral("Page_Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page_Down");
    case Qt::Key_Enter:
        // Qt's Key_Enter is the keypad key; the main one is Key_Return, which the default branch
        // writes as "Return".
        return QStringLiteral("KP_Enter");
    default:
        return QKeySequence(key).toString(QKeySequence::PortableText);
    }
}

} // namespace

PortalShortcuts::PortalShortcuts(const QDBusConnection& bus, const QString& sessionToken,
                                 const QString& service, QObject* parent)
    : DesktopShortcuts(parent)
    , m_bus(bus)
    , m_token(sessionToken)
    , m_service(service) {
    // The list type must be known to QtDBus before shortcutList() is marshalled into a call.
    registerPortalShortcutTypes();
}

PortalShortcuts::~PortalShortcuts() {
    // The desktop would keep the session until we leave the bus; say goodbye early.
    if (!m_session.isEmpty() && m_bus.isConnected()) {
        QDBusMessage close = QDBusMessage::createMethodCall(m_service, m_session, sessionInterface,
                                                            QStringLiteral("Close"));
        close.setAutoStartService(false); // nothing to close in a portal that is not running
        m_bus.send(close);
    }
}

QString PortalShortcuts::triggerText(const QKeySequence& sequence) {
    if (sequence.isEmpty())
        return {};
    // Only the first chord of a sequence counts. Ctrl+Shift+C gives the parts CTRL, SHIFT and c,
    // joined as "CTRL+SHIFT+c"; the modifiers come in a fixed order, with the key last.
    const QKeyCombination chord = sequence[0];
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << triggerKeyName(chord.key());
    return parts.join(u'+');
}

void PortalShortcuts::start(const QList<DesktopShortcutRequest>& shortcuts) {
    // An unchanged list is ignored in every state but idle, so calling this again neither restarts
    // a sign-up under way nor repeats a dialog the user has declined. A changed list signs up
    // afresh.
    if (m_state != State::idle && shortcuts == m_shortcuts)
        return;
    m_shortcuts = shortcuts;
    if (!m_bus.isConnected()) {
        setState(State::notOffered);
        return;
    }
    // The watcher and the three signal subscriptions are made once and outlive every session.
    // Connecting them again on a later start would deliver each signal twice.
    if (!m_watcher) {
        const QString& service = m_service;
        m_watcher = new QDBusServiceWatcher(service, m_bus,
                                            QDBusServiceWatcher::WatchForRegistration |
                                                QDBusServiceWatcher::WatchForUnregistration,
                                            this);
        // An unregistered service takes its session with it. notOffered is left alone: there was
        // no session to lose, and a later registration still triggers a new attempt.
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            if (m_state != State::notOffered)
                endSession(State::serviceStopped);
        });
        connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            // Our own first call may have started it; that sign-up is under way already.
            if (m_state != State::starting && m_state != State::bound)
                signUp();
        });
        // Broadcast to every client of the portal: the slots keep our session's only.
        const QString path = QLatin1String(objectPath);
        const QString interface = QLatin1String(interfaceName);
        m_bus.connect(service, path, interface, QStringLiteral("Activated"), this,
                      SLOT(onActivated(QDBusMessage)));
        m_bus.connect(service, path, interface, QStringLiteral("Deactivated"), this,
                      SLOT(onDeactivated(QDBusMessage)));
        m_bus.connect(service, path, interface, QStringLiteral("ShortcutsChanged"), this,
                      SLOT(onShortcutsChanged(QDBusMessage)));
    }
    signUp();
}

bool PortalShortcuts::canChangeShortcuts() const {
    // Newer portals have a call for it; KDE 5.27 opens its shortcut settings on BindShortcuts.
    // A desktop that binds in BindShortcuts without a dialog has no way we could offer.
    return m_state == State::bound && (m_version >= 2 || m_bindsInCreateSession);
}

void PortalShortcuts::changeShortcuts() {
    if (!canChangeShortcuts())
        return;
    // ConfigureShortcuts is sent without waiting for a reply; any new chords arrive through
    // onShortcutsChanged(). Below version 2, canChangeShortcuts() has already made sure that the
    // desktop took its list in CreateSession, so BindShortcuts is the way to its settings.
    if (m_version >= 2) {
        QDBusMessage call = QDBusMessage::createMethodCall(m_service, QLatin1String(objectPath),
                                                           QLatin1String(interfaceName),
                                                           QStringLiteral("ConfigureShortcuts"));
        call << QVariant::fromValue(QDBusObjectPath(m_session)) << QString() << QVariantMap();
        m_bus.send(call);
        return;
    }
    bindShortcuts();
}

void PortalShortcuts::signUp() {
    // Callbacks capture this number and give up once it has moved on. For example, a first sign-up
    // runs as 1, losing the service makes it 2 and the next sign-up 3, so a late reply for 1
    // changes nothing.
    const int generation = ++m_generation;
    // keys() returns a copy, which lets dropResponse() remove entries from m_pending during the
    // loop.
    for (const QString& path : m_pending.keys())
        dropResponse(path);
    m_session.clear();
    // Presses from the old session will get no release in the new one. Left in the set, they would
    // make onActivated() swallow the next real press.
    m_held.clear();
    m_bindsInCreateSession = false;
    setState(State::starting);
    // The version property answers only where the portal has the interface at all.
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, QLatin1String(objectPath),
                                                       propertiesInterface, QStringLiteral("Get"));
    call << QLatin1String(interfaceName) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* watcher) {
                watcher->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *watcher;
                // An error ends the attempt as notOffered before any session is requested. Only a
                // new list or a fresh registration of the service starts another one.
                if (reply.isError()) {
                    setState(State::notOffered);
                    return;
                }
                m_version = reply.value().variant().toUInt();
                createSession();
            });
}

void PortalShortcuts::createSession() {
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), m_token);
    // Only KDE 5.27 reads this; the others ignore it and bind in BindShortcuts.
    options.insert(QStringLiteral("shortcuts"), shortcutList());
    // CreateSession takes nothing but the options map, so the argument list is empty; request()
    // appends the map, with its handle token added.
    request(QStringLiteral("CreateSession"), {}, options,
            [this](uint code, const QVariantMap& results) {
                if (code != 0) {
                    // Response code 1 means the user cancelled. Any other non-zero code, including
                    // the 2 that request() passes on when the call itself fails, counts as a
                    // failure.
                    endSession(code == 1 ? State::declined : State::failed);
                    return;
                }
                m_session = pathText(results.value(QStringLiteral("session_handle")));
                if (m_session.isEmpty()) {
                    endSession(State::failed);
                    return;
                }
                // A desktop that took the list here reports it back, bound or not; asking
                // it again in BindShortcuts would open its settings.
                if (results.contains(QStringLiteral("shortcuts"))) {
                    m_bindsInCreateSession = true;
                    // The descriptions are stored before the state changes, so whoever reacts to
                    // stateChanged can already read them.
                    applyShortcuts(results.value(QStringLiteral("shortcuts")));
                    setState(State::bound);
                    return;
                }
                bindShortcuts();
            });
}

// Runs either as the last step of a sign-up or from changeShortcuts() on a bound session. The
// handler tells the two apart by the state at the time of the answer.
void PortalShortcuts::bindShortcuts() {
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session)), shortcutList(),
                                 QString()};
    request(QStringLiteral("BindShortcuts"), arguments, {},
            [this](uint code, const QVariantMap& results) {
                // Asked again from the settings page: a dismissed dialog keeps what was bound.
                if (m_state == State::bound && code != 0)
                    return;
                if (code != 0) {
                    endSession(code == 1 ? State::declined : State::failed);
                    return;
                }
                applyShortcuts(results.value(QStringLiteral("shortcuts")));
                setState(State::bound);
            });
}

// Builds the path the portal derives from the caller's unique bus name and the token: the leading
// colon goes and dots become underscores. With the name ":1.42" and the token "quillet_1" it ends
// in "1_42/quillet_1".
QString PortalShortcuts::requestPath(const QString& token) const {
    QString sender = m_bus.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Sends a portal method whose result arrives as a Response signal on a request object. The method
// reply only carries that object's path, so it is used to detect errors and to correct the path,
// never as the result. The options must be the last argument of the method.
void PortalShortcuts::request(const QString& method, QVariantList arguments, QVariantMap options,
                              ResponseHandler handler) {
    // The counter keeps the tokens apart ("quillet_1", then "quillet_2"), so two open requests
    // never share a path or an entry in m_pending.
    const QString token = QStringLiteral("%1_%2").arg(m_token).arg(++m_requests);
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    // Subscribed before the call, so a Response sent before the reply is never missed.
    const QString expected = requestPath(token);
    const int generation = m_generation;
    subscribeResponse(expected, Pending{generation, handler});

    QDBusMessage call = QDBusMessage::createMethodCall(m_service, QLatin1String(objectPath),
                                                       QLatin1String(interfaceName), method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, expected, generation, handler](QDBusPendingCallWatcher* watcher) {
                watcher->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (!m_pending.contains(expected))
                    return; // answered already, or the sign-up started over
                if (reply.isError()) {
                    // The entry is removed before the handler runs, so a stray Response cannot
                    // answer the same request a second time.
                    dropResponse(expected);
                    if (generation == m_generation)
                        handler(2, {});
                    return;
                }
                // Older portals chose the path themselves: follow theirs.
                const QString actual = reply.value().path();
                if (!actual.isEmpty() && actual != expected) {
                    // The entry is copied out first, because dropResponse() destroys the one in
                    // the hash. It moves to the new path with its original generation.
                    const Pending pending = m_pending.value(expected);
                    dropResponse(expected);
                    subscribeResponse(actual, pending);
                }
            });
}

void PortalShortcuts::subscribeResponse(const QString& requestPath, Pending pending) {
    m_pending.insert(requestPath, std::move(pending));
    m_bus.connect(m_service, requestPath, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(QDBusMessage)));
}

void PortalShortcuts::dropResponse(const QString& requestPath) {
    // The hash entry and the D-Bus subscription exist together. An unknown path therefore has
    // nothing to disconnect, and dropping twice does no harm.
    if (!m_pending.remove(requestPath))
        return;
    m_bus.disconnect(m_service, requestPath, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
}

void PortalShortcuts::onResponse(const QDBusMessage& message) {
    const QString path = message.path();
    const auto it = m_pending.constFind(path);
    if (it == m_pending.cend())
        return;
    // Copied, because the handler may start another request or end the session, both of which
    // change m_pending. Dropping the entry first also makes each request answered at most once.
    const Pending pending = *it;
    dropResponse(path);
    if (pending.generation != m_generation)
        return;
    const QVariantList arguments = message.arguments();
    const uint code = arguments.value(0).toUInt();
    QVariantMap results;
    // The results arrive still marshalled and need the cast. A Response without them leaves an
    // empty map, and the handlers then find no values.
    if (arguments.size() > 1)
        results = qdbus_cast<QVariantMap>(arguments.at(1));
    pending.handler(code, results);
}

bool PortalShortcuts::isOurSession(const QDBusMessage& message) const {
    // Without a session handle an empty or missing argument would compare equal to m_session, so
    // that case is ruled out first.
    if (m_session.isEmpty() || m_state != State::bound)
        return false;
    return pathText(message.arguments().value(0)) == m_session;
}

void PortalShortcuts::onActivated(const QDBusMessage& message) {
    if (!isOurSession(message))
        return;
    const QString id = message.arguments().value(1).toString();
    // A held chord may be reported again; one press is one press.
    if (m_held.contains(id))
        return;
    m_held.insert(id);
    Q_EMIT pressed(id);
}

void PortalShortcuts::onDeactivated(const QDBusMessage& message) {
    if (!isOurSession(message))
        return;
    const QString id = message.arguments().value(1).toString();
    // A release is reported only for a press that was seen in this session, which keeps pressed
    // and released in pairs.
    if (m_held.remove(id))
        Q_EMIT released(id);
}

void PortalShortcuts::onShortcutsChanged(const QDBusMessage& message) {
    if (!isOurSession(message))
        return;
    applyShortcuts(message.arguments().value(1));
}

void PortalShortcuts::applyShortcuts(const QVariant& shortcuts) {
    for (const PortalShortcut& shortcut : portalShortcutsFrom(shortcuts)) {
        // The desktop's list may hold ids that are not in the current request; these get no
        // description and no signal.
        const bool ours = std::any_of(m_shortcuts.cbegin(), m_shortcuts.cend(),
                                      [&](const auto& s) { return s.id == shortcut.id; });
        if (!ours)
            continue;
        const QString description =
            shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        // An id without an entry reads as empty, so a shortcut first reported without a chord
        // emits nothing. A chord taken away later differs from the stored text and is announced.
        if (m_bound.value(shortcut.id) == description)
            continue;
        m_bound.insert(shortcut.id, description);
        Q_EMIT boundDescriptionChanged(shortcut.id);
    }
}

// Leaves the session for good and puts the reason in the state. Raising the generation and
// dropping the pending responses keeps answers still on their way from reviving it.
void PortalShortcuts::endSession(State state) {
    ++m_generation;
    for (const QString& path : m_pending.keys())
        dropResponse(path);
    m_session.clear();
    m_held.clear();
    m_bindsInCreateSession = false;
    // The ids are saved before the hash is emptied. The signals follow last, so listeners who ask
    // for a description get an empty one and see the final state.
    const QStringList bound = m_bound.keys();
    m_bound.clear();
    setState(state);
    for (const QString& id : bound)
        Q_EMIT boundDescriptionChanged(id);
}

void PortalShortcuts::setState(State state) {
    // Setting the same state again is silent, so a sign-up restarted while still starting emits no
    // stateChanged.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

QVariant PortalShortcuts::shortcutList() const {
    PortalShortcutList list;
    for (const DesktopShortcutRequest& shortcut : m_shortcuts) {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), shortcut.description);
        const QString trigger = triggerText(shortcut.preferredTrigger);
        // A request without a chord is still listed, just with no preferred trigger, so the
        // desktop knows the shortcut and the user can give it a chord there.
        if (!trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        list.append(PortalShortcut{shortcut.id, properties});
    }
    return QVariant::fromValue(list);
}

} // namespace quillet
