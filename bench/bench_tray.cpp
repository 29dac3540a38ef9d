// Measures the tray application against the floor of a bare Qt tray program (tray_floor) on
// the X desktop it runs in (start it under tests/support/run-in-session desktop-keyring):
//   - cold start to the tray icon docked in the tray host, best and median of seven starts;
//   - peak resident memory after start-up, and for Quillet also after one rewrite;
//   - voluntary context switches of every thread over 10 idle seconds;
//   - for Quillet, the shortcut's release to the panel shown and focused, median of 50
//     showings after the first.
// Prints the figures and the goals: start at most 1.5 times the floor, peak memory at most
// the floor plus 8 MiB, no idle wake-ups beyond the X connection's, showing within 16 ms.
//
//   bench_tray FLOOR-PROGRAM QUILLET-PROGRAM

#include "presets/preset_store.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xproto.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace quillet;
using namespace quillet::test;

namespace {

// Keysyms name the key; the keycodes that XTEST needs depend on the keyboard map and are looked up
// by keycode().
constexpr xcb_keysym_t keysymControlL = 0xffe3, keysymAltL = 0xffe9, keysymReturn = 0xff0d;

// A second X client beside the programs under test. Each query waits for its reply, which xcb
// allocates and the method frees; a null reply, as for a window that has just gone, turns into
// none, zero, false or an empty list, so callers can simply poll again.
struct XConnection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

    XConnection() {
        int screen = 0;
        c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen; ++i)
            xcb_screen_next(&it);
        root = it.data->root;
    }
    ~XConnection() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    std::optional<quint32> cardinal(xcb_window_t window, xcb_atom_t property) {
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<quint32> value;
        // A missing property, or one of another type, comes back with an empty value; checking for
        // four bytes avoids reading past it.
        if (reply && xcb_get_property_value_length(reply) >= 4)
            value = *static_cast<quint32*>(xcb_get_property_value(reply));
        free(reply);
        return value;
    }

    QList<xcb_window_t> children(xcb_window_t window) {
        QList<xcb_window_t> list;
        auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!reply)
            return list;
        const xcb_window_t* ids = xcb_query_tree_children(reply);
        for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
            list.append(ids[i]);
        free(reply);
        return list;
    }

    // Whether a window of the process sits inside another program's window: the tray host
    // reparents an icon it docks into a window of its own. The process's top-level windows
    // (children of the root) do not count.
    bool hasEmbeddedWindowOf(quint32 pid, xcb_atom_t pidAtom) {
        // Depth-first over the window tree. Children of the root are depth 0 and are skipped as
        // matches but still searched; a docked icon is found from depth 1 on. The recursion stops
        // after depth 6, which keeps deeper trees from costing further round trips. std::function
        // is needed because the lambda calls itself.
        std::function<bool(xcb_window_t, int)> search = [&](xcb_window_t window, int depth) {
            for (xcb_window_t child : children(window)) {
                if (depth > 0 && cardinal(child, pidAtom) == pid)
                    return true;
                if (depth < 6 && search(child, depth + 1))
                    return true;
            }
            return false;
        };
        return search(root, 0);
    }

    xcb_window_t selectionOwner(const char* selection) {
        auto* reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        free(reply);
        return owner;
    }

    // Besides a window, X may report None or the special value PointerRoot. The latter is no
    // window, so isViewable() is false for it.
    xcb_window_t focus() {
        auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const xcb_window_t window = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
        free(reply);
        return window;
    }

    // Viewable means mapped along with all its ancestors. A destroyed window gives no reply and
    // counts as not viewable, so waiting for the panel to go away works whether it is hidden or
    // destroyed.
    bool isViewable(xcb_window_t window) {
        auto* reply =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    }

    xcb_keycode_t keycode(xcb_keysym_t sym) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
        xcb_keycode_t code = 0;
        if (reply) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            // The table holds keysyms_per_keycode entries for each code in turn. With a minimum of
            // 8 and 7 entries per code, index 205 is 8 + 205 / 7 = 37. The first match ends the
            // loop; a keysym not on the keyboard leaves 0.
            for (int i = 0; i < count * reply->keysyms_per_keycode && !code; ++i)
                if (syms[i] == sym)
                    code = xcb_keycode_t(setup->min_keycode + i / reply->keysyms_per_keycode);
            free(reply);
        }
        return code;
    }

    // Queues a fake key event without waiting; it may stay in xcb's buffer until sync() or another
    // round trip sends it.
    void key(xcb_keycode_t code, bool press) {
        xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
    }
    // The query's answer is not used: waiting for it flushes the queue and shows that the server
    // has handled everything sent before.
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

