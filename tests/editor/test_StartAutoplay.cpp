// The editor started with "/AUTOPLAY" and a tale: page one's sound that starts by itself plays
// and turns the page at its end; the switch holds before page one is shown, not only from the
// window's activation, which comes later (and never without a window manager).
#include "BmpFile.h"
#include "F_Streams.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "SoundTestUtil.h"
#include "Startup.h"
#include "TestUtil.h"
#include "frmTale.h"
#include "xTale.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(StartAutoplay, PageOnesSoundPlaysAndTurnsThePage) {
    setenv("VIMBRA_ALSA_DEVICE", "null", 1);
    TTempDir dir;
    TFolderGlobals folders{dir.Path(), dir.Path(), dir / "VimbraTale/"};
    IniFileName = SystemFolder + "vimbratale.ini";
    WriteFileBytes(IniFileName, "[general]\r\nLanguage=EN\r\n");
    {
        TxTale tale;
        ForceDirectories(TempFolder);
        WriteFileBytes(TempFolder + "p1.mp3", MakeWav({22050, 1, 16, 0.3, ""}));
        SaveBmp32ToFile(TBitmap32(640, 480, 0xFF2040C0), TempFolder + "sea.bmp");
        TPageRec* p1 = tale.FPages->Get(0);
        p1->BackFile = "sea";
        p1->SoundName = "p1";
        p1->SoundFlags = 0x11; // starts by itself, the next page at its end
        WriteTagStr(p1->Content, "!SND_", "11p1");
        tale.FPages->Add(2)->BackFile = "sea";
        tale.SaveToFile(TaleFolder + "Narrated.tale");
    }
    ResetStartupGlobals();
    ParseCommandLine({"/AUTOPLAY", "Narrated"});
    ASSERT_TRUE(AutoPlayMode);
    ASSERT_FALSE(StartTaleName.empty());

    auto form = std::make_unique<TFormTale>();
    form->show();
    EXPECT_TRUE(QTest::qWaitFor([] { return Tale && Tale->PageCount() == 2; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([] { return Tale->PageIndex() == 1; }, 30000));
    form.reset();
    ResetStartupGlobals();
    unsetenv("VIMBRA_ALSA_DEVICE");
}

} // namespace
