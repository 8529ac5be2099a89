// The tale-file commands of the main window: a new tale, opening by name or through a dialog,
// saving under a title, the save question, the caption, the recent tales and the word list
// button.
#include "frmTale.h"
#include "frmTale_Private.h"
#include "frmOpen.h"

#include "CodePage.h"
#include "Files.h"
#include "Registry.h"
#include "Startup.h"
#include "SubStr.h"
#include "SysUtils.h"
#include "frmInput.h"
#include "frmMsgBox.h"
#include "pngSButton.h"
#include "xTale.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QThread>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TitleOf(const std::string& fileName) {
    return ChangeFileExt(ExtractFileName(fileName), "");
}

// A title names one file of the tale folder: no folder part, no way out of the folder.
bool IsTaleTitle(const std::string& title) {
    if (Trim(title).empty() || title == "." || title.find("..") != std::string::npos) return false;
    return title.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The chosen file of a file dialog that was accepted, '' otherwise.
std::string RunFileDialog(QFileDialog* dialog) {
    if (dialog->exec() != QDialog::Accepted) return {};
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? std::string() : QToCpName(files.first());
}

// The window's events while it reads or saves a tale, user input left waiting. A hand-over
// under way is served whole at once (a fifth of a second at most): its sender waits for the
// answer to each character.
void ServeEventsWhileBusy(QObject* window) {
    const auto flags = QEventLoop::ExcludeUserInputEvents;
    QCoreApplication::processEvents(flags);
    const auto* server =
        window->findChild<TInstanceServer*>(QString(), Qt::FindDirectChildrenOnly);
    QElapsedTimer served;
    served.start();
    while (server && server->HandOverUnderWay() && served.elapsed() < 200) {
        QThread::usleep(200);
        QCoreApplication::processEvents(flags);
    }
}

void ShowError(QWidget* owner, const std::string& text) {
    SetScreenCursor(0);
    MsgBox(owner, text, GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset,
           GetLangText("105", "OK"));
}

// Saves the tale as FileName. A failure is shown with the system's reason; the pictures and
// sounds the tale could not carry are named after the save. False when nothing was saved.
// What the user can do about a save that failed for want of rights; '' when rights were not
// what it lacked.
std::string NoRightsAdvice(const std::string& fileName) {
    const std::string file = CpToUtf8(fileName), folder = CpToUtf8(ExtractFileDir(fileName));
    struct stat dir = {}, tale = {};
    if (::stat(folder.c_str(), &dir) != 0) return {};
    // Another user's file is judged first, as the save judges it: a folder shared by all keeps
    // each file for the one who saved it.
    const uid_t me = ::geteuid();
    if (::stat(file.c_str(), &tale) == 0 && me != 0 && tale.st_uid != me &&
        (((dir.st_mode & S_ISVTX) && dir.st_uid != me) ||
         ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0))
        return GetLangText("801",
                           "This tale belongs to another user, so you cannot replace it.|Save "
                           "your tale under another title.");
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return GetLangText("800",
                           "You may not write in this folder.|Save the tale in a folder of your "
                           "own (tick \"Advanced user\" to choose one), or ask the computer's "
                           "administrator to install the program for every user of the computer.");
    return {};
}

bool SaveTaleFile(TFormTale* owner, const std::string& fileName) {
    try {
        owner->SavingTale(true);
        Tale->SaveToFile(fileName);
        owner->SavingTale(false);
    } catch (const std::exception& e) {
        owner->SavingTale(false);
        const std::string advice = NoRightsAdvice(fileName);
        ShowError(owner, Format(GetLangText("203a", "Cannot save the tale: |%s"), fileName) + "\r" +
                             ErrorText(e) + (advice.empty() ? "" : "\r\r" + advice));
        return false;
    }
    if (Tale->FLeftOut.Count() > 0) {
        std::string text = GetLangText("203b", "These pictures and sounds were found nowhere and "
                                               "are not in the saved tale:");
        for (int i = 0; i < Tale->FLeftOut.Count(); ++i)
            text += "\r" + Tale->FLeftOut[i];
        SetScreenCursor(0);
        MsgBox(owner, text, GetLangText("102", "Warning"), MB_ICONEXCLAMATION, 0, LangCharset,
               GetLangText("105", "OK"));
    }
    return true;
}

} // namespace

