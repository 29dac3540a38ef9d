#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillet::test {

// The programs of the test desktop (xdotool, xclip, ImageMagick's import, the AT-SPI reader),
// run while this process's event loop keeps turning, so a server or a clipboard of the test
// itself goes on answering meanwhile.
struct ToolResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ToolResult runTool(const QString& program, const QStringList& arguments, int timeoutMs = 20000,
                   const QByteArray& input = {});

// xdotool with these arguments; true when it ran and succeeded.
bool xdotool(const QStringList& arguments);

// What the CLIPBOARD selection holds for one target, read as another client reads it.
QByteArray clipboard(const QString& target = QStringLiteral("UTF8_STRING"));
QStringList clipboardTargets();

// The first window with exactly this name (WM_NAME), visible ones only by default.
std::optional<QString> findWindow(const QString& name, bool visibleOnly = true);
// Waits up to timeoutMs for such a window.
std::optional<QString> waitForWindow(const QString& name, int timeoutMs = 20000);
// Its frame in root coordinates.
QRect windowGeometry(const QString& window);
QString activeWindow();

// Where the tray host shows our icon: the window docked inside trayer's panel. The name is
// the icon window's, which Qt gives the program's name.
std::optional<QRect> trayIconGeometry(const QString& iconName);
int trayIconCount(const QString& iconName);

// The program's accessible tree, as atspi.py prints it; null when the program is not there.
QJsonValue accessibleTree(const QString& application);
// Clicks at a point and returns the popup menu that opens, as atspi.py prints it.
QJsonValue popupMenuOpenedBy(const QPoint& point, int button = 1);
// The names of a menu's items in order, separators as "----".
QStringList menuItemNames(const QJsonValue& menu);
// The first node of a tree (depth first) with this role and name; null when there is none.
QJsonObject findAccessible(const QJsonValue& tree, const QString& role, const QString& name = {});
// Its centre on the screen.
QPoint accessibleCentre(const QJsonObject& node);

// The whole screen.
QImage screenshot();

} // namespace quillet::test
