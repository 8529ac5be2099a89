// The programs' message box: its icon, text lines and buttons.
#include "frmMsgBox.h"

#include "BoxFit.h"
#include "CodePage.h"
#include "StringList.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <vector>

// MsgBox points this at its box only while the box runs, then puts back whatever it held before,
// so a box opened from inside another box's run unwinds to the outer one.
TMsgDialog* MsgDialog = nullptr;

namespace {

// AddButtons counts each button as this width plus a 5-pixel gap, on top of an 11-pixel start: two
// buttons need 11 + 2 * 80 = 171.
constexpr int ButtonWidth = 75; // the standard push button of the class library
constexpr int ButtonHeight = 25;
// Each label's top is this far below the previous one's; with three or more lines the client
// height is n * 13 + 60, so five lines give 125.
constexpr int LineHeight = 13;

// Result is what done() gets when the button is clicked; the help entry's 0 is never used, because
// that button calls HelpClick instead.
struct TButtonDef {
    const char* Caption; // code page 1250
    int Result;
    const char* Name;
};

// Built-in captions: "&Mégsem", "&Igen", "&Nem" in code page 1250.
constexpr TButtonDef BtnOk{"&OK", IDOK, "btnOK"};
constexpr TButtonDef BtnCancel{"&M\xE9gsem", IDCANCEL, "btnCancel"};
constexpr TButtonDef BtnYes{"&Igen", IDYES, "btnYes"};
constexpr TButtonDef BtnNo{"&Nem", IDNO, "btnNo"};
constexpr const char* HelpCaption = "&S\xFAg\xF3"; // "&Súgó"

// The icons start hidden; ShowIcon shows one of them.
QLabel* MakeIcon(QWidget* parent, QStyle::StandardPixmap which, const char* name) {
    auto* img = new QLabel(parent);
    img->setObjectName(name);
    img->setPixmap(parent->style()->standardIcon(which).pixmap(32, 32));
    img->hide();
    return img;
}

} // namespace

QEvent::Type THelpRequestEvent::EventType() {
    // The type is registered on the first call only and the same value is returned afterwards, so
    // the owner can compare incoming events against it.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TMsgDialog::TMsgDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle("MsgDialog");
    QFont f("Arial");
    f.setPixelSize(11);
    setFont(f);
    ImgError = MakeIcon(this, QStyle::SP_MessageBoxCritical, "ImgError");
    ImgWarning = MakeIcon(this, QStyle::SP_MessageBoxWarning, "ImgWarning");
    ImgInfo = MakeIcon(this, QStyle::SP_MessageBoxInformation, "ImgInfo");
    ImgQuestion = MakeIcon(this, QStyle::SP_MessageBoxQuestion, "ImgQuestion");
    // FormCreate places the four icons, so they must already exist here.
    FormCreate();
}

TMsgDialog::~TMsgDialog() {
    FormDestroy();
}

void TMsgDialog::FormCreate() {
    for (QLabel* img : {ImgError, ImgWarning, ImgInfo, ImgQuestion})
        img->setGeometry(11, 11, 32, 32);
    // ArrangeButtons and FocusDefaultButton treat the first null slot as the end of the buttons.
    FLabels.fill(nullptr);
    FButtons.fill(nullptr);
}

void TMsgDialog::FormDestroy() {
    for (QLabel*& l : FLabels) {
        delete l;
        l = nullptr;
    }
    for (QPushButton*& b : FButtons) {
        delete b;
        b = nullptr;
    }
}

void TMsgDialog::FormKeyDown(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        done(IDCANCEL);
        event->accept();
    } else {
        // Keys other than Esc get QDialog's own handling.
        QDialog::keyPressEvent(event);
    }
}

void TMsgDialog::keyPressEvent(QKeyEvent* event) {
    FormKeyDown(event);
}

void TMsgDialog::reject() {
    done(IDCANCEL);
}

