// The one routine of utils_GENERAL that shows a window; it lives in the widget library.
#include "utils_GENERAL.h"

#include "CodePage.h"

#include <QFileDialog>

std::string BrowseFolder(QWidget* owner, const std::string& title) {
    const QString dir = QFileDialog::getExistingDirectory(owner, CpToQ(title));
    return QToCpName(dir);
}
