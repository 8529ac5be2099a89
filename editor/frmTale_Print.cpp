// The main window's commands that hand work outside the page editor: printing the current
// page, composing the start picture from the skin, and running the web tool.
#include "frmTale.h"
#include "frmTale_Private.h"

#include "CodePage.h"
#include "Files.h"
#include "IniFiles.h"
#include "PrintJob.h"
#include "Registry.h"
#include "Startup.h"
#include "SysUtils.h"
#include "frmMsgBox.h"
#include "pngSButton.h"
#include "xTale.h"

#include <QListWidget>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>

namespace {

const char* const DefaultWebUrl = "http://www.vimbra.hu/";

// The picture box's own drawn copy: the pictures are not copied again for each composition.
const QImage& PictureImage(const TPictureBox* picture) {
    return picture->Image();
}

} // namespace

std::unique_ptr<QPrinter> TFormTale::DefaultPrinter() {
    if (FPrinterSource) return FPrinterSource();
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
        if (printers.isEmpty()) return nullptr;
        info = printers.first();
    }
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

bool TFormTale::PrinterInstalled() {
    if (FPrinterSource) return FPrinterSource() != nullptr;
    return !QPrinterInfo::availablePrinters().isEmpty();
}

std::string TFormTale::PrintJobTitle() const {
    const std::string title = ChangeFileExt(ExtractFileName(Tale->FFileName), "");
    const std::string page = Format(GetLangText("256", "Page %d"), IntToStr(Tale->PageIndex() + 1));
    // Built piece by piece, so a "%" in the tale's name stays as it is.
    return "Vimbra " + GetLangText("PROJECT", "Tale") + " \x96 " + title + " (" + page + ")";
}

void TFormTale::UpdatePrintHints() {
    const std::string missing =
        FPrinterMissing ? "\n" + GetLangText("600", "No installed printer was found, so the page "
                                                    "cannot be printed. Install a printer in the "
                                                    "system's printer settings, then start the "
                                                    "program again.")
                        : "";
    btnMonoPrint->setToolTip(Q(GetLangText("228", "Black & white (outline) printing") + missing));
    btnColorPrint->setToolTip(Q(GetLangText("229", "Color or grayscale printing") + missing));
}

void TFormTale::btnMonoPrintClick(QObject*) {
    PrintCurrentPage(false);
}

void TFormTale::btnColorPrintClick(QObject*) {
    PrintCurrentPage(true);
}

void TFormTale::PrintCurrentPage(bool colour) {
    std::unique_ptr<QPrinter> printer = DefaultPrinter();
    if (!printer) {
        MsgBox(this, GetLangText("110", "No installed printer was found!"),
               GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset, GetLangText("105", "OK"));
        return;
    }
    SetScreenCursor(-11);
    std::string failure;
    try {
        StoreCurrentPage();
        const bool queue = printer->outputFormat() == QPrinter::NativeFormat;
        const std::string name = printer->printerName().toStdString();
        // A queue that takes no jobs would swallow the page without a word.
        std::string refusal = queue ? QueueRefusal(name) : std::string();
        if (refusal.empty()) {
            // The sheet is the printer's own paper; the print system would otherwise take a
            // size of its own choosing and the printer ask for paper it has not got.
            if (queue) {
                const QPageSize paper = QPrinterInfo(*printer).defaultPageSize();
                if (paper.isValid()) printer->setPageSize(paper);
            }
            printer->setPageOrientation(QPageLayout::Portrait);
            // Asked for in so many words: a queue whose default is grey would print colour
            // grey, and one whose default is landscape would turn the page. The print system
            // takes both from the job's options alone.
            printer->setColorMode(colour ? QPrinter::Color : QPrinter::GrayScale);
            SetJobOptions(*printer, PortraitJobOptions());
            SetJobOptions(*printer, ColourJobOptions(name, colour));
            printer->setDocName(Q(PrintJobTitle()));
            QPainter painter;
            if (painter.begin(printer.get())) {
                Tale->PrintPage(painter, colour);
                painter.end();
                if (queue) refusal = LastJobRefusal();
            }
        }
        if (!refusal.empty()) {
            const std::string text = GetLangText(
                "600a", "The printer \"%s\" refused the page, so it was not printed. The print "
                        "server says: %s|Make the printer take jobs in the system's printer "
                        "settings, or ask whoever looks after it to let you print, then print "
                        "again.");
            failure = FormatArgs(text, {QToCp(printer->printerName()), Utf8ToCp(refusal)});
        }
    } catch (const std::exception& e) {
        failure = ErrorText(e);
    }
    SetScreenCursor(0);
    if (!failure.empty())
        MsgBox(this, failure, GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset,
               GetLangText("105", "OK"));
}

