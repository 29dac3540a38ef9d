#pragma once

class QByteArray;
class QWindow;

namespace quillet {

// What a floating utility window asks of an X11 window manager beyond Qt's own flags. Each
// call is a no-op off X11. Call them while the window is hidden, before every showing: a window
// manager drops _NET_WM_STATE when a window is withdrawn, and Qt merges what it finds there
// into the state it sets when mapping. On a mapped window they ask the window manager instead.

// On every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF).
void setOnAllDesktops(QWindow* window);

// A window the window manager keeps on another virtual desktop is moved to the one shown now,
// so that raising it does not take the user away to it. Asks the window manager; a window
// on every desktop, or one not placed yet, stays.
void moveToCurrentDesktop(QWindow* window);

// Left out of the task bar and the pager (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER).
void setSkippedByTaskSwitchers(QWindow* window);

// Whether a compositing manager draws the window's screen (someone owns _NET_WM_CM_S<n>),
// so that transparent pixels show what lies behind. Off X11 windows are always composited.
bool isCompositing(QWindow* window);

// The startup id of the launch that asked for this showing (the launcher's DESKTOP_STARTUP_ID),
// set as _NET_STARTUP_ID on the hidden window, so that the window manager's focus-stealing
// rules count the showing as the user's; announceLaunchShown then ends the launch's feedback
// ("remove: ID=…" on _NET_STARTUP_INFO). Ids that are not plain printable text are ignored.
void setStartupId(QWindow* window, const QByteArray& startupId);
void announceLaunchShown(QWindow* window, const QByteArray& startupId);
bool isUsableStartupId(const QByteArray& startupId);

} // namespace quillet
