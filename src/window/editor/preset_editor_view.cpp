/*
 * Lays out the form for one preset and keeps it in step with the model's draft. Controls write
 * through the model's setters, and the model's signals come back to watchers that compare the new
 * draft with m_seen, schedule saves or resets, and then redraw. Redrawing reads its values from
 * the model again, so it can run after any change. Connection checks start only while the view is
 * visible, and hiding or destroying it flushes what is pending.
 */
#include "window/editor/preset_editor_view.h"

#include "providers/provider_endpoint.h"
#include "rewrite/provider_hub.h"
#include "widgets/busy_indicator.h"
#include "widgets/form_page.h"
#include "widgets/form_rows.h"
#include "widgets/form_section.h"
#include "widgets/settings_status_label.h"
#include "window/editor/instructions_editor.h"
#include "window/editor/preset_connection_view.h"
#include "window/editor/preset_editor_model.h"
#include "window/editor/preset_provider_choice.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>

namespace quillet {

// The model must not be null, since its draft is read in the initializer list. Starting m_seen as
// a copy of that draft means the first draftChanged is compared with what the model held here, not
// with an empty preset.
PresetEditorView::PresetEditorView(PresetEditorModel* model, bool isActive, QWidget* parent,
                                   PresetTransforming* readiness)
    : QWidget(parent)
    , m_model(model)
    , m_readiness(readiness ? *readiness : ProviderHub::shared())
    , m_isActive(isActive)
    , m_seen(model->draft()) {
    // From here the QObject tree deletes the model with the view, unless the destructor takes it
    // out first.
    m_model->setParent(this);

    m_presetSection = new FormSection(tr("Preset"), this);
    m_modelSection = new FormSection(tr("Model"), this);
    buildPresetSection(m_presetSection);
    buildModelSection(m_modelSection);
    // The connection view has a form of its own, made in buildModelSection, so both sections must
    // be built before the three label columns can be aligned.
    FormRows::alignLabels({m_presetSection->form(), m_modelSection->form(), m_connection->form()});
    layOutFormPage(this, {m_presetSection, m_modelSection});

    // Connected only after the widgets exist, because the slots write to them. An edit and a
    // reload have separate slots, as only an edit may schedule a save.
    connect(m_model, &PresetEditorModel::draftChanged, this, &PresetEditorView::draftDidChange);
    connect(m_model, &PresetEditorModel::draftReloaded, this, &PresetEditorView::draftWasReloaded);
    connect(m_model, &PresetEditorModel::availableModelsChanged, this,
            &PresetEditorView::showModels);
    // The four signals must share one signature, or the type of the braced list can't be deduced.
    // One slot serves them all because showTest reads the whole test state afresh.
    for (auto signal :
         {&PresetEditorModel::apiKeyChanged, &PresetEditorModel::hasStoredCredentialChanged,
          &PresetEditorModel::isTestingChanged, &PresetEditorModel::testStatusChanged})
        connect(m_model, signal, this, &PresetEditorView::showTest);
    // Nothing has been announced to the slots yet, so the first fill has to be asked for.
    showDraft();
}

PresetEditorView::~PresetEditorView() {
    // The last flush outlives the view: a key commit may still wait for the key store or the
    // provider. The model goes when it has finished.
    disconnect(m_model, nullptr, this, nullptr);
    // Focus leaving the model field while the widgets go would report an edit to a view that
    // is no longer there.
    disconnect(m_modelPicker->lineEdit(), nullptr, this, nullptr);
    // Left as a child, the model would be deleted by the base class destructor while its flush
    // might still be waiting.
    m_model->setParent(nullptr);
    // The callback may run long after the view has gone, so it captures only a guarded pointer,
    // which turns null if something else deletes the model first.
    QPointer<PresetEditorModel> model = m_model;
    m_model->flushPendingChanges([model] {
        if (model)
            model->deleteLater();
    });
}

void PresetEditorView::buildPresetSection(FormSection* section) {
    FormRows* form = section->form();
    m_name = new QLineEdit(section);
    m_name->setAccessibleName(tr("Name"));
    form->addRow(tr("Name"), m_name);
    m_instructions = new InstructionsEditor(section);
    form->addSpanningRow(m_instructions);
    m_use = new QPushButton(tr("Use Preset"), section);
    m_use->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    m_use->setToolTip(tr("Run this preset from the hotkey"));
    m_use->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form->addFieldRow(m_use);

    // textEdited on a line edit reports typing only, so the setText in showDraft doesn't write the
    // name back to the model.
    connect(m_name, &QLineEdit::textEdited, m_model, &PresetEditorModel::setName);
    connect(m_instructions, &InstructionsEditor::textEdited, m_model,
            &PresetEditorModel::setInstructions);
    connect(m_use, &QPushButton::clicked, this, &PresetEditorView::useRequested);
}

// Makes the rows for every kind of provider once. Changing provider later only shows or hides them
// in showRows, so the widget pointers stay valid for the life of the view.
void PresetEditorView::buildModelSection(FormSection* section) {
    FormRows* form = section->form();
    m_provider = new QComboBox(section);
    m_provider->setAccessibleName(tr("Provider"));
    // The id travels as item data: showDraft finds the row by it, and the activated handler below
    // reads it back. The shown name is never used as a key.
    for (const PresetProviderChoice& choice : PresetProviderChoice::all())
        m_provider->addItem(choice.name, choice.id);
    form->addRow(tr("Provider"), m_provider);

    m_onDeviceLine = new SettingsStatusLabel(section);
    form->addSpanningRow(m_onDeviceLine);

    m_baseURL = new QLineEdit(section);
    m_baseURL->setAccessibleName(tr("Base URL"));
    m_baseURL->setPlaceholderText(baseURLPrompt());
    m_baseURL->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                   Qt::ImhNoPredictiveText);
    form->addRow(tr("Base URL"), m_baseURL);

