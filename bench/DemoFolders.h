// Points the folder globals at the demo program folder that the build puts beside the editor,
// for the benchmarks that build the main window.
#pragma once

#include "Startup.h"
#include "xTale.h"

#include <string>

inline void UseDemoFolders(const std::string& tempFolder) {
    const std::string demo = VIMBRA_DEMO_FOLDER;
    ProgramFolder = demo;
    SystemFolder = demo + "system/";
    IniFileName = SystemFolder + "vimbratale.ini";
    BackgroundFolder = demo + "background/";
    FigureFolder = demo + "figure/";
    SoundFolder = demo + "sound/";
    TaleFolder = demo + "tale/";
    TempFolder = tempFolder;
    LanguageCode = "HUN";
    LoadLangFile(LanguageCode);
}
