/*
 * Answers D-Bus calls on the portal's object path the way the test's script tells it to, and keeps
 * a record of them. Messages enter through handleMessage, which picks a reply by interface and
 * member; CreateSession and BindShortcuts also report their outcome in a Response signal on a
 * request path built from the caller's name and token. The constructor puts the object on the bus
 * but does not claim the service name, so a test calls registerService when the portal is to
 * appear. Signals such as Activated go out when the test asks for them.
 */
#include "fake_shortcut_portal.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString connectionName = QStringLiteral("fake-shortcut-portal");

// Turns a unique bus name into one element of an object path, where colons and dots are not
// allowed: ":1.42" becomes "1_42".
QString senderPart(const QString& sender) {
    QString part = sender.mid(sender.startsWith(u':') ? 1 : 0);
    part.replace(u'.', u'_');
    return part;
}

} // namespace

FakeShortcutPortal::FakeShortcutPortal()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
    quillet::registerPortalShortcutTypes();
    // SubPath makes this object answer for the paths below the desktop path too, so calls on a
    // session handle also arrive in handleMessage.
    m_bus.registerVirtualObject(desktopPath, this, QDBusConnection::SubPath);
}

FakeShortcutPortal::~FakeShortcutPortal() {
    m_bus.unregisterObject(desktopPath, QDBusConnection::UnregisterTree);
    m_bus.unregisterService(service);
    // The connection name is fixed, and connectToBus hands back an existing connection of that
    // name. Dropping it here gives the next fake a fresh one.
    QDBusConnection::disconnectFromBus(connectionName);
}

bool FakeShortcutPortal::registerService() {
    return m_bus.registerService(service);
}

void FakeShortcutPortal::unregisterService() {
    m_bus.unregisterService(service);
}

// Matches the member name alone, whatever the interface or path, and includes calls that were
// answered with an error.
int FakeShortcutPortal::count(const QString& member) const {
    return int(std::count_if(calls.cbegin(), calls.cend(),
                             [&](const Call& call) { return call.member == member; }));
}

// Searches from the newest call back and gives null if there was none. The pointer leads into
// calls, so use it before another message is recorded, which may move the list's contents.
const FakeShortcutPortal::Call* FakeShortcutPortal::last(const QString& member) const {
    for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
        if (it->member == member)
            return &*it;
    }
    return nullptr;
}

quillet::PortalShortcutList FakeShortcutPortal::createSessionShortcuts() const {
    const Call* call = last(QStringLiteral("CreateSession"));
    if (!call)
        return {};
    // A nested map arrives as a QDBusArgument, which qdbus_cast unpacks; a missing argument gives
    // an empty map and so no shortcuts option.
    const QVariantMap options = qdbus_cast<QVariantMap>(call->arguments.value(0));
    return quillet::portalShortcutsFrom(options.value(QStringLiteral("shortcuts")));
}

QString FakeShortcutPortal::introspect(const QString&) const {
    if (!script.hasGlobalShortcuts)
        return {};
    return QStringLiteral("<interface name=\"%1\"><property name=\"version\" type=\"u\" "
                          "access=\"read\"/></interface>")
        .arg(shortcutsInterface);
}

// For sender ":1.42" and handle_token "abc" the path ends in request/1_42/abc. The client knows
// both parts beforehand, so it can subscribe to the Response before it makes the call.
QString FakeShortcutPortal::requestPath(const QDBusMessage& message,
                                        const QVariantMap& options) const {
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
        .arg(senderPart(message.service()),
             options.value(QStringLiteral("handle_token")).toString());
}

void FakeShortcutPortal::respond(const QString& requestPath, uint code,
                                 const QVariantMap& results) {
    QDBusMessage signal = QDBusMessage::createSignal(
        requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << code << results;
    m_bus.send(signal);
}

// Grants every shortcut that was asked for, keeping its id and properties. All of them get the
// script's one trigger description, which replaces any the client sent.
QVariantMap FakeShortcutPortal::boundResults(const quillet::PortalShortcutList& asked) const {
    quillet::PortalShortcutList bound;
    for (const quillet::PortalShortcut& shortcut : asked) {
        QVariantMap properties = shortcut.properties;
        properties.insert(QStringLiteral("trigger_description"), script.triggerDescription);
        bound.append({shortcut.id, properties});
    }
    return {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}};
}

