// quillet-inject-keys STEP...
// Presses and releases keys as a keyboard would, through KWin's fake-input protocol, so that
// the compositor's own shortcut handling sees them (XTEST on Xwayland never reaches it).
//   down CODE   press a key; CODE is a Linux evdev code (linux/input-event-codes.h:
//               29 left Ctrl, 56 left Alt, 28 Return, 42 left Shift)
//   up CODE     release it
//   tap CODE    press and release
//   type TEXT   taps the keys of TEXT on a US layout: letters (Shift for capitals), digits,
//               space and . , - ' ; others are refused before anything is sent
//   wait MS     pause
// Each step has reached the compositor before the next one starts. KWin offers the protocol
// only to trusted clients: run KWin with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { KeyReleased = 0, KeyPressed = 1 };

struct Injector {
    struct org_kde_kwin_fake_input* fakeInput;
    uint32_t offeredVersion;
};

static void onGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    struct Injector* injector = data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || injector->fakeInput)
        return;
    injector->offeredVersion = version;
    // keyboard_key arrived in version 4.
    if (version >= 4)
        injector->fakeInput =
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void onGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// The evdev code and whether Shift is needed for one character; 0 when it has no key here.
static int keyFor(char c, int* shifted) {
    static const int letters[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                    KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                    KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    static const int digits[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                   KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    *shifted = c >= 'A' && c <= 'Z';
    if (c >= 'a' && c <= 'z')
        return letters[c - 'a'];
    if (c >= 'A' && c <= 'Z')
        return letters[c - 'A'];
    if (c >= '0' && c <= '9')
        return digits[c - '0'];
    switch (c) {
    case ' ':
        return KEY_SPACE;
    case '.':
        return KEY_DOT;
    case ',':
        return KEY_COMMA;
    case '-':
        return KEY_MINUS;
    case '\'':
        return KEY_APOSTROPHE;
    case ';':
        return KEY_SEMICOLON;
    default:
        return 0;
    }
}

static int parseNumber(const char* text, long maximum, long* value) {
    char* end = NULL;
    errno = 0;
    *value = strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value >= 0 && *value <= maximum;
}

static int usage(const char* why, const char* what) {
    fprintf(stderr, "quillet-inject-keys: %s: %s\n", why, what);
    fprintf(stderr, "usage: quillet-inject-keys [down CODE | up CODE | tap CODE | type TEXT | "
                    "wait MS]...\n");
    return 2;
}

// Sends one key event and waits until the compositor has handled it.
static int sendKey(struct wl_display* display, struct Injector* injector, int code, int state) {
    org_kde_kwin_fake_input_keyboard_key(injector->fakeInput, (uint32_t)code, (uint32_t)state);
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "quillet-inject-keys: the compositor closed the connection (error %d)\n",
                wl_display_get_error(display));
        return 0;
    }
    return 1;
}

static int run(struct wl_display* display, struct Injector* injector, int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* step = argv[i];
        const char* argument = argv[i + 1];
        long value = 0;
        if (strcmp(step, "down") == 0 || strcmp(step, "up") == 0 || strcmp(step, "tap") == 0) {
            parseNumber(argument, KEY_MAX, &value);
            int ok = 1;
            if (strcmp(step, "up") != 0)
                ok = sendKey(display, injector, (int)value, KeyPressed);
            if (ok && strcmp(step, "down") != 0)
                ok = sendKey(display, injector, (int)value, KeyReleased);
            if (!ok)
                return 1;
        } else if (strcmp(step, "type") == 0) {
            for (const char* c = argument; *c; ++c) {
                int shifted = 0;
                int code = keyFor(*c, &shifted);
                if ((shifted && !sendKey(display, injector, KEY_LEFTSHIFT, KeyPressed)) ||
                    !sendKey(display, injector, code, KeyPressed) ||
                    !sendKey(display, injector, code, KeyReleased) ||
                    (shifted && !sendKey(display, injector, KEY_LEFTSHIFT, KeyReleased)))
                    return 1;
            }
        } else if (strcmp(step, "wait") == 0) {
            parseNumber(argument, 600000, &value);
            struct timespec pause = {value / 1000, (value % 1000) * 1000000L};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    // Every step is checked before the first key goes out, so that a mistake never leaves a
    // key held down in the session.
    if (argc < 3 || argc % 2 == 0)
        return usage("steps come in pairs", argc < 2 ? "(none)" : argv[argc - 1]);
    for (int i = 1; i < argc; i += 2) {
        const char* step = argv[i];
        const char* argument = argv[i + 1];
        long value = 0;
        if (strcmp(step, "down") == 0 || strcmp(step, "up") == 0 || strcmp(step, "tap") == 0) {
            if (!parseNumber(argument, KEY_MAX, &value) || value == 0)
                return usage("not an evdev key code", argument);
        } else if (strcmp(step, "type") == 0) {
            for (const char* c = argument; *c; ++c) {
                int shifted = 0;
                if (!keyFor(*c, &shifted))
                    return usage("no key for a character of", argument);
            }
        } else if (strcmp(step, "wait") == 0) {
            if (!parseNumber(argument, 600000, &value))
                return usage("not a time in milliseconds", argument);
        } else {
            return usage("unknown step", step);
        }
    }

    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        const char* name = getenv("WAYLAND_DISPLAY");
        fprintf(stderr, "quillet-inject-keys: cannot connect to the Wayland display %s\n",
                name ? name : "(WAYLAND_DISPLAY is not set)");
        return 1;
    }
    struct Injector injector = {NULL, 0};
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &injector);
    wl_display_roundtrip(display);
    if (!injector.fakeInput) {
        if (injector.offeredVersion)
            fprintf(stderr,
                    "quillet-inject-keys: the compositor offers org_kde_kwin_fake_input version "
                    "%u, keys need version 4\n",
                    injector.offeredVersion);
        else
            fprintf(stderr, "quillet-inject-keys: the compositor does not offer "
                            "org_kde_kwin_fake_input to this client (KWin offers it to trusted "
                            "clients: KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)\n");
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(injector.fakeInput, "Quillet tests",
                                         "Presses keys in a test session");
    int rc = run(display, &injector, argc, argv);
    org_kde_kwin_fake_input_destroy(injector.fakeInput);
    wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
    return rc;
}
