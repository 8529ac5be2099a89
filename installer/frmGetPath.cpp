// The folder chooser: its form, showing it on a folder, and taking the chosen one.
#include "frmGetPath.h"
#include "frmInstall.h"

#include "BoxFit.h"
#include "CodePage.h"
#include "GeneralH.h"
#include "zFolderTree.h"

#include <QPushButton>

// Builds a fixed layout with the folder tree on top and OK (the default button) and Cancel below
// it; FormCreate then sets the size and the texts.
TGetPathDlg::TGetPathDlg(QWidget* parent) : QDialog(parent) {
    // A dialog of the wizard, without the context help button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont f("Tahoma");
    f.setPixelSize(12);
    setFont(f);
    ft = new TzFolderTree(this);
    ft->setGeometry(10, 10, 290, 220);
    ft->SetFolderOptions(foNetworkNeighborhood);
    ft->setRootIsDecorated(false);
    ft->setIndentation(19);
    ft->SetActive(true);
    connect(ft, &QTreeWidget::itemDoubleClicked, this, [this] { ftDblClick(); });
    btnOK = new QPushButton(this);
    btnOK->setGeometry(79, 244, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    btnCancel = new QPushButton(this);
    btnCancel->setGeometry(159, 244, 75, 25);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    ft->setFocus();
    FormCreate();
}

void TGetPathDlg::FormCreate() {
    setFixedSize(310, 280);
    setWindowTitle(CpToQ(InstallText("1012", "Vimbra Installer")));
    btnOK->setText(CpToQ(InstallText("1054", "OK")));
    btnCancel->setText(CpToQ(InstallText("1052", "Cancel")));
}

// Shows the dialog modally on FPath, opening its node when the tree finds it; FPath changes only
// when the dialog is accepted, so Cancel leaves it as it was.
bool TGetPathDlg::Execute() {
    FormCreate(); // the texts of the language chosen since
    CentreOnScreen(this);
    if (QTreeWidgetItem* node = ft->SelectPath(FPath)) {
        ft->setCurrentItem(node);
        node->setExpanded(true);
    }
    StandAbove(this);
    if (exec() != QDialog::Accepted) return false;
    FPath = ft->GetSelectedPath();
    return true;
}

// A double-click refreshes the node and accepts the dialog, so Execute takes that folder as the
// choice.
void TGetPathDlg::ftDblClick() {
    ft->RefreshSelected();
    accept();
}
