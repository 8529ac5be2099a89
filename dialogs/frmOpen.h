// The tale-open dialog: every tale of the tale folder as a thumbnail with its name, three to a
// row; a double-click chooses one. Also the advanced user's ordinary file dialog for tales.
#pragma once

#include "Bitmap32.h"
#include "StringList.h"
#include "WindowMessages.h"

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QFrame;
class QLabel;
class QRadioButton;
class QScrollArea;

// The sheet the thumbnails are painted on; it shows its bitmap at its own size and hands
// mouse moves and double-clicks to the form.
class TOpenImage : public QWidget {
    Q_OBJECT
  public:
    explicit TOpenImage(QWidget* parent = nullptr);

    TBitmap32 Picture;
    // Takes the picture's size and shows it again.
    void PictureChanged();

    std::function<void(int x, int y)> OnMouseMove;
    std::function<void()> OnDblClick;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class TFormOpen : public QDialog {
    Q_OBJECT
  public:
    // Modal results.
    static constexpr int ResultChosen = 1;
    static constexpr int ResultCancelled = 2;
    static constexpr int ResultNoTale = 7; // the box closes by itself

    // Sheet geometry in pixels: cell i stands in column i mod 3 and row i div 3.
    static constexpr int Columns = 3;
    static constexpr int CellWidth = 136;
    static constexpr int CellHeight = 121;
    static constexpr int SheetMargin = 8;
    static constexpr int TaleThumbWidth = 128;
    static constexpr int TaleThumbHeight = 96;
    static constexpr int SheetWidth = Columns * CellWidth + SheetMargin; // 416

    // The window commands the form posts to itself.
    static constexpr WPARAM CmdPaint = 1;     // lParam: the number of tales listed
    static constexpr WPARAM CmdPaintNext = 2; // lParam: the showing it belongs to

    explicit TFormOpen(QWidget* owner = nullptr);
    ~TFormOpen() override;

    QFrame* bevMode;      // the player's mode choice, hidden by the editor
    QRadioButton* rbOpen; // selected
    QRadioButton* rbMake;
    QLabel* lblFolder;
    QScrollArea* SBox;
    TOpenImage* Image;

    void FormCreate();
    void FormDestroy();
    // Lists the tale folder at every showing and asks for the sheet once the box is shown.
    void FormActivate();
    // Esc cancels; true when the key was taken.
    bool FormKeyPress(QKeyEvent* event);
    void ImageMouseMove(int x, int y);
    void ImageDblClick();
    void WMUserCommand(WPARAM wParam, LPARAM lParam);

    // The chosen tale (tale folder + file name); read it only after result 1.
    const std::string& FileName() const { return FFileName; }
    // The tale files of the last showing (name and extension, no folder), in sheet order.
    const TStringList& Files() const { return FFiles; }
    int Rows() const { return FRows; }
    int HotIndex() const { return FHotIndex; }
    // The top left corner of cell Index's thumbnail on the sheet.
    static QPoint CellOrigin(int index);

    // The close box cancels.
    void reject() override;

  protected:
    // Fills FFiles with the tale files of the tale folder (the player adds its fallback).
    virtual void ListTales();

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    TStringList FFiles;
    int FRows = 0;
    int FHotIndex = -1;
    std::string FFileName;

  private:
    void PaintSheet();
    void PaintCell(int index);
    void StopPainting();

    // Thumbnails are read one per posted step, so the box stays live over a full folder.
    int FPainted = 0;
    LPARAM FShowing = 0; // steps of an earlier showing are dropped
    bool FBusy = false;  // the hourglass is up
};

// The editor's open dialog for one open command: shows Form (created once by its owner and
// kept) and returns true with FileName the chosen tale's full path. A tale folder without
// tales gives the warning "There is no existing tale to open!".
bool ExecuteOpenDialog(TFormOpen& form, std::string& fileName);

// The advanced user's ordinary file dialog: tale files only, starting in the tale folder, with
// the thumbnail of the selected tale beside the list. True with FileName the chosen path.
bool ExecuteTaleFileDialog(QWidget* owner, std::string& fileName);
