// The programs' message box: its icon, text lines and buttons.
#include "frmMsgBox.h"

#include "CodePage.h"
#include "StringList.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <vector>

TMsgDialog* MsgDialog = nullptr;

namespace {

constexpr int ButtonWidth = 75; // the standard push button of the class library
constexpr int ButtonHeight = 25;
constexpr int LineHeight = 13;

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

QLabel* MakeIcon(QWidget* parent, QStyle::StandardPixmap which, const char* name) {
    auto* img = new QLabel(parent);
    img->setObjectName(name);
    img->setPixmap(parent->style()->standardIcon(which).pixmap(32, 32));
    img->hide();
    return img;
}

} // namespace

QEvent::Type THelpRequestEvent::EventType() {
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
    FormCreate();
}

TMsgDialog::~TMsgDialog() {
    FormDestroy();
}

void TMsgDialog::FormCreate() {
    for (QLabel* img : {ImgError, ImgWarning, ImgInfo, ImgQuestion})
        img->setGeometry(11, 11, 32, 32);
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
    if (!FOwnerHandle) return;
    THelpRequestEvent ev(0, FHelpContext);
    QCoreApplication::sendEvent(FOwnerHandle, &ev);
}

int MsgBox(QWidget* OwnerHandle, const std::string& Text, const std::string& Caption,
           unsigned Flags, int HelpContext, int Charset, const std::string& ButtonTexts) {
    (void)Charset; // Qt fonts cover every character of the code page
    TMsgDialog box(OwnerHandle);
    TMsgDialog* const previous = MsgDialog;
    MsgDialog = &box;
    box.FOwnerHandle = OwnerHandle;
    box.FHelpContext = HelpContext;

    if (Flags & MB_ICONINFORMATION) {
        box.ImgInfo->show();
        box.setWindowTitle("Information");
    } else if ((Flags & MB_ICONWARNING) == MB_ICONWARNING) {
        box.ImgWarning->show();
        box.setWindowTitle("Warning");
    } else if (Flags & MB_ICONQUESTION) {
        box.ImgQuestion->show();
        box.setWindowTitle("Confirmation");
    } else if (Flags & MB_ICONERROR) {
        box.ImgError->show();
        box.setWindowTitle("Error");
    }
    QApplication::beep();
    if (!Caption.empty()) box.setWindowTitle(CpToQ(Caption));

    TStringList lines;
    lines.SetText(Text);
    // The box has eleven label slots; lines beyond them are not shown.
    const int n = std::min(lines.Count(), TMsgDialog::MaxSlots);
    int clientHeight = 90;
    int firstTop = 16;
    if (n == 2) {
        firstTop = 11;
    } else if (n >= 3) {
        clientHeight = n * LineHeight + 60;
        firstTop = 8;
    }
    int widest = 0;
    for (int i = 0; i < n; ++i) {
        auto* label = new QLabel(&box);
        label->setTextFormat(Qt::PlainText);
        label->setText(CpToQ(lines[i]));
        label->adjustSize();
        label->move(65, i * LineHeight + firstTop);
        box.FLabels[size_t(i)] = label;
        widest = std::max(widest, label->width());
    }

    std::vector<TButtonDef> defs;
    switch (Flags & 0xF) {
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
    const bool help = Flags & MB_HELP;
    if (help) defs.push_back({HelpCaption, 0, "btnHelp"});

    std::string rest = ButtonTexts;
    const int buttonTop = clientHeight - 33;
    int buttonsWidth = 11;
    for (size_t i = 0; i < defs.size(); ++i) {
        std::string caption = defs[i].Caption;
        if (!ButtonTexts.empty()) {
            const size_t cr = rest.find('\r');
            caption = rest.substr(0, cr);
            rest = cr == std::string::npos ? std::string() : rest.substr(cr + 1);
        }
        auto* b = new QPushButton(CpToQ(caption), &box);
        b->setObjectName(defs[i].Name);
        b->setDefault(false);
        b->setGeometry(0, buttonTop, ButtonWidth, ButtonHeight);
        const int result = defs[i].Result;
        if (help && i + 1 == defs.size()) {
            QObject::connect(b, &QPushButton::clicked, &box, [&box] { box.HelpClick(); });
        } else {
            QObject::connect(b, &QPushButton::clicked, &box, [&box, result] { box.done(result); });
        }
        box.FButtons[i] = b;
        buttonsWidth += b->width() + 5;
    }

    const int textWidth = widest + 75;
    int clientWidth = buttonsWidth;
    int left = 8;
    if (buttonsWidth < textWidth) {
        clientWidth = textWidth;
        left = (textWidth - buttonsWidth) / 2 + 8;
    }
    for (QPushButton* b : box.FButtons) {
        if (!b) break;
        b->move(left, buttonTop);
        left += b->width() + 5;
    }
    box.setFixedSize(clientWidth, clientHeight);

    QPushButton* focus = box.FButtons[0];
    if ((Flags & MB_DEFBUTTON2) && box.FButtons[1]) {
        focus = box.FButtons[1];
    } else if (!(Flags & MB_DEFBUTTON2) && (Flags & MB_DEFBUTTON3) && box.FButtons[2]) {
        focus = box.FButtons[2];
    }
    if (focus) focus->setFocus();

    QScreen* screen = OwnerHandle ? OwnerHandle->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        box.move(area.x() + (area.width() - clientWidth) / 2,
                 area.y() + (area.height() - clientHeight) / 2);
    }

    const int result = box.exec();
    MsgDialog = previous;
    return result;
}
