#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QStringList>
#include <QTest>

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

// Reads until the reading passes or timeoutMs is up and returns the last reading, so that the
// check made on it afterwards shows what was there. Each try reads once: a reading of the
// accessible tree takes a good part of a second.
template <typename Read, typename Passes>
auto readUntil(Read read, Passes passes, int timeoutMs = 20000) {
    auto value = read();
    if (!passes(value))
        (void)QTest::qWaitFor([&] { return passes(value = read()); }, timeoutMs);
    return value;
}

} // namespace testsupport
