// A prepared program folder for the main window: settings file, two UI languages with a
// handful of texts, a flag, and the working folders below it.
#pragma once

#include "FolderGlobals.h"

#include <string>
#include <vector>

struct TFixtureLanguage {
    std::string Sign;  // "ENG"
    std::string Lines; // the language file, code page 1250, lines separated by CR LF
    bool Flag = false; // writes Flag_<sign>.jpg, 36 x 22, red
};

// The two languages the tests use: English and Hungarian.
std::vector<TFixtureLanguage> FixtureLanguages();

// Writes Root + "system/" with the settings file (when WithIni) and the language files, and
// "Background/", "Figure/", "Sound/", "Tale/" as the program's copies of the content.
void WriteProgramFolder(const std::string& root, const std::vector<TFixtureLanguage>& languages,
                        bool withIni);

// Points the folder globals, the settings file name and the temporary work folder at Root and
// resets the start-up switches; the working folders are Root + "work/...". The folder globals
// are given back when the object goes.
class TUseProgramFolder {
  public:
    explicit TUseProgramFolder(const std::string& root);

  private:
    TFolderGlobals FFolders;
};
