#include "platform/display_server.h"

#include <QGuiApplication>

namespace quillet {

bool isX11Session() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace quillet
