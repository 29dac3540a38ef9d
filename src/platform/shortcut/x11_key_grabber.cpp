#include "platform/shortcut/x11_key_grabber.h"

#include "platform/shortcut/qt_key_to_keysym.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace quillet {

Q_LOGGING_CATEGORY(lcShortcut, "com.quillet.app.shortcut")

namespace {

constexpr quint32 keysymNumLock = 0xff7f;
constexpr quint8 errorBadAccess = 10;
// The modifiers a chord may use; Lock and NumLock are left out on purpose.
constexpr quint16 chordModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                      XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 |
                                      XCB_MOD_MASK_5;

quint16 xModifiers(Qt::KeyboardModifiers modifiers) {
    quint16 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

xcb_connection_t* qtConnection() {
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

struct X11KeyGrabber::Private {
    xcb_connection_t* connection = nullptr;
    xcb_key_symbols_t* symbols = nullptr;
    QList<xcb_window_t> roots;
    quint16 numLockMask = XCB_MOD_MASK_2;
    // Never mapped: the server sends our round-trip markers to it.
    xcb_window_t markerWindow = XCB_NONE;
};

namespace {

QList<quint16> lockVariants(quint16 numLockMask) {
    return {0, XCB_MOD_MASK_LOCK, numLockMask, quint16(XCB_MOD_MASK_LOCK | numLockMask)};
}

} // namespace

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::create() {
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(connection));
}

X11KeyGrabber::X11KeyGrabber(void* connection)
    : d(std::make_unique<Private>()) {
    d->connection = static_cast<xcb_connection_t*>(connection);
    d->symbols = xcb_key_symbols_alloc(d->connection);
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(d->connection)); it.rem;
         xcb_screen_next(&it))
        d->roots.append(it.data->root);
    d->markerWindow = xcb_generate_id(d->connection);
    xcb_create_window(d->connection, 0, d->markerWindow, d->roots.first(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    refreshLockModifiers();
    setDetectableAutoRepeat(true);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11KeyGrabber::~X11KeyGrabber() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    // Past the application's end the connection is gone, and the server drops our grabs anyway.
    if (qtConnection() == d->connection) {
        for (const Grab& grab : std::as_const(m_grabs))
            releaseGrab(grab);
        xcb_destroy_window(d->connection, d->markerWindow);
        xcb_flush(d->connection);
    }
    xcb_key_symbols_free(d->symbols);
}

bool X11KeyGrabber::setDetectableAutoRepeat(bool on) {
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(d->connection, &xcb_xkb_id);
    if (!extension || !extension->present)
        return false;
    free(xcb_xkb_use_extension_reply(d->connection, xcb_xkb_use_extension(d->connection, 1, 0),
                                     nullptr));
    const quint32 flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    auto* reply = xcb_xkb_per_client_flags_reply(
        d->connection,
        xcb_xkb_per_client_flags(d->connection, XCB_XKB_ID_USE_CORE_KBD, flag, on ? flag : 0, 0, 0,
                                 0),
        nullptr);
    const bool applied = reply && (reply->supported & flag) && bool(reply->value & flag) == on;
    free(reply);
    return applied;
}

void X11KeyGrabber::refreshLockModifiers() {
    d->numLockMask = XCB_MOD_MASK_2;
    xcb_keycode_t* numLockCodes = xcb_key_symbols_get_keycode(d->symbols, keysymNumLock);
    auto* mapping = xcb_get_modifier_mapping_reply(
        d->connection, xcb_get_modifier_mapping(d->connection), nullptr);
    if (numLockCodes && mapping) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                for (xcb_keycode_t* n = numLockCodes; code && *n != XCB_NO_SYMBOL; ++n) {
                    if (*n == code)
                        d->numLockMask = quint16(1 << modifier);
                }
            }
        }
    }
    free(mapping);
    free(numLockCodes);
}

X11KeyGrabber::GrabResult X11KeyGrabber::grab(int id, QKeyCombination chord) {
    ungrab(id);
    const std::optional<quint32> keysym = keysymForKey(chord.key());
    if (!keysym)
        return GrabResult::unsupportedKey;
    Grab grab;
    grab.modifiers = xModifiers(chord.keyboardModifiers());
    grab.numLockMask = d->numLockMask;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(d->symbols, *keysym)) {
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
            if (!grab.keycodes.contains(*code))
                grab.keycodes.append(*code);
        }
        free(codes);
    }
    if (grab.keycodes.isEmpty())
        return GrabResult::unsupportedKey;
    // Qt names a shifted symbol ("Ctrl+!") without Shift, but the key only makes it with Shift.
    if (xcb_key_symbols_get_keysym(d->symbols, grab.keycodes.first(), 0) != *keysym)
        grab.modifiers |= XCB_MOD_MASK_SHIFT;

    // Checked requests: another client holding any variant answers BadAccess.
    QList<xcb_void_cookie_t> cookies;
    for (xcb_window_t root : std::as_const(d->roots)) {
        for (quint8 keycode : std::as_const(grab.keycodes)) {
            for (quint16 locks : lockVariants(grab.numLockMask))
                // Not owner events: a chord typed into one of our own windows (the panel
                // has the keyboard when it is pressed again to close it) is still reported
                // on the root, where the grab is, instead of reaching that window as a key.
                cookies.append(xcb_grab_key_checked(d->connection, 0, root, grab.modifiers | locks,
                                                    keycode, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC));
        }
    }
    bool refused = false;
    for (const xcb_void_cookie_t& cookie : std::as_const(cookies)) {
        if (xcb_generic_error_t* error = xcb_request_check(d->connection, cookie)) {
            refused = true;
            if (error->error_code != errorBadAccess)
                qCWarning(lcShortcut, "grab failed with X error %d", error->error_code);
            free(error);
        }
    }
    if (refused) {
        // Undo the variants we did get, so a half-grabbed chord never lingers.
        releaseGrab(grab);
        xcb_flush(d->connection);
        return GrabResult::heldByAnotherProgram;
    }
    m_grabs.insert(id, grab);
    return GrabResult::grabbed;
}

