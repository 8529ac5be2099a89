// The player's open dialog: the mode choice and the program folder's tales as a fallback.
#include "frmOpenPlayer.h"

#include "CodePage.h"
#include "xTale.h"

#include <QFrame>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QFontMetrics>

TFormPlayerOpen::TFormPlayerOpen(QWidget* owner) : TFormOpen(owner) {
    // The mode choice stands in the top 30 pixels, above the folder line.
    setFixedSize(width(), PlayerClientHeight);
    bevMode->setGeometry(0, 28, width(), 2);
    rbOpen->setGeometry(15, 5, 190, 20);
    rbMake->setGeometry(210, 5, width() - 210 - 10, 20);
    bevMode->show();
    rbOpen->show();
    rbMake->show();
    lblFolder->move(10, 32);
    SBox->setGeometry(10, 48, width() - 20, height() - 48 - 9);
    rbOpen->setText(CpToQ(GetLangText("260a", "Open the selected tale")));
    rbMake->setText(CpToQ(GetLangText("260b", "Make a self-running tale")));
    rbMake->setChecked(true);
    FitModeCaptions();
}

void TFormPlayerOpen::FitModeCaptions() {
    // Both choices keep their places and share one font, as large as lets both captions show
    // whole in the room beside their buttons.
    QFont f = rbOpen->font();
    const auto fits = [&f](QRadioButton* rb) {
        QStyleOptionButton opt;
        opt.initFrom(rb);
        opt.text = rb->text();
        const QRect room = rb->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, rb);
        return QFontMetrics(f).horizontalAdvance(rb->text()) <= room.width();
    };
    while (f.pixelSize() > MinCaptionPixels && !(fits(rbOpen) && fits(rbMake)))
        f.setPixelSize(f.pixelSize() - 1);
    rbOpen->setFont(f);
    rbMake->setFont(f);
}

void TFormPlayerOpen::ListTales() {
    TFormOpen::ListTales();
    if (FFiles.Count() > 0 || TaleFolder == ProgramFolder) return;
    TaleFolder = ProgramFolder;
    TFormOpen::ListTales();
}
