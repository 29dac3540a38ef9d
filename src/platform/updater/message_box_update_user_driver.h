#pragma once

#include "platform/updater/update_user_driver.h"

#include <QCoreApplication>
#include <QPointer>

class QMessageBox;

namespace quillet {

// Tells the user about update checks in non-modal message boxes, one at a time; the download
// page opens in the user's browser.
class MessageBoxUpdateUserDriver : public UpdateUserDriver {
    Q_DECLARE_TR_FUNCTIONS(MessageBoxUpdateUserDriver)

public:
    ~MessageBoxUpdateUserDriver() override;

    void showUpdateAvailable(const UpdateRelease& release,
                             const QVersionNumber& currentVersion) override;
    void showUpToDate(const QVersionNumber& currentVersion) override;
    void showCheckFailed() override;

    // The box on screen, if any.
    QMessageBox* currentMessage() const;

private:
    QMessageBox* present(QMessageBox* box);

    QPointer<QMessageBox> m_box;
};

} // namespace quillet
