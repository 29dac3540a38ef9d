// The panel as the program puts it together, driven line by line from standard input by the
// end-to-end suite: the real provider hub on a loopback server, the shared preset store and
// the concealed clipboard. Each command is answered with one line on standard output.
//
//   show              shows the panel at the pointer
//   center [sample]   the centred presentation, with the sample text when given
//   escape            what Escape in the panel does
//   answer MS JSON    the server's next answer: the JSON array's texts as streamed deltas,
//                     MS milliseconds apart
//   stall             the server's next answer never comes
//   other             shows a second window of ours and replies with its window id
//   state             replies with the panel's state as one JSON object

#include "panel/fix_panel_controller.h"
#include "panel/fix_panel_view.h"
#include "panel/panel_text_editor.h"
#include "presets/preset_store.h"
#include "providers/api_key_store.h"
#include "rewrite/provider_hub.h"
#include "rewrite/rewrite_coordinator.h"
#include "support/fake_keychain.h"
#include "support/fake_system_language_model.h"
#include "support/sse_answer.h"
#include "support/test_http_server.h"

#include <QApplication>
#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// These names are part of the state reply. The switch has no default, which lets a compiler warn
// when Kind gains a case; the return after it covers a value that matches none.
const char* stageName(FixPanelModel::Stage::Kind kind) {
    switch (kind) {
    case FixPanelModel::Stage::Kind::Failure:
        return "failure";
    case FixPanelModel::Stage::Kind::Input:
        return "input";
    case FixPanelModel::Stage::Kind::Working:
        return "working";
    case FixPanelModel::Stage::Kind::Copied:
        return "copied";
    case FixPanelModel::Stage::Kind::AlreadyClean:
        return "alreadyClean";
    }
    return "";
}

QJsonObject rectObject(const QRect& rect) {
    return {{QStringLiteral("x"), rect.x()},
            {QStringLiteral("y"), rect.y()},
            {QStringLiteral("width"), rect.width()},
            {QStringLiteral("height"), rect.height()}};
}