// The simple open dialog: the thumbnail sheet, unless a stand-in is set.
int TFormTale::ExecuteTaleOpenDialog(std::string& fileName) {
    if (FOpenDialog) return FOpenDialog(this, fileName);
    // The thumbnail sheet of the tale folder: 1 chosen, 2 cancelled, 7 no tale there. Every
    // showing lists the folder again.
    if (!FFormOpen) FFormOpen = new TFormOpen(this);
    const int result = FFormOpen->exec();
    if (result == TFormOpen::ResultChosen) fileName = FFormOpen->FileName();
    return result == TFormOpen::ResultChosen || result == TFormOpen::ResultNoTale
               ? result
               : TFormOpen::ResultCancelled;
}

void TFormTale::btnNewTaleClick(QObject*) {
    if (AskSaveChanges() == 2) return;
    repaint();
    ++FTaleGeneration;
    Tale->NewTale();
    FShownPage = nullptr;
    FStampedFile.clear();
    UpdateCaption();
    // The first page comes as the new-page command makes it without modifier keys.
    const TShiftState keys = FKeyModes;
    FKeyModes = 0;
    btnNewPageClick(nullptr);
    FKeyModes = keys;
    btnPointClick(btnPoint);
    FTaleModified = false;
    UpdateSpeaker(Tale->FTool);
}

bool TFormTale::OpenTaleFile(const std::string& fileName) {
    WriteLog("Open file:" + fileName);
    // The open tale is set aside, not dropped, until the other one is read: a read that finds
    // no room for the other's pictures and sounds gives it back as it was.
    std::unique_ptr<TKeptTale> kept;
    const std::string keptStamped = FStampedFile;
    const TFileStamp keptStamp = FTaleFileStamp;
    const bool keptModified = FTaleModified;
    if (!fileName.empty()) {
        StoreCurrentPage();
        kept = Tale->SetAside();
    }
    const int keptPage = kept ? kept->PageIndex : -1;
    ++FTaleGeneration;
    Tale->Clear();
    FShownPage = nullptr;
    FStampedFile.clear();
    bool result = false;
    if (fileName.empty()) {
        PostCommand(CMD_NEW_TALE, 0);
    } else {
        std::string name = fileName;
        if (ExtractFileExt(name).empty()) name += ".tale";
        if (name[0] != '/') name = TaleFolder + name;
        repaint();
        SetScreenCursor(-11);
        bool loaded = false;
        int readResult = 0;
        std::string reason;
        // Taken before the file is read: a change made while it is read counts as one.
        const TFileStamp stamp = TFileStamp::Of(name);
        ReadingTale(true);
        bool noRoom = false;
        try {
            loaded = Tale->LoadFromFile(name, &readResult);
        } catch (const std::exception& e) {
            loaded = false;
            reason = ErrorText(e);
            noRoom = IsNoRoomError(e);
            // The system's reason says more than the stream's "write error".
            if (noRoom)
                reason = GetLangText(SystemErrorText(dynamic_cast<const EStreamError&>(e).Errno()));
        }
        ReadingTale(false);
        if (!loaded && noRoom && Tale->Restore(std::move(kept))) {
            ShowError(this, Format(GetLangText("202a", "Cannot open the tale: |%s"), name) + "\r" +
                                Format(GetLangText("202e", "The temporary folder %s is full: the "
                                                           "tale's pictures and sounds do not "
                                                           "fit there.|Make room on its disk, "
                                                           "then open the tale again. The tale "
                                                           "that was open is kept."),
                                       ExcludeTrailingPathDelimiter(TempFolder)) +
                                "\r" + reason);
            FStampedFile = keptStamped;
            FTaleFileStamp = keptStamp;
            UpdateCaption();
            GoToPage(keptPage);
            pbPages->update();
            SetScreenCursor(0);
            FTaleModified = keptModified;
            WriteLog("File open result: failed");
            return false;
        }
        kept.reset();
        if (loaded) {
            KeepTaleFileStamp(name, stamp);
            UpdateCaption();
            FStripOffset = 0;
            if (!ResumeMode) AddToHistory(name);
            result = true;
            GoToPage(0);
            pbPages->update();
            TellNotTaken();
        } else {
            if (reason.empty())
                // There, followed through any link, but neither a file nor a folder.
                reason = readResult == 1 && FileSize(name) >= 0 && !FileExists(name)
                             ? GetLangText(SystemErrorText(ENOTREGULAR))
                         : readResult == 1  ? GetLangText("202b", "The file does not exist.")
                         : readResult == -2 ? GetLangText("202d", "The tale was made by a newer "
                                                                  "version of the program.")
                                            : GetLangText("202c", "The file is not a tale.");
            ShowError(this, Format(GetLangText("202a", "Cannot open the tale: |%s"), name) + "\r" +
                                reason);
            // Whatever a damaged file left behind goes with the fresh tale.
            PostCommand(CMD_NEW_TALE, 0);
        }
    }
    SetScreenCursor(0);
    FTaleModified = false;
    WriteLog(result ? "File open result: OK" : "File open result: failed");
    return result;
}

