/*
 * Builds one message box for each outcome of an update check and hands it to present(), which
 * shows it without blocking and closes the box before it. The boxes delete themselves when closed,
 * so the current one is held in a QPointer that then becomes null by itself.
 */
#include "platform/updater/message_box_update_user_driver.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace quillet {

// The boxes are created without a parent, so one that is still open has to be deleted here.
MessageBoxUpdateUserDriver::~MessageBoxUpdateUserDriver() {
    if (m_box)
        m_box->deleteLater();
}

QMessageBox* MessageBoxUpdateUserDriver::currentMessage() const {
    return m_box;
}

QMessageBox* MessageBoxUpdateUserDriver::present(QMessageBox* box) {
    // A newer answer replaces one the user has not dismissed yet.
    if (m_box)
        m_box->close();
    // Closing the old box only schedules its deletion, so the pointer still names it until this
    // line.
    m_box = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Quillet"));
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

void MessageBoxUpdateUserDriver::showUpdateAvailable(const UpdateRelease& release,
                                                     const QVersionNumber& currentVersion) {
    auto* box = new QMessageBox(QMessageBox::Information, tr("Quillet"),
                                tr("A new version of Quillet is available."));
    box->setInformativeText(tr("Quillet %1 is available. You have %2.")
                                .arg(release.version.toString(), currentVersion.toString()));
    QPushButton* open = box->addButton(tr("Open Download Page"), QMessageBox::AcceptRole);
    box->addButton(tr("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(open);
    const QUrl page = release.downloadPage;
    // The page is captured by value, since the click comes long after the caller's release may be
    // gone. With the box as context the connection ends with it.
    QObject::connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
    present(box);
}

void MessageBoxUpdateUserDriver::showUpToDate(const QVersionNumber& currentVersion) {
    auto* box = new QMessageBox(QMessageBox::Information, tr("Quillet"), tr("You’re up to date."),
                                QMessageBox::Ok);
    box->setInformativeText(
        tr("Quillet %1 is the newest version available.").arg(currentVersion.toString()));
    present(box);
}

void MessageBoxUpdateUserDriver::showCheckFailed() {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Quillet"),
                                tr("Couldn’t check for updates."), QMessageBox::Ok);
    box->setInformativeText(
        tr("The update information couldn’t be loaded or verified. Try again later."));
    present(box);
}

} // namespace quillet
