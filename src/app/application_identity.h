#pragma once

namespace quillet {

// Names the application for Qt: organisation and application "Quillet", so settings,
// the runtime folder and the desktop entry all agree.
void configureApplicationIdentity();

} // namespace quillet
