// The programs' message box: an icon by the message-box flags, one label per text line and
// push buttons whose captions the caller gives in the user's language.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QRect>

#include <array>
#include <cstdint>
#include <string>

class QLabel;
class QPushButton;

// Message-box flags, with the Windows values: the low four bits choose the buttons.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2; // no buttons in this box
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5; // no buttons in this box
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONHAND = MB_ICONERROR;
constexpr unsigned MB_ICONSTOP = MB_ICONERROR;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_HELP = 0x4000;

// Results (modal results of the box).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The window message a help button sends to the box's owner.
constexpr unsigned WM_HELP = 0x0053;

// WM_HELP as a Qt event, sent (not posted) to the owner window.
class THelpRequestEvent : public QEvent {
  public:
    THelpRequestEvent(uintptr_t wParam, intptr_t lParam)
        : QEvent(EventType()), WParam(wParam), LParam(lParam) {}
    static QEvent::Type EventType();
    uintptr_t WParam;
    intptr_t LParam; // the help context
};

class TMsgDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int MaxSlots = 11;

    explicit TMsgDialog(QWidget* owner);
    ~TMsgDialog() override;

    // The four icons, 32 x 32 at (11, 11); at most one is shown.
    QLabel* ImgError;
    QLabel* ImgWarning;
    QLabel* ImgInfo;
    QLabel* ImgQuestion;

    void FormCreate();
    void FormDestroy();
    void FormKeyDown(QKeyEvent* event);

    // Closing the window and Esc both answer Cancel.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    friend int MsgBox(QWidget*, const std::string&, const std::string&, unsigned, int, int,
                      const std::string&);
    void HelpClick();
    // The steps of MsgBox, in their order.
    void ShowIcon(unsigned flags, const std::string& caption);
    // The text's lines as labels, wrapped where the room is too narrow for them; returns the
    // client height, Widest the widest label's width.
    int PlaceLines(const std::string& text, const QRect& room, int& widest);
    // The buttons the flags ask for, with the given captions; returns their total width.
    int AddButtons(unsigned flags, const std::string& buttonTexts, int buttonTop);
    // The buttons centred under the text; returns the client width.
    int ArrangeButtons(int buttonsWidth, int textWidth, int buttonTop);
    void FocusDefaultButton(unsigned flags);

    QWidget* FOwnerHandle = nullptr;
    int FHelpContext = 0;
    std::array<QLabel*, MaxSlots> FLabels{};
    std::array<QPushButton*, MaxSlots> FButtons{};
};

// The box being shown, while MsgBox runs; nullptr otherwise.
extern TMsgDialog* MsgDialog;

// Shows the message box modally and returns the button's result (IDOK, IDCANCEL, IDYES,
// IDNO); Esc and the close box give IDCANCEL. Text lines are separated by CR, LF or CR LF;
// an empty Caption keeps the icon's caption; ButtonTexts holds the captions separated by CR,
// or is empty for the built-in Hungarian ones. Charset is kept for the callers' sake only:
// texts are converted from the code page to Unicode before they are shown.
int MsgBox(QWidget* OwnerHandle, const std::string& Text, const std::string& Caption,
           unsigned Flags, int HelpContext, int Charset, const std::string& ButtonTexts);
