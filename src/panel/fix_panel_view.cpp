/*
 * Lays out the panel and carries text both ways between editor and model. An edit goes to
 * setText(), the model answers with textChanged, and showModelText() updates the editor if it
 * differs and then calls textDidChange(), where the model sorts edits from its own writes. Stage
 * changes arrive in refreshStage(), which locks the editor during a run and picks the status line.
 * The width is fixed and the height follows the content: a change in a child raises a layout
 * request, and fitToContent() measures again.
 */
#include "panel/fix_panel_view.h"

#include "panel/fix_panel_controls_row.h"
#include "panel/fix_panel_model.h"
#include "panel/panel_text_editor.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/symbols/symbol_image.h"
#include "presets/preset_store.h"
#include "widgets/callout_font.h"
#include "widgets/secondary_text_color.h"
#include "widgets/settings_status_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

namespace quillet {

namespace {

constexpr int padding = 16;
constexpr int spacing = 8;
constexpr int symbolTopPadding = 5;
constexpr int presetShortcutCount = 9;

} // namespace

FixPanelView::FixPanelView(FixPanelModel& model, std::function<void()> onExit, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_onExit(std::move(onExit))
    , m_symbol(new QLabel(this))
    , m_editor(new PanelTextEditor(this))
    , m_divider(new QFrame(this))
    , m_status(new SettingsStatusLabel(this))
    , m_controls(new FixPanelControlsRow(model, this))
    , m_hint(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    // The height is set from the content at the fixed width (fitToContent), never by Qt.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto* editorRow = new QHBoxLayout;
    editorRow->setSpacing(spacing);
    m_symbol->setContentsMargins(0, symbolTopPadding, 0, 0);
    m_symbol->setAccessibleName(QString());
    m_symbol->setFocusPolicy(Qt::NoFocus);
    editorRow->addWidget(m_symbol, 0, Qt::AlignTop);
    editorRow->addWidget(m_editor, 1, Qt::AlignTop);
    layout->addLayout(editorRow);

    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(m_divider);
    layout->addWidget(m_status);
    layout->addWidget(m_controls);

    m_hint->setFont(sharedCalloutFont());
    m_hint->setTextFormat(Qt::PlainText);
    useSecondaryTextColor(m_hint);
    layout->addWidget(m_hint);

    setFixedWidth(panelWidth);
    setAccessibleName(tr("Quillet"));

    // Qt's digit keys are consecutive, so i = 0 gives Ctrl+1 for the first preset and i = 8 gives
    // Ctrl+9 for the ninth. On macOS, Qt::CTRL stands for the Command key.
    for (int i = 0; i < presetShortcutCount; ++i) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, i] {
            // The list is read when the key is pressed, not when the shortcut is made, so
            // reordered or replaced presets are picked up. The range check covers a list shorter
            // than the shortcut's position.
            const QList<Preset>& presets = m_model.store().presets();
            if (i < presets.size())
                m_model.activatePreset(presets.at(i).id);
        });
        m_presetShortcuts.append(shortcut);
    }

    // The signal comes back through showModelText() with the same text, so the editor is not
    // written again and the loop ends there.
    connect(m_editor, &BoundedTextEditor::textEdited, this,
            [this](const QString& text) { m_model.setText(text); });
    connect(m_editor, &PanelTextEditor::submitRequested, this, [this] { m_model.submit(); });
    connect(&model, &FixPanelModel::textChanged, this, &FixPanelView::showModelText);
    connect(&model, &FixPanelModel::stageChanged, this, &FixPanelView::refreshStage);
    connect(&model, &FixPanelModel::showsShortcutHintChanged, this, &FixPanelView::refreshHint);
    connect(&model, &FixPanelModel::presentationIDChanged, this, &FixPanelView::focusEditor);
    connect(&GlobalShortcuts::shared(), &GlobalShortcuts::shortcutChanged, this,
            &FixPanelView::refreshHint);
    connect(&model.store(), &PresetStore::presetsChanged, this,
            &FixPanelView::updatePresetShortcuts);

    // The text the panel is first shown with is no edit.
    m_editor->setText(model.text());
    // The signals connected above report only changes, so the state the model already has must be
    // shown by hand. Measuring comes last, because these calls decide which labels are visible and
    // what they say.
    refreshSymbol();
    refreshStage();
    refreshHint();
    updatePresetShortcuts();
    fitToContent();
}

std::optional<SettingsStatus> FixPanelView::statusFor(const FixPanelModel& model) {
    const FixPanelModel::Stage& stage = model.stage();
    switch (stage.kind()) {
    case FixPanelModel::Stage::Kind::Copied: {
        // Spelled the way the platform writes it, for example Ctrl+V on Windows and ⌘V on macOS.
        const QString paste = QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
        return SettingsStatus::success(tr("Copied. Press %1 to replace your text.").arg(paste));
    }
    case FixPanelModel::Stage::Kind::AlreadyClean:
        return SettingsStatus::neutral(tr("No change needed. Nothing was copied."));
    case FixPanelModel::Stage::Kind::Failure:
        return SettingsStatus::error(stage.message());
    case FixPanelModel::Stage::Kind::Input:
    case FixPanelModel::Stage::Kind::Working:
        break;
    }
    return std::nullopt;
}

