// The installer's wizard window: its start-up (settings, script, languages, the installed
// version), the pages and their flow, the set-up of each page from the installer settings, and
// the PROCESS and ABORT pages that run the install engine's step chain.
#pragma once

#include "InstallEngine.h"
#include "StringList.h"
#include "ploader.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TGetPathDlg;

// Moves a window to the middle of the screen it is on.
void CentreOnScreen(QWidget* window);

// Who may install: the effective user is root. Tests replace it.
extern std::function<bool()> IsAdministrator;
// The wizard's message boxes; kinds: question (Yes = true), error, warning. Tests replace it.
enum class TBoxKind { Question, Error, Warning };
extern std::function<bool(QWidget* owner, TBoxKind kind, const std::string& caption,
                          const std::string& text)>
    InstallMessageBox;

class TFormVimbraInstall : public QWidget {
    Q_OBJECT
public:
    // ProgramFile carries the package; its folder is the installer folder.
    explicit TFormVimbraInstall(const std::string& programFile, QWidget* parent = nullptr);
    ~TFormVimbraInstall() override;

    TInstallEngine Engine; // job and process lists, variables, gauges' figures, choices

    // ---- Controls ----
    QStackedWidget* nb;
    QWidget* Notebook2;
    QFrame *shStrip1, *shStrip2, *shStrip3, *shStrip4;
    QPushButton *btnNext, *btnPrev, *btnAbort, *btnHelp;
    QComboBox* coLanguages;
    QLineEdit* eHelpFile;
    QGroupBox *gbStart, *gbEULA, *gbPlace, *gbModules, *gbDocuments, *gbAssoc, *gbAbort,
        *gbProcess, *gbReady;
    QLabel *ImgStart, *ImgPlace, *ImgModules, *imgDocuments, *imgAssoc, *ImgAbort, *ImgProcess,
        *ImgReady;
    QPlainTextEdit *MemoEULA, *MemoPlace, *MemoModules, *memoDocuments, *MemoAssoc, *MemoAbort,
        *MemoProcess, *MemoReady, *MemoModuleDesc;
    QCheckBox* cbLicence;
    QLineEdit* ePath;
    QPushButton* btnBrowse;
    QListWidget* clbModules;
    QRadioButton *rbDocProgram, *rbDocPrivate, *rbDocShared;
    QLabel *lblDocProgram, *lblDocDocuments, *lblDocShared;
    QCheckBox* cbAssoc[4];
    QLabel* lblAssoc[4];
    QLabel *lblRemove, *lblCopy;
    QProgressBar *GaugeRemove, *GaugeCopy;
    TGetPathDlg* GetPathDlg;

    // ---- Wizard state ----
    TStringList PageSequence, EnabledPages, PageHistory, TempFiles;
    bool HelpAvailable = false;
    std::string InstalledRoot, InstalledKey;
    int InstalledVersion = 0, PackageVersion = 0, RequiredVersion = 0;
    std::string NextPage, PreviousPage;
    std::string AttentionCaption = "Attention", UnzipText = "Unzip data ...", VacantText,
                CloseCaption = "Finish";
    // The ABORT page's pause before the roll-back starts.
    uint32_t AbortPause = 2000;

    // Why the wizard could not start (a damaged package); '' when it did.
    const std::string& StartError() const { return FStartError; }

    // ---- Start-up and frame ----
    void FormCreate();
    int FillLanguages();
    void SetLanguage(const std::string& sign);
    std::string HelpFileFor(const std::string& sign);
    bool StartupCheck();

    // ---- Page flow ----
    void ShowWizardPage(std::string name);
    std::string NextWizardPage(const std::string& name);
    std::string PreviousWizardPage() const;
    std::string CurrentPage() const; // the notebook page shown
    void btnNextClick();
    void btnPrevClick();
    void btnAbortClick();
    void btnHelpClick();
    void btnBrowseClick();
    void coLanguagesClick();
    void cbLicenceClick();
    void clbModulesClickCheck();
    void clbModulesClick();
    void lblDocProgramClick();
    void lblDocDocumentsClick();
    void lblDocSharedClick();

    // ---- Page set-up ----
    void SetUpPage(const std::string& name);

signals:
    // The window has closed: the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildPages();
    void BuildBar();
    QWidget* AddPage(const char* name, QGroupBox*& box);
    void ShowNotebookPage(const std::string& name);
    void EngineProgress();
    bool CheckInstallFolder(std::string& name);
    void SetUpPageTexts(const std::string& section, QGroupBox* box, QLabel* picture,
                        QPlainTextEdit* memo);
    std::string Setting(const char* section, const char* key, const std::string& def) const;
    void MoveAbortNextTo(QPushButton* button, bool rightEdge);

    TpLoader FBar{'|'};
    TpLoader FComma{','};
    std::map<std::string, int> FPageIndex;
    bool FClosing = false;
    std::string FStartError;
    bool FReady = false;
    // The install folder whose installed document choice the DOCUMENTS page last ticked.
    std::string FDocChoiceFolder;
};
