// TSpinEdit: a numeric edit box with up and down buttons whose value is its text.
//
//  - Value() converts the text to a signed 32-bit decimal integer (an optional
//    sign, then digits); anything else (empty, a lone sign, a separator, out of
//    range) reads 0.
//  - OnChange runs synchronously whenever a person changes the text: typing,
//    pasting, the up/down buttons and arrow keys (value read +-1, written
//    back). Never otherwise: the program shows its own values (ShowText,
//    ShowWrittenValue) without it, and leaving the box does not rewrite the text.
//  - Keys: digits, '+', '-', the locale's decimal separator and control keys
//    pass; Enter ends the edit; any other character is refused with a beep.
//    Pasted (or dropped) text is taken only when the box then holds a whole
//    number: an optional sign and digits.
//  - Undo and Redo (Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z) take back the typing of the
//    edit running, while there is typing to take back or again; otherwise the
//    keys are left to the window. An edit that ends leaves nothing to undo.
//  - A person's edit: from the first change the person makes (typing, deleting,
//    pasting, the up/down buttons and arrow keys) until the focus leaves the box
//    for another control, Enter is pressed, or a program write replaces the
//    text. Editing() tells the window which box it must not write into; OnEditEnd
//    runs when the edit ends by the person's hand (not when a program write
//    ends it). A step of the up/down buttons while the box has no focus is an
//    edit of its own, ended at once.
#pragma once

#include "Events.h"

#include <QWidget>

class QKeyEvent;
class QLineEdit;
class QToolButton;

namespace quill {

class TSpinEdit : public QWidget {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int Value() const;
    QString Text() const;
    // Replaces the text as typing or pasting would (raises OnChange when it differs).
    void SetText(const QString& text);

    // The up and down buttons / arrow keys: a person's edit.
    void StepUp() { step(+1); }
    void StepDown() { step(-1); }

    bool Editing() const { return editing_; }
    // Ends the person's edit, if one is running, and raises OnEditEnd.
    void EndEdit();
    // Shows value without raising OnChange: for a value the program has already
    // applied, e.g. the 1 that stood for an empty box.
    void ShowValue(int value) { ShowText(QString::number(value)); }
    // Shows text without raising OnChange, ending any edit of the box.
    void ShowText(const QString& text);
    // Shows a value the program wrote elsewhere (the document) and has already
    // run the change step for: ends a person's edit, raises no OnChange.
    void ShowWrittenValue(int value);

    // Wide enough for kShownDigits digits in the box's font beside its
    // buttons at its current height; no height of its own (the layout's).
    QSize sizeHint() const override;
    static constexpr int kShownDigits = 7;

    // Makes the box `width` wide; where its digits would not fit, its font
    // narrows, then shrinks a pixel at a time, until they do (or it reaches a
    // smallest readable size), so the box keeps the room the layout gives it.
    void FitWidth(int width);

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

    TNotifyEvent OnChange;
    TNotifyEvent OnEditEnd;

    // Reads text the way Value() does.
    static int textToValue(const QString& text);

signals:
    // A key was refused.
    void beeped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int buttonWidth() const;
    void step(int delta);
    void buttonStep(int delta);
    void textChanged(const QString& text);
    // Whether the edit line's own undo (or redo) would take key now.
    bool takesHistoryKey(const QKeyEvent& key) const;

    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    QString lastText_;
    // Set while a typed key is handled (the validator lets the key filter's
    // characters through only then).
    bool typing_ = false;
    // Set while the text changes without OnChange (ShowValue).
    bool quiet_ = false;
    bool editing_ = false;
};

} // namespace quill
