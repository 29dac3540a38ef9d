#include "controllers/hot_key_controller.h"

#include "platform/shortcut/global_shortcuts.h"

#include <QMetaObject>
#include <QThread>

namespace quillet {

HotKeyController::HotKeyController(QObject* target, std::function<void()> action,
                                   GlobalShortcuts& shortcuts, QObject* parent)
    : QObject(parent)
    , m_target(target)
    , m_action(std::move(action)) {
    shortcuts.onKeyUp(rewriteFocusedField(), this, [this] { handleKeyPress(); });
}

void HotKeyController::handleKeyPress() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_target)
        return;
    // Queued on the target: a call still pending when the target goes is dropped by Qt.
    QMetaObject::invokeMethod(m_target.data(), m_action, Qt::QueuedConnection);
}

} // namespace quillet
