// Points the folder globals at the demo program folder that the build puts beside the editor,
// for the benchmarks that build the main window.
#pragma once

#include "FolderGlobals.h"
#include "Startup.h"
#include "xTale.h"

#include <string>

// The demo folders, the settings file and the Hungarian texts for as long as the object lives.
class TDemoFolders {
  public:
    explicit TDemoFolders(const std::string& tempFolder)
        : FFolders(VIMBRA_DEMO_FOLDER, VIMBRA_DEMO_FOLDER, tempFolder, false) {
        IniFileName = SystemFolder + "vimbratale.ini";
        LanguageCode = "HUN";
        LoadLangFile(LanguageCode);
    }

  private:
    TFolderGlobals FFolders;
};