// Turns the event loop (this process runs the loopback server) until done() or the deadline.
bool waitFor(const std::function<bool()>& done, int timeoutMs, int pollUs = 200) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds costs no sleep. pollUs
    // limits how finely a wait can time something: a larger value spares the processor, a smaller
    // one adds less to the measured time.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(pollUs);
    }
    return true;
}

// field includes the colon: for "VmHWM:   12345 kB" the result is 12345. Gives -1 once the process
// is gone or when the field is missing.
long statusField(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Voluntary context switches per thread, by thread name.
QList<QPair<QString, long>> threadSwitches(qint64 pid) {
    QList<QPair<QString, long>> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        comm.open(QIODevice::ReadOnly);
        QFile status(tasks.filePath(tid + "/status"));
        status.open(QIODevice::ReadOnly);
        long switches = 0;
        // The prefix match leaves out nonvoluntary_ctxt_switches; 24 is the length of the prefix
        // with its colon.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                switches = line.mid(24).trimmed().toLong();
        // The thread id in the key keeps threads of the same name apart when printThreads() pairs
        // two snapshots.
        threads.append({tid + ":" + QString::fromUtf8(comm.readAll().trimmed()), switches});
    }
    return threads;
}

// Takes a copy, so sorting leaves the caller's list in order. Seven values give index 3, the true
// middle; 50 give index 25, the upper of the two middle ones.
double median(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Program {
    QString name;
    QString path;
    bool isQuillet = false;
};

// One account's folders; Quillet's holds a preset for the loopback server and has seen its
// first-run panel already, so every start is an ordinary one.
std::unique_ptr<QTemporaryDir> makeAccount(const Program& program, const QUrl& server) {
    // The folder is deleted with the returned object, so the caller must keep it until the program
    // has ended.
    auto account = std::make_unique<QTemporaryDir>();
    QDir(account->path()).mkpath("config");
    QDir(account->path()).mkpath("runtime");
    QFile::setPermissions(account->path() + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (program.isQuillet) {
        Preset preset = Preset::defaultPresets(false).first();
        preset.name = "Loopback";
        preset.providerID = "custom";
        preset.customBaseURL = server.toString();
        preset.model = "loopback-model";
        QSettings settings(account->path() + "/config/Quillet/Quillet.conf",
                           QSettings::NativeFormat);
        settings.setValue(
            "quillet.presets",
            QJsonDocument(QJsonArray{preset.toJson()}).toJson(QJsonDocument::Compact));
        settings.setValue("quillet.active-preset", uuidText(preset.id));
        settings.setValue("quillet.panel.has-seen", true);
        settings.sync();
    }
    return account;
}

// Everything but the two folders is inherited, DISPLAY included, so the program joins the same
// desktop as this one.
QProcessEnvironment environmentFor(const QTemporaryDir& account) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", account.path() + "/config");
    environment.insert("XDG_RUNTIME_DIR", account.path() + "/runtime");
    return environment;
}

struct StartFigures {
    QList<double> startMs;
    long peakAfterStartKiB = 0;
};

// One cold start: from the program's launch to its icon docked in the tray host.
void measureStart(XConnection& x, const Program& program, const QUrl& server,
                  StartFigures& figures) {
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    // Declared before the process, so it is destroyed after it. A new folder for each start also
    // means no run finds files left by the one before.
    const auto account = makeAccount(program, server);
    QProcess process;
    process.setProcessEnvironment(environmentFor(*account));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    // Started before the launch, so creating the process counts too. waitForStarted() makes the
    // process id valid before the search for its windows begins.
    clock.start();
    process.start(program.path, {});
    process.waitForStarted();
    const bool docked = waitFor(
        [&] { return x.hasEmbeddedWindowOf(quint32(process.processId()), pidAtom); }, 20000, 100);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!docked)
        std::fprintf(stderr, "%s: the icon never docked\n", qPrintable(program.name));
    else
        figures.startMs.append(ms);
    QThread::msleep(500); // let start-up settle before reading the high-water mark
    // Read before terminate(): the /proc entry goes with the process.
    figures.peakAfterStartKiB =
        std::max(figures.peakAfterStartKiB, statusField(process.processId(), "VmHWM:"));
    process.terminate();
    process.waitForFinished(5000);
}

