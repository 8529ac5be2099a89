// A tale whose page one speaks by itself and turns to page two at the end of its sound.
#pragma once

#include "BmpFile.h"
#include "F_Streams.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "SoundTestUtil.h"
#include "TestUtil.h"
#include "xTale.h"

// Saves it as "Narrated.tale" in the tale folder; both pages show a plain Background.
inline void SaveNarratedTale(TColor32 background) {
    TxTale tale;
    ForceDirectories(TempFolder);
    WriteFileBytes(TempFolder + "p1.mp3", MakeWav({22050, 1, 16, 0.3, ""}));
    SaveBmp32ToFile(TBitmap32(640, 480, background), TempFolder + "sea.bmp");
    TPageRec* p1 = tale.FPages->Get(0);
    p1->BackFile = "sea";
    p1->SoundName = "p1";
    p1->SoundFlags = 0x11; // starts by itself, the next page at its end
    WriteTagStr(p1->Content, "!SND_", "11p1");
    tale.FPages->Add(2)->BackFile = "sea";
    tale.SaveToFile(TaleFolder + "Narrated.tale");
}
