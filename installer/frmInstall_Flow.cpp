// The wizard's page flow: which page follows which, the page switch with the install-folder
// check, the PROCESS and ABORT pages that drive the engine, and the controls' handlers.
#include "frmInstall.h"

#include "CodePage.h"
#include "Files.h"
#include "GeneralH.h"
#include "Package.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "System.h"
#include "frmGetPath.h"
#include "utils_GENERAL.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QUrl>

namespace {
// The notebook's pages in their order.
const char* const kNotebook[] = {"START", "EULA", "PLACE", "MODULES", "DOCUMENTS", "ASSOC",
                                 "ABORT", "PROCESS", "READY"};

// Linear search over the nine notebook names; gives -1 for any other name (CLOSE, the version
// pages), so such a name never counts as lying beyond PLACE.
int NotebookOrder(const std::string& name) {
    for (int i = 0; i < 9; ++i)
        if (name == kNotebook[i]) return i;
    return -1;
}
} // namespace

// The shown page's object name is what every page test in the flow compares with, e.g. "PLACE";
// with no page shown it is ''.
std::string TFormVimbraInstall::CurrentPage() const {
    QWidget* w = nb->currentWidget();
    return w ? w->objectName().toStdString() : std::string();
}

// A name with no notebook page (CLOSE, VER_TOO_LOW and the like) leaves the current page shown.
void TFormVimbraInstall::ShowNotebookPage(const std::string& name) {
    const auto it = FPageIndex.find(name);
    if (it != FPageIndex.end()) nb->setCurrentIndex(it->second);
}

// Walks PageSequence after the given page and returns the first page that is enabled and has
// something to show. It skips MODULES with an empty list, DOCUMENTS when the settings do not
// configure it, and ASSOC with no associations. With START,EULA,PLACE,MODULES,PROCESS and no
// modules, PLACE gives PROCESS; a name outside the sequence, or nothing left, gives ''.
std::string TFormVimbraInstall::NextWizardPage(const std::string& name) {
    const int start = PageSequence.IndexOf(name);
    if (start < 0) return std::string();
    for (int i = start + 1; i < PageSequence.Count(); ++i) {
        const std::string& page = PageSequence[i];
        if (EnabledPages.IndexOf(page) < 0) continue;
        if (page == "MODULES" && clbModules->count() == 0) continue;
        if (page == "DOCUMENTS" && !Engine.ConfigureDocFolder) continue;
        if (page == "ASSOC" && Engine.AssocList.Count() == 0) continue;
        return page;
    }
    return std::string();
}

// ShowWizardPage trims the history before calling this and appends the new page only afterwards,
// so the last entry is the page shown before the one being shown now.
std::string TFormVimbraInstall::PreviousWizardPage() const {
    return PageHistory.Count() > 0 ? PageHistory[PageHistory.Count() - 1] : std::string();
}

// Checks the typed folder only when leaving PLACE forward. On any refusal it rewrites name to
// PLACE and returns false; the caller relies on that rewrite, not on the result, to stay on PLACE.
bool TFormVimbraInstall::CheckInstallFolder(std::string& name) {
    // Abort leaves the page as it is: it neither asks for the folder nor makes it.
    if (CurrentPage() != "PLACE" || NotebookOrder(name) <= NotebookOrder("PLACE") || name == "ABORT")
        return true;
    // Relative paths and paths with dot parts are refused before anything touches the disk.
    const std::string typed = SlashPath(Trim(QToCpName(ePath->text())));
    if (!IsAbsolutePath(typed) || HasDotPart(typed)) {
        InstallMessageBox(this, TBoxKind::Error, AttentionCaption,
                          InstallText("1016", "The install folder must be a full path beginning with \"/\".|Choose another folder!"));
        name = "PLACE";
        return false;
    }
    Engine.InstallFolder = IncludeBackslash(typed);
    // When the last folder is not the project group (compared case-insensitively), the group's
    // folder is appended. It is also written back into the edit, so PLACE later shows the extended
    // path.
    if (!SameText(LastFolderName(Engine.InstallFolder), IncludeBackslash(Engine.ProjectGroup))) {
        Engine.InstallFolder += IncludeBackslash(Engine.ProjectGroup);
        ePath->setText(CpToQ(Engine.InstallFolder));
    }
    // A missing folder is only created after the user answers Yes; No keeps the wizard on PLACE.
    if (!DirectoryExists(Engine.InstallFolder)) {
        if (!InstallMessageBox(this, TBoxKind::Question, AttentionCaption,
                               InstallText("1006", "Path not exists.|Do you want to create folder?"))) {
            name = "PLACE";
            return false;
        }
        // A failed creation is not reported here: the folder then fails the write check below,
        // which shows the error.
        try {
            Engine.CreateInstallFolder(Engine.InstallFolder);
        } catch (const std::exception&) {
            // CanWrite below reports it.
        }
    }
    // Runs for existing and newly made folders alike, so a folder that cannot be written sends the
    // wizard back to PLACE.
    if (!CanWrite(Engine.InstallFolder)) {
        InstallMessageBox(this, TBoxKind::Error, AttentionCaption,
                          InstallText("1007", "The given path is invalid or write-protected.|Define a new folder!"));
        name = "PLACE";
        return false;
    }
    return true;
}

