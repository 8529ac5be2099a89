// The folder chooser of the PLACE page: a folder tree with OK and Cancel.
#pragma once

#include <QDialog>

#include <string>

class QPushButton;
class TzFolderTree;

class TGetPathDlg : public QDialog {
    Q_OBJECT
public:
    explicit TGetPathDlg(QWidget* parent = nullptr);

    TzFolderTree* ft;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    // The folder shown first and, after OK, the folder chosen.
    std::string FPath;

    void FormCreate();
    bool Execute();
    void ftDblClick();
};
