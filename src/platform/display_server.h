#pragma once

namespace quillet {

// True when the application runs on an X11 display, where the global shortcut can be grabbed.
bool isX11Session();

} // namespace quillet
