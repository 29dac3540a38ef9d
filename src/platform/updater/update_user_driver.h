#pragma once

#include "platform/updater/update_release.h"

#include <QVersionNumber>

namespace quillet {

// What the updater tells the user. The application uses message boxes; tests record calls.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;

    // A check found a newer version; the user may open its download page.
    virtual void showUpdateAvailable(const UpdateRelease& release,
                                     const QVersionNumber& currentVersion) = 0;
    // A check that the user asked for found nothing newer.
    virtual void showUpToDate(const QVersionNumber& currentVersion) = 0;
    // A check that the user asked for could not load or verify the feed.
    virtual void showCheckFailed() = 0;
};

} // namespace quillet
