#pragma once

#include "platform/shortcut/portal_shortcut_list.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QVariantMap>

// Plays org.freedesktop.portal.Desktop on the test's private session bus, from a connection
// of its own, with GlobalShortcuts answering as the test's script says. Every Response is
// sent before the method's reply, so a client that subscribes late misses it.
class FakeShortcutPortal : public QDBusVirtualObject {
    Q_OBJECT
public:
    struct Script {
        bool hasGlobalShortcuts = true;
        uint version = 1;
        uint createCode = 0;
        // KDE 5.27: the handle as a string and the shortcuts bound in CreateSession.
        bool sessionHandleAsString = true;
        bool bindsInCreateSession = true;
        uint bindCode = 0;
        QString triggerDescription = QStringLiteral("Ctrl+Alt+Return");
    };

    FakeShortcutPortal();
    ~FakeShortcutPortal() override;

    Script script;

    bool registerService();
    void unregisterService();

    // What the client asked, in order: the member name and its arguments.
    struct Call {
        QString member;
        QString path;
        QVariantList arguments;
    };
    QList<Call> calls;
    int count(const QString& member) const;
    const Call* last(const QString& member) const;
    // The shortcuts of the last CreateSession's options.
    quillet::PortalShortcutList createSessionShortcuts() const;

    // The handle of the last session handed out.
    QString sessionHandle() const { return m_session; }

    void sendActivated(const QString& session, const QString& id, quint64 timestamp);
    void sendDeactivated(const QString& session, const QString& id, quint64 timestamp);
    void sendShortcutsChanged(const QString& session, const QString& id,
                              const QString& triggerDescription);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString requestPath(const QDBusMessage& message, const QVariantMap& options) const;
    void respond(const QString& requestPath, uint code, const QVariantMap& results);
    QVariantMap boundResults(const quillet::PortalShortcutList& asked) const;
    void sendSignal(const QString& member, const QVariantList& arguments);

    QDBusConnection m_bus;
    QString m_session;
};
