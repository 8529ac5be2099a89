// The model's folder globals pointed at the folders of one test or benchmark, and given back
// as they were when the object goes.
#pragma once

#include "Files.h"
#include "xTale.h"

#include <array>
#include <string>

class TFolderGlobals {
  public:
    // ProgramFolder is Program and SystemFolder its "system/"; the working folders are
    // "background/", "figure/", "sound/" and "tale/" below Work; TempFolder is Temp. With Make
    // the folders are made.
    TFolderGlobals(const std::string& program, const std::string& work, const std::string& temp,
                   bool make = true)
        : FSaved{ProgramFolder, SystemFolder, BackgroundFolder, FigureFolder,
                 SoundFolder,   TaleFolder,   TempFolder} {
        ProgramFolder = program;
        SystemFolder = program + "system/";
        BackgroundFolder = work + "background/";
        FigureFolder = work + "figure/";
        SoundFolder = work + "sound/";
        TaleFolder = work + "tale/";
        TempFolder = temp;
        if (make)
            for (std::string* folder : Globals())
                ForceDirectories(*folder);
    }
    ~TFolderGlobals() {
        for (size_t i = 0; i < FSaved.size(); ++i)
            *Globals()[i] = FSaved[i];
    }
    TFolderGlobals(const TFolderGlobals&) = delete;
    TFolderGlobals& operator=(const TFolderGlobals&) = delete;

  private:
    static std::array<std::string*, 7> Globals() {
        return {&ProgramFolder, &SystemFolder, &BackgroundFolder, &FigureFolder,
                &SoundFolder,   &TaleFolder,   &TempFolder};
    }
    std::array<std::string, 7> FSaved;
};