// Only the x position changes. With rightEdge, Abort's right edge lines up with the button's,
// taking its place when that button is hidden; otherwise Abort sits directly to the button's left.
void TFormVimbraInstall::MoveAbortNextTo(QPushButton* button, bool rightEdge) {
    if (rightEdge) btnAbort->move(button->x() + button->width() - btnAbort->width(), btnAbort->y());
    else btnAbort->move(button->x() - btnAbort->width(), btnAbort->y());
}

// name is a copy because CheckInstallFolder may turn it into PLACE; everything below then uses the
// page actually shown.
void TFormVimbraInstall::ShowWizardPage(std::string name) {
    coLanguages->setVisible(coLanguages->count() > 1 && name == "START");
    CheckInstallFolder(name);
    // SetUpPage runs before the page is shown, so captions, pictures and memo texts are in place
    // when it appears.
    SetUpPage(name);
    // Going back to a page already in the history drops it and every later entry. With
    // START,EULA,PLACE and EULA shown again, the history becomes START, PreviousPage START, and
    // EULA is appended at the end.
    const int seen = PageHistory.IndexOf(name);
    if (seen >= 0)
        while (PageHistory.Count() > seen) PageHistory.Delete(PageHistory.Count() - 1);
    PreviousPage = PreviousWizardPage();
    NextPage = NextWizardPage(name);

    // FClosing lets closeEvent accept the close. Returning here keeps CLOSE out of the history.
    if (name == "CLOSE") {
        FClosing = true;
        close();
        return;
    }
    if (name == "START") {
        btnAbort->hide();
        btnPrev->hide();
        btnHelp->setVisible(HelpAvailable);
        btnHelp->setEnabled(!HelpFileFor(InstallLanguage).empty());
        btnNext->show();
        ShowNotebookPage("START");
        btnNext->setEnabled(true);
    } else if (name == "EULA" || name == "PLACE" || name == "ASSOC") {
        btnHelp->hide();
        MoveAbortNextTo(btnPrev, false);
        btnAbort->show();
        btnPrev->show();
        btnNext->show();
        ShowNotebookPage(name);
        if (name == "EULA") btnNext->setEnabled(cbLicence->isChecked());
        // Shows the engine's folder, including any group folder CheckInstallFolder appended.
        if (name == "PLACE") ePath->setText(CpToQ(Engine.InstallFolder));
    } else if (name == "MODULES") {
        ShowNotebookPage("MODULES");
        // Rebuilds the engine's module list from the current ticks, then selects the first module
        // so its description is shown.
        clbModulesClickCheck();
        if (clbModules->count() > 0) clbModules->setCurrentRow(0);
        clbModulesClick();
    } else if (name == "DOCUMENTS") {
        // A reinstall opens with the choice of the installation in the folder; a first
        // installation with the program folder. The user's own tick stays while the folder does.
        if (FDocChoiceFolder != Engine.InstallFolder) {
            FDocChoiceFolder = Engine.InstallFolder;
            // Any value other than private or shared ticks the program folder.
            const auto choice = Engine.InstalledDocChoice();
            (choice == TInstallEngine::docPrivate  ? rbDocPrivate
             : choice == TInstallEngine::docShared ? rbDocShared
                                                   : rbDocProgram)
                ->setChecked(true);
        }
        ShowNotebookPage("DOCUMENTS");
    } else if (name == "PROCESS") {
        // Clearing PreviousPage leaves no page to go back to once the install has started.
        PreviousPage.clear();
        MoveAbortNextTo(btnNext, true);
        btnAbort->show();
        btnHelp->hide();
        btnPrev->hide();
        btnNext->hide();
        lblCopy->setText(CpToQ(UnzipText));
        Engine.WorkTotal = 0;
        Engine.GaugeCopy.SetMaxValue(100);
        Engine.GaugeCopy.SetProgress(0);
        // The user's document and association choices reach the engine before its registry path
        // and variables are built.
        Engine.rbDocPrivate = rbDocPrivate->isChecked();
        Engine.rbDocShared = rbDocShared->isChecked();
        for (int i = 0; i < 4; ++i) Engine.cbAssoc[i] = cbAssoc[i]->isChecked();
        Engine.BuildProductRegistryPath();
        Engine.BuildVariables();
        // A relative settings file name is taken to lie inside the install folder.
        if (!IsAbsolutePath(Engine.ProductSettingsFile))
            Engine.ProductSettingsFile = Engine.InstallFolder + Engine.ProductSettingsFile;
        ShowNotebookPage("PROCESS");
        EngineProgress();
        // Lets the PROCESS page paint before the wait cursor is set and the engine's compile step
        // is posted. READY or ABORT restores the cursor later.
        QApplication::processEvents();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        Engine.PostStep(stepCompile);
    } else if (name == "READY") {
        // FReady makes btnAbortClick and closeEvent leave the finished installation alone.
        FReady = true;
        QApplication::restoreOverrideCursor();
        PreviousPage.clear();
        btnHelp->hide();
        btnAbort->hide();
        btnPrev->hide();
        btnNext->show();
        btnNext->setEnabled(true);
        btnNext->setText(CpToQ(CloseCaption));
        const std::string leftOut = Engine.LeftOutText();
        // Carriage returns in the engine's left-out list become line breaks for the memo.
        if (!leftOut.empty()) MemoReady->appendPlainText(CpToQ("\n" + CharReplaced(leftOut, '\r', '\n')));
        ShowNotebookPage("READY");
        btnNext->setFocus();
    } else if (name == "VER_TOO_LOW" || name == "VER_TOO_HIGH" || name == "NOT_INSTALLED") {
        btnHelp->hide();
        btnAbort->hide();
        btnPrev->hide();
        btnNext->show();
        btnNext->setEnabled(true);
        btnNext->setText(CpToQ(CloseCaption));
        ShowNotebookPage("READY");
        btnNext->setFocus();
        NextPage = "CLOSE";
    } else if (name == "ABORT") {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
        MemoAbort->setFixedHeight(200);
        btnAbort->hide();
        btnPrev->hide();
        btnNext->hide();
        btnHelp->hide();
        Engine.PrepareRollBack();
        ShowNotebookPage("ABORT");
        EngineProgress();
        // The pause comes after the page has painted and before the roll-back step is posted. The
        // memo shrinks only when the remove gauge already shows progress.
        Delay(AbortPause);
        if (Engine.GaugeRemove.Progress > 0) MemoAbort->setFixedHeight(150);
        Engine.PostStep(stepRollBack);
    }
    // Records the notebook page actually shown, so the version pages enter the history as READY.
    PageHistory.Add(CurrentPage());
}

