/*
 * Operates and inspects an X11 desktop from a test by running command-line tools and parsing what
 * they print. The helpers go through runTool(), except the one that starts a long-running program
 * in a process the caller owns. Failures are not thrown: a tool that cannot run or prints nothing
 * usable ends up as false, an empty value or a zero rectangle, so callers have to check what they
 * get. Accessibility trees come from a Python script as nested JSON objects, which the find
 * functions search and the smaller helpers read. Window IDs stay strings, ready to be passed back
 * to the tools.
 */
#include "support/desktop_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace quillet::test {

namespace {

// The directory macro has to expand to a string literal, since it is joined to the file name at
// compile time.
QString atspiScript() {
    return QStringLiteral(QUILLET_TEST_SUPPORT_DIR "/atspi.py");
}

} // namespace

// Waits with the event loop turning instead of blocking in QProcess. A tool may need an answer
// from the test process itself, for example when that process owns the clipboard, and would
// otherwise hang until the timeout.
ToolResult runTool(const QString& program, const QStringList& arguments, int timeoutMs,
                   const QByteArray& input) {
    ToolResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Closed even when there is no input, so that a tool reading standard input sees its end and
    // does not wait for more.
    process.closeWriteChannel();
    result.finished =
        QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    // A tool that overruns is killed and given a moment to end before the QProcess is destroyed.
    // What it printed until then is still returned, with finished left false.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    // A crashed or killed process has no exit code of its own; -1 keeps it from being taken for
    // success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The caller owns the process and has to end it. The environment and the channel mode are set
// before start(), since they have no effect on a process already running.
bool startAccessibleProgram(QProcess& process, const QString& program,
                            const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps an accessibility bus address inherited by the test from being passed on to the
    // program.
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    // Makes Qt turn on its accessibility bridge even if no assistive technology is running.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // Error output goes straight to the test's own, while standard output stays readable through
    // the process.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

bool xdotool(const QStringList& arguments) {
    const ToolResult result = runTool(QStringLiteral("xdotool"), arguments);
    return result.finished && result.exitCode == 0;
}

// Returns the raw bytes in the requested format. An empty result can mean an empty clipboard or a
// failed tool.
QByteArray clipboard(const QString& target) {
    return runTool(QStringLiteral("xclip"),
                   {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                    QStringLiteral("-t"), target},
                   5000)
        .out;
}

// TARGETS is the X11 request for the formats the clipboard's owner offers, printed one to a line.
// The final line break leaves an empty piece, which is skipped.
QStringList clipboardTargets() {
    QStringList targets;
    for (const QByteArray& line : clipboard(QStringLiteral("TARGETS")).split('\n'))
        if (!line.isEmpty())
            targets << QString::fromUtf8(line);
    return targets;
}

QStringList findWindows(const QString& name, bool visibleOnly) {
    QStringList arguments{QStringLiteral("search")};
    if (visibleOnly)
        arguments << QStringLiteral("--onlyvisible");
    // xdotool treats the name as a regular expression. Escaping and anchoring it gives an exact
    // match, so "Settings" does not find "Settings - About".
    arguments << QStringLiteral("--name")
              << QLatin1Char('^') + QRegularExpression::escape(name) + QLatin1Char('$');
    const ToolResult result = runTool(QStringLiteral("xdotool"), arguments, 5000);
    QStringList windows;
    for (const QByteArray& line : result.out.split('\n'))
        if (!line.trimmed().isEmpty())
            windows << QString::fromLatin1(line.trimmed());
    return windows;
}

// If several windows match, the one xdotool lists first is taken.
std::optional<QString> findWindow(const QString& name, bool visibleOnly) {
    const QStringList windows = findWindows(name, visibleOnly);
    if (windows.isEmpty())
        return std::nullopt;
    return windows.first();
}

std::optional<QString> waitForWindow(const QString& name, int timeoutMs) {
    std::optional<QString> window;
    // The window is kept from inside the condition, so no second search is needed that might find
    // something else. A search can take up to 5 s itself, so the whole wait may run past
    // timeoutMs.
    if (!QTest::qWaitFor([&] { return (window = findWindow(name)).has_value(); }, timeoutMs))
        return std::nullopt;
    return window;
}

QRect windowGeometry(const QString& window) {
    // xdotool's getwindowgeometry counts the window manager's frame twice for a decorated
    // window; xwininfo translates the window's own origin to the root.
    const ToolResult result =
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, 5000);
    QHash<QString, int> values;
    for (const QByteArray& line : result.out.split('\n')) {
        // A line such as "Width: 640" is split at its first colon into name and number. Text that
        // is no number becomes 0, which does no harm as just four names are read below.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            values.insert(QString::fromLatin1(line.left(colon).trimmed()),
                          line.mid(colon + 1).trimmed().toInt());
    }
    // Missing names read as 0, so a failed call gives an empty rectangle at the origin.
    return QRect(values.value(QStringLiteral("Absolute upper-left X")),
                 values.value(QStringLiteral("Absolute upper-left Y")),
                 values.value(QStringLiteral("Width")), values.value(QStringLiteral("Height")));
}