    m_connection = new PresetConnectionView(m_model, section);
    form->addSpanningRow(m_connection);

    // Editable, so that a server whose list lacks a model can still be given its id.
    m_modelPicker = new QComboBox(section);
    m_modelPicker->setEditable(true);
    // Pressing Return on a typed id would otherwise add a row of the combo box's own; the rows
    // come from showModels alone.
    m_modelPicker->setInsertPolicy(QComboBox::NoInsert);
    m_modelPicker->setAccessibleName(tr("Model"));
    m_modelPicker->lineEdit()->setPlaceholderText(tr("Choose a model"));
    form->addRow(tr("Model"), m_modelPicker);

    m_test = new QPushButton(tr("Test Preset"), section);
    m_test->setToolTip(tr("Checks that this preset can reach the provider."));
    m_test->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form->addFieldRow(m_test);
    m_testLabel = new QLabel(tr("Test"), section);
    m_testLabel->setAccessibleName(tr("Running test"));
    m_testIndicator = new BusyIndicator(tr("Running test"), section);
    form->addRow(m_testLabel, m_testIndicator);
    m_testLine = new SettingsStatusLabel(section);
    form->addSpanningRow(m_testLine);

    m_apiKeyLink = section->addFooterLabel();
    m_apiKeyLink->setTextFormat(Qt::RichText);
    m_apiKeyLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
    m_apiKeyLink->setForegroundRole(QPalette::WindowText);
    m_footerNote = section->addFooterLabel();

