#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QStringList>

namespace testsupport {

// Runs the deleteLater() calls already posted, without turning the event loop.
inline void flushDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each item's text as it stands, "----" for a separator.
inline QStringList menuTitles(const QMenu* menu) {
    QStringList list;
    for (const QAction* action : menu->actions())
        list.append(action->isSeparator() ? QStringLiteral("----") : action->text());
    return list;
}

} // namespace testsupport