// Copies the engine's labels and gauge figures into the controls. The 64-bit figures are capped at
// INT32_MAX because QProgressBar takes int; a 5,000,000,000 maximum shows as 2147483647. repaint
// draws the labels at once, without waiting for the event loop.
void TFormVimbraInstall::EngineProgress() {
    lblCopy->setText(CpToQ(Engine.lblCopy));
    lblRemove->setText(CpToQ(Engine.lblRemove));
    GaugeCopy->setMaximum(int(std::min<int64_t>(Engine.GaugeCopy.MaxValue, INT32_MAX)));
    GaugeCopy->setValue(int(std::min<int64_t>(Engine.GaugeCopy.Progress, INT32_MAX)));
    GaugeRemove->setMaximum(int(std::min<int64_t>(Engine.GaugeRemove.MaxValue, INT32_MAX)));
    GaugeRemove->setValue(int(std::min<int64_t>(Engine.GaugeRemove.Progress, INT32_MAX)));
    lblCopy->repaint();
    lblRemove->repaint();
}

// Only leaving START is gated: first by root rights, then by StartupCheck.
void TFormVimbraInstall::btnNextClick() {
    btnHelp->hide();
    coLanguages->hide();
    if (CurrentPage() == "START") {
        if (!IsAdministrator()) {
            InstallMessageBox(this, TBoxKind::Warning, InstallText("103", "Error"),
                              InstallText("1015", "You need Administrator rights to install software!"));
            // The first page comes back as it was: its language list and Help with it.
            ShowWizardPage("START");
            return;
        }
        // Without an install script the wizard stays on START with the error shown.
        if (!StartupCheck()) {
            ShowWizardPage("START");
            return;
        }
    }
    // NextPage was worked out when the current page was shown.
    ShowWizardPage(NextPage);
}

void TFormVimbraInstall::btnPrevClick() { ShowWizardPage(PreviousPage); }

