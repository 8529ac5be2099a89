// The editor's start-up: the switches of the command line, the log file, the language choice,
// the tale named at start, the program's cursors, and the hand-over of a tale name to a main
// window that is already running. The main routine calls the steps in this order.
#pragma once

#include "Cursors.h"
#include "WindowMessages.h"

#include <QApplication>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// The class the running main window is found by (the editor's and the player's).
constexpr const char* MainWindowClassName = "TFormTale";

// Window commands of the hand-over, handled by the main window.
enum : WPARAM {
    CMD_CLEAR_NAME = InstanceClearName,   // StartTaleName := ''
    CMD_APPEND_CHAR = InstanceAppendChar, // appends the character in the low byte of lParam
    CMD_SHOW_WINDOW = 203,                // shows the window when lParam is not 0, else hides it
    CMD_OPEN_NAME = InstanceOpenName,     // opens StartTaleName after the save question, later
};

// ---- Start-up switches ----------------------------------------------------------------------

extern std::string IniFileName; // the product settings file
extern bool ResumeMode;
extern bool LoopMode;
extern bool FullScreenMode;
extern bool AutoPlayMode;
extern int32_t PageInterval; // milliseconds between automatic page turns, 0 none
extern bool MultiInstance;
extern bool DebugMode;
extern std::string LogFileName; // '' when nothing is logged
extern std::string StartTaleName;
extern std::string CurrentTopic;
extern bool NoLngMenu, NoChgTopic, NoWordList, NoRecord, NoPrint, NoSound, NoWeb;

// Every switch above, and LanguageCode, back to its value before the command line is read.
void ResetStartupGlobals();
// The product settings file of the running program: "vimbratale.ini" in its system folder.
std::string DefaultIniFileName();

// Language: the registry value "Language" when LanguageCode is still empty, then [GENERAL]
// LANGUAGE of IniFileName when present (even empty), then [INSTALL] LANGUAGE when still empty.
void ChooseLanguage();

// Sets the switches from the arguments (without the program name); a log file named here is
// deleted at once. An absolute path of an existing file (".tale" added when it has no
// extension) is a tale, even one that begins like "/LOG" or "/DEBUG".
void ParseCommandLine(const std::vector<std::string>& args);
// The arguments of the running program after its name, in code page 1250.
std::vector<std::string> ProgramArguments();

// Appends one entry (tick count, TAB, Msg, CR LF) to the log file when there is one; a log
// that cannot be written is skipped silently.
void WriteLog(const std::string& msg);

// The long form of an existing file's path: absolute, without "." and ".." parts, links kept
// as named; '' when Path holds wildcards or no such file exists.
std::string ShortToLongFileName(const std::string& path);

// Clears the receiver's name (201), sends one character per message (202) and asks it to open
// the name (204), each waiting for the window (which opens the tale after its answer to the
// last). Stops at the first message not answered.
bool SendTaleNameToInstance(TInstanceWindow& wnd, const std::string& fileName);

// A running main window found, or the instance's name taken for the window this start is
// about to make: both in one step, under the instance lock, so that of simultaneous starts
// exactly one finds no window.
struct TInstanceClaim {
    TInstanceWindow Running;
    // Set, and listening where it could, when no window was running; given the window once
    // it exists.
    std::unique_ptr<TInstanceServer> Server;
};
TInstanceClaim ClaimInstance();

// Gives a claimed name to the window just made: its commands reach it from now on, and the
// server goes with it.
void AttachInstanceServer(TInstanceClaim& claim, QWidget* window);

// Removes the program's own work folder when the start-up ends, also when it made no window.
struct TOwnWorkFolder {
    ~TOwnWorkFolder();
};

// How long a start waits for the running window to take its whole hand-over (its turn behind
// other starts' hand-overs included); the window opens the tale after that.
constexpr int HandOverTimeoutMs = 10000;

// When the claim found a running window: brings it to the front, hands StartTaleName over
// when it is not empty, lets the window go, and returns true with Rc the exit code. A window
// that goes away before it answers is looked for again; when none is left, Claim holds the
// name and the result is false. A name the window did not take is reported in a message box.
bool HandOverIfRunning(TInstanceClaim& claim, int& rc);
// The message box saying that TaleName could not be handed over, and what to do; it stands
// above the window that process RunningPid shows, if any.
void ShowHandOverFailure(const std::string& taleName, int64_t runningPid = 0);

// ---- Cursors --------------------------------------------------------------------------------

// The program's 14 cursors by resource name and number.
extern const std::vector<TCursorResource> EditorCursors;

// ---- Application object --------------------------------------------------------------------

// Shows the text of an error that no handler caught.
using TErrorReporter = std::function<void(const std::string& message)>;

// The programs' application object. An exception that leaves an event handler never ends the
// program: the event is dropped, the error is logged and shown by Reporter, and the message
// loop goes on with the tale as the handler left it.
class TTaleApplication : public QApplication {
  public:
    TTaleApplication(int& argc, char** argv, TErrorReporter reporter = {});
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    void HandlerFailed(const std::string& message);
    TErrorReporter FReporter;
    bool FReporting = false; // an error inside the error box is only logged
};

// ---- Main routine ---------------------------------------------------------------------------

// Creates the main window (not shown yet); the start-up shows it unless ResumeMode.
using TCreateMainWindow = std::function<std::unique_ptr<QWidget>()>;

// The whole start-up after the application object exists: settings, folders, cursors,
// language, command line, log, then either a new main window that runs the message loop
// (reachable by its class from later starts) or the hand-over of the named tale to the one
// already running. Returns the program's exit code.
int RunStartup(const std::vector<std::string>& args, const TCreateMainWindow& createMainWindow,
               const TCursorLoader& cursorLoader = {});