void TFormTale::BuildStartScreen() {
    const int W = std::max(width(), 1);
    const int H = std::max(height(), 1);
    if (!FStartBitmap) FStartBitmap = std::make_unique<TBitmap32>();
    FStartBitmap->SetSize(W, H, Color32(0, 0, 0));
    const QColor textColor(79, 77, 64);
    {
        QPalette p = lbLanguages->palette();
        p.setColor(QPalette::Text, textColor);
        lbLanguages->setPalette(p);
    }

    const QImage& header = PictureImage(imgHeader);
    const QImage& footer = PictureImage(imgFooter);
    const int headerHeight = header.height();
    const int footerHeight = footer.height();
    QImage canvas = FStartBitmap->Image();
    QPainter painter(&canvas);
    if (!header.isNull()) painter.drawImage(QRect(0, 0, W, headerHeight), header);
    const QImage& headerText = PictureImage(ImgHeaderText);
    if (!headerText.isNull()) painter.drawImage(15, 20, headerText);

    QColor fill(210, 203, 180);
    if (!header.isNull()) {
        const TColor32 c = imgHeader->Picture().Pixel(0, headerHeight - 1);
        fill = QColor(RedOf(c), GreenOf(c), BlueOf(c));
    }
    {
        QPalette p = nb->palette();
        p.setColor(QPalette::Window, fill);
        nb->setPalette(p);
        nb->setAutoFillBackground(true);
    }
    painter.fillRect(QRect(0, headerHeight, W, H - footerHeight - headerHeight), fill);

    const QImage& splash = PictureImage(imgSplash);
    if (!splash.isNull()) painter.drawImage(imgSplash->x(), imgSplash->y(), splash);

    if (!footer.isNull()) painter.drawImage(QRect(0, H - footerHeight, W, footerHeight), footer);
    const QImage& footerText = PictureImage(ImgFooterText);
    if (!footerText.isNull()) painter.drawImage(15, H - 35, footerText);

    // Impact is seldom installed here, and the system's own stand-in for it can be a symbol
    // font: narrow bold faces that are take its place, in this order.
    QFont f;
    f.setFamilies({"Impact", "Liberation Sans Narrow", "DejaVu Sans Condensed", "Liberation Sans"});
    f.setPointSize(28);
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(textColor);
    painter.setBrush(Qt::NoBrush);
    const int x = ImgHeaderText->Picture().Width() + 20;
    painter.drawText(QRect(x, 12, std::max(W - x, 1), std::max(H - 12, 1)),
                     Qt::AlignLeft | Qt::AlignTop, Q(GetLangText("PROJECT", "Tale")));
    painter.end();
    pbStart->Tag = 1;
}

bool TFormTale::RunAndWait(QWidget* wnd, const std::string& exeName, const std::string& params,
                           int showCmd) {
    std::vector<std::string> args;
    for (const QString& a : QProcess::splitCommand(Q(params)))
        args.push_back(QToCpName(a));
    return RunAndWaitArgs(wnd, exeName, args, showCmd);
}

bool TFormTale::RunAndWaitArgs(QWidget* wnd, const std::string& exeName,
                               const std::vector<std::string>& args, int /*showCmd*/) {
    // The arguments go to the program one by one and no shell reads them, so a value taken from
    // the settings cannot add options or commands of its own.
    QProcess process;
    process.setProgram(Q(exeName));
    QStringList list;
    for (const std::string& a : args)
        list << Q(a);
    process.setArguments(list);
    process.setWorkingDirectory(Q(ExtractFileDir(exeName)));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!FileExists(exeName)) return false;
    process.start();
    if (!process.waitForStarted(-1)) return false;
    if (wnd && wnd != this) wnd->hide();
    hide();
    process.waitForFinished(-1);
    show();
    if (wnd && wnd != this) wnd->show();
    return true;
}

void TFormTale::btnWebClick(QObject*) {
    if (AskSaveChanges() == 2) return;
    try {
        TRegistry reg(HKEY_CURRENT_USER);
        if (reg.OpenKey(std::string("\\") + ProductKey, true)) {
            reg.WriteString("pathFigure", FigureFolder);
            reg.WriteString("pathBackground", BackgroundFolder);
            reg.WriteString("pathSound", SoundFolder);
            reg.WriteString("pathTale", TaleFolder);
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("Web tool folders not written: ") + e.what());
    }

    std::string url = DefaultWebUrl;
    if (FileExists(IniFileName)) {
        TIniFile ini(IniFileName);
        url = GetIniValue(ini, "weburl", DefaultWebUrl);
    }
    const std::vector<std::string> args{
        "/P=" + std::to_string(static_cast<unsigned long long>(winId())),
        std::string("/REG=") + ProductKey, "/URL=" + url, "/LNG=" + LanguageCode};
    RunAndWaitArgs(nullptr, FWebToolPath, args, 5);

    // The tool may have brought new language files and content.
    LoadLangFile(LanguageCode);
    RefreshTopics();
}