QString activeWindow() {
    return QString::fromLatin1(
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}, 5000)
            .out.trimmed());
}

// Moving and clicking are chained in one xdotool call, with the point in root window coordinates.
bool clickAt(const QPoint& point, int button) {
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()),
                    QString::number(point.y()), QStringLiteral("click"), QString::number(button)});
}

bool dragMouse(const QPoint& from, const QPoint& to, int steps) {
    const auto moveTo = [](const QPoint& point) {
        return xdotool(
            {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    };
    // A pause between the events lets the toolkit see each one as its own motion.
    const auto settle = [] { QTest::qWait(30); };
    if (!moveTo(from))
        return false;
    settle();
    if (!xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
        return false;
    settle();
    for (int step = 1; step <= steps; ++step) {
        // Multiplying before dividing keeps rounding errors from adding up, and the last step
        // lands exactly on the target. From x = 100 to 200 in 4 steps the pointer visits 125, 150,
        // 175 and 200.
        if (!moveTo(from + (to - from) * step / steps))
            return false;
        settle();
    }
    // Once more on the spot, so the drop target has seen the pointer where it is released.
    if (!moveTo(to + QPoint(0, 1)) || !moveTo(to))
        return false;
    settle();
    return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

namespace {

// The windows docked inside trayer's panel, one level below it, with their root geometry.
QList<QPair<QString, QRect>> dockedWindows() {
    QList<QPair<QString, QRect>> docked;
    const ToolResult result = runTool(QStringLiteral("xwininfo"),
                                      {QStringLiteral("-root"), QStringLiteral("-tree")}, 5000);
    const QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'));
    // Matches the end of a line such as "22x22+0+0  +1890+5": the size, the position within the
    // parent, which is not captured, and the position on the root. That line gives QRect(1890, 5,
    // 22, 22).
    static const QRegularExpression geometry(
        QStringLiteral(R"((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)"));
    // -1 means that the current line is outside the panel; otherwise this is the panel's own
    // indentation.
    int panelIndent = -1;
    for (const QString& line : lines) {
        // The tree's depth shows only as leading spaces. Trimming works on both ends, so this
        // relies on lines without trailing white space.
        const int indent = int(line.size() - QStringView(line).trimmed().size());
        if (line.contains(QStringLiteral("(\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent < 0)
            continue;
        // A line indented no deeper than the panel ends its subtree. Deeper lines count as inside
        // it, at whatever depth.
        if (indent <= panelIndent) {
            panelIndent = -1;
            continue;
        }
        // Lines without a geometry, such as the counts of children, are passed over.
        const QRegularExpressionMatch match = geometry.match(line);
        if (match.hasMatch())
            docked.append({line, QRect(match.captured(3).toInt(), match.captured(4).toInt(),
                                       match.captured(1).toInt(), match.captured(2).toInt())});
    }
    return docked;
}

} // namespace

// The quotes make the whole name match, so "app" does not find "app-helper". Windows at most one
// pixel wide are not counted as icons.
std::optional<QRect> trayIconGeometry(const QString& iconName) {
    for (const auto& [line, rect] : dockedWindows())
        if (line.contains(QLatin1Char('"') + iconName + QLatin1Char('"')) && rect.width() > 1)
            return rect;
    return std::nullopt;
}

// Uses the same condition as trayIconGeometry(); the two have to change together or they would
// disagree on what an icon is.
int trayIconCount(const QString& iconName) {
    int count = 0;
    for (const auto& [line, rect] : dockedWindows())
        if (line.contains(QLatin1Char('"') + iconName + QLatin1Char('"')) && rect.width() > 1)
            ++count;
    return count;
}

// Output that is not JSON gives an empty object here, not a null value. The interpreter's absolute
// path keeps another python3 on the PATH from being used.
QJsonValue accessibleTree(const QString& application) {
    const ToolResult result = runTool(QStringLiteral("/usr/bin/python3"),
                                      {atspiScript(), QStringLiteral("tree"), application}, 30000);
    return QJsonDocument::fromJson(result.out).object();
}

QJsonValue popupMenuOpenedBy(const QPoint& point, int button) {
    const ToolResult result =
        runTool(QStringLiteral("/usr/bin/python3"),
                {atspiScript(), QStringLiteral("menu"), QString::number(point.x()),
                 QString::number(point.y()), QString::number(button)},
                30000);
    const QJsonDocument document = QJsonDocument::fromJson(result.out);
    // A null value tells the caller that no menu was read, as distinct from a menu object without
    // entries.
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue();
}

// Lists direct children only, so the entries of a submenu do not appear. Separators become "----",
// which lets one list comparison cover grouping as well.
QStringList menuItemNames(const QJsonValue& menu) {
    QStringList names;
    for (const QJsonValue& child : menu.toObject().value(QStringLiteral("children")).toArray()) {
        const QJsonObject item = child.toObject();
        names << (item.value(QStringLiteral("role")).toString() == QStringLiteral("separator")
                      ? QStringLiteral("----")
                      : item.value(QStringLiteral("name")).toString());
    }
    return names;
}

// A null name matches whatever the node is called, while an empty but non-null one matches only
// nodes without a name.
QJsonObject findAccessible(const QJsonValue& tree, const QString& role, const QString& name) {
    return findAccessible(tree, [&](const QJsonObject& node) {
        return node.value(QStringLiteral("role")).toString() == role &&
               (name.isNull() || node.value(QStringLiteral("name")).toString() == name);
    });
}

// Searches depth first and tests a node before its children, so an outer match wins over one
// inside it. An empty object means that nothing was found.
QJsonObject findAccessible(const QJsonValue& tree, const AccessiblePredicate& accepts) {
    const QJsonObject node = tree.toObject();
    if (!node.isEmpty() && accepts(node))
        return node;
    for (const QJsonValue& child : node.value(QStringLiteral("children")).toArray()) {
        const QJsonObject found = findAccessible(child, accepts);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// A missing entry reads as false, so the empty object of a failed search counts as not showing.
bool isShowing(const QJsonObject& node) {
    return node.value(QStringLiteral("showing")).toBool();
}

// Reads the first list found below the combo box and skips children with another role.
QStringList comboBoxItems(const QJsonObject& comboBox) {
    QStringList items;
    const QJsonObject list = findAccessible(comboBox, QStringLiteral("list"));
    for (const QJsonValue& child : list.value(QStringLiteral("children")).toArray()) {
        const QJsonObject item = child.toObject();
        if (item.value(QStringLiteral("role")).toString() == QStringLiteral("list item"))
            items << item.value(QStringLiteral("name")).toString();
    }
    return items;
}

// The extents are x, y, width and height: [100, 40, 31, 20] gives (115, 50), as halves are cut
// off. A node without extents gives (0, 0).
QPoint accessibleCentre(const QJsonObject& node) {
    const QJsonArray extents = node.value(QStringLiteral("extents")).toArray();
    return QPoint(extents.at(0).toInt() + extents.at(2).toInt() / 2,
                  extents.at(1).toInt() + extents.at(3).toInt() / 2);
}

// Captures the whole root window as PNG on standard output, so no temporary file is needed. The
// image is null if the tool fails.
QImage screenshot() {
    const ToolResult result = runTool(
        QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}, 30000);
    return QImage::fromData(result.out, "PNG");
}

// Looks at one pixel in every step pixels along both axes: 100 by 50 pixels with a step of 10
// means 50 samples. The step must be at least 1 or the loops would not advance. A null image gives
// 0 and a plain one gives 1.
int distinctColours(const QImage& image, int step) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace quillet::test
