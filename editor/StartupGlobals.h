// The start-up switches of the editor, the cursor table and the log, as the main window
// reads them.
#pragma once

#include <QCursor>

#include <cstdint>
#include <string>

extern std::string IniFileName; // the product settings file
extern bool ResumeMode;
extern bool LoopMode;
extern bool FullScreenMode;
extern bool AutoPlayMode;
extern uint32_t PageInterval; // milliseconds between automatic page turns, 0 none
extern bool MultiInstance;
extern bool DebugMode;
extern std::string LogFileName; // '' no log
extern std::string StartTaleName;
extern std::string CurrentTopic;
extern bool NoLngMenu;
extern bool NoChgTopic;
extern bool NoWordList;
extern bool NoRecord;
extern bool NoPrint;
extern bool NoSound;
extern bool NoWeb;

// Appends one entry to the log file when logging is on.
void WriteLog(const std::string& msg);

// The program's cursor of that number (-2 arrow, -21 point, -11 wait, 1..11 the tools, hold
// and speaker); the platform's standard cursor when it is missing.
QCursor GetCursor(int number);
