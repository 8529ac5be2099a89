// The content screen's figure image editor: its tool column, picture view and zoom bar, the
// editor's hints, and its tools.
#include "frmTale.h"
#include "frmTale_Private.h"

#include "pngSButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

void TFormTale::BuildImageEditor() {
    QWidget* edit = nbAddin->AddPage("IMGEDIT");
    auto* editRow = new QHBoxLayout(edit);
    editRow->setContentsMargins(0, 0, 0, 0);
    editRow->setSpacing(0);
    panelImgEditLeft = new TPanel(edit);
    panelImgEditLeft->setFixedWidth(37);
    btnHand = NewButton(panelImgEditLeft, 2, 5, 33, 33);
    btnFill = NewButton(panelImgEditLeft, 2, 40, 33, 33);
    btnPen = NewButton(panelImgEditLeft, 2, 75, 33, 33);
    btnBrush = NewButton(panelImgEditLeft, 2, 110, 33, 33);
    for (TPngSButton* b : {btnHand, btnFill, btnPen, btnBrush})
        b->SetGroupIndex(2);
    btnClearAll = NewButton(panelImgEditLeft, 2, 150, 33, 33);
    nbIMGTool = new TNotebook(panelImgEditLeft);
    nbIMGTool->setGeometry(0, 190, 37, 200);
    QWidget* pen = nbIMGTool->AddPage("Pen");
    imgPen = new TImage32(pen);
    imgPen->setGeometry(2, 0, 33, 33);
    gPen = new QSlider(Qt::Vertical, pen);
    gPen->setGeometry(8, 40, 20, 150);
    gPen->setRange(0, 99);
    QWidget* brush = nbIMGTool->AddPage("Brush");
    imgBrush = new TImage32(brush);
    imgBrush->setGeometry(2, 0, 33, 33);
    gBrush = new QSlider(Qt::Vertical, brush);
    gBrush->setGeometry(8, 40, 20, 150);
    gBrush->setRange(0, 95);
    nbIMGTool->AddPage("None");
    panelImgEditClient = new TPanel(edit);
    auto* clientColumn = new QVBoxLayout(panelImgEditClient);
    clientColumn->setContentsMargins(0, 0, 0, 0);
    clientColumn->setSpacing(0);
    ImgEdit = new QWidget(panelImgEditClient);
    ImgEdit->resize(532, 533);
    ImageHand = NewPicture(ImgEdit, false);
    ImagePen = NewPicture(ImgEdit, false);
    ImageBrush = NewPicture(ImgEdit, false);
    LoadFormPicture(ImageHand, "ImageHand");
    LoadFormPicture(ImagePen, "ImagePen");
    LoadFormPicture(ImageBrush, "ImageBrush");
    panelImgEditFoot = new TPanel(panelImgEditClient);
    panelImgEditFoot->setFixedHeight(36);
    lblImgEditCoord = NewLabel(panelImgEditFoot, 5, 8, 140, 20);
    gZoom = new QSlider(Qt::Horizontal, panelImgEditFoot);
    gZoom->setGeometry(150, 8, 200, 20);
    gZoom->setRange(5, 95);
    gZoom->setValue(50);
    btnActualView = NewButton(panelImgEditFoot, 360, 2, 32, 32);
    btnFitToWindow = NewButton(panelImgEditFoot, 394, 2, 32, 32);
    btnActualView->SetCaption("1:1");
    btnFitToWindow->SetCaption("><");
    clientColumn->addWidget(ImgEdit, 1);
    clientColumn->addWidget(panelImgEditFoot);
    panelImgEditRight = new TPanel(edit);
    panelImgEditRight->setFixedWidth(50);
    btnImgEditOK = NewButton(panelImgEditRight, 3, 5, 44, 44);
    btnImgEditNo = NewButton(panelImgEditRight, 3, 55, 44, 44);
    editRow->addWidget(panelImgEditLeft);
    editRow->addWidget(panelImgEditClient, 1);
    editRow->addWidget(panelImgEditRight);
    ConnectClick(btnHand, &TFormTale::btnHandClick);
    ConnectClick(btnFill, &TFormTale::btnFillClick);
    ConnectClick(btnPen, &TFormTale::btnPenClick);
    ConnectClick(btnBrush, &TFormTale::btnBrushClick);
    ConnectClick(btnClearAll, &TFormTale::btnClearAllClick);
    connect(gPen, &QSlider::valueChanged, this, [this] { gPenChange(); });
    connect(gBrush, &QSlider::valueChanged, this, [this] { gBrushChange(); });
    connect(gZoom, &QSlider::valueChanged, this, [this] { gZoomChange(); });
    ConnectClick(btnActualView, &TFormTale::btnActualViewClick);
    ConnectClick(btnFitToWindow, &TFormTale::btnFitToWindowClick);
    ConnectClick(btnImgEditOK, &TFormTale::btnImgEditOKClick);
    ConnectClick(btnImgEditNo, &TFormTale::btnImgEditNoClick);
}

void TFormTale::ShowImageEditor() {
    if (btnHand->toolTip().isEmpty()) {
        SetHint(btnHand, "451a", "Dragging");
        SetHint(btnFill, "451b", "Flood transparent area");
        SetHint(btnPen, "451c", "Draw transparent area (sharp edge)");
        SetHint(btnBrush, "451d", "Paint transparent area (soft edge)");
        SetHint(btnClearAll, "451e", "Clear transparency");
        SetHint(gPen, "452a", "Pen width");
        SetHint(gBrush, "452b", "Brush width");
        SetHint(gZoom, "453a", "Zoom");
        SetHint(btnActualView, "453b", "Zoom image to 1:1 view");
        SetHint(btnFitToWindow, "453c", "Zoom image to fit in window");
        SetHint(btnImgEditOK, "454a", "Save image");
        SetHint(btnImgEditNo, "454b", "Discard changes");
    }
    if (FAddinPage == 1)
        btnFitToWindowClick(this);
    else if (FAddinPage == 2)
        btnActualViewClick(this);
    btnHand->SetDown(true);
    btnHandClick(btnHand);
    for (TPngSButton* b : {btnAddinLang, btnAddinBck, btnAddinFig, btnAddinTopic})
        b->setVisible(false);
    nbAddin->SetActivePage("IMGEDIT");
}

void TFormTale::PrepareImageEditor() {}
void TFormTale::btnHandClick(QObject*) {}
void TFormTale::btnFillClick(QObject*) {}
void TFormTale::btnPenClick(QObject*) {}
void TFormTale::btnBrushClick(QObject*) {}
void TFormTale::btnClearAllClick(QObject*) {}
void TFormTale::gPenChange() {}
void TFormTale::gBrushChange() {}
void TFormTale::gZoomChange() {}
void TFormTale::btnActualViewClick(QObject*) {}
void TFormTale::btnFitToWindowClick(QObject*) {}
void TFormTale::btnImgEditOKClick(QObject*) {}
void TFormTale::btnImgEditNoClick(QObject*) {}
void TFormTale::ShowEditorCoords() {}
void TFormTale::UpdatePen(int) {}
void TFormTale::UpdateBrush(int) {}
