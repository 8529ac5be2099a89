// Shows the folder chooser of the options screen on the X server once for each language given,
// with the language files and Qt's translations of PROGRAM_FOLDER's system folder loaded the
// way the programs load them, and prints what the chooser shows: a line "LANGUAGE" + the sign,
// then the texts of its labels, buttons and places, one a line (UTF-8). Each chooser is
// cancelled as soon as it is on the screen.
//   qt_texts_peer PROGRAM_FOLDER SIGN...
#include "CodePage.h"
#include "utils_GENERAL.h"
#include "xTale.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <string>

namespace {

void Print(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints the chooser's texts once it is shown on the screen, then cancels it.
void ReportWhenShown() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) {
        QTimer::singleShot(50, ReportWhenShown);
        return;
    }
    for (const QLabel* l : dialog->findChildren<QLabel*>())
        if (l->isVisible()) Print(l->text());
    for (const QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->text().isEmpty()) Print(b->text());
    for (const QAbstractItemView* v : dialog->findChildren<QAbstractItemView*>()) {
        if (!v->isVisible() || !v->model()) continue;
        for (int r = 0; r < v->model()->rowCount(v->rootIndex()); ++r)
            Print(v->model()->index(r, 0, v->rootIndex()).data().toString());
    }
    dialog->reject();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    SystemFolder = Utf8ToCp(argv[1]) + "system/";
    for (int i = 2; i < argc; ++i) {
        LoadLangFile(argv[i]);
        Print(QString("LANGUAGE ") + argv[i]);
        QTimer::singleShot(0, ReportWhenShown);
        BrowseFolder(nullptr, "Vimbra");
    }
    LoadLangFile("");
    return 0;
}
