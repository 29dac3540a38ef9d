/*
 * Sets Qt's process-wide names through static setters, so call it before anything reads them.
 */
#include "app/application_identity.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace quillet {

void configureApplicationIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quillet"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
    // Lower case, unlike the names above, and without the ".desktop" suffix, as Qt expects.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillet"));
}

} // namespace quillet
