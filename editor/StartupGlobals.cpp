/*
 * Defines the start-up switches with their values before the command line is read, and a cursor
 * lookup that builds each numbered cursor on its first request and keeps it for every later call.
 */
#include "StartupGlobals.h"

#include "Resources.h"

#include <map>

std::string IniFileName;
bool ResumeMode = false;
bool LoopMode = false;
bool FullScreenMode = false;
bool AutoPlayMode = false;
uint32_t PageInterval = 0;
bool MultiInstance = false;
bool DebugMode = false;
std::string LogFileName;
std::string StartTaleName;
std::string CurrentTopic;
bool NoLngMenu = false;
bool NoChgTopic = false;
bool NoWordList = false;
bool NoRecord = false;
bool NoPrint = false;
bool NoSound = false;
bool NoWeb = false;

void WriteLog(const std::string&) {}

QCursor GetCursor(int number) {
    static const std::map<int, const char*> names = {
        {-2, "CURSOR_DEF"},   {-21, "CURSOR_POINT"}, {-11, "CURSOR_WAIT"},  {1, "CURSOR_TOFRONT"},
        {2, "CURSOR_TOBACK"}, {3, "CURSOR_ZOOMIN"},  {4, "CURSOR_ZOOMOUT"}, {5, "CURSOR_MIRROR"},
        {6, "CURSOR_FLIP"},   {7, "CURSOR_ROT"},     {8, "CURSOR_ERASE"},   {9, "CURSOR_HOLD"},
        {10, "CURSOR_MIC"},   {11, "CURSOR_SPK"}};
    // Filled on first use per number; a cursor that fell back to a standard shape is stored too,
    // so a resource is never tried again for that number.
    static std::map<int, QCursor> loaded;
    if (auto it = loaded.find(number); it != loaded.end()) return it->second;
    // Used when the resource is absent or fails to load: -11 waits, -21 points, and every other
    // number, unknown ones included, gets the arrow.
    QCursor cursor(number == -11   ? Qt::WaitCursor
                   : number == -21 ? Qt::PointingHandCursor
                                   : Qt::ArrowCursor);
    if (auto it = names.find(number); it != names.end())
        if (auto c = LoadCursorResource(it->second)) cursor = *c;
    loaded[number] = cursor;
    return cursor;
}