QString FixPanelView::hintText(const FixPanelModel& model) {
    if (!model.showsShortcutHint())
        return {};
    // Where the desktop binds the chord, its own words for it.
    const QString chord = GlobalShortcuts::shared().currentDisplayText(rewriteFocusedField());
    // Without a chord to name, the sentence would have a gap, so the hint is left out and
    // refreshHint() hides the label.
    if (chord.isEmpty())
        return {};
    return tr("Press %1 anywhere to open Quillet.").arg(chord);
}

void FixPanelView::showModelText() {
    const QString& text = m_model.text();
    if (m_editor->text() != text) {
        // Only the model knows whether its change extends the text (a streamed answer); the
        // editor shows those at the eye's pace rather than one layout per piece.
        if (m_model.textChangeAppended())
            m_editor->setStreamedText(text);
        else
            m_editor->setText(text);
    }
    // Called even when the editor already matched, which is the case for a user's edit. It comes
    // after the editor is updated, because it can change the stage and so lead straight into
    // refreshStage().
    m_model.textDidChange();
}

void FixPanelView::refreshStage() {
    const bool working = m_model.stage().kind() == FixPanelModel::Stage::Kind::Working;
    // A run that ended shows its text whole and exactly, still pinned to its end like the
    // partial texts before it.
    if (!working)
        m_editor->setText(m_model.text());
    // Read-only, not disabled: a disabled editor would hand the keyboard focus to a button.
    m_editor->setDisabledForRun(working);
    m_status->setStatus(statusFor(m_model));
}

void FixPanelView::refreshHint() {
    const QString text = hintText(m_model);
    m_hint->setText(text);
    m_hint->setAccessibleName(text);
    // A hidden label takes no room in the layout, so the panel becomes shorter when there is no
    // hint.
    m_hint->setVisible(!text.isEmpty());
}

void FixPanelView::refreshSymbol() {
    // The symbol follows the font's height. Its color is fixed once the pixmap is drawn, which is
    // why changeEvent() calls this again for a new palette.
    const int size = fontMetrics().height();
    m_symbol->setPixmap(SymbolImage::pixmap(QStringLiteral("checkmark.bubble"), QSize(size, size),
                                            palette().color(QPalette::Highlight),
                                            devicePixelRatioF()));
}

void FixPanelView::updatePresetShortcuts() {
    // With three presets, the first three shortcuts are on and the other six are off. Presets
    // after the ninth have no shortcut.
    const qsizetype count = m_model.store().presets().size();
    for (int i = 0; i < m_presetShortcuts.size(); ++i)
        m_presetShortcuts.at(i)->setEnabled(i < count);
}

void FixPanelView::focusEditor() {
    m_editor->setFocus(Qt::OtherFocusReason);
}

void FixPanelView::fitToContent() {
    QLayout* box = layout();
    // Brings the layout up to date first, so that the measurements below include the latest texts
    // and visibility.
    box->activate();
    // Wrapped text needs more height the narrower it is, so the height is asked for at the panel's
    // fixed width. The plain size hint is used when no item depends on width.
    const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(panelWidth)
                                                : box->totalSizeHint().height();
    setFixedHeight(height);
}

bool FixPanelView::event(QEvent* event) {
    // The base class handles the event first; the height is then fitted to the result. Qt sends
    // LayoutRequest when a child is shown, hidden or wants another size.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitToContent();
    return handled;
}

void FixPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen one unit wide is centered on its path. Moving the path in by half a unit keeps the
    // whole edge inside the widget: at the left, a path at 0.5 is painted from 0 to 1.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlphaF(0.6);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(palette().brush(QPalette::Window));
    painter.drawPath(shape);
}

void FixPanelView::mousePressEvent(QMouseEvent* event) {
    // Presses the controls leave alone land on the background: they move the panel.
    if (event->button() == Qt::LeftButton && isWindow()) {
        // startSystemMove() returns false where the platform cannot move the window this way; the
        // press then goes on to the base class like any other.
        if (QWindow* handle = windowHandle(); handle && handle->startSystemMove()) {
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void FixPanelView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out, so Escape counts with or without it. Together with Shift,
    // Ctrl or another modifier, the key goes to the base class.
    if (event->key() == Qt::Key_Escape &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Accepted even when there is no exit callback, so the key does not travel on to a parent
        // widget.
        event->accept();
        if (m_onExit)
            m_onExit();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FixPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimized window is
    // restored, and leaves the focus where it was.
    if (!event->spontaneous())
        focusEditor();
}

void FixPanelView::changeEvent(QEvent* event) {
    // The background and edge need nothing here, because paintEvent() reads the palette each time
    // it paints. The pixmap and the hint's color were set earlier and have to be renewed.
    if (event->type() == QEvent::PaletteChange) {
        refreshSymbol();
        useSecondaryTextColor(m_hint);
    }
    QWidget::changeEvent(event);
}

} // namespace quillet
