/*
 * Turns failures of the settings store into non-modal warning boxes. The constructor reports what
 * has already gone wrong, then listens for later changes, so a failed save opens a box and a later
 * successful one closes it. Each box deletes itself when closed and its guarded pointer turns
 * null, which tells the code whether a warning is still up.
 */
#include "app/settings_file_notice.h"

#include <QMessageBox>

namespace quillet {

SettingsFileNotice::SettingsFileNotice(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults) {
    if (const std::optional<UserDefaults::OpenFailure>& failure = defaults.openFailure())
        m_openFailureBox = present(openFailureMessage(*failure, defaults.filePath()));
    // A failure from before the connection below would not reach the slot, so the current state is
    // read first.
    if (defaults.lastSaveFailed())
        saveFailureChanged(true);
    connect(&defaults, &UserDefaults::lastSaveFailedChanged, this,
            &SettingsFileNotice::saveFailureChanged);
}

SettingsFileNotice::~SettingsFileNotice() {
    // The boxes have no parent, so they are deleted here. One the user has already closed reads as
    // null.
    for (QMessageBox* box : {m_openFailureBox.data(), m_saveFailureBox.data()}) {
        if (box)
            box->deleteLater();
    }
}

QMessageBox* SettingsFileNotice::openFailureBox() const {
    return m_openFailureBox;
}

QMessageBox* SettingsFileNotice::saveFailureBox() const {
    return m_saveFailureBox;
}

SettingsFileNotice::Message
SettingsFileNotice::openFailureMessage(const UserDefaults::OpenFailure& failure,
                                       const QString& filePath) {
    const QString why = failure.reason == UserDefaults::OpenFailure::Reason::unparsable
                            ? tr("The file isn’t in a form Quillet can read.")
                            : tr("The file couldn’t be opened.");
    if (failure.keptAs.isEmpty()) {
        return {tr("Quillet couldn’t read its settings file and is using its default settings "
                   "for now."),
                tr("%1 It couldn’t be moved aside either, so it’s been left as it is:\n%2\n\n"
                   "Until Quillet starts with a settings file it can read, your changes won’t "
                   "be saved.")
                    .arg(why, filePath)};
    }
    // Both texts go into one arg() call: a path that itself contains "%1" is not substituted a
    // second time.
    return {tr("Quillet couldn’t read its settings file and started with its default settings."),
            tr("%1 It’s been kept, unchanged, as:\n%2\n\nNew settings are saved in a fresh file.")
                .arg(why, failure.keptAs)};
}

SettingsFileNotice::Message SettingsFileNotice::saveFailureMessage(const QString& filePath) {
    return {tr("Quillet couldn’t save your settings."),
            tr("Your latest change couldn’t be written to:\n%1\n\nThe file there is unchanged. "
               "Quillet keeps your changes while it’s running and tries again with your next "
               "change.")
                .arg(filePath)};
}

void SettingsFileNotice::saveFailureChanged(bool failed) {
    if (!failed) {
        // Saved after all, with every change that failed before: the warning no longer holds.
        if (m_saveFailureBox)
            m_saveFailureBox->close();
        return;
    }
    // While a warning is up, a further failure adds no second box. Once the user has closed it,
    // the next reported failure opens a new one.
    if (!m_saveFailureBox)
        m_saveFailureBox = present(saveFailureMessage(m_defaults.filePath()));
}

QMessageBox* SettingsFileNotice::present(const Message& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Quillet"), message.text, QMessageBox::Ok);
    box->setInformativeText(message.informativeText);
    // Closing by the user or by saveFailureChanged() deletes the box, which clears the QPointer to
    // it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The program goes on with its defaults; nothing waits for an answer.
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}

} // namespace quillet