void X11KeyGrabber::ungrab(int id) {
    const auto it = m_grabs.constFind(id);
    if (it == m_grabs.cend())
        return;
    releaseGrab(*it);
    xcb_flush(d->connection);
    m_grabs.erase(it);
}

void X11KeyGrabber::releaseGrab(const Grab& grab) {
    for (xcb_window_t root : std::as_const(d->roots)) {
        for (quint8 keycode : grab.keycodes) {
            for (quint16 locks : lockVariants(grab.numLockMask))
                xcb_ungrab_key(d->connection, keycode, root, grab.modifiers | locks);
        }
    }
}

X11KeyGrabber::Grab*
X11KeyGrabber::grabFor(quint8 keycode, const std::function<bool(const Grab&)>& matches, int* id) {
    for (auto it = m_grabs.begin(); it != m_grabs.end(); ++it) {
        if (it->keycodes.contains(keycode) && matches(*it)) {
            *id = it.key();
            return &it.value();
        }
    }
    return nullptr;
}

bool X11KeyGrabber::handlePress(quint8 keycode, quint16 state, quint32 time) {
    const auto matches = [state](const Grab& g) {
        return (state & chordModifierMask & ~g.numLockMask) == g.modifiers;
    };
    int id = 0;
    Grab* grab = grabFor(keycode, matches, &id);
    if (!grab)
        return false;
    if (grab->releasePending) {
        if (grab->releaseTime == time) {
            // A fake release/press pair of auto-repeat: the chord is still held.
            grab->releasePending = false;
            return true;
        }
        deliverPendingRelease(id);
        // The handler may have changed or let go of the chord: look it up again.
        grab = grabFor(keycode, matches, &id);
        if (!grab)
            return true;
    }
    // With detectable auto-repeat a held chord repeats as presses alone; they change nothing.
    grab->pressTaken = true;
    return true;
}

bool X11KeyGrabber::handleRelease(quint8 keycode, quint32 time) {
    int id = 0;
    // The modifiers are often up already, so the state is not looked at here.
    Grab* grab = grabFor(
        keycode, [](const Grab& g) { return g.pressTaken; }, &id);
    if (!grab)
        return false;
    grab->releasePending = true;
    grab->releaseTime = time;
    grab->releaseMarker = ++m_lastMarker;
    // The server answers in order: an auto-repeat press with the same time, already made
    // along with this release, reaches us before the marker does and cancels the release.
    // The marker is a key event, so Qt keeps it in line with key events even while it
    // holds user input back.
    xcb_key_release_event_t marker{};
    marker.response_type = XCB_KEY_RELEASE;
    marker.time = grab->releaseMarker;
    marker.root = d->roots.first();
    marker.event = d->markerWindow;
    xcb_send_event(d->connection, 0, d->markerWindow, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&marker));
    xcb_flush(d->connection);
    return true;
}

void X11KeyGrabber::handleMarker(quint32 marker) {
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
        if (it->releasePending && it->releaseMarker == marker) {
            deliverPendingRelease(it.key());
            return;
        }
    }
}

void X11KeyGrabber::deliverPendingRelease(int id) {
    const auto it = m_grabs.find(id);
    if (it == m_grabs.end() || !it->releasePending)
        return;
    it->releasePending = false;
    it->pressTaken = false;
    Q_EMIT released(id);
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & ~0x80) {
    case XCB_KEY_PRESS: {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        return d->roots.contains(key->event) && handlePress(key->detail, key->state, key->time);
    }
    case XCB_KEY_RELEASE: {
        auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
        if (key->event == d->markerWindow) {
            handleMarker(key->time);
            return true;
        }
        return d->roots.contains(key->event) && handleRelease(key->detail, key->time);
    }
    case XCB_MAPPING_NOTIFY: {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_POINTER)
            return false;
        xcb_refresh_keyboard_mapping(d->symbols, mapping);
        // Qt also needs this event, and the grabs are redone outside the filter.
        QMetaObject::invokeMethod(
            this,
            [this] {
                refreshLockModifiers();
                Q_EMIT mappingChanged();
            },
            Qt::QueuedConnection);
        return false;
    }
    default:
        return false;
    }
}

} // namespace quillet
