#include "platform/shortcut/shortcut_recorder.h"

#include "platform/shortcut/global_shortcuts.h"
#include "platform/shortcut/shortcut_status_text.h"

#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <functional>

namespace quillet {

namespace {

// QKeySequenceEdit records up to four chords; this one hands the first chord over at once.
class FirstChordEdit : public QKeySequenceEdit {
public:
    using QKeySequenceEdit::QKeySequenceEdit;

    std::function<void(QKeyCombination)> onChord;
    std::function<void(bool)> onFocus;
    bool inKeyPress = false;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        inKeyPress = true;
        QKeySequenceEdit::keyPressEvent(event);
        inKeyPress = false;
        if (!keySequence().isEmpty() && onChord)
            onChord(keySequence()[0]);
    }
    void focusInEvent(QFocusEvent* event) override {
        QKeySequenceEdit::focusInEvent(event);
        if (onFocus)
            onFocus(true);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QKeySequenceEdit::focusOutEvent(event);
        if (onFocus)
            onFocus(false);
    }
};

} // namespace

ShortcutRecorder::ShortcutRecorder(const ShortcutName& name, GlobalShortcuts& shortcuts,
                                   QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_shortcuts(&shortcuts) {
    auto* editor = new FirstChordEdit(this);
    editor->setClearButtonEnabled(true);
    m_editor = editor;
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor);
    layout->addWidget(m_message);
    setFocusProxy(m_editor);

    editor->onChord = [this](QKeyCombination chord) { record(chord); };
    editor->onFocus = [this](bool focused) {
        setRecording(focused);
        if (!focused)
            showStored(); // a recording left half-way shows the stored chord again
    };
    // The editor also empties itself when a recording starts, and reports an empty sequence
    // when only modifiers were pressed; its line's clear button is the one way to clear.
    if (auto* line = m_editor->findChild<QLineEdit*>()) {
        connect(line, &QLineEdit::textChanged, this, [this, editor](const QString& text) {
            if (m_quiet || editor->inKeyPress || !text.isEmpty() || !m_shortcuts)
                return;
            m_rejected = false;
            m_shortcuts->setShortcut(m_name, {});
            updateMessage();
        });
    }
    // A recording that ends without a chord shows the stored one again.
    connect(m_editor, &QKeySequenceEdit::editingFinished, this, &ShortcutRecorder::showStored);
    connect(&shortcuts, &GlobalShortcuts::shortcutChanged, this, [this](const QString& changed) {
        if (changed == m_name.name && !m_recording)
            showStored();
    });
    connect(&shortcuts, &GlobalShortcuts::statusChanged, this, [this](const QString& changed) {
        if (changed == m_name.name)
            updateMessage();
    });
    showStored();
    updateMessage();
}

ShortcutRecorder::~ShortcutRecorder() {
    setRecording(false);
}

bool ShortcutRecorder::isAcceptableChord(QKeyCombination chord) {
    const Qt::Key key = chord.key();
    if (key == Qt::Key_unknown || key == Qt::Key_Control || key == Qt::Key_Shift ||
        key == Qt::Key_Alt || key == Qt::Key_Meta)
        return false;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return true;
    // Shift alone would take a capital letter away from every other program.
    return chord.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

QString ShortcutRecorder::message() const {
    return m_message->text();
}

void ShortcutRecorder::record(QKeyCombination chord) {
    if (!m_shortcuts)
        return;
    m_rejected = !isAcceptableChord(chord);
    if (!m_rejected)
        m_shortcuts->setShortcut(m_name, QKeySequence(chord));
    showStored();
    updateMessage();
    // One chord is the whole recording: give the keyboard back so the new chord is grabbed.
    if (!m_rejected)
        m_editor->clearFocus();
}

void ShortcutRecorder::showStored() {
    if (!m_shortcuts)
        return;
    m_quiet = true;
    m_editor->setKeySequence(m_shortcuts->shortcut(m_name));
    m_quiet = false;
}

void ShortcutRecorder::updateMessage() {
    QString text;
    if (m_rejected) {
        text = tr("Use Ctrl, Alt or Meta with the key. Function keys work alone.");
    } else if (m_shortcuts) {
        text = shortcutStatusMessage(m_shortcuts->status(m_name));
    }
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void ShortcutRecorder::setRecording(bool recording) {
    if (m_recording == recording || !m_shortcuts)
        return;
    m_recording = recording;
    if (recording)
        m_shortcuts->beginRecording();
    else
        m_shortcuts->endRecording();
}

} // namespace quillet