    // activated fires for a user's choice and not for setCurrentIndex, so showDraft can select a
    // row without setting the provider again.
    connect(m_provider, &QComboBox::activated, this,
            [this](int index) { m_model->setProviderID(m_provider->itemData(index).toString()); });
    connect(m_baseURL, &QLineEdit::textEdited, m_model, &PresetEditorModel::setCustomBaseURLText);
    // Picking a row and then leaving the field can run both handlers. The second finds the same
    // id, so the order doesn't matter.
    connect(m_modelPicker, &QComboBox::activated, this, &PresetEditorView::modelChosen);
    connect(m_modelPicker->lineEdit(), &QLineEdit::editingFinished, this,
            &PresetEditorView::modelTyped);
    connect(m_test, &QPushButton::clicked, m_model, &PresetEditorModel::runTest);
    connect(m_apiKeyLink, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
}

QWidget* PresetEditorView::modelFooter() const {
    return m_modelSection->footer();
}

QString PresetEditorView::baseURLPrompt() {
    return QStringLiteral("http://localhost:11434/v1");
}

QString PresetEditorView::connectionTaskID(const Preset& preset) {
    return preset.providerID + QLatin1Char('|') + preset.customBaseURL.value_or(QString());
}

void PresetEditorView::setActive(bool active) {
    if (active == m_isActive)
        return;
    m_isActive = active;
    showRows();
}

// The value watchers: each reacts to a new value in the draft, whichever control or model
// operation put it there.
void PresetEditorView::draftDidChange() {
    // Both drafts are copies and m_seen is updated before any reaction, because a reaction may
    // change the draft and re-enter this function. The nested call then compares with the values
    // handled here and doesn't react to them twice.
    const Preset before = m_seen;
    const Preset now = m_model->draft();
    m_seen = now;
    const bool cloud = now.providerID != PresetProviderChoice::onDeviceID;
    if (now.name != before.name)
        m_model->scheduleSave();
    if (now.instructions != before.instructions)
        m_model->scheduleSave();
    if (now.providerID != before.providerID)
        m_model->providerDidChange();
    // A base URL that changes while another provider is selected, for instance as part of a
    // provider switch, doesn't schedule a reset.
    if (now.customBaseURL != before.customBaseURL &&
        now.providerID == PresetProviderChoice::customID)
        m_model->scheduleBaseURLReset();
    if (now.model != before.model && cloud)
        m_model->scheduleSave();
    // Nested changes above have updated m_seen already.
    if (connectionTaskID(before) != connectionTaskID(m_seen))
        runConnectionTask();
    // Last, so that it draws the draft as the reactions above left it.
    showDraft();
}

void PresetEditorView::draftWasReloaded() {
    // Not an edit: nothing to save and no provider change to react to, but what is shown and
    // what is connected follow the preset as stored.
    const Preset before = m_seen;
    // Without this, the next edit would be compared with the draft from before the reload, and the
    // reloaded fields would count as edits to save.
    m_seen = m_model->draft();
    if (connectionTaskID(before) != connectionTaskID(m_seen))
        runConnectionTask();
    showDraft();
}

void PresetEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimised window, and
    // start no new check. Qt marks the widget visible before sending this event, so the visibility
    // test in runConnectionTask passes.
    if (!event->spontaneous())
        runConnectionTask();
}

void PresetEditorView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_model->flushPendingChanges();
}

void PresetEditorView::runConnectionTask() {
    if (!isVisible())
        return; // runs when the view comes on screen
    const Preset& draft = m_model->draft();
    if (draft.providerID != PresetProviderChoice::onDeviceID) {
        // Drops the answer of an earlier on-device check, so that coming back to that provider
        // doesn't show it before a new check has answered.
        setOnDeviceStatus(std::nullopt);
        continueConnectionTask();
        return;
    }
    // The line keeps its value while the check runs; the last check to answer wins.
    m_readiness.availability(draft, this, [this](const std::optional<UnavailableReason>& reason) {
        setOnDeviceStatus(reason ? SettingsStatus::warning(reason->message())
                                 : SettingsStatus::success(tr("On Device is ready.")));
        // The provider may have changed while the check ran. The next step reads the draft again
        // and does nothing if it is still on device.
        continueConnectionTask();
    });
}

void PresetEditorView::continueConnectionTask() {
    if (m_model->draft().providerID == PresetProviderChoice::onDeviceID)
        return;
    if (!m_model->endpoint())
        return; // nothing to connect to, and nothing is cleared
    m_model->refreshConnection(false);
}

// The row is visible only while there is a status, so a change of status has to update the rows
// too.
void PresetEditorView::setOnDeviceStatus(const std::optional<SettingsStatus>& status) {
    m_onDeviceStatus = status;
    m_onDeviceLine->setStatus(status);
    showRows();
}

// Gives the current model a row even when the list lacks it, so showModels can select it. Model
// "a" with list b, c gives a, b, c; with list a, b it gives a, b. An empty model puts a prompt row
// with an empty id first.
QList<QPair<QString, QString>> PresetEditorView::modelRows(const QString& model,
                                                           const QStringList& availableModels) {
    QList<QPair<QString, QString>> rows;
    if (model.isEmpty())
        rows.append({tr("Choose a model"), QString()});
    else if (!availableModels.contains(model))
        rows.append({model, model});
    for (const QString& id : availableModels)
        rows.append({id, id});
    return rows;
}

void PresetEditorView::modelChosen(int index) {
    m_model->setModel(m_modelPicker->itemData(index).toString());
    // Choosing the prompt row puts its words into the line edit although its id is empty; the
    // redraw sets the line to the stored model again.
    showModels();
}

