/*
 * Tells the X11 window manager how to treat a Qt window, over the xcb connection that Qt itself
 * uses. Functions that need the server first ask qtConnection() for it and leave early when there
 * is none. setOnAllDesktops and setSkippedByTaskSwitchers have two paths: for a visible window
 * they send a client message to its root window, for a hidden one they write the property
 * directly, to be found when it is mapped. Atoms and roots are looked up afresh on each call, so
 * no state is kept between calls, at the price of a few round trips to the server.
 */
#include "platform/windows/x11_window_hints.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

namespace quillet {

namespace {

constexpr quint32 allDesktops = 0xFFFFFFFF;
constexpr quint32 netWmStateAdd = 1;
// Tells the window manager that the request comes from an ordinary application rather than from a
// pager acting for the user.
constexpr quint32 sourceApplication = 1;

// xcb allocates replies with malloc and leaves them to the caller, so they must go through free(),
// not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Null before the QGuiApplication exists and on platforms other than X11. The connection belongs
// to Qt: use it, but never disconnect it.
xcb_connection_t* qtConnection() {
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Waits for the server's answer. The 0 passed for only_if_exists creates an atom that is not there
// yet, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The root window the window lives on, and that root's screen number.
struct WindowRoot {
    xcb_window_t root = XCB_WINDOW_NONE;
    int screen = 0;
};

WindowRoot rootOf(xcb_connection_t* connection, xcb_window_t window) {
    WindowRoot found;
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    int index = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it), ++index) {
        // The first root is taken as a fallback and replaced when the window's own turns up. For a
        // window on the second of two screens, index 0 is stored first, then index 1. When the
        // geometry request fails, the result stays the first root and screen 0.
        if (found.root == XCB_WINDOW_NONE || (geometry && it.data->root == geometry->root)) {
            found.root = it.data->root;
            found.screen = index;
        }
        if (geometry && it.data->root == geometry->root)
            break;
    }
    return found;
}

// A request to the window manager about a mapped window (EWMH client message to the root).
void sendToWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                         const std::array<quint32, 5>& data) {
    // Zeroed first, so that no stray memory goes out in fields left unset.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    // The window manager listens on the root with these two masks, which is how the message
    // reaches it. The event is only queued here; the caller has to flush.
    xcb_send_event(connection, 0, rootOf(connection, window).root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// One CARDINAL of a window's property; none when the property is not there.
std::optional<quint32> cardinalProperty(xcb_connection_t* connection, xcb_window_t window,
                                        xcb_atom_t property) {
    // The length is counted in units of 32 bits, so 1 asks for a single value of four bytes.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // A property that is not set still gets a reply, with no type and format 0, so a reply alone
    // does not prove that there is a value to read.
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL ||
        xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

} // namespace

void moveToCurrentDesktop(QWindow* window) {
    xcb_connection_t* connection = qtConnection();
    // winId() would create a native window that does not exist yet, hence the check of handle()
    // before it.
    if (!connection || !window || !window->handle())
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    const std::optional<quint32> current = cardinalProperty(
        connection, rootOf(connection, id).root, internAtom(connection, "_NET_CURRENT_DESKTOP"));
    const std::optional<quint32> own = cardinalProperty(connection, id, desktop);
    // Without desktops, before the window manager has placed it, or on every desktop
    // already, it is where it should be.
    if (!current || !own || *own == allDesktops || *own == *current)
        return;
    // With desktop 2 shown and the window on 0, this asks for 2. The property itself is left to
    // the window manager, which updates it when it agrees.
    sendToWindowManager(connection, id, desktop, {*current, sourceApplication, 0, 0, 0});
    xcb_flush(connection);
}

void setOnAllDesktops(QWindow* window) {
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window)
        return;
    // Creates the native window when there is none, so the property can be set before the first
    // showing.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    // Once a window is mapped its desktop is the window manager's to change, so it is asked;
    // before that, the property states the desktop wanted at mapping.
    if (window->isVisible()) {
        sendToWindowManager(connection, id, desktop, {allDesktops, sourceApplication, 0, 0, 0});
    } else {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32,
                            1, &allDesktops);
    }
    xcb_flush(connection);
}

void setSkippedByTaskSwitchers(QWindow* window) {
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window)
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = internAtom(connection, "_NET_WM_STATE_SKIP_PAGER");
    if (window->isVisible()) {
        // One message can carry two states, so both are added together.
        sendToWindowManager(connection, id, state,
                            {netWmStateAdd, skipTaskbar, skipPager, sourceApplication, 0});
        xcb_flush(connection);
        return;
    }
    // Added to whatever is there, which Qt in turn merges with its own states when it maps.
    QList<xcb_atom_t> atoms;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes and each atom takes four: 12 bytes make three atoms.
        atoms = QList<xcb_atom_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }
    // Skipping atoms already present keeps the list from growing when this is called before every
    // showing.
    for (const xcb_atom_t atom : {skipTaskbar, skipPager}) {
        if (!atoms.contains(atom))
            atoms.append(atom);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        quint32(atoms.size()), atoms.constData());
    xcb_flush(connection);
}

bool isCompositing(QWindow* window) {
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return true;
    // Each screen has its own compositor selection, such as _NET_WM_CM_S0 for screen 0, which is
    // also the one asked about without a window.
    const int screen = window ? rootOf(connection, xcb_window_t(window->winId())).screen : 0;
    const xcb_atom_t selection =
        internAtom(connection, "_NET_WM_CM_S" + QByteArray::number(screen));
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool isUsableStartupId(const QByteArray& startupId) {
    if (startupId.isEmpty() || startupId.size() > 256)
        return false;
    for (const char c : startupId) {
        // Allows '!' to '~' except the quote and the backslash, which have a meaning in the
        // startup message. Bytes from 0x80 up are refused whether char is signed (negative, so
        // below the space) or unsigned (above '~').
        if (c <= ' ' || c > '~' || c == '"' || c == '\\')
            return false;
    }
    return true;
}

void setStartupId(QWindow* window, const QByteArray& startupId) {
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window || !isUsableStartupId(startupId))
        return;
    // Format 8 makes the size a count of bytes; the terminating NUL is not part of the property.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                        internAtom(connection, "_NET_STARTUP_ID"),
                        internAtom(connection, "UTF8_STRING"), 8, quint32(startupId.size()),
                        startupId.constData());
    xcb_flush(connection);
}

void announceLaunchShown(QWindow* window, const QByteArray& startupId) {
    xcb_connection_t* connection = qtConnection();
    if (!connection || !window || !isUsableStartupId(startupId))
        return;
    // The message, its terminating NUL included, goes out in pieces of 20 bytes: the first as
    // _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO.
    const QByteArray message = "remove: ID=" + startupId + '\0';
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = rootOf(connection, id).root;
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    // An id of 30 characters makes a message of 11 + 30 + 1 = 42 bytes, sent as pieces of 20, 20
    // and 2. All carry the same window, by which a receiver puts them together again, so their
    // order matters.
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = id;
        event.type = offset == 0 ? begin : more;
        const QByteArray piece = message.mid(offset, 20);
        // A last piece shorter than 20 bytes leaves the rest of the data zero from the
        // initialisation above.
        std::copy(piece.begin(), piece.end(), event.data.data8);
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection);
}

} // namespace quillet
