// The player's start-up: the editor's steps with the player's defaults and cursors, the tale
// attached to its own program file, "/MAKE" in place of "/MULTI", and the choice between
// handing a tale over, playing it, making a self-running tale of it or ending.
#pragma once

#include "Startup.h"

#include <functional>
#include <string>
#include <vector>

// Set by "/MAKE" or by the open dialog's make choice: the chosen tale becomes a self-running
// program instead of being played.
extern bool MakeMode;

// The player's four cursors.
extern const std::vector<TCursorResource> PlayerCursors;

// The start-up switches before the command line: the editor's, with autoplay on, and no make
// mode.
void ResetPlayerStartupGlobals();

// The editor's command line with "/MAKE" (sets MakeMode) in the place of "/MULTI", which the
// player does not know.
void ParsePlayerCommandLine(const std::vector<std::string>& args);

// [GENERAL] LANGUAGE of SettingsFile with the language InitFolders found as its default, else
// [INSTALL] LANGUAGE; the player does not read the language from the registry.
void ChoosePlayerLanguage(const std::string& settingsFile = IniFileName);

// The system folder of this computer's installation, from the installed-product entry the
// installer writes (its RootPath); empty without an installation or when that folder is not
// there.
std::string InstalledSystemFolder();
// The system folder of the program folder one folder above the program file's own (a
// self-running tale in the tale folder of a program folder), where it has a settings file;
// empty otherwise.
std::string SystemFolderAbove(const std::string& programFile);

// What the start-up needs from outside; unset members take the program's own.
struct TPlayerStartupHooks {
    TCreateMainWindow CreateMainWindow;
    TCursorLoader CursorLoader;
    // The open dialog: 1 when a tale was chosen, with FileName its path and Make whether the
    // make choice was selected; any other result means no tale.
    std::function<int(std::string& fileName, bool& make)> OpenDialog;
    // Starts a self-running tale just made, when the user asks to open it; false with the
    // system's reason when it cannot be started.
    std::function<bool(const std::string& program, std::string& reason)> StartProgram;
    // The running program file, where an attached tale is looked for.
    std::string ProgramFile;
};

// The whole start-up after the application object exists; returns the program's exit code.
// A tale attached to the program file is played; else a tale named on the command line or
// chosen in the open dialog is played, or made into a self-running tale in make mode; with a
// main window of either program running, the named tale is handed over to it instead.
int RunPlayerStartup(const std::vector<std::string>& args, const TPlayerStartupHooks& hooks);

// Starts Program, shown normally, with no parameters; false with the system's reason when it
// cannot be started.
bool StartMadeProgram(const std::string& program, std::string& reason);

// Makes the self-running tale of TaleFile and offers to start it; an error is shown in the
// message box. Returns the program's exit code.
int MakeAndOffer(const std::string& taleFile, const TPlayerStartupHooks& hooks);
