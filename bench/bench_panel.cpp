// The panel's two costs that a user feels.
//
// Streaming: answers of 64 KiB and 512 KiB of prose with paragraph breaks, and 512 KiB of prose
// as one single paragraph, streamed in deltas of 16 bytes, one partial text per event-loop turn,
// through the real coordinator, panel model, view and window (with a scripted transformer in
// place of the network). Each partial text replaces the whole text, so the cost per KiB must
// not grow with the answer, nor with the length of its paragraphs, and the event loop must keep
// turning: the exit status is 0 when 512 KiB costs at most 1.5 times as much per KiB as 64 KiB,
// the single paragraph at most 1.5 times as much as the same bytes with paragraph breaks, and
// no answer stalls the event loop for more than 50 ms while it streams. The stall of the turn
// in which the answer ends (the whole answer laid out once) is reported, not judged.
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
#include <QTimer>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace quillet;
using namespace quillet::test;

namespace {

// Prose of exactly `bytes` ASCII bytes: a paragraph break every five or six sentences, or all
// of it one paragraph.
QString prose(qsizetype bytes, bool paragraphs) {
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
        if (paragraphs && i % 6 == 5)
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
    FixPanelController controller{store, coordinator, [](const QString&) { return true; }};

    Panel() {
        const Preset preset = testPreset(QStringLiteral("Bench"));
        store.setPresets({preset});
        store.setActivePresetID(preset.id);
        // The time-out scales with the input, which here is one word; the answer is long.
        coordinator.setTimeoutScale(100);
    }
    QPoint middle() const { return QGuiApplication::primaryScreen()->availableGeometry().center(); }
};

// How long the event loop went without turning while an answer streamed, and in the turn in
// which it ended: the gaps between the ticks of a 1 ms timer.
class StallWatch {
public:
    explicit StallWatch(const FixPanelModel& model) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        QObject::connect(&model, &FixPanelModel::stageChanged, &m_timer, [this, &model] {
            if (model.stage().kind() != FixPanelModel::Stage::Kind::Working)
                m_ended = true;
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    double longestWhileStreaming() const { return double(m_longest) / 1e6; }
    // The turn that ended the run has been followed by a tick.
    bool hasEndStall() const { return m_endStall >= 0; }
    double endStall() const { return double(m_endStall) / 1e6; }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 gap = now - m_last;
        m_last = now;
        if (!m_ended)
            m_longest = std::max(m_longest, gap);
        else if (m_endStall < 0)
            m_endStall = gap;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_endStall = -1;
    bool m_ended = false;
};

struct StreamFigures {
    double ms = -1; // from submit to the result copied; negative when it went wrong
    double longestStall = 0;
    double endStall = 0;
    qsizetype arrived = -1; // characters that had reached the panel when a run ran out of time
};

// A run that takes longer than this is stopped and reported as far as it got.
constexpr int runLimitMs = 180000;

StreamFigures streamOnce(Panel& panel, const QString& answer) {
    panel.transformer.scripts = {StreamScript::answer(deltasOf(answer, 16))};
    FixPanelModel& model = panel.controller.model();
    model.reset();
    model.setText(QStringLiteral("Write."));
    StallWatch stalls(model);
    QElapsedTimer timer;
    timer.start();
    model.submit();
    StreamFigures figures;
    if (!waitFor([&] { return model.stage().kind() != FixPanelModel::Stage::Kind::Working; },
                 runLimitMs)) {
        figures.arrived = model.text().size();
        figures.longestStall = stalls.longestWhileStreaming();
        model.cancel();
        return figures;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    waitFor([&] { return stalls.hasEndStall(); }, 60000);
    auto* view = static_cast<FixPanelView*>(panel.controller.panel());
    const QString expected = answer.trimmed();
    if (model.stage().kind() != FixPanelModel::Stage::Kind::Copied || model.text() != expected ||
        view->editor()->text() != expected ||
        view->editor()->editor()->document()->characterCount() != expected.size() + 1 ||
        view->editor()->editor()->toPlainText() != expected)
        return figures;
    figures.ms = ms;
    figures.longestStall = stalls.longestWhileStreaming();
    figures.endStall = stalls.endStall();
    return figures;
}

struct StreamCase {
    const char* name;
    qsizetype kib;
    bool paragraphs;
};

int benchStreaming(Panel& panel) {
    panel.controller.show(panel.middle());
    waitFor([&] { return panel.controller.panel()->windowHandle()->isExposed(); }, 5000);
    std::printf("streaming in 16-byte deltas through the panel (%s)\n",
                qPrintable(QGuiApplication::platformName()));
    const StreamCase cases[] = {
        {"paragraphs", 64, true},
        {"paragraphs", 512, true},
        {"one paragraph", 512, false},
    };
    constexpr int caseCount = int(std::size(cases));
    double perKiB[caseCount] = {};
    double streamingMs[caseCount] = {}; // without the turn in which the answer ended
    bool smooth = true;
    for (int i = 0; i < caseCount; ++i) {
        const StreamCase& streamed = cases[i];
        const QString answer = prose(streamed.kib * 1024, streamed.paragraphs);
        // The better of two: the figure of the machine, not of whatever else ran meanwhile.
        StreamFigures best;
        for (int run = 0; run < 2; ++run) {
            const StreamFigures figures = streamOnce(panel, answer);
            if (figures.arrived >= 0) {
                std::printf("  %4lld KiB, %-13s stopped after %d s with %.1f KiB shown; longest "
                            "stall %.1f ms while streaming\n",
                            qlonglong(streamed.kib), streamed.name, runLimitMs / 1000,
                            double(figures.arrived) / 1024, figures.longestStall);
                return 2;
            }
            if (figures.ms < 0) {
                std::fprintf(stderr, "the %lld KiB answer (%s) did not arrive whole\n",
                             qlonglong(streamed.kib), streamed.name);
                return 2;
            }
            if (best.ms < 0 || figures.ms < best.ms)
                best = figures;
        }
        perKiB[i] = best.ms / double(streamed.kib);
        streamingMs[i] = best.ms - best.endStall;
        smooth = smooth && best.longestStall <= 50;
        std::printf("  %4lld KiB, %-13s %9.1f ms, %.3f ms per KiB (%lld partial texts); longest "
                    "stall %.1f ms while streaming, %.1f ms when it ended\n",
                    qlonglong(streamed.kib), streamed.name, best.ms, perKiB[i],
                    qlonglong(streamed.kib * 1024 / 16), best.longestStall, best.endStall);
    }
    const double growth = perKiB[1] / perKiB[0];
    const double shape = perKiB[2] / perKiB[1];
    std::printf("  512 KiB costs %.2f times as much per KiB as 64 KiB (goal: at most 1.5)\n",
                growth);
    std::printf("  one paragraph costs %.2f times as much as paragraphs (goal: at most 1.5); "
                "%.2f times without the turn in which the answer ended\n",
                shape, streamingMs[2] / streamingMs[1]);
    std::printf("  no stall over 50 ms while streaming: %s\n", smooth ? "yes" : "no");
    panel.controller.handleCancel();
    return growth <= 1.5 && shape <= 1.5 && smooth ? 0 : 1;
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
