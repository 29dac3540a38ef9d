#pragma once

#include "window/main/main_view_panes.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QMainWindow;

namespace quillet {

class ConventionalWindowCoordinator;
class MainView;
class MainWindowModel;
class UpdaterController;
class UserDefaults;
class WindowSession;

// Opens the main window: installs the caller's change callback, prepares the selection, and
// brings the open window forward or builds a new one, which gets back the frame saved under
// "Quillet Main". The frame is written once a move or resize settles, when the window closes,
// and when the program quits. The window lives in a session of its own from its building to
// its closing; closing it never quits the program. Main thread only.
class MainWindowPresenter : public QObject {
    Q_OBJECT
public:
    struct Setup {
        // The detail panes of each new window; without it they are placeholders.
        std::function<MainViewPanes(UpdaterController& updater)> makePanes;
        // Runs on each new window before it is sized and shown: the main menu goes in here.
        std::function<void(QMainWindow& window)> prepareWindow;
    };

    static const QString frameKey; // "Quillet Main"
    static constexpr int contentWidth = 880;
    static constexpr int contentHeight = 640;
    static constexpr int minimumContentWidth = 720;
    static constexpr int minimumContentHeight = 520;

    // The program's presenter over the shared model, coordinator and user defaults.
    static MainWindowPresenter& shared();

    MainWindowPresenter(MainWindowModel& model, ConventionalWindowCoordinator& coordinator,
                        UserDefaults& defaults, QObject* parent = nullptr);
    ~MainWindowPresenter() override;

    void setSetup(Setup setup) { m_setup = std::move(setup); }

    void show(UpdaterController& updater, bool showingSettings, std::function<void()> onChanged);

    // The open window and its content; none while no main window is open.
    QMainWindow* window() const;
    MainView* view() const;
    WindowSession* session() const { return m_session.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(UpdaterController& updater);
    void saveOpenFrame();
    void saveFrame(const QWidget& window);
    void windowClosed(QWidget* window);

    MainWindowModel& m_model;
    ConventionalWindowCoordinator& m_coordinator;
    UserDefaults& m_defaults;
    Setup m_setup;
    std::unique_ptr<WindowSession> m_session;
    // Moving and resizing come in bursts; the frame is written once they settle.
    QTimer m_frameSave;
};

} // namespace quillet