void TMsgDialog::HelpClick() {
    // Without an owner the help button does nothing, and the box stays open either way.
    if (!FOwnerHandle) return;
    THelpRequestEvent ev(0, FHelpContext);
    QCoreApplication::sendEvent(FOwnerHandle, &ev);
}

void TMsgDialog::ShowIcon(unsigned flags, const std::string& caption) {
    if (flags & MB_ICONINFORMATION) {
        ImgInfo->show();
        setWindowTitle("Information");
    } else if ((flags & MB_ICONWARNING) == MB_ICONWARNING) {
        ImgWarning->show();
        setWindowTitle("Warning");
    } else if (flags & MB_ICONQUESTION) {
        ImgQuestion->show();
        setWindowTitle("Confirmation");
    } else if (flags & MB_ICONERROR) {
        ImgError->show();
        setWindowTitle("Error");
    }
    QApplication::beep();
    if (!caption.empty()) setWindowTitle(CpToQ(caption));
}

int TMsgDialog::PlaceLines(const std::string& text, const QRect& room, int& widest) {
    TStringList lines;
    lines.SetText(text);
    // The box has eleven label slots; lines beyond them are not shown.
    const int n = std::min(lines.Count(), MaxSlots);
    // One line: height 90, first top 16; two lines: first top 11; three or more: a height grown by
    // the line count, first top 8.
    int clientHeight = 90;
    int firstTop = 16;
    if (n == 2) {
        firstTop = 11;
    } else if (n >= 3) {
        clientHeight = n * LineHeight + 60;
        firstTop = 8;
    }
    // A line wider than the screen holds is wrapped, and the lines share the rows that its
    // height holds; a box whose text fits keeps its own layout.
    const QFontMetrics fm(font());
    const int rowHeight = std::max(LineHeight, fm.lineSpacing());
    const int textRoom = std::max(room.width() - 75, 50);
    // The box's height is the lines' tops, one line height each and the rows a wrapped line
    // adds, and 52 below them for the buttons.
    const int rows = n + std::max(0, (room.height() - 16 - 52 - n * LineHeight) / rowHeight);
    std::vector<QString> texts;
    std::vector<int> wanted;
    for (int i = 0; i < n; ++i) {
        texts.push_back(CpToQ(lines[i]));
        wanted.push_back(fm.horizontalAdvance(texts.back()) <= textRoom
                             ? 1
                             : RowsOf(texts.back(), font(), textRoom, rows));
    }
    const std::vector<int> given = ShareRows(wanted, rows);
    widest = 0;
    int top = firstTop;
    bool wrapped = false;
    for (int i = 0; i < n; ++i) {
        auto* label = new TWrapLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->Fit(texts[size_t(i)], textRoom, given[size_t(i)]);
        label->move(65, top);
        FLabels[size_t(i)] = label;
        widest = std::max(widest, label->width());
        // A label more than one pixel taller than a single font row has wrapped; its extra height
        // pushes the next line down.
        const int extra = label->height() > fm.height() + 1 ? label->height() - fm.height() : 0;
        wrapped = wrapped || extra > 0;
        top += LineHeight + extra;
    }
    // Only a wrapped text can raise the height, and never below the height chosen above.
    if (wrapped) clientHeight = std::max(clientHeight, top + 52);
    return clientHeight;
}

