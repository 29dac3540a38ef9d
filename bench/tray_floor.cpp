// The floor the tray application is measured against: the least a Qt program with a tray
// icon, a menu and a hidden tool window with a text editor costs on this machine. bench_tray
// starts it and the real program the same way and prints both.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu menu;
    menu.addAction(QStringLiteral("Status"))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Open"));
    menu.addMenu(QStringLiteral("Choose"))->addAction(QStringLiteral("One"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Quit"), &application, &QCoreApplication::quit);

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGray);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setContextMenu(&menu);
    icon.setToolTip(QStringLiteral("Floor"));
    icon.show();

    QWidget tool(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(&tool);
    layout->addWidget(new QPlainTextEdit);
    tool.resize(440, 96);
    tool.setWindowTitle(QStringLiteral("Floor"));
    // Built, laid out and hidden, as the real program's panel is before its first showing.
    tool.ensurePolished();

    return application.exec();
}
