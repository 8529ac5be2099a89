// The yes/no question box and the one-line text prompt.
#include "frmInput.h"

#include "BoxFit.h"
#include "CodePage.h"
#include "xTale.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int ResultOk = 1;
constexpr int ResultCancel = 2;

// A label shows CR, LF and CR LF as line breaks, as the class library's labels do.
QString LabelText(const std::string& s) {
    QString t = CpToQ(s);
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    return t;
}

bool IsEnter(const QKeyEvent* e) {
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// The box opens centred on the window it belongs to, inside the room the screen gives it.
int ShowCentred(TFormInput& form, const QWidget* owner, const QRect& room) {
    const QRect r = owner ? owner->window()->frameGeometry() : room;
    const int x = r.x() + (r.width() - form.width()) / 2;
    const int y = r.y() + (r.height() - form.height()) / 2;
    form.move(std::clamp(x, room.left(), std::max(room.left(), room.right() + 1 - form.width())),
              std::clamp(y, room.top(), std::max(room.top(), room.bottom() + 1 - form.height())));
    StandAbove(&form);
    return form.exec();
}

// Wraps the label's text where the box, Margin wider than the label, would not fit the room;
// returns how much taller than one row the label is.
int FitPrompt(QLabel* label, const QRect& room, int margin) {
    const QFontMetrics fm(label->font());
    const int rows = std::max(1, (room.height() - 98) / fm.lineSpacing() + 1);
    if (auto* wrap = dynamic_cast<TWrapLabel*>(label))
        wrap->Fit(label->text(), std::max(room.width() - margin, 50), rows);
    return label->height() > fm.height() + 1 ? label->height() - fm.height() : 0;
}

// The bytes the text takes as a file name on the disk.
size_t NameBytes(const QString& text) {
    return CpToUtf8(QToCp(text)).size();
}

// Keeps the edit's text within MaxBytes: what the user has just typed or pasted in front of
// the cursor is cut back first, then the end.
void BoundText(QLineEdit* edit, size_t maxBytes) {
    QString text = edit->text();
    if (NameBytes(text) <= maxBytes) return;
    int cursor = edit->cursorPosition();
    while (cursor > 0 && NameBytes(text) > maxBytes)
        text.remove(--cursor, 1);
    while (!text.isEmpty() && NameBytes(text) > maxBytes)
        text.chop(1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

} // namespace

TFormInput::TFormInput(QWidget* owner) : QDialog(owner) {
    setFixedSize(292, 98);
    QFont f("Arial");
    f.setPixelSize(13);
    setFont(f);

    Label1 = new TWrapLabel(this);
    Label1->setObjectName("Label1");
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(8, 14);

    imgKerdes = new QLabel(this);
    imgKerdes->setObjectName("imgKerdes");
    imgKerdes->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(40, 40));
    imgKerdes->setGeometry(48, 8, 40, 40);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(8, 32, 275, Edit1->sizeHint().height());

    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(0, 64, 75, 25);
    btnCancel = new QPushButton(CpToQ("M\xE9gsem"), this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(0, 64, 75, 25);
    for (QPushButton* b : {btnOk, btnCancel})
        b->setDefault(false);
    connect(btnOk, &QPushButton::clicked, this, [this] { done(ResultOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(ResultCancel); });
    setTabOrder(Edit1, btnOk);
    setTabOrder(btnOk, btnCancel);

    // Key preview: the form sees Enter before the focused control does.
    for (QWidget* w : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(btnOk),
                       static_cast<QWidget*>(btnCancel)})
        w->installEventFilter(this);
}

bool TFormInput::FormKeyDown(QKeyEvent* event) {
    if (IsEnter(event)) {
        done(ResultOk);
        return true;
    }
    return event->key() == Qt::Key_Escape;
}

void TFormInput::FormShow() {
    if (Edit1->isVisibleTo(this)) Edit1->setFocus();
}

void TFormInput::reject() {
    done(ResultCancel);
}

bool TFormInput::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsEnter(static_cast<QKeyEvent*>(event))) {
        FormKeyDown(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormInput::keyPressEvent(QKeyEvent* event) {
    if (FormKeyDown(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormInput::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFormInput::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The edit is anchored left, top and right.
    Edit1->resize(width() - 8 - 9, Edit1->height());
}

bool AskYesNo(const std::string& Caption, const std::string& Question) {
    QWidget* const owner = BoxOwner();
    const QRect room = BoxRoom(owner);
    TFormInput form;
    form.setWindowTitle(CpToQ(Caption));
    form.Label1->setText(LabelText(Question));
    form.Label1->adjustSize();
    const int taller = FitPrompt(form.Label1, room, 80);
    form.Edit1->hide();
    if (form.Label1->width() > 200) form.setFixedWidth(form.Label1->width() + 80);
    form.imgKerdes->move(8, form.imgKerdes->y());
    form.imgKerdes->show();
    form.Label1->move(form.imgKerdes->x() + form.imgKerdes->width() + 8, form.Label1->y());
    // A question of more rows than the design holds pushes the buttons down.
    const int drop = std::max(0, form.Label1->y() + form.Label1->height() + 8 - form.btnOk->y());
    if (taller > 0 && drop > 0) {
        form.setFixedHeight(form.height() + drop);
        for (QPushButton* b : {form.btnOk, form.btnCancel})
            b->move(b->x(), b->y() + drop);
    }
    const int m = form.width() / 2;
    form.btnOk->setText(CpToQ(GetLangText("103", "Yes")));
    form.btnOk->move(m - form.btnOk->width() - 4, form.btnOk->y());
    form.btnCancel->setText(CpToQ(GetLangText("104", "No")));
    form.btnCancel->move(m + 4, form.btnCancel->y());
    QWidget::setTabOrder(form.btnCancel, form.btnOk);
    form.btnCancel->setFocus();
    return ShowCentred(form, owner, room) == ResultOk;
}

bool InputText(const std::string& Caption, const std::string& Prompt, std::string& Value,
               size_t MaxBytes) {
    QWidget* const owner = BoxOwner();
    const QRect room = BoxRoom(owner);
    TFormInput form;
    form.setWindowTitle(CpToQ(Caption));
    form.Label1->setText(LabelText(Prompt));
    form.Label1->adjustSize();
    const int taller = FitPrompt(form.Label1, room, 30);
    if (form.Label1->width() > 300) form.setFixedWidth(form.Label1->width() + 30);
    form.Edit1->show();
    form.imgKerdes->hide();
    form.Label1->move(8, form.Label1->y());
    // A prompt of more rows than the design holds pushes the edit and the buttons down.
    if (taller > 0) {
        form.setFixedHeight(form.height() + taller);
        for (QWidget* w : {static_cast<QWidget*>(form.Edit1), static_cast<QWidget*>(form.btnOk),
                           static_cast<QWidget*>(form.btnCancel)})
            w->move(w->x(), w->y() + taller);
    }
    // Every character takes a byte at least: the edit never holds more characters than bytes,
    // so cutting back a long paste is quick.
    if (MaxBytes > 0 && MaxBytes < size_t(form.Edit1->maxLength()))
        form.Edit1->setMaxLength(int(MaxBytes));
    form.Edit1->setText(CpToQ(Value));
    if (MaxBytes > 0) {
        BoundText(form.Edit1, MaxBytes);
        QObject::connect(form.Edit1, &QLineEdit::textEdited, &form,
                         [&form, MaxBytes] { BoundText(form.Edit1, MaxBytes); });
    }
    form.btnOk->setText(CpToQ(GetLangText("105", "OK")));
    form.btnCancel->setText(CpToQ(GetLangText("106", "Cancel")));
    const int m = form.width() / 2;
    form.btnCancel->move(m + 4, form.btnCancel->y());
    form.btnOk->move(m - form.btnOk->width() - 4, form.btnOk->y());
    QWidget::setTabOrder(form.Edit1, form.btnOk);
    QWidget::setTabOrder(form.btnOk, form.btnCancel);
    if (ShowCentred(form, owner, room) != ResultOk) return false;
    Value = QToCp(form.Edit1->text());
    return true;
}
