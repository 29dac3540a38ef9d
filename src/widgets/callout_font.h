#pragma once

class QFont;

namespace quillet {

// The one smaller text style of the interface, for status lines, the panel's hint and preset
// menu and the sidebar's subtitles: the application font a step down. Made on first use.
const QFont& sharedCalloutFont();

} // namespace quillet