int TMsgDialog::AddButtons(unsigned flags, const std::string& buttonTexts, int buttonTop) {
    std::vector<TButtonDef> defs;
    // MB_ABORTRETRYIGNORE, MB_RETRYCANCEL and the other unlisted values leave the list empty; only
    // a help button can then appear.
    switch (flags & 0xF) {
    case MB_OK:
        defs = {BtnOk};
        break;
    case MB_OKCANCEL:
        defs = {BtnOk, BtnCancel};
        break;
    case MB_YESNOCANCEL:
        defs = {BtnYes, BtnNo, BtnCancel};
        break;
    case MB_YESNO:
        defs = {BtnYes, BtnNo};
        break;
    default:
        break;
    }
    const bool help = flags & MB_HELP;
    if (help) defs.push_back({HelpCaption, 0, "btnHelp"});

    std::string rest = buttonTexts;
    int buttonsWidth = 11;
    for (size_t i = 0; i < defs.size(); ++i) {
        std::string caption = defs[i].Caption;
        // Captions are taken in order at each CR; when ButtonTexts runs out they are empty.
        // "Yes\rNo" with MB_YESNOCANCEL gives "Yes", "No" and an empty third caption.
        if (!buttonTexts.empty()) {
            const size_t cr = rest.find('\r');
            caption = rest.substr(0, cr);
            rest = cr == std::string::npos ? std::string() : rest.substr(cr + 1);
        }
        auto* b = new QPushButton(CpToQ(caption), this);
        b->setObjectName(defs[i].Name);
        b->setDefault(false);
        b->setGeometry(0, buttonTop, ButtonWidth, ButtonHeight);
        const int result = defs[i].Result;
        // The help button is always last in the list.
        if (help && i + 1 == defs.size()) {
            QObject::connect(b, &QPushButton::clicked, this, [this] { HelpClick(); });
        } else {
            QObject::connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        }
        FButtons[i] = b;
        buttonsWidth += b->width() + 5;
    }
    return buttonsWidth;
}

int TMsgDialog::ArrangeButtons(int buttonsWidth, int textWidth, int buttonTop) {
    int clientWidth = buttonsWidth;
    int left = 8;
    if (buttonsWidth < textWidth) {
        clientWidth = textWidth;
        // Worked example: a 200-pixel widest label gives textWidth 275; 171 of buttons start at
        // (275 - 171) / 2 + 8 = 60.
        left = (textWidth - buttonsWidth) / 2 + 8;
    }
    for (QPushButton* b : FButtons) {
        if (!b) break;
        b->move(left, buttonTop);
        left += b->width() + 5;
    }
    return clientWidth;
}

void TMsgDialog::FocusDefaultButton(unsigned flags) {
    QPushButton* focus = FButtons[0];
    // MB_DEFBUTTON2 wins when both bits are set; a requested button that does not exist falls back
    // to the first, and with no buttons nothing takes the focus.
    if ((flags & MB_DEFBUTTON2) && FButtons[1]) {
        focus = FButtons[1];
    } else if (!(flags & MB_DEFBUTTON2) && (flags & MB_DEFBUTTON3) && FButtons[2]) {
        focus = FButtons[2];
    }
    if (focus) focus->setFocus();
}

int MsgBox(QWidget* OwnerHandle, const std::string& Text, const std::string& Caption,
           unsigned Flags, int HelpContext, int Charset, const std::string& ButtonTexts) {
    (void)Charset; // Qt fonts cover every character of the code page
    TMsgDialog box(OwnerHandle);
    const QRect room = BoxRoom(OwnerHandle);
    TMsgDialog* const previous = MsgDialog;
    MsgDialog = &box;
    box.FOwnerHandle = OwnerHandle;
    box.FHelpContext = HelpContext;

    box.ShowIcon(Flags, Caption);
    int widest = 0;
    const int clientHeight = box.PlaceLines(Text, room, widest);
    // A 90-pixel box puts the buttons' tops at 57, so the 25-pixel buttons end 8 pixels above the
    // bottom.
    const int buttonTop = clientHeight - 33;
    const int buttonsWidth = box.AddButtons(Flags, ButtonTexts, buttonTop);
    // The labels start at 65, so 75 leaves 10 pixels to the right of the widest one.
    const int clientWidth = box.ArrangeButtons(buttonsWidth, widest + 75, buttonTop);
    box.setFixedSize(clientWidth, clientHeight);
    box.FocusDefaultButton(Flags);
    PlaceInRoom(&box, room);
    StandAbove(&box);

    const int result = box.exec();
    // Restored only after exec returns, so MsgDialog names this box for as long as it is on the
    // screen.
    MsgDialog = previous;
    return result;
}