// Compact JSON contains no line breaks, so one reply is exactly one line. The flush is needed
// because standard output to a pipe is block buffered, and the suite would otherwise wait for a
// reply that is still in the buffer.
void reply(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Owns the whole stack under the panel and ties it to standard input: the notifier calls
// readCommands, which cuts the input into lines, and run carries out a line and replies. Q_OBJECT
// is not needed, because the class declares no signals and connects by function pointer and
// lambda.
class Harness : public QObject {
public:
    Harness() {
        // A default preset is taken over with just its provider and base address replaced, so that
        // its requests go to the loopback server.
        Preset preset = Preset::defaultPresets(false).first();
        preset.providerID = QStringLiteral("custom");
        preset.customBaseURL = m_server.url(QStringLiteral("/v1")).toString();
        // The members exist before this body runs, so the controller is already built when the
        // presets are set.
        PresetStore::shared().setPresets({preset});
        PresetStore::shared().setActivePresetID(preset.id);

        m_other.setWindowTitle(QStringLiteral("Other window"));
        m_other.resize(300, 200);
        QObject::connect(&m_controller.model(), &FixPanelModel::resultDelivered, this,
                         [this](FixPanelModel::ResultDelivery delivery) {
                             m_deliveries.append(QString::fromLatin1(
                                 QMetaEnum::fromType<FixPanelModel::ResultDelivery>().valueToKey(
                                     int(delivery))));
                         });
        connect(&m_input, &QSocketNotifier::activated, this, &Harness::readCommands);
    }

private:
    void readCommands() {
        char buffer[65536];
        // Reads past stdio, whose own buffer could swallow several lines and leave the notifier
        // nothing to report. The notifier fires again while input is left, so a command longer
        // than the buffer arrives over several calls.
        const ssize_t read = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of input and a negative value an error; both end the program, so it does
        // not outlive the suite that drives it.
        if (read <= 0) {
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, read);
        qsizetype end;
        // A read can bring several lines or part of one. After "show\nsta" the loop runs show and
        // leaves sta in m_pending until the rest arrives. Decoding waits for the full line, so a
        // UTF-8 character split between two reads stays intact.
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            // Removed before the line is run, so m_pending already starts at the next command
            // whatever run does.
            m_pending.remove(0, end + 1);
            run(line);
        }
    }

    void run(const QString& line) {
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        // Keeps everything after the first space, later spaces included, so a sample text or a
        // JSON array comes through whole.
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (command == QLatin1String("show")) {
            m_controller.show(QCursor::pos());
        } else if (command == QLatin1String("escape")) {
            m_controller.handleCancel();
        } else if (command == QLatin1String("center")) {
            // A bare center passes no sample, which is different from passing an empty one.
            m_controller.presentCentered(rest.isEmpty() ? std::nullopt : std::optional(rest));
        } else if (command == QLatin1String("answer")) {
            // For answer 50 ["Fix","ed"] the delay is 50 and the texts are Fix and ed. An
            // unreadable number becomes 0 and malformed JSON an empty array, so the command still
            // queues an answer and replies ok.
            const int delay = rest.section(QLatin1Char(' '), 0, 0).toInt();
            const QJsonArray deltas =
                QJsonDocument::fromJson(rest.section(QLatin1Char(' '), 1).toUtf8()).array();
            QStringList texts;
            for (const QJsonValue& delta : deltas)
                texts.append(delta.toString());
            m_server.enqueue(sseAnswer(texts, delay));
        } else if (command == QLatin1String("stall")) {
            m_server.enqueue(ScriptedResponse::stall());
        } else if (command == QLatin1String("other")) {
            m_other.show();
            // Sends its own reply and returns, as state does; falling through to the ok below
            // would answer one command with two lines. The id goes out as a string, not as a JSON
            // number.
            reply({{QStringLiteral("otherWindow"), QString::number(m_other.winId())}});
            return;
        } else if (command == QLatin1String("state")) {
            reply(state());
            return;
        } else if (command == QLatin1String("quit")) {
            // Just asks the event loop to end, so the ok below is still sent.
            QCoreApplication::quit();
        } else {
            reply({{QStringLiteral("error"), line}});
            return;
        }
        reply({{QStringLiteral("ok"), true}});
    }

    QJsonObject state() const {
        // Null until the panel has first been shown. The reply then lacks the entries that
        // describe the window, from window to hint.
        auto* view = static_cast<FixPanelView*>(m_controller.panel());
        // The cast is there because model() is not const; the reference is used for reading.
        const FixPanelModel& model = const_cast<FixPanelController&>(m_controller).model();
        QJsonArray screens;
        for (const QScreen* screen : QGuiApplication::screens()) {
            QJsonObject entry = rectObject(screen->geometry());
            entry.insert(QStringLiteral("available"), rectObject(screen->availableGeometry()));
            entry.insert(QStringLiteral("primary"), screen == QGuiApplication::primaryScreen());
            screens.append(entry);
        }
        QJsonObject object{
            {QStringLiteral("visible"), m_controller.isPanelVisible()},
            {QStringLiteral("stage"), QString::fromLatin1(stageName(model.stage().kind()))},
            {QStringLiteral("message"), model.stage().message()},
            {QStringLiteral("text"), model.text()},
            {QStringLiteral("deliveries"), QJsonArray::fromStringList(m_deliveries)},
            {QStringLiteral("requests"), m_server.requestCount()},
            {QStringLiteral("requestsEndedEarly"), m_server.clientClosedEarlyCount()},
            {QStringLiteral("otherActive"), m_other.isActiveWindow()},
            {QStringLiteral("screens"), screens},
        };
        if (view) {
            object.insert(QStringLiteral("window"), QString::number(view->winId()));
            object.insert(QStringLiteral("geometry"), rectObject(view->geometry()));
            object.insert(QStringLiteral("active"), view->isActiveWindow());
            object.insert(QStringLiteral("editorFocused"),
                          QApplication::focusWidget() == view->editor()->editor());
            object.insert(QStringLiteral("editorText"), view->editor()->text());
            // isVisibleTo asks whether the label would show if the panel did, so the hint is
            // reported even while the panel is hidden. An empty string means that the label itself
            // is hidden.
            object.insert(QStringLiteral("hint"), view->hintLabel()->isVisibleTo(view)
                                                      ? view->hintLabel()->text()
                                                      : QString());
        }
        return object;
    }

    // The order matters: the hub is built from the model and keys, the coordinator from the hub
    // and the controller from the coordinator, and destruction runs the other way.
    TestHttpServer m_server;
    FakeSystemLanguageModel m_model;
    APIKeyStore m_keys{std::make_unique<FakeKeychain>(), APIKeyStore::defaultService};
    ProviderHub m_hub{m_model, m_keys};
    RewriteCoordinator m_coordinator{m_hub};
    FixPanelController m_controller{m_coordinator};
    QWidget m_other;
    QStringList m_deliveries;
    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray m_pending;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Hiding the panel or closing the other window must not end the program; the quit command or
    // the end of input does.
    QApplication::setQuitOnLastWindowClosed(false);
    Harness harness;
    // Tells the suite that the stack is up. Commands written earlier wait in the pipe until the
    // event loop lets the notifier fire.
    reply({{QStringLiteral("ready"), true}});
    return QApplication::exec();
}