void TFormTale::ReadingTale(bool on) {
    FReadingTale = on;
    if (!on) {
        Tale->FOnReadProgress = nullptr;
        return;
    }
    // The instance channel is served during the read too: a tale handed over meanwhile is
    // taken and queued at once, so that its sender does not wait for the read. A test makes
    // the program's first read slow on purpose, held at its first tick: for
    // VIMBRA_TEST_READ_PAUSE_MS, or while the file VIMBRA_TEST_READ_HOLD exists (three minutes
    // at most).
    static bool paused = false;
    const int pauseMs = paused ? 0 : qEnvironmentVariableIntValue("VIMBRA_TEST_READ_PAUSE_MS");
    const std::string hold =
        paused ? "" : qEnvironmentVariable("VIMBRA_TEST_READ_HOLD").toStdString();
    Tale->FOnReadProgress = [this, pauseMs, hold](int64_t) {
        const auto flags = QEventLoop::ExcludeUserInputEvents;
        ServeEventsWhileBusy(this);
        if (paused || (pauseMs <= 0 && hold.empty())) return;
        paused = true;
        QElapsedTimer held;
        held.start();
        while (hold.empty() ? held.elapsed() < pauseMs
                            : held.elapsed() < 180000 && ::access(hold.c_str(), F_OK) == 0) {
            QCoreApplication::processEvents(flags);
            QThread::msleep(10);
        }
    };
}

void TFormTale::SavingTale(bool on) {
    FReadingTale = on;
    if (!on) {
        Tale->FOnSaveProgress = nullptr;
        return;
    }
    // A test makes a save slow on purpose, held at its first tick while the file
    // VIMBRA_TEST_SAVE_HOLD exists (three minutes at most).
    const std::string hold = qEnvironmentVariable("VIMBRA_TEST_SAVE_HOLD").toStdString();
    auto served = std::make_shared<QElapsedTimer>();
    served->start();
    Tale->FOnSaveProgress = [this, served, hold] {
        const auto flags = QEventLoop::ExcludeUserInputEvents;
        if (!hold.empty() && ::access(hold.c_str(), F_OK) == 0) {
            QElapsedTimer held;
            held.start();
            while (held.elapsed() < 180000 && ::access(hold.c_str(), F_OK) == 0) {
                QCoreApplication::processEvents(flags);
                QThread::msleep(10);
            }
        }
        // Often enough for a start to be answered at once, seldom enough to cost nothing.
        if (served->elapsed() < 20) return;
        served->restart();
        ServeEventsWhileBusy(this);
    };
}

