#include "SpinEdit.h"

#include "document/Document.h"
#include "window/ErrorHandling.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QValidator>

namespace quill {

namespace {

    // What the edit line takes: a whole number ("", a lone sign, digits after
    // an optional sign); or, while a key is handled, what the key filter lets
    // through. So pasted or dropped text that is no whole number is refused,
    // as typed letters are.
    class SizeTextValidator : public QValidator {
    public:
        SizeTextValidator(QLineEdit* edit, const bool& typing)
            : QValidator(edit)
            , typing_(typing)
        {
        }

        State validate(QString& input, int&) const override
        {
            qsizetype digitsFrom = input.startsWith(QLatin1Char('+')) || input.startsWith(QLatin1Char('-')) ? 1 : 0;
            bool whole = true;
            for (qsizetype i = digitsFrom; i < input.size() && whole; ++i)
                whole = input[i].isDigit() && input[i].unicode() < 0x80;
            if (whole)
                return Acceptable;
            if (!typing_)
                return Invalid;
            const QString separator = QLocale().decimalPoint();
            for (QChar c : input)
                if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('+') && c != QLatin1Char('-')
                    && separator != QString(c))
                    return Invalid;
            return Intermediate;
        }

    private:
        const bool& typing_;
    };

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent)
    : QWidget(parent)
    , edit_(new QLineEdit(this))
    , up_(new QToolButton(this))
    , down_(new QToolButton(this))
{
    edit_->setText(QStringLiteral("0"));
    lastText_ = edit_->text();
    edit_->installEventFilter(this);
    edit_->setValidator(new SizeTextValidator(edit_, typing_));
    // The edit line takes the focus for the box.
    setFocusProxy(edit_);
    setFocusPolicy(edit_->focusPolicy());
    for (QToolButton* b : { up_, down_ }) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(edit_, &QLineEdit::textChanged, this, &TSpinEdit::textChanged);
    connect(up_, &QToolButton::clicked, this, [this] { buttonStep(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { buttonStep(-1); });
}

int TSpinEdit::textToValue(const QString& text) { return sizeTextValue(text.toStdString()); }

int TSpinEdit::Value() const { return textToValue(edit_->text()); }

QString TSpinEdit::Text() const { return edit_->text(); }

void TSpinEdit::SetText(const QString& text) { edit_->setText(text); }

void TSpinEdit::ShowText(const QString& text)
{
    editing_ = false;
    const QScopedValueRollback quiet(quiet_, true);
    edit_->setText(text);
}

void TSpinEdit::ShowWrittenValue(int value)
{
    editing_ = false;
    if (QString::number(value) != edit_->text())
        ShowValue(value);
}

void TSpinEdit::EndEdit()
{
    if (!editing_)
        return;
    editing_ = false;
    // The edit's typing is over: Ctrl+Z now belongs to the window. Showing the
    // same text again clears the edit line's undo, and raises nothing.
    ShowText(edit_->text());
    if (OnEditEnd)
        runEventHandler([this] { OnEditEnd(this); });
}

void TSpinEdit::step(int delta)
{
    long long next = static_cast<long long>(Value()) + delta;
    // The value wraps like the 32-bit integer it is; the person's edit.
    edit_->setText(QString::number(static_cast<int>(static_cast<unsigned>(next))));
}

void TSpinEdit::buttonStep(int delta)
{
    runEventHandler([this, delta] { step(delta); });
    // The buttons take no focus: without it, nothing else would end the edit.
    if (!edit_->hasFocus())
        EndEdit();
}

void TSpinEdit::textChanged(const QString& text)
{
    if (text == lastText_)
        return;
    lastText_ = text;
    if (quiet_)
        return;
    editing_ = true;
    if (OnChange)
        runEventHandler([this] { OnChange(this); });
}

bool TSpinEdit::takesHistoryKey(const QKeyEvent& key) const
{
    const QKeyCombination combination = key.keyCombination();
    if (key.matches(QKeySequence::Undo))
        return edit_->isUndoAvailable();
    if (key.matches(QKeySequence::Redo) || combination == QKeyCombination(Qt::ControlModifier, Qt::Key_Y)
        || combination == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z))
        return edit_->isRedoAvailable();
    return true;
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        // A pop-up (the edit line's own menu) or another window taking the
        // focus for a while does not end the edit; another control does.
        Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            EndEdit();
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Undo and Redo with nothing to take back: the line edit would claim
        // the key and do nothing; the window's history gets it instead.
        if (!takesHistoryKey(*static_cast<QKeyEvent*>(event))) {
            event->ignore();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!takesHistoryKey(*key))
        return true; // nothing of the box's own to take back
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        runEventHandler([this, key] { step(key->key() == Qt::Key_Up ? +1 : -1); });
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        EndEdit();
        return true;
    }
    QString text = key->text();
    if (text.size() != 1)
        return false; // navigation and editing keys without a character
    QChar c = text[0];
    bool accepted = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-')
        || text == QLocale().decimalPoint() || (c.unicode() < 0x20 && c != QLatin1Char('\r'));
    if (accepted) {
        // Handed to the edit line here, so its validator knows a key typed it.
        const QScopedValueRollback typing(typing_, true);
        static_cast<QObject*>(edit_)->event(event);
        return true;
    }
    QApplication::beep();
    emit beeped();
    return true;
}

int TSpinEdit::buttonWidth() const { return qMax(10, height() / 2); }

void TSpinEdit::FitWidth(int width)
{
    // Narrower letters first (the text keeps its height), then smaller ones.
    constexpr int kNarrowestStretch = 70, kStretchStep = 5, kSmallestPixels = 7;
    resize(width, height());
    QFont font = this->font();
    int pixels = QFontInfo(font).pixelSize();
    for (int stretch = 100 - kStretchStep; sizeHint().width() > width && stretch >= kNarrowestStretch;
         stretch -= kStretchStep) {
        font.setStretch(stretch);
        setFont(font);
    }
    while (sizeHint().width() > width && pixels > kSmallestPixels) {
        font.setPixelSize(--pixels);
        setFont(font);
    }
}

QSize TSpinEdit::sizeHint() const
{
    // What the edit line needs for the digits: its text and the cursor after
    // it, the margins it keeps inside its frame (two pixels a side, and any
    // text margins), then the style's frame around that.
    const QFontMetrics metrics = edit_->fontMetrics();
    const QMargins textMargins = edit_->textMargins();
    const int cursor = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit_);
    const QSize text(metrics.horizontalAdvance(QString(kShownDigits, QLatin1Char('9'))) + cursor + 2 * 2
            + textMargins.left() + textMargins.right(),
        metrics.height());
    QStyleOptionFrame option;
    option.initFrom(edit_);
    option.rect = edit_->rect();
    option.lineWidth = edit_->hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit_) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QSize edit = style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit_);
    return { edit.width() + buttonWidth(), -1 };
}

void TSpinEdit::resizeEvent(QResizeEvent*)
{
    const int buttons = buttonWidth();
    const int half = height() / 2;
    edit_->setGeometry(0, 0, width() - buttons, height());
    up_->setGeometry(width() - buttons, 0, buttons, half);
    down_->setGeometry(width() - buttons, half, buttons, height() - half);
}

} // namespace quill
