#pragma once

#include "widgets/bounded_text_editor.h"

namespace quillet {

// The panel's text area: no border, the placeholder "Paste or type text", one to eight lines
// tall as the text grows, plain Return submits. While disabled (a run streams into it) it is
// read-only and swallows Return; it keeps the keyboard focus, so focus never jumps elsewhere.
class PanelTextEditor : public BoundedTextEditor {
    Q_OBJECT
public:
    explicit PanelTextEditor(QWidget* parent = nullptr);

    void setDisabledForRun(bool disabled);
    bool isDisabledForRun() const { return m_disabled; }

    // How many lines tall the editor is for `text`: one per 52 UTF-8 bytes or per line
    // break, whichever gives more, at most 8. Breaks are counted among the first 2000
    // characters (grapheme clusters); "\r\n" counts once.
    static int visibleLineCount(const QString& text);

Q_SIGNALS:
    // Plain Return, with no modifier at all and no input method composing.
    void submitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToText();

    bool m_disabled = false;
    bool m_composing = false;
};

} // namespace quillet