void printThreads(const QList<QPair<QString, long>>& before,
                  const QList<QPair<QString, long>>& after) {
    // A thread that appeared in between counts from 0, and one that ended is not listed. 120
    // before and 125 after prints 5.
    for (const auto& [name, count] : after) {
        long start = 0;
        for (const auto& [n, c] : before)
            if (n == name)
                start = c;
        std::printf("    %-28s %ld\n", qPrintable(name), count - start);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Line by line even into a pipe, so the figures appear as they come and keep their place among
    // the output the programs forward.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FLOOR-PROGRAM QUILLET-PROGRAM\n", argv[0]);
        return 2;
    }
    XConnection x;
    if (xcb_connection_has_error(x.c) ||
        x.selectionOwner("_NET_SYSTEM_TRAY_S0") == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "needs an X display with a tray host\n");
        return 2;
    }
    TestHttpServer server;
    // The two deltas join to "This sentence has a typo.", the exact text the clipboard check at
    // the end waits for. Requests for other paths get a list with the preset's model.
    server.setHandler([](const RecordedRequest& request) {
        if (request.target.endsWith("/chat/completions"))
            return ScriptedResponse::eventStream(
                {"data: {\"choices\":[{\"delta\":{\"content\":\"This sentence \"}}]}\n\n",
                 "data: {\"choices\":[{\"delta\":{\"content\":\"has a typo.\"}}]}\n\n",
                 "data: [DONE]\n\n"});
        return ScriptedResponse::json(200, R"({"data":[{"id":"loopback-model"}]})");
    });
    const QUrl serverURL = server.url("/v1");
    const Program floor{"floor", QString::fromLocal8Bit(argv[1])};
    const Program quillet{"quillet", QString::fromLocal8Bit(argv[2]), true};

    // Taken in turns, so that whatever else the machine does weighs on both alike.
    StartFigures floorStart, quilletStart;
    for (int run = 0; run < 7; ++run) {
        measureStart(x, floor, serverURL, floorStart);
        measureStart(x, quillet, serverURL, quilletStart);
    }
    // Without a single docked start on either side there is no median to compare, and
    // min_element() below needs a non-empty list.
    if (floorStart.startMs.isEmpty() || quilletStart.startMs.isEmpty())
        return 1;
    const double floorMs = median(floorStart.startMs);
    const double quilletMs = median(quilletStart.startMs);
    std::printf("cold start to the icon docked (median of 7, best):\n");
    std::printf("  floor    %7.1f ms  (best %.1f)\n", floorMs,
                *std::min_element(floorStart.startMs.begin(), floorStart.startMs.end()));
    std::printf("  quillet  %7.1f ms  (best %.1f)  = %.2f x the floor; goal <= 1.5 x\n", quilletMs,
                *std::min_element(quilletStart.startMs.begin(), quilletStart.startMs.end()),
                quilletMs / floorMs);

    // One long-lived run of each for memory, idleness and the shortcut.
    const auto floorAccount = makeAccount(floor, serverURL);
    QProcess floorProcess;
    floorProcess.setProcessEnvironment(environmentFor(*floorAccount));
    floorProcess.start(floor.path, {});
    const auto account = makeAccount(quillet, serverURL);
    QProcess app;
    app.setProcessEnvironment(environmentFor(*account));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(quillet.path, {});
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    waitFor([&] { return x.hasEmbeddedWindowOf(quint32(app.processId()), pidAtom); }, 20000);
    waitFor([&] { return x.hasEmbeddedWindowOf(quint32(floorProcess.processId()), pidAtom); },
            20000);
    // Docking does not end start-up work; the pause keeps the rest of it out of the idle count.
    QThread::msleep(1000);

    std::printf("voluntary context switches over 10 idle seconds, per thread:\n");
    const auto floorBefore = threadSwitches(floorProcess.processId());
    const auto before = threadSwitches(app.processId());
    QElapsedTimer idle;
    idle.start();
    // Polls every 50 ms, because a plain sleep would stop the loopback server. The 11 s limit
    // merely exceeds the 10 s that the condition asks for.
    waitFor([&] { return idle.elapsed() >= 10000; }, 11000, 50000);
    std::printf("  floor\n");
    printThreads(floorBefore, threadSwitches(floorProcess.processId()));
    std::printf("  quillet\n");
    printThreads(before, threadSwitches(app.processId()));

    // The shortcut: Ctrl+Alt+Return pressed, Return released first; the chord acts on release.
    const xcb_keycode_t ctrl = x.keycode(keysymControlL), alt = x.keycode(keysymAltL),
                        ret = x.keycode(keysymReturn);
    // Shown and focused: the keyboard focus is in a viewable window of the program. The
    // window manager may have framed it, so look from the focus up to its top level.
    auto panelShown = [&](xcb_window_t& panel) {
        const xcb_window_t focus = x.focus();
        if (focus == XCB_WINDOW_NONE || focus == x.root || !x.isViewable(focus))
            return false;
        for (xcb_window_t window = focus; window != XCB_WINDOW_NONE && window != x.root;) {
            // Hands back the window that carries the process id, not the focused child; the
            // showing loop then watches that window for hiding.
            if (x.cardinal(window, pidAtom) == quint32(app.processId())) {
                panel = window;
                return true;
            }
            auto* reply = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, window), nullptr);
            window = reply ? reply->parent : xcb_window_t(XCB_WINDOW_NONE);
            free(reply);
        }
        return false;
    };
    // The whole chord is sent in one go and sync() confirms it, so the clock that starts before
    // toggle() also covers these events and one round trip.
    auto toggle = [&] {
        x.key(ctrl, true);
        x.key(alt, true);
        x.key(ret, true);
        x.key(ret, false);
        x.key(alt, false);
        x.key(ctrl, false);
        x.sync();
    };
    QList<double> showMs;
    for (int i = 0; i <= 50; ++i) {
        QElapsedTimer clock;
        clock.start();
        toggle();
        xcb_window_t panel = XCB_WINDOW_NONE;
        if (!waitFor([&] { return panelShown(panel); }, 10000, 50)) {
            const xcb_window_t focus = x.focus();
            std::fprintf(stderr, "the panel did not come up (focus 0x%x, its pid %d, ours %lld)\n",
                         focus, int(x.cardinal(focus, pidAtom).value_or(0)),
                         qlonglong(app.processId()));
            // Leaves the loop with the showings taken so far; the count printed with the median
            // tells how many that was.
            break;
        }
        if (i > 0)
            showMs.append(double(clock.nsecsElapsed()) / 1e6);
        // The same chord hides the panel; waiting until it is gone makes the next showing start
        // from a hidden panel, not close one still open.
        toggle();
        waitFor([&] { return !x.isViewable(panel); }, 10000, 100);
    }
    std::printf("shortcut release to the panel shown and focused: median %.2f ms of %lld; goal "
                "<= 16 ms\n",
                median(showMs), qlonglong(showMs.size()));

    // One rewrite through the panel, then the memory high-water marks.
    toggle();
    xcb_window_t panel = XCB_WINDOW_NONE;
    waitFor([&] { return panelShown(panel); }, 10000);
    // Both xdotool calls block without turning the event loop, so the server answers only once the
    // wait below runs. The keys go to whatever has the focus, hence the wait for the panel before.
    QProcess::execute("xdotool", {"type", "--delay", "5", "This sentense has a typo."});
    QProcess::execute("xdotool", {"key", "Return"});
    // Each check starts an xclip process, so the pause between checks is 20 ms instead of the
    // default 200 µs.
    bool copied = waitFor(
        [&] {
            QProcess xclip;
            xclip.start("xclip", {"-o", "-selection", "clipboard"});
            xclip.waitForFinished(2000);
            return xclip.readAllStandardOutput() == "This sentence has a typo.";
        },
        20000, 20000);
    // Both are read while the programs still run. The high-water mark does not fall, so Quillet's
    // also covers start-up and the showings, not the rewrite alone.
    const long floorPeak = statusField(floorProcess.processId(), "VmHWM:");
    const long quilletPeak = statusField(app.processId(), "VmHWM:");
    std::printf("peak resident memory:\n");
    std::printf("  floor                      %6.1f MiB\n", floorPeak / 1024.0);
    std::printf("  quillet after start-up     %6.1f MiB\n",
                quilletStart.peakAfterStartKiB / 1024.0);
    std::printf("  quillet after one rewrite  %6.1f MiB (%s) = floor + %.1f MiB; goal <= + 8 MiB\n",
                quilletPeak / 1024.0, copied ? "copied" : "NOT copied",
                (quilletPeak - floorPeak) / 1024.0);

    app.terminate();
    floorProcess.terminate();
    app.waitForFinished(5000);
    floorProcess.waitForFinished(5000);
    // The goals are printed, not judged: a missed one still gives 0. Status 1 means one program
    // never docked, 2 wrong arguments or no tray host.
    return 0;
}
