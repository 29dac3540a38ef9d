#include "window/main/main_menu.h"

#include "platform/updater/updater.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <algorithm>

namespace quillet {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("MainMenu", text);
}

// Windows of ours that a person would call windows: not menus, tooltips or the like. Other
// programs' windows are not ours to hide or show on this desktop.
QList<QWidget*> ourWindows() {
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget->isVisible() && type != Qt::Popup && type != Qt::ToolTip &&
            type != Qt::SplashScreen && type != Qt::Desktop)
            windows.append(widget);
    }
    return windows;
}

// The text editor with the keyboard focus, if any: the one the Edit menu acts on.
QObject* focusedEditor() {
    QWidget* focus = QApplication::focusWidget();
    if (auto* recorder = qobject_cast<QKeySequenceEdit*>(focus))
        focus = recorder->findChild<QLineEdit*>();
    // An editable combo box keeps the keyboard itself and hands keys to its line edit.
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        focus = combo->lineEdit();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus))
        return focus;
    return nullptr;
}

// The three editor kinds share these slot names.
void editCommand(const char* slot) {
    if (QObject* editor = focusedEditor())
        QMetaObject::invokeMethod(editor, slot);
}

void showAbout(QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Information, tr("About Quillet"),
                                tr("Quillet\nVersion %1").arg(Updater::currentVersion().toString()),
                                QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        box->setIconPixmap(icon.pixmap(64, 64));
    // QMessageBox::about would run a nested event loop here.
    box->open();
}

void hideOurWindows() {
    for (QWidget* window : ourWindows())
        window->hide();
}

void bringAllToFront(QWidget* own) {
    QWidget* active = QApplication::activeWindow();
    if (!active)
        active = own;
    for (QWidget* window : ourWindows()) {
        if (window != active)
            window->raise();
    }
    // The window the user was in stays on top.
    if (active && active->isVisible())
        active->raise();
}

bool recordsKeys(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget()) {
        if (qobject_cast<const QKeySequenceEdit*>(widget))
            return true;
    }
    return false;
}

// A field claims the chords of its own key bindings before any shortcut is tried; on X11
// that takes Ctrl+E (end of line) and Ctrl+U (delete the line) from a line edit. In the
// menu's window the window's own commands win instead: the items of the menu, and the
// buttons that carry a shortcut. The Edit items stay with the field, which does the same
// thing itself, or hands them on to the item; a shortcut recorder keeps every chord.
class CommandChordPriority final : public QObject {
public:
    CommandChordPriority(QMenuBar* bar, QList<const QAction*> forwarded)
        : QObject(bar)
        , m_bar(bar)
        , m_forwarded(std::move(forwarded)) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
            return false;
        const auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != m_bar->window() || recordsKeys(widget))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        constexpr Qt::KeyboardModifiers commandModifiers =
            Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (!(key->modifiers() & commandModifiers))
            return false; // typing
        const QKeySequence chord(QKeyCombination(
            key->modifiers() & (commandModifiers | Qt::ShiftModifier), Qt::Key(key->key())));
        if (!isCommand(chord))
            return false;
        // Unclaimed, the key press goes to the command's shortcut.
        event->ignore();
        return true;
    }

private:
    bool isCommand(const QKeySequence& chord) const {
        if (isMenuCommand(m_bar->actions(), chord))
            return true;
        const QList<QAbstractButton*> buttons = m_bar->window()->findChildren<QAbstractButton*>();
        return std::any_of(buttons.begin(), buttons.end(), [&](const QAbstractButton* button) {
            return button->shortcut() == chord && button->isVisible() && button->isEnabled();
        });
    }

    bool isMenuCommand(const QList<QAction*>& actions, const QKeySequence& chord) const {
        for (const QAction* action : actions) {
            if (!action->isEnabled())
                continue;
            if (QMenu* menu = action->menu()) {
                if (isMenuCommand(menu->actions(), chord))
                    return true;
            } else if (action->shortcuts().contains(chord) && !m_forwarded.contains(action)) {
                return true;
            }
        }
        return false;
    }

    QMenuBar* m_bar;
    QList<const QAction*> m_forwarded;
};

QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& shortcut) {
    QAction* item = menu->addAction(title);
    item->setShortcut(shortcut);
    return item;
}

template <typename Command>
QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                 const QObject* context, Command command) {
    QAction* item = addItem(menu, title, shortcut);
    QObject::connect(item, &QAction::triggered, context, std::move(command));
    return item;
}

// An item that emits one of the target's signals.
QAction* addRequest(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                    MainMenuTarget* target, void (MainMenuTarget::*request)()) {
    QAction* item = addItem(menu, title, shortcut);
    QObject::connect(item, &QAction::triggered, target, request);
    return item;
}

} // namespace

void MainMenuTarget::about(QWidget* window) {
    showAbout(window);
}

void MainMenuTarget::hide() {
    hideOurWindows();
}

void MainMenuTarget::quit() {
    QCoreApplication::quit();
}

void buildMainMenu(QMenuBar* bar, MainMenuTarget* target) {
    const QPointer<QWidget> window = bar->window();
    const QKeySequence none;
    // Without a target the application's commands do nothing and the others the standard
    // thing.
    if (!target)
        target = new MainMenuTarget(bar);

    QMenu* application = bar->addMenu(tr("Quillet"));
    addItem(application, tr("About Quillet"), none, target,
            [target, window] { target->about(window); });
    application->addSeparator();
    addRequest(application, tr("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), target,
               &MainMenuTarget::settingsRequested);
    application->addSeparator();
    addItem(application, tr("Hide Quillet"), QKeySequence(Qt::CTRL | Qt::Key_H), target,
            [target] { target->hide(); });
    application->addSeparator();
    addItem(application, tr("Quit Quillet"), QKeySequence(Qt::CTRL | Qt::Key_Q), target,
            [target] { target->quit(); });

    QMenu* file = bar->addMenu(tr("File"));
    addRequest(file, tr("Import Presets…"), QKeySequence(Qt::CTRL | Qt::Key_O), target,
               &MainMenuTarget::importPresetsRequested);
    addRequest(file, tr("Export Presets…"), QKeySequence(Qt::CTRL | Qt::Key_E), target,
               &MainMenuTarget::exportPresetsRequested);
    file->addSeparator();
    addRequest(file, tr("Add from Pack…"), none, target, &MainMenuTarget::addFromPackRequested);

    QMenu* edit = bar->addMenu(tr("Edit"));
    addItem(edit, tr("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), edit,
            [] { editCommand("undo"); });
    addItem(edit, tr("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), edit,
            [] { editCommand("redo"); });
    edit->addSeparator();
    addItem(edit, tr("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), edit, [] { editCommand("cut"); });
    addItem(edit, tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), edit,
            [] { editCommand("copy"); });
    addItem(edit, tr("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), edit,
            [] { editCommand("paste"); });
    addItem(edit, tr("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), edit,
            [] { editCommand("selectAll"); });
    const QList<QAction*> editItems = edit->actions();

    QMenu* windows = bar->addMenu(tr("Window"));
    // The menu bar is the window's own, so its window is the one they mean.
    addItem(windows, tr("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), windows, [window] {
        if (window)
            window->close();
    });
    addItem(windows, tr("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), windows, [window] {
        if (window)
            window->showMinimized();
    });
    windows->addSeparator();
    addItem(windows, tr("Bring All to Front"), none, windows,
            [window] { bringAllToFront(window); });

    new CommandChordPriority(bar, QList<const QAction*>(editItems.begin(), editItems.end()));
}

} // namespace quillet
