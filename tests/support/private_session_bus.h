#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

#include <memory>

namespace quillet::test {

// A session bus of the test's own with an unlocked gnome-keyring on it, which the test can take
// away and bring back at the same address: a desktop whose session bus goes and comes back.
// The bus starts no services by itself; the keyring keeps its files and sockets in the given
// folder, away from the session's own keyring.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QString& folder)
        : m_folder(folder) {}
    ~PrivateSessionBus() { stop(); }

    QString address() const {
        return QStringLiteral("unix:path=") + m_folder + QStringLiteral("/bus");
    }

    // The environment of a program that is to use this bus.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address());
        return environment;
    }

    bool isRunning() const { return m_bus && m_bus->state() == QProcess::Running; }

    // The bus, then the keyring; true once the keyring serves on it.
    bool start() {
        stop();
        if (!QDir().mkpath(m_folder + QStringLiteral("/keyring-data")) ||
            !QDir().mkpath(m_folder + QStringLiteral("/keyring-runtime")) ||
            !QFile::setPermissions(m_folder + QStringLiteral("/keyring-runtime"),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        QFile::remove(m_folder + QStringLiteral("/bus"));
        QFile config(m_folder + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>" +
                     address().toUtf8() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();

        m_bus = std::make_unique<QProcess>();
        m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bus->start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--config-file=") + config.fileName()});
        // The address comes out once the bus listens.
        if (!m_bus->waitForStarted(10000) ||
            !QTest::qWaitFor([this] { return m_bus->canReadLine(); }, 20000))
            return false;

        QProcessEnvironment keyringEnvironment = environment();
        keyringEnvironment.insert(QStringLiteral("XDG_DATA_HOME"),
                                  m_folder + QStringLiteral("/keyring-data"));
        keyringEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                                  m_folder + QStringLiteral("/keyring-runtime"));
        m_keyring = std::make_unique<QProcess>();
        m_keyring->setProcessEnvironment(keyringEnvironment);
        m_keyring->setStandardOutputFile(QProcess::nullDevice());
        m_keyring->setStandardErrorFile(QProcess::nullDevice());
        m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                         {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                          QStringLiteral("--components=secrets")});
        if (!m_keyring->waitForStarted(10000))
            return false;
        m_keyring->write("quillet-test");
        m_keyring->closeWriteChannel();

        QProcess wait;
        wait.setProcessEnvironment(environment());
        wait.start(QStringLiteral("gdbus"), {QStringLiteral("wait"), QStringLiteral("--session"),
                                             QStringLiteral("--timeout"), QStringLiteral("20"),
                                             QStringLiteral("org.freedesktop.secrets")});
        return QTest::qWaitFor([&] { return wait.state() == QProcess::NotRunning; }, 30000) &&
               wait.exitStatus() == QProcess::NormalExit && wait.exitCode() == 0;
    }

    // The bus goes, and everyone's connection to it with it; then its keyring.
    void stop() {
        for (std::unique_ptr<QProcess>* process : {&m_bus, &m_keyring}) {
            if (!*process)
                continue;
            if ((*process)->state() != QProcess::NotRunning) {
                (*process)->terminate();
                if (!(*process)->waitForFinished(10000)) {
                    (*process)->kill();
                    (*process)->waitForFinished(5000);
                }
            }
            process->reset();
        }
    }

    // What secret-tool finds on this bus for an item of ours.
    QByteArray lookUp(const QString& service, const QString& account) const {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("service"), service,
                    QStringLiteral("account"), account});
        if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 20000))
            return {};
        return tool.readAllStandardOutput();
    }

private:
    QString m_folder;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
};

} // namespace quillet::test