void PresetEditorView::modelTyped() {
    const QString text = m_modelPicker->lineEdit()->text().trimmed();
    // Comparing with the current row matters for the prompt row, whose words "Choose a model"
    // stand for an empty id and must not be stored as a model.
    const int index = m_modelPicker->currentIndex();
    // The text of a chosen row is that row's model; anything else is an id typed by hand.
    if (index >= 0 && m_modelPicker->itemText(index) == text)
        m_model->setModel(m_modelPicker->itemData(index).toString());
    else
        m_model->setModel(text);
    showModels();
}

void PresetEditorView::showDraft() {
    const Preset& draft = m_model->draft();
    // setText moves the cursor to the end and clears the undo history, which would disturb someone
    // typing in the middle of the name when their own edit comes back here. The base URL below is
    // guarded likewise.
    if (m_name->text() != draft.name)
        m_name->setText(draft.name);
    m_instructions->setText(draft.instructions);
    // An id with no row gives -1, which leaves the picker without a selection.
    m_provider->setCurrentIndex(m_provider->findData(draft.providerID));
    if (m_baseURL->text() != m_model->customBaseURLText())
        m_baseURL->setText(m_model->customBaseURLText());

    // Footer: the vendor's key page and the shared-key note, the custom note, or the note.
    const std::optional<QUrl> keyPage = ProviderEndpoint::apiKeyPageURL(draft.providerID);
    // The address is percent-encoded for the URL and then escaped for the HTML attribute. Passing
    // both strings to one arg call fills them in together, so a "%20" in the address isn't
    // mistaken for the marker %2.
    if (keyPage)
        m_apiKeyLink->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                  .arg(keyPage->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                       tr("Get an API key").toHtmlEscaped()));
    m_apiKeyLink->setVisible(keyPage.has_value());
    m_footerNote->setText(draft.providerID == PresetProviderChoice::customID
                              ? tr("OpenAI-compatible base URL. API keys are optional for local "
                                   "servers.")
                              : tr("One key per provider, shared by every preset that uses it."));
    m_modelSection->footer()->setVisible(draft.providerID != PresetProviderChoice::onDeviceID);

    showModels();
    showTest();
    showRows();
}

void PresetEditorView::showModels() {
    const QString& model = m_model->draft().model;
    const QList<QPair<QString, QString>> rows = modelRows(model, m_model->availableModels());
    // Clearing and refilling changes the current index several times; none of that may look like a
    // change of selection to listeners of the combo box.
    const QSignalBlocker blocker(m_modelPicker);
    QLineEdit* line = m_modelPicker->lineEdit();
    // Someone typing an id keeps what they typed until they are done.
    const bool typing = line->hasFocus() && line->isModified();
    m_modelPicker->clear();
    for (const auto& [text, id] : rows)
        m_modelPicker->addItem(text, id);
    m_modelPicker->setCurrentIndex(m_modelPicker->findData(model));
    // Selecting the prompt row fills the line with its words. Setting the empty model instead lets
    // the placeholder text show.
    if (!typing)
        line->setText(model);
    // With no list the picker is disabled, so an id can be typed only once some models are
    // available.
    m_modelPicker->setEnabled(!m_model->availableModels().isEmpty());
}

void PresetEditorView::showTest() {
    m_test->setEnabled(m_model->canTest());
    // The result of an earlier test isn't shown while a new one runs.
    m_testLine->setStatus(m_model->isTesting() ? std::nullopt : m_model->testStatus());
    showRows();
}

// Decides the visibility of all conditional rows from current state alone, so callers may run it
// repeatedly and in any order. The busy row and the result row exclude each other through
// isTesting.
void PresetEditorView::showRows() {
    const QString& provider = m_model->draft().providerID;
    const bool onDevice = provider == PresetProviderChoice::onDeviceID;
    m_presetSection->form()->setRowVisible(m_use, !m_isActive);
    FormRows* form = m_modelSection->form();
    form->setRowVisible(m_onDeviceLine, onDevice && m_onDeviceStatus.has_value());
    form->setRowVisible(m_baseURL, provider == PresetProviderChoice::customID);
    form->setRowVisible(m_connection, !onDevice);
    form->setRowVisible(m_modelPicker, !onDevice);
    form->setRowVisible(m_test, !onDevice);
    form->setRowVisible(m_testIndicator, !onDevice && m_model->isTesting());
    form->setRowVisible(m_testLine,
                        !onDevice && !m_model->isTesting() && m_model->testStatus().has_value());
}

} // namespace quillet