void TFormTale::TellNotTaken() {
    if (Tale->FNotTaken.Count() == 0) return;
    std::string text = GetLangText("751", "These pictures and sounds of the tale have names too "
                                          "long for a file name here and were left out; the rest "
                                          "of the tale is open:");
    for (int i = 0; i < Tale->FNotTaken.Count(); ++i)
        text += "\r" + Tale->FNotTaken[i];
    SetScreenCursor(0);
    MsgBox(this, text, GetLangText("102", "Warning"), MB_ICONEXCLAMATION, 0, LangCharset,
           GetLangText("105", "OK"));
}

void TFormTale::UpdateCaption() {
    const std::string product = GetLangText("PROJECT", "Tale");
    if (Tale->FFileName.empty())
        setWindowTitle(CpToQ(" Vimbra " + product));
    else
        setWindowTitle(CpToQ(" " + TitleOf(Tale->FFileName) + " - Vimbra " + product));
}

void TFormTale::AddToHistory(const std::string& fileName) {
    TRegistry reg(HKEY_CURRENT_USER);
    try {
        if (!reg.OpenKey(HistoryKey, true)) return;
        std::vector<std::string> entries;
        for (const char* value : {"1", "2", "3", "4"})
            if (reg.ValueExists(value)) entries.push_back(reg.ReadString(value));
        const std::string name = ExtractFileName(fileName);
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (AnsiSameText(GetField(*it, 1, ','), name)) {
                entries.erase(it);
                break;
            }
        const std::string today = QDate::currentDate().toString("yyyy.MM.dd").toStdString();
        entries.insert(entries.begin(), name + "," + today + "," + FUserName);
        for (size_t i = 0; i < entries.size() && i < 4; ++i)
            reg.WriteString(IntToStr(int64_t(i) + 1), entries[i]);
    } catch (const std::exception&) {
        // The recent list is a convenience; a store that cannot be written leaves it as it is.
    }
}

int TFormTale::AskSaveChanges() {
    StoreCurrentPage();
    if (!FTaleModified) return 1;
    std::string text;
    if (!Tale->FFileName.empty())
        text = Format(GetLangText("210", "The tale \"%s\" has been changed."),
                      TitleOf(Tale->FFileName)) +
               "\n";
    text += GetLangText("211", "Do you want to save changes?");
    const std::string buttons = GetLangText("103", "Yes") + "\r" + GetLangText("104", "No") + "\r" +
                                GetLangText("106", "Cancel");
    const int answer = MsgBox(this, text, GetLangText("102", "Warning"),
                              MB_YESNOCANCEL | MB_ICONQUESTION, 0, LangCharset, buttons);
    if (answer == IDYES) {
        const std::string own = Tale->FFileName;
        if (!own.empty() && FileExists(own) && MayReplaceTaleFile(own)) {
            if (SaveTaleFile(this, own)) {
                KeepTaleFileStamp(own, TFileStamp::Of(own));
                FTaleModified = false;
            }
        } else {
            // No file yet, or the user keeps the one changed on the disk: a title is asked.
            btnSaveClick(btnSave);
        }
        // A save that did not happen must not let the changes be thrown away.
        return FTaleModified ? 2 : 1;
    }
    if (answer == IDNO) {
        FTaleModified = false;
        return 1;
    }
    return 2;
}

void TFormTale::btnOpenClick(QObject*) {
    if (AskSaveChanges() == 2) return;
    if (cbAdvanced->isChecked()) {
        // The picture dialog: the selected tale's thumbnail beside the list.
        std::string chosen;
        if (ExecuteTaleFileDialog(this, chosen)) OpenTaleFile(chosen);
        return;
    }
    std::string chosen;
    const int result = ExecuteTaleOpenDialog(chosen);
    if (result == 1) {
        OpenTaleFile(chosen);
    } else if (result == 7) {
        MsgBox(this, GetLangText("201", "There is no existing tale to open!"),
               GetLangText("102", "Warning"), MB_ICONEXCLAMATION, 0, LangCharset,
               GetLangText("105", "OK"));
    }
}