void TFormVimbraInstall::btnAbortClick() {
    // Once the finishing sequence has begun the installation completes; a second Abort, or
    // one during the roll-back, does nothing.
    if (Engine.FFinishing || FReady || CurrentPage() == "ABORT") return;
    // FAborted is set before the ABORT page posts the roll-back step.
    Engine.FAborted = true;
    ShowWizardPage("ABORT");
}

// Unpacks the language's help entry to install.html in the temp folder and opens it. Nothing
// happens when there is no entry or the file does not appear.
void TFormVimbraInstall::btnHelpClick() {
    const std::string entry = HelpFileFor(InstallLanguage);
    std::string target = GetTempFolder() + "install.html";
    if (entry.empty() || !LoadEntry(entry, target) || !FileExists(target)) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(CpToQ(target)));
    // A prefix test: only files inside the temp folder are recorded in TempFiles.
    if (target.rfind(GetTempFolder(), 0) == 0) TempFiles.Add(target);
    eHelpFile->setText(CpToQ(target));
}

void TFormVimbraInstall::btnBrowseClick() {
    const std::string text = SlashPath(QToCpName(ePath->text()));
    // The dialog starts at the folder part of the typed path, up to and including its last '/';
    // "/opt/App" starts it at "/opt/".
    GetPathDlg->FPath = text.substr(0, text.rfind('/') + 1);
    if (!GetPathDlg->Execute()) return;
    // Nodes that are no folder (the computer, the network) choose nothing.
    if (!IsAbsolutePath(GetPathDlg->FPath)) return;
    const std::string chosen = IncludeBackslash(GetPathDlg->FPath);
    const std::string group = IncludeBackslash(Engine.ProjectGroup);
    // The group is kept only when it is the chosen path's last folder. With chosen "/opt/App/" and
    // group "App/", the match is at 4 and 4+4+1 equals 9, the length. Any other position gets the
    // group appended.
    const size_t at = AnsiUpperCase(chosen).find(AnsiUpperCase("/" + group));
    if (at != std::string::npos && at + group.size() + 1 == chosen.size())
        ePath->setText(CpToQ(chosen));
    else
        ePath->setText(CpToQ(chosen + group));
}

void TFormVimbraInstall::coLanguagesClick() {
    // The language sign is the first '='-separated field of the chosen item's data.
    const std::string sign = GetField(QToCp(coLanguages->currentData().toString()), 1, '=');
    SetLanguage(sign);
    btnHelp->setEnabled(!HelpFileFor(sign).empty());
}

void TFormVimbraInstall::cbLicenceClick() {
    btnNext->setEnabled(cbLicence->isChecked());
    if (cbLicence->isChecked()) btnNext->setFocus();
}

// Rebuilds the list from scratch as upper-cased third '|'-fields of the ticked items, each
// followed by a comma, e.g. "CORE,DOCS,".
void TFormVimbraInstall::clbModulesClickCheck() {
    Engine.TickedModules.clear();
    for (int i = 0; i < clbModules->count(); ++i) {
        QListWidgetItem* it = clbModules->item(i);
        if (it->checkState() != Qt::Checked) continue;
        Engine.TickedModules += UpperCase(Trim(GetField(QToCp(it->data(Qt::UserRole).toString()), 3, '|'))) + ",";
    }
}

void TFormVimbraInstall::clbModulesClick() {
    QListWidgetItem* it = clbModules->currentItem();
    if (!it) {
        MemoModuleDesc->clear();
        return;
    }
    // The description is the item data's second '|'-field, with carriage returns turned into line
    // breaks.
    MemoModuleDesc->setPlainText(
        CpToQ(CharReplaced(GetField(QToCp(it->data(Qt::UserRole).toString()), 2, '|'), '\r', '\n')));
}

// Each label click ticks the radio button beside it.
void TFormVimbraInstall::lblDocProgramClick() { rbDocProgram->setChecked(true); }
void TFormVimbraInstall::lblDocDocumentsClick() { rbDocPrivate->setChecked(true); }
void TFormVimbraInstall::lblDocSharedClick() { rbDocShared->setChecked(true); }

void TFormVimbraInstall::closeEvent(QCloseEvent* event) {
    // Closed while installing: roll back exactly as Abort does, then close.
    if (!FClosing && !FReady && CurrentPage() == "PROCESS") {
        // Ignoring the close keeps the window open for the ABORT page and its roll-back.
        event->ignore();
        btnAbortClick();
        return;
    }
    if (!FClosing && Engine.FFinishing) {
        event->ignore(); // READY follows at once
        return;
    }
    if (!FClosing && CurrentPage() == "ABORT") {
        event->ignore(); // the roll-back closes the window when it is done
        return;
    }
    // Reached for CLOSE, for READY, and for any page before the installation started.
    event->accept();
    emit Closed();
}
