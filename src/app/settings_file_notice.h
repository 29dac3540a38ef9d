#pragma once

#include "platform/user_defaults.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;

namespace quillet {

// Tells the user what went wrong with the settings file, in non-modal message boxes: once
// at start-up when the file could not be used (where it was kept and that the defaults are
// in use), and once per run of failed saves, whose box closes when a save goes out again.
class SettingsFileNotice : public QObject {
    Q_OBJECT
public:
    struct Message {
        QString text;
        QString informativeText;
    };

    // Shows what `defaults` already knows of and follows its saves from here on.
    explicit SettingsFileNotice(UserDefaults& defaults, QObject* parent = nullptr);
    ~SettingsFileNotice() override;

    static Message openFailureMessage(const UserDefaults::OpenFailure& failure,
                                      const QString& filePath);
    static Message saveFailureMessage(const QString& filePath);

    // The boxes on screen, if any.
    QMessageBox* openFailureBox() const;
    QMessageBox* saveFailureBox() const;

private:
    void saveFailureChanged(bool failed);
    static QMessageBox* present(const Message& message);

    UserDefaults& m_defaults;
    QPointer<QMessageBox> m_openFailureBox;
    QPointer<QMessageBox> m_saveFailureBox;
};

} // namespace quillet