void TFormTale::btnSaveClick(QObject*) {
    // Marking the tale changed below reaches FTaleModified through the change event; a save
    // that does not happen leaves it as it was.
    const bool wasModified = FTaleModified;
    Tale->StopSound();
    Tale->SetModified(true);
    StoreCurrentPage();
    if (!ForceWorkFolderOrSay(TaleFolder)) {
        FTaleModified = wasModified;
        return;
    }
    std::string title = Trim(TitleOf(Tale->FFileName));
    const std::string oldTitle = title;
    std::string fileName;
    bool chosen = false;
    for (;;) {
        std::string given;
        if (cbAdvanced->isChecked()) {
            QFileDialog* dialog = SPD.Dialog();
            dialog->setDirectory(CpToQ(TaleFolder));
            // The overwrite question below is the one asked.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            fileName = RunFileDialog(dialog);
            if (fileName.empty()) break;
            given = fileName;
        } else {
            // The title and ".tale" make one file name on the disk.
            if (!InputText(GetLangText("204", "Saving tale"),
                           GetLangText("205", "Type the title of your tale"), title,
                           NAME_MAX - std::string_view(".tale").size()))
                break;
            if (!IsTaleTitle(title)) {
                MsgBox(this,
                       GetLangText("205a", "Please type a title without \"/\", \"\\\" and \"..\"."),
                       GetLangText("101", "Error"), MB_ICONERROR, 0, LangCharset,
                       GetLangText("105", "OK"));
                continue;
            }
            given = title;
            fileName = TaleFolder + title;
        }
        if (ExtractFileExt(fileName).empty()) fileName += ".tale";
        if (FileExists(fileName) && !AnsiSameText(given, oldTitle) &&
            !AskYesNo(GetLangText("102", "Warning"),
                      GetLangText("206", "The given title already exists! Do you want to save "
                                         "this tale instead?")))
            continue;
        if (!MayReplaceTaleFile(fileName)) continue;
        chosen = true;
        break;
    }
    if (!chosen) FTaleModified = wasModified;
    if (chosen) {
        SetScreenCursor(-11);
        if (SaveTaleFile(this, fileName)) {
            KeepTaleFileStamp(fileName, TFileStamp::Of(fileName));
            AddToHistory(fileName);
            FTaleModified = false;
        } else {
            FTaleModified = true;
        }
    }
    UpdateCaption();
    SetScreenCursor(0);
}

void TFormTale::KeepTaleFileStamp(const std::string& fileName, const TFileStamp& stamp) {
    FStampedFile = CanonicalPath(fileName);
    FTaleFileStamp = stamp;
}

bool TFormTale::TaleFileChangedOnDisk(const std::string& fileName) const {
    if (FStampedFile.empty() || CanonicalPath(fileName) != FStampedFile) return false;
    // Its size and modification time change with what it holds; a change of its rights alone
    // does not count.
    const TFileStamp now = TFileStamp::Of(fileName);
    return now.Size >= 0 &&
           (now.Size != FTaleFileStamp.Size || now.Modified != FTaleFileStamp.Modified);
}

bool TFormTale::MayReplaceTaleFile(const std::string& fileName) {
    if (!TaleFileChangedOnDisk(fileName)) return true;
    SetScreenCursor(0);
    const std::string buttons = GetLangText("103", "Yes") + "\r" + GetLangText("104", "No");
    return MsgBox(this,
                  Format(GetLangText("702", "The tale \"%s\" has been changed on the disk since "
                                            "you opened or saved it, perhaps in another window."
                                            "|Do you want to replace it with this tale? Choose "
                                            "No to keep that file and save this tale under "
                                            "another name."),
                         TitleOf(fileName)),
                  GetLangText("102", "Warning"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, 0,
                  LangCharset, buttons) == IDYES;
}

void TFormTale::btnWordListClick(QObject* Sender) {
    BindWordList();
    if (Sender == btnWordList) List->setVisible(List->isHidden());
    if (!List->isHidden()) {
        btnWordList->setToolTip(CpToQ(GetLangText("226", "Hide figure list")));
    } else {
        eWord->clear();
        btnWordList->setToolTip(CpToQ(GetLangText("227", "Show figure list")));
    }
    ImgNoList->setVisible(List->isHidden());
}
