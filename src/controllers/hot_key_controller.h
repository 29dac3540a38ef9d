#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace quillet {

class GlobalShortcuts;

// Connects the global shortcut `rewriteFocusedField` to the panel's toggle. The action runs
// in a later turn of the event loop, after the key-up handler has returned, and only while
// `target` (the panel's controller, held weakly) still exists.
class HotKeyController : public QObject {
    Q_OBJECT
public:
    HotKeyController(QObject* target, std::function<void()> action, GlobalShortcuts& shortcuts,
                     QObject* parent = nullptr);

    // The key-up handler: schedules the action and returns at once.
    void handleKeyPress();

private:
    QPointer<QObject> m_target;
    std::function<void()> m_action;
};

} // namespace quillet
