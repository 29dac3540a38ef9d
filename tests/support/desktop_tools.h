#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcess;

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

// Starts a Qt program whose widgets are to be read over AT-SPI: accessibility always on, and
// AT_SPI_BUS_ADDRESS left out (with it Qt 6.4 never registers; it finds the bus through the
// session bus). Its error output goes to ours. True when it started.
bool startAccessibleProgram(QProcess& process, const QString& program,
                            const QStringList& arguments = {});

// xdotool with these arguments; true when it ran and succeeded.
bool xdotool(const QStringList& arguments);

// What the CLIPBOARD selection holds for one target, read as another client reads it.
QByteArray clipboard(const QString& target = QStringLiteral("UTF8_STRING"));
QStringList clipboardTargets();

// The first window with exactly this name (WM_NAME), visible ones only by default.
std::optional<QString> findWindow(const QString& name, bool visibleOnly = true);
// Every window with exactly this name, in the order xdotool lists them.
QStringList findWindows(const QString& name, bool visibleOnly = true);
// Waits up to timeoutMs for such a window.
std::optional<QString> waitForWindow(const QString& name, int timeoutMs = 20000);
// Its area in root coordinates, without the window manager's frame.
QRect windowGeometry(const QString& window);
QString activeWindow();

// The pointer: a click at a point, and a drag from one point to another that moves in steps,
// pausing between them, as a hand does (toolkits start a drag only after real motion).
bool clickAt(const QPoint& point, int button = 1);
bool dragMouse(const QPoint& from, const QPoint& to, int steps = 12);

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
// The first node, depth first, that the predicate accepts.
using AccessiblePredicate = std::function<bool(const QJsonObject&)>;
QJsonObject findAccessible(const QJsonValue& tree, const AccessiblePredicate& accepts);
// Whether a node is on the screen now (AT-SPI's "showing" state).
bool isShowing(const QJsonObject& node);
// The items a combo box offers (the rows of its list), in order.
QStringList comboBoxItems(const QJsonObject& comboBox);
// Its centre on the screen.
QPoint accessibleCentre(const QJsonObject& node);

// The whole screen.
QImage screenshot();
// How many different colours a picture has, looking at every step-th pixel of every step-th
// row: a window drawn with its content has many, a blank or black one one or two.
int distinctColours(const QImage& image, int step = 3);

} // namespace quillet::test
