// The editor started with "/AUTOPLAY" and a tale: page one's sound that starts by itself plays
// and turns the page at its end; the switch holds before page one is shown, not only from the
// window's activation, which comes later (and never without a window manager).
#include "BmpFile.h"
#include "F_Streams.h"
#include "Files.h"
#include "FolderGlobals.h"
#include "SoundTestUtil.h"
#include "Startup.h"
#include "NarratedTale.h"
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
    SaveNarratedTale(0xFF2040C0);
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
