#include "platform/shortcut/qt_key_to_keysym.h"

#include <array>
#include <utility>

namespace quillet {

namespace {

// Keysyms from X11/keysymdef.h for the keys that print nothing.
constexpr std::array<std::pair<int, quint32>, 18> specialKeys{{
    {Qt::Key_Return, 0xff0d},
    {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Tab, 0xff09},
    {Qt::Key_Backspace, 0xff08},
    {Qt::Key_Escape, 0xff1b},
    {Qt::Key_Insert, 0xff63},
    {Qt::Key_Delete, 0xffff},
    {Qt::Key_Home, 0xff50},
    {Qt::Key_End, 0xff57},
    {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56},
    {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},
    {Qt::Key_Right, 0xff53},
    {Qt::Key_Down, 0xff54},
    {Qt::Key_Print, 0xff61},
    {Qt::Key_Pause, 0xff13},
    {Qt::Key_Menu, 0xff67},
}};

constexpr quint32 keysymF1 = 0xffbe;

} // namespace

std::optional<quint32> keysymForKey(Qt::Key key) {
    for (const auto& [qtKey, keysym] : specialKeys) {
        if (qtKey == key)
            return keysym;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return keysymF1 + quint32(key - Qt::Key_F1);
    // Printable ASCII keys share their code with the keysym, except that Qt names letters by
    // the upper-case code and the key carries the lower-case keysym.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return quint32(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return quint32(key);
    return std::nullopt;
}

} // namespace quillet