// Returns true on every path, as each branch has sent its own reply or error; false would tell
// QtDBus that the message was not handled.
bool FakeShortcutPortal::handleMessage(const QDBusMessage& message,
                                       const QDBusConnection& connection) {
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    // Recorded before any check, so a test can also see the calls that are refused below.
    calls.append({member, message.path(), arguments});

    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
        member == QLatin1String("Get")) {
        if (!script.hasGlobalShortcuts || arguments.value(0).toString() != shortcutsInterface ||
            arguments.value(1).toString() != QLatin1String("version")) {
            connection.send(message.createErrorReply(QDBusError::UnknownInterface,
                                                     QStringLiteral("No such interface")));
            return true;
        }
        // Properties.Get returns a variant, hence the QDBusVariant around the number.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(script.version))));
        return true;
    }
    // Any call on a session, whatever its member, gets an empty reply and leaves m_session as it
    // was.
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session")) {
        connection.send(message.createReply());
        return true;
    }
    if (message.interface() != shortcutsInterface || !script.hasGlobalShortcuts) {
        connection.send(
            message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
        return true;
    }

    if (member == QLatin1String("CreateSession")) {
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(0));
        const QString request = requestPath(message, options);
        // Set even when createCode reports a failure, so sessionHandle() then names a session the
        // client was never told about.
        m_session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                        .arg(senderPart(message.service()),
                             options.value(QStringLiteral("session_handle_token")).toString());
        QVariantMap results;
        if (script.createCode == 0) {
            // The same path travels either as a D-Bus string or as an object path; a client has to
            // read both forms.
            if (script.sessionHandleAsString)
                results.insert(QStringLiteral("session_handle"), m_session);
            else
                results.insert(QStringLiteral("session_handle"),
                               QVariant::fromValue(QDBusObjectPath(m_session)));
            if (script.bindsInCreateSession)
                results.insert(boundResults(
                    quillet::portalShortcutsFrom(options.value(QStringLiteral("shortcuts")))));
        }
        respond(request, script.createCode, results);
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        return true;
    }
    // The shortcuts are argument 1 and the options argument 3. The session in argument 0 is not
    // compared with m_session, so bindCode alone decides the outcome.
    if (member == QLatin1String("BindShortcuts")) {
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(3));
        const QString request = requestPath(message, options);
        respond(request, script.bindCode,
                script.bindCode == 0
                    ? boundResults(quillet::portalShortcutsFrom(arguments.value(1)))
                    : QVariantMap());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        return true;
    }
    // With version 1 this falls through to the UnknownMethod error below.
    if (member == QLatin1String("ConfigureShortcuts") && script.version >= 2) {
        connection.send(message.createReply());
        return true;
    }
    connection.send(
        message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
    return true;
}

void FakeShortcutPortal::sendSignal(const QString& member, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(desktopPath, shortcutsInterface, member);
    signal.setArguments(arguments);
    m_bus.send(signal);
}

// The session comes from the caller, so a test can also send a signal for a session other than the
// client's.
void FakeShortcutPortal::sendActivated(const QString& session, const QString& id,
                                       quint64 timestamp) {
    sendSignal(QStringLiteral("Activated"),
               {QVariant::fromValue(QDBusObjectPath(session)), id, timestamp, QVariantMap()});
}

void FakeShortcutPortal::sendDeactivated(const QString& session, const QString& id,
                                         quint64 timestamp) {
    sendSignal(QStringLiteral("Deactivated"),
               {QVariant::fromValue(QDBusObjectPath(session)), id, timestamp, QVariantMap()});
}

void FakeShortcutPortal::sendShortcutsChanged(const QString& session, const QString& id,
                                              const QString& triggerDescription) {
    // A list with one entry: the id and a property map that holds nothing but the new description.
    const quillet::PortalShortcutList list{
        {id, {{QStringLiteral("trigger_description"), triggerDescription}}}};
    sendSignal(QStringLiteral("ShortcutsChanged"),
               {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(list)});
}
