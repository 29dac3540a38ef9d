#pragma once

#include "platform/shortcut/desktop_shortcuts.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <functional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace quillet {

// The GlobalShortcuts desktop portal over QtDBus. Asks for a session with a fixed token, so
// the desktop knows the program again after a restart and keeps the user's rebinding; binds
// the shortcuts in that request where the desktop does so (KDE Plasma 5.27), otherwise in a
// BindShortcuts request. Only signals for our own session count. When the portal leaves the
// bus the shortcuts are gone; when it comes back the program signs up again.
class PortalShortcuts : public DesktopShortcuts {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* interfaceName = "org.freedesktop.portal.GlobalShortcuts";

    // `sessionToken` names the program to the desktop; keep it the same across releases.
    // `service` is the portal's bus name (tests point it at a name nobody owns).
    explicit PortalShortcuts(const QDBusConnection& bus,
                             const QString& sessionToken = QStringLiteral("quillet"),
                             const QString& service = QLatin1String(serviceName),
                             QObject* parent = nullptr);
    ~PortalShortcuts() override;

    void start(const QList<DesktopShortcutRequest>& shortcuts) override;
    State state() const override { return m_state; }
    QString boundDescription(const QString& id) const override { return m_bound.value(id); }
    bool canChangeShortcuts() const override;
    void changeShortcuts() override;

    // The portal's revision as it reported it; 0 until known.
    uint version() const { return m_version; }
    QString sessionHandle() const { return m_session; }

    // "CTRL+ALT+Return": a chord in the form of the shortcuts' preferred trigger.
    static QString triggerText(const QKeySequence& sequence);

private Q_SLOTS:
    void onResponse(const QDBusMessage& message);
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    using ResponseHandler = std::function<void(uint code, const QVariantMap& results)>;
    struct Pending {
        int generation = 0;
        ResponseHandler handler;
    };

    void signUp();
    void createSession();
    void bindShortcuts();
    void request(const QString& method, QVariantList arguments, QVariantMap options,
                 ResponseHandler handler);
    void subscribeResponse(const QString& requestPath, Pending pending);
    void dropResponse(const QString& requestPath);
    void applyShortcuts(const QVariant& shortcuts);
    void endSession(State state);
    void setState(State state);
    bool isOurSession(const QDBusMessage& message) const;
    QVariant shortcutList() const;
    QString requestPath(const QString& token) const;

    QDBusConnection m_bus;
    QString m_token;
    QString m_service;
    QList<DesktopShortcutRequest> m_shortcuts;
    QDBusServiceWatcher* m_watcher = nullptr;
    State m_state = State::idle;
    uint m_version = 0;
    QString m_session;
    bool m_bindsInCreateSession = false;
    QHash<QString, QString> m_bound;
    QSet<QString> m_held;
    QHash<QString, Pending> m_pending;
    int m_generation = 0;
    int m_requests = 0;
};

} // namespace quillet
