// The demo program folder's sounds: spoken words encoded at build time by the recorder's coder.
#include "Files.h"
#include "SoundCheck.h"

#include <gtest/gtest.h>

TEST(DemoSounds, TheSoundFolderOffersDecodableWords) {
    const std::string folder = std::string(VIMBRA_PROGRAM_FOLDER) + "sound/";
    const std::vector<TSearchRec> files = FindFiles(folder, "*.mp3");
    ASSERT_GE(files.size(), 3u);
    for (const TSearchRec& f : files) {
        SCOPED_TRACE(f.Name);
        EXPECT_FALSE(StartsWithTagFrame(folder + f.Name));
        const TDecoded d = DecodeMp3(folder + f.Name);
        ASSERT_TRUE(d.Ok);
        EXPECT_EQ(d.Channels, 1);
        EXPECT_GT(double(d.Frames()) / d.Rate, 0.2);
        EXPECT_LT(double(d.Frames()) / d.Rate, 3.0);
    }
}
