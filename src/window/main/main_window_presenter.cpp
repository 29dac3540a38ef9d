#include "window/main/main_window_presenter.h"

#include "controllers/conventional_window_coordinator.h"
#include "controllers/window_session.h"
#include "platform/user_defaults.h"
#include "platform/windows/application_activation.h"
#include "window/main/main_view.h"
#include "window/main/main_window_model.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>

namespace quillet {

namespace {

constexpr int frameSaveDelayMs = 300;

} // namespace

const QString MainWindowPresenter::frameKey = QStringLiteral("Quillet Main");

MainWindowPresenter& MainWindowPresenter::shared() {
    // Never destroyed, like the model and coordinator it serves.
    static auto* instance =
        new MainWindowPresenter(MainWindowModel::shared(), ConventionalWindowCoordinator::shared(),
                                UserDefaults::standard());
    return *instance;
}

MainWindowPresenter::MainWindowPresenter(MainWindowModel& model,
                                         ConventionalWindowCoordinator& coordinator,
                                         UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_coordinator(coordinator)
    , m_defaults(defaults) {
    m_frameSave.setSingleShot(true);
    m_frameSave.setInterval(frameSaveDelayMs);
    connect(&m_frameSave, &QTimer::timeout, this, &MainWindowPresenter::saveOpenFrame);
    // Quitting does not close the window: a move or resize that has not settled yet is
    // written now, before the event loop stops.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this,
                &MainWindowPresenter::saveOpenFrame);
}

MainWindowPresenter::~MainWindowPresenter() = default;

QMainWindow* MainWindowPresenter::window() const {
    return m_session ? qobject_cast<QMainWindow*>(m_session->window()) : nullptr;
}

MainView* MainWindowPresenter::view() const {
    QMainWindow* open = window();
    return open ? qobject_cast<MainView*>(open->centralWidget()) : nullptr;
}

void MainWindowPresenter::show(UpdaterController& updater, bool showingSettings,
                               std::function<void()> onChanged) {
    m_model.onChanged = std::move(onChanged);
    m_model.prepareSelection(showingSettings);
    if (QMainWindow* open = window()) {
        // Already open: forward it goes, where it is.
        m_coordinator.registerWindow(open);
        ApplicationActivation::activate(open);
        return;
    }
    build(updater);
}

void MainWindowPresenter::build(UpdaterController& updater) {
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(tr("Quillet"));
    // Closing the main window leaves the program running in the tray.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    auto* view = new MainView(
        m_model, m_setup.makePanes ? m_setup.makePanes(updater) : MainViewPanes{}, window.get());
    // The window's minimum follows its content's; the content never asks for more.
    view->setMinimumSize(minimumContentWidth, minimumContentHeight);
    window->setCentralWidget(view);
    if (m_setup.prepareWindow)
        m_setup.prepareWindow(*window);

    // The menu bar lives inside the window here, above the content.
    const int barHeight = window->menuWidget() ? window->menuWidget()->sizeHint().height() : 0;
    window->resize(contentWidth, contentHeight + barHeight);
    const QVariant saved = m_defaults.value(frameKey);
    const bool restored =
        saved.typeId() == QMetaType::QByteArray && window->restoreGeometry(saved.toByteArray());
    if (!restored) {
        if (const QScreen* screen = window->screen()) {
            QRect frame(QPoint(), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window->installEventFilter(this);

    m_session = std::make_unique<WindowSession>(
        std::move(window), [this](QWidget* closed) { windowClosed(closed); }, m_coordinator);
    m_coordinator.registerWindow(m_session->window());
    ApplicationActivation::activate(m_session->window());
}

bool MainWindowPresenter::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched == window() &&
        window()->isVisible())
        m_frameSave.start();
    return false;
}

void MainWindowPresenter::saveOpenFrame() {
    m_frameSave.stop();
    if (QMainWindow* open = window(); open && open->isVisible())
        saveFrame(*open);
}

void MainWindowPresenter::saveFrame(const QWidget& window) {
    m_defaults.setValue(frameKey, window.saveGeometry());
}

void MainWindowPresenter::windowClosed(QWidget* closed) {
    m_frameSave.stop();
    saveFrame(*closed);
    closed->removeEventFilter(this);
    // Dropped once the session has finished with its close; the window goes with it.
    m_session.release()->deleteLater();
}

} // namespace quillet
