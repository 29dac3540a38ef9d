// The panel's two costs that a user feels.
//
// Streaming: answers of 64 KiB and 512 KiB of prose with paragraph breaks, streamed in deltas of
// 16 bytes, one partial text per event-loop turn, through the real coordinator, panel model,
// view and window (with a scripted transformer in place of the network). Each partial text
// replaces the whole text, so the cost per KiB must not grow with the answer: the exit status
// is 0 when 512 KiB costs at most 1.5 times as much per KiB as 64 KiB.
//
// Showing (X11 only): the time from FixPanelController::show() to the panel exposed, active,
// its editor focused and the X input focus on it, the median of 50 showings after the first.
//
//   tests/support/run-in-session plain   build/bench/bench_panel    streaming, offscreen
//   tests/support/run-in-session desktop build/bench/bench_panel    both, under Xvfb

#include "panel/fix_panel_controller.h"
#include "panel/fix_panel_view.h"
#include "panel/panel_text_editor.h"
#include "panel/scripted_transformer.h"
#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "rewrite/rewrite_coordinator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace quillet;
using namespace quillet::test;

namespace {

// Prose of exactly `bytes` ASCII bytes, a paragraph break every five or six sentences.
QString prose(qsizetype bytes) {
    static const char* const sentences[] = {
        "The quick brown fox jumps over the lazy dog near the river bank. ",
        "Every morning the baker opens his shop before the sun comes up. ",
        "She wrote the letter twice, because the first one said too little. ",
        "Our meeting moved to Thursday, which suits most of the team better. ",
        "A short walk after lunch clears the head better than more coffee. ",
        "The report is due at the end of the month, with figures for each region. ",
    };
    QString text;
    text.reserve(bytes);
    for (int i = 0; text.size() < bytes; ++i) {
        text.append(QLatin1String(sentences[i % 6]));
        if (i % 6 == 5)
            text.append(QStringLiteral("\n\n"));
    }
    text.truncate(bytes);
    return text;
}

QStringList deltasOf(const QString& text, qsizetype size) {
    QStringList deltas;
    for (qsizetype at = 0; at < text.size(); at += size)
        deltas.append(text.mid(at, size));
    return deltas;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Whether the X server sends the window the keys: the focus as the user feels it.
bool hasInputFocus(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool focused = reply && reply->focus == xcb_window_t(window->winId());
    std::free(reply);
    return focused;
}

struct Panel {
    ScriptedTransformer transformer;
    RewriteCoordinator coordinator{transformer};
    PresetStore store{UserDefaults::standard()};
    FixPanelController controller{store, coordinator, [] {}, [](const QString&) { return true; }};

    Panel() {
        const Preset preset = testPreset(QStringLiteral("Bench"));
        store.setPresets({preset});
        store.setActivePresetID(preset.id);
        // The time-out scales with the input, which here is one word; the answer is long.
        coordinator.setTimeoutScale(100);
    }
    QPoint middle() const { return QGuiApplication::primaryScreen()->availableGeometry().center(); }
};

// Milliseconds from submit to the result copied; negative when it went wrong.
double streamOnce(Panel& panel, const QString& answer) {
    panel.transformer.scripts = {StreamScript::answer(deltasOf(answer, 16))};
    FixPanelModel& model = panel.controller.model();
    model.reset();
    model.setText(QStringLiteral("Write."));
    QElapsedTimer timer;
    timer.start();
    model.submit();
    if (!waitFor([&] { return model.stage().kind() != FixPanelModel::Stage::Kind::Working; },
                 600000))
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    auto* view = static_cast<FixPanelView*>(panel.controller.panel());
    const QString expected = answer.trimmed();
    if (model.stage().kind() != FixPanelModel::Stage::Kind::Copied || model.text() != expected ||
        view->editor()->text() != expected ||
        view->editor()->editor()->document()->characterCount() != expected.size() + 1)
        return -1;
    return ms;
}

int benchStreaming(Panel& panel) {
    panel.controller.show(panel.middle());
    waitFor([&] { return panel.controller.panel()->windowHandle()->isExposed(); }, 5000);
    std::printf("streaming in 16-byte deltas through the panel (%s)\n",
                qPrintable(QGuiApplication::platformName()));
    double perKiB[2] = {0, 0};
    const qsizetype sizes[2] = {64, 512};
    for (int i = 0; i < 2; ++i) {
        const QString answer = prose(sizes[i] * 1024);
        // The better of two: the figure of the machine, not of whatever else ran meanwhile.
        double best = -1;
        for (int run = 0; run < 2; ++run) {
            const double ms = streamOnce(panel, answer);
            if (ms < 0) {
                std::fprintf(stderr, "the %lld KiB answer did not arrive whole\n",
                             qlonglong(sizes[i]));
                return 2;
            }
            best = best < 0 ? ms : std::min(best, ms);
        }
        perKiB[i] = best / double(sizes[i]);
        std::printf("  %4lld KiB: %9.1f ms, %.3f ms per KiB (%lld partial texts)\n",
                    qlonglong(sizes[i]), best, perKiB[i], qlonglong(sizes[i] * 1024 / 16));
    }
    const double ratio = perKiB[1] / perKiB[0];
    std::printf("  512 KiB costs %.2f times as much per KiB as 64 KiB (goal: at most 1.5)\n",
                ratio);
    panel.controller.handleCancel();
    return ratio <= 1.5 ? 0 : 1;
}

void benchShowing(Panel& panel) {
    FixPanelController& controller = panel.controller;
    const QRect frame = QGuiApplication::primaryScreen()->availableGeometry();
    QList<double> times;
    for (int i = 0; i <= 50; ++i) {
        const QPoint anchor(frame.x() + 100 + (i % 5) * 150, frame.y() + 100 + (i % 3) * 150);
        QElapsedTimer timer;
        timer.start();
        controller.show(anchor);
        auto* view = static_cast<FixPanelView*>(controller.panel());
        const bool shown = waitFor(
            [&] {
                return view->windowHandle()->isExposed() && view->isActiveWindow() &&
                       QApplication::focusWidget() == view->editor()->editor() &&
                       hasInputFocus(view);
            },
            5000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!shown) {
            std::fprintf(stderr,
                         "showing %d: not exposed and focused after 5 s (exposed %d, active %d, "
                         "editor %d, input focus %d)\n",
                         i, view->windowHandle()->isExposed(), view->isActiveWindow(),
                         QApplication::focusWidget() == view->editor()->editor(),
                         hasInputFocus(view));
            return;
        }
        if (i > 0)
            times.append(ms);
        controller.handleCancel();
        waitFor([&] { return !view->windowHandle()->isExposed(); }, 5000);
    }
    std::sort(times.begin(), times.end());
    std::printf("showing the panel until exposed and focused (%s), 50 showings after the "
                "first:\n  median %.2f ms, fastest %.2f ms, slowest %.2f ms (goal: under 16 ms)\n",
                qPrintable(QGuiApplication::platformName()), times.at(times.size() / 2),
                times.first(), times.last());
}

// The offscreen platform says so for every height the panel takes.
void dropPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("This plugin does not support")))
        return;
    qt_message_output(type, context, text);
}

} // namespace

int main(int argc, char** argv) {
    // Never the user's own settings: the store writes its active preset.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(dropPlatformNotes);
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillet.app.rewrite.info=false"));
    Panel panel;
    const int status =
        qEnvironmentVariableIsSet("BENCH_PANEL_SHOWING_ONLY") ? 0 : benchStreaming(panel);
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        benchShowing(panel);
    return status;
}
