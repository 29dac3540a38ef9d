/*
 * Checks the X11 window hints by reading back the properties of real windows, and the compositing
 * query by changing who owns a selection. The hints are set both before a window is mapped and
 * after, since a mapped window's state is changed through the window manager. Properties are read
 * by xprop in a process of its own, while the selection test speaks xcb directly over Qt's
 * connection. Results that depend on another process are retried.
 */
#include "platform/windows/x11_window_hints.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace quillet;

namespace {

// The property as another X client reads it.
QString xProperty(const QWidget& window, const QString& name) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), name});
    xprop.waitForFinished();
    return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

// True only when all four marks are there. 4294967295 is 0xFFFFFFFF, the desktop number that
// stands for all desktops; ABOVE is what the stays-on-top flag asks for.
bool floatsEverywhere(const QWidget& window) {
    const QString state = xProperty(window, QStringLiteral("_NET_WM_STATE"));
    return xProperty(window, QStringLiteral("_NET_WM_DESKTOP"))
               .endsWith(QStringLiteral("= 4294967295")) &&
           state.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")) &&
           state.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")) &&
           state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

// Borrowed from Qt, so it must not be disconnected here. It exists only when the program runs on
// the xcb platform.
xcb_connection_t* connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char* name) {
    // The 0 creates the atom if nobody has yet. The reply belongs to the caller and is freed even
    // when null, which free() allows.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection(), xcb_intern_atom(connection(), 0, quint16(qstrlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace

class TestX11WindowHints : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aToolWindowFloatsOnEveryDesktopOutOfTheTaskBar() {
        QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window.resize(200, 100);
        // Forces the native window into being; before that windowHandle() is null, and the hints
        // have to be set before show().
        window.winId();
        setOnAllDesktops(window.windowHandle());
        setSkippedByTaskSwitchers(window.windowHandle());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(floatsEverywhere(window));

        // The window manager forgets the state of a withdrawn window; set again, it is back.
        window.hide();
        QTRY_VERIFY(!xProperty(window, QStringLiteral("_NET_WM_STATE"))
                         .contains(QStringLiteral("SKIP_TASKBAR")));
        setOnAllDesktops(window.windowHandle());
        setSkippedByTaskSwitchers(window.windowHandle());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(floatsEverywhere(window));
    }

    void aMappedWindowAsksTheWindowManager() {
        QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Shows that the flags alone are not enough, so the later success comes from the two
        // calls.
        QVERIFY(!floatsEverywhere(window));
        setOnAllDesktops(window.windowHandle());
        setSkippedByTaskSwitchers(window.windowHandle());
        QTRY_VERIFY(floatsEverywhere(window));
    }

    void compositingFollowsTheSelectionOwner() {
        QWidget window;
        window.winId();
        QVERIFY(!isCompositing(window.windowHandle())); // Xvfb with openbox composites nothing

        // Stand in for a compositing manager: own the screen's selection.
        xcb_connection_t* c = connection();
        // Only reserves an id on the client side; the window exists once the create request is
        // handled.
        const xcb_window_t owner = xcb_generate_id(c);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // A 1x1 input-only window that is never mapped: it serves just to own the selection.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // The selection's name ends in the screen number, 0 for the first screen, which is the one
        // the iterator starts at.
        xcb_set_selection_owner(c, owner, atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        xcb_flush(c);
        QVERIFY(isCompositing(window.windowHandle()));
        // The server drops a selection when its owner window is destroyed, so no separate release
        // is needed.
        xcb_destroy_window(c, owner);
        xcb_flush(c);
        QTRY_VERIFY(!isCompositing(window.windowHandle()));
    }
};

QTEST_MAIN(TestX11WindowHints)
#include "tst_x11_window_hints.moc"
