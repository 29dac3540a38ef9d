#include "platform/shortcut/qt_key_to_keysym.h"

#include <array>
#include <utility>

namespace quillet {

namespace {

// Keysyms from X11/keysymdef.h for the non-printing keys.
constexpr std::array<std::pair<int, quint32>, 29> specialKeys{{
    {Qt::Key_Return, 0xff0d},    {Qt::Key_Enter, 0xff8d},      {Qt::Key_Tab, 0xff09},
    {Qt::Key_Backspace, 0xff08}, {Qt::Key_Escape, 0xff1b},     {Qt::Key_Insert, 0xff63},
    {Qt::Key_Delete, 0xffff},    {Qt::Key_Home, 0xff50},       {Qt::Key_End, 0xff57},
    {Qt::Key_PageUp, 0xff55},    {Qt::Key_PageDown, 0xff56},   {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},        {Qt::Key_Right, 0xff53},      {Qt::Key_Down, 0xff54},
    {Qt::Key_Print, 0xff61},     {Qt::Key_Pause, 0xff13},      {Qt::Key_Menu, 0xff67},
    {Qt::Key_Space, 0x0020},     {Qt::Key_Minus, 0x002d},      {Qt::Key_Equal, 0x003d},
    {Qt::Key_BracketLeft, 0x5b}, {Qt::Key_BracketRight, 0x5d}, {Qt::Key_Semicolon, 0x3b},
    {Qt::Key_Apostrophe, 0x27},  {Qt::Key_Comma, 0x2c},        {Qt::Key_Period, 0x2e},
    {Qt::Key_Slash, 0x2f},       {Qt::Key_Backslash, 0x5c},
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
    // Qt names letters by their upper-case code; the key itself carries the lower-case keysym.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return quint32(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return quint32(key);
    if (key == Qt::Key_QuoteLeft)
        return 0x60;
    return std::nullopt;
}

} // namespace quillet
