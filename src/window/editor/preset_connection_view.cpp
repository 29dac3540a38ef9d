/*
 * Builds the key, loading and failure rows and keeps them in step with the editor model in both
 * directions. Typing runs through keyEdited into the model's key text and then either starts the
 * delayed commit or opens the removal question. The other way, the model's signals run showKey,
 * showConnection and showProvider, which read the model afresh each time. The view itself keeps
 * only the visibility flag and a pointer to an open question.
 */
#include "window/editor/preset_connection_view.h"

#include "platform/symbols/symbol_image.h"
#include "widgets/busy_indicator.h"
#include "widgets/form_rows.h"
#include "widgets/settings_status_label.h"
#include "window/editor/preset_editor_model.h"
#include "window/editor/preset_provider_choice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace quillet {

PresetConnectionView::PresetConnectionView(PresetEditorModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_form(new FormRows(this))
    , m_keyField(new QLineEdit(this))
    , m_visibilityButton(new QToolButton(this))
    , m_loadingLabel(new QLabel(tr("Models"), this))
    , m_loading(new BusyIndicator(tr("Loading models"), this))
    , m_failureLine(new SettingsStatusLabel(this)) {
    m_form->setContentsMargins(0, 0, 0, 0);

    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setAccessibleName(tr("API key"));
    m_keyField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                    Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_visibilityButton->setAutoRaise(true);
    auto* keyRow = new QWidget(this);
    auto* keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(6);
    keyLayout->addWidget(m_keyField, 1);
    keyLayout->addWidget(m_visibilityButton, 0, Qt::AlignVCenter);
    auto* keyLabel = new QLabel(tr("API key"), this);
    keyLabel->setBuddy(m_keyField);
    m_form->addRow(keyLabel, keyRow);

    m_loadingLabel->setAccessibleName(tr("Loading models"));
    m_form->addRow(m_loadingLabel, m_loading);
    m_form->addSpanningRow(m_failureLine);

    // textEdited fires for typing but not for setText, so showKey can write the model's key into
    // the field without that text coming back through keyEdited.
    connect(m_keyField, &QLineEdit::textEdited, this, &PresetConnectionView::keyEdited);
    connect(m_visibilityButton, &QToolButton::clicked, this,
            &PresetConnectionView::toggleKeyVisibility);
    connect(m_model, &PresetEditorModel::apiKeyChanged, this, &PresetConnectionView::showKey);
    connect(m_model, &PresetEditorModel::connectionStateChanged, this,
            &PresetConnectionView::showConnection);
    connect(m_model, &PresetEditorModel::draftChanged, this, &PresetConnectionView::showProvider);
    // The signals report later changes only, so the present state is shown once by hand.
    showKey();
    showConnection();
    showProvider();
}

QMessageBox* PresetConnectionView::removalConfirmation() const {
    return m_confirmation;
}

QString PresetConnectionView::removalMessage(const QStringList& otherPresets) {
    if (otherPresets.isEmpty())
        return tr("No other preset uses this key.");
    if (otherPresets.size() == 1)
        return tr("\u201C%1\u201D also uses this key and will stop working.")
            .arg(otherPresets.first());
    // The names go in with the last arg call, so a marker such as %1 inside a preset name is not
    // itself replaced. Names A and B give "2 other presets use this key and will stop working: A,
    // B."
    return tr("%1 other presets use this key and will stop working: %2.")
        .arg(otherPresets.size())
        .arg(otherPresets.join(QStringLiteral(", ")));
}

std::optional<SettingsStatus>
PresetConnectionView::failureStatus(const PresetConnectionState& state) {
    if (!state.is(PresetConnectionState::Kind::Failed))
        return std::nullopt;
    // A state of kind Failed can only be built through failed(), which takes a failure, so the
    // optional is filled here.
    const QString message = state.failure()->message();
    if (!state.retainedConnection())
        return SettingsStatus::error(message);
    return SettingsStatus::error(tr("%1 The saved API key is unchanged.").arg(message));
}

void PresetConnectionView::keyEdited(const QString& text) {
    // The model must have the text first, because the delayed commit reads the key from the model
    // and not from the field.
    m_model->setAPIKey(text);
    if (text.trimmed().isEmpty() && m_model->hasStoredCredential() &&
        !m_model->otherPresetsSharingKey().isEmpty()) {
        // Nothing may remove the key while the user is being asked, not even a commit that
        // was still waiting from earlier typing.
        m_model->cancelPendingAPIKeyCommit();
        askBeforeRemoving();
        return;
    }
    m_model->apiKeyDidChange();
}

void PresetConnectionView::askBeforeRemoving() {
    auto* box = new QMessageBox(this);
    // The box deletes itself on closing, and the QPointer m_confirmation then turns null, so
    // removalConfirmation never hands out a dead box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Remove this API key?"));
    box->setText(tr("Remove this API key?"));
    box->setInformativeText(removalMessage(m_model->otherPresetsSharingKey()));
    QPushButton* remove = box->addButton(tr("Remove Key"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // open() does not block, so the answer is handled here. Restoring the key goes through
    // setAPIKey, whose change signal makes showKey refill the field; as apiKeyDidChange is not
    // called, no commit follows.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove)
            m_model->removeAPIKey();
        else // Cancel, Escape or closed: the stored key goes back into the field
            m_model->setAPIKey(m_model->committedKey());
    });
    m_confirmation = box;
    box->open();
}

void PresetConnectionView::toggleKeyVisibility() {
    m_keyVisible = !m_keyVisible;
    m_keyField->setEchoMode(m_keyVisible ? QLineEdit::Normal : QLineEdit::Password);
    showKey();
}

void PresetConnectionView::showKey() {
    // Setting equal text would still move the cursor to the end, which would disturb typing in the
    // middle of a key, since each edit comes back here through apiKeyChanged.
    if (m_keyField->text() != m_model->apiKey())
        m_keyField->setText(m_model->apiKey());
    m_visibilityButton->setIcon(
        SymbolImage::icon(m_keyVisible ? QStringLiteral("eye.slash") : QStringLiteral("eye")));
    const QString action = m_keyVisible ? tr("Hide API key") : tr("Show API key");
    m_visibilityButton->setToolTip(action);
    m_visibilityButton->setAccessibleName(action);
    m_visibilityButton->setEnabled(!m_model->apiKey().isEmpty());
}

void PresetConnectionView::showConnection() {
    const PresetConnectionState& state = m_model->connectionState();
    m_form->setRowVisible(m_loading, state.is(PresetConnectionState::Kind::Connecting));
    const std::optional<SettingsStatus> failure = failureStatus(state);
    m_failureLine->setStatus(failure);
    m_form->setRowVisible(m_failureLine, failure.has_value());
}

void PresetConnectionView::showProvider() {
    // Runs on every draft change. The key is optional for a custom provider because the model's
    // canConnect asks only for a usable URL there.
    m_keyField->setPlaceholderText(m_model->draft().providerID == PresetProviderChoice::customID
                                       ? tr("Optional")
                                       : tr("Required"));
}

} // namespace quillet
