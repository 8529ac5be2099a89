/*
 * Drives the media player through generated MP3 and WAV files. The fixture points sound output at
 * a null device and writes each file into a temporary folder. Tests follow Mode from mpNotReady,
 * through Open to mpStopped and Play to mpPlaying, back to mpStopped when the sound ends, and to
 * mpNotReady on Close. Timing checks set only lower bounds, so a slow machine cannot fail them.
 * Missing, damaged or unplayable files must make Open raise EMCIDeviceError and leave the player
 * not ready.
 */
#include "MediaPlayer.h"
#include "SoundTestUtil.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class MediaPlayer : public ::testing::Test {
  protected:
    // Every test plays into the null device, so nothing is heard. TearDown unsets the variable
    // rather than restoring an earlier value.
    void SetUp() override { setenv("VIMBRA_ALSA_DEVICE", "null", 1); }
    void TearDown() override { unsetenv("VIMBRA_ALSA_DEVICE"); }
    TTempDir FDir;
    // Returns the full path, so a test can hand it straight to SetFileName.
    std::string Write(const std::string& name, const std::string& bytes) {
        WriteFileBytes(FDir / name, bytes);
        return FDir / name;
    }
};

} // namespace

TEST_F(MediaPlayer, PlaysEachFormatToItsEnd) {
    // Name as stored on the disk (UTF-8) and as the programs name it (code page 1250).
    const struct {
        const char *diskName, *name;
        std::string bytes;
    } cases[] = {
        {"mono.mp3", "mono.mp3", MakeMp3(22050, 1, 0.4)},
        {"stereo.mp3", "stereo.mp3", MakeMp3(44100, 2, 0.4)},
        {"16-stereo.wav", "16-stereo.wav", MakeWav({44100, 2, 16, 0.3, ""})},
        {"8-mono.wav", "8-mono.wav", MakeWav({8000, 1, 8, 0.3, ""})},
        // An odd-sized chunk before the data, padded to an even length.
        {"list.wav", "list.wav", MakeWav({11025, 1, 16, 0.3, "LIST" + Le32(3) + "abc" + '\0'})},
        {"\xC3\xA1rv\xC3\xADz.mp3", "\xE1rv\xEDz.mp3", MakeMp3(16000, 1, 0.3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diskName);
        Write(c.diskName, c.bytes);
        TMediaPlayer p;
        // The file is opened by its code-page name while the disk holds the UTF-8 name, so Open
        // must convert the name; for the plain names the two are equal.
        p.SetFileName(FDir / c.name);
        EXPECT_EQ(p.Mode(), mpNotReady);
        ASSERT_NO_THROW(p.Open());
        EXPECT_EQ(p.Mode(), mpStopped);
        p.Play();
        EXPECT_EQ(p.Mode(), mpPlaying);
        // The sounds last 0.3 to 0.4 s, far below the 10 s limit, so a sound that never ends fails
        // here.
        EXPECT_TRUE(WaitForMode(p, mpStopped, std::chrono::seconds(10)));
        p.Close();
        EXPECT_EQ(p.Mode(), mpNotReady);
    }
}

TEST_F(MediaPlayer, TheNullDevicePlaysAtRealTimePace) {
    // Only a lower bound: a slow machine can make the sound last longer, never shorter.
    for (const std::string& name : {Write("a.mp3", MakeMp3(22050, 1, 1.0)),
                                    Write("a.wav", MakeWav({22050, 1, 16, 1.0, ""}))}) {
        SCOPED_TRACE(name);
        TMediaPlayer p;
        p.SetFileName(name);
        p.Open();
        const auto start = Clock::now();
        p.Play();
        ASSERT_TRUE(WaitForMode(p, mpStopped, std::chrono::seconds(10)));
        // A device playing faster than real time would finish a 1 s sound before 800 ms. The other
        // 200 ms leaves room for start-up.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(800));
    }
}

TEST_F(MediaPlayer, PlaysAgainFromTheStart) {
    // Each play must last most of the 1 s sound (a lower bound only, as above), so a play
    // that starts at the end of the last one is caught.
    TMediaPlayer p;
    // Returns the time from Play until mpStopped.
    auto playToEnd = [&p] {
        const auto start = Clock::now();
        p.Play();
        EXPECT_EQ(p.Mode(), mpPlaying);
        EXPECT_TRUE(WaitForMode(p, mpStopped, std::chrono::seconds(10)));
        return Clock::now() - start;
    };
    p.SetFileName(Write("a.mp3", MakeMp3(22050, 1, 1.0)));
    p.Open();
    EXPECT_GE(playToEnd(), std::chrono::milliseconds(800));
    // At its end, as the window's timer loops a sound.
    EXPECT_GE(playToEnd(), std::chrono::milliseconds(800));
    // Reopened, as a restartable sound is.
    p.Open();
    EXPECT_GE(playToEnd(), std::chrono::milliseconds(800));
    // Rewind must also send the next Play back to the start.
    p.Rewind();
    EXPECT_GE(playToEnd(), std::chrono::milliseconds(800));
}

TEST_F(MediaPlayer, StopCloseAndReopenWhilePlaying) {
    // 60 s at 8000 Hz, 8-bit mono, so it never ends by itself during the test.
    const std::string longSound = Write("long.wav", MakeWav({8000, 1, 8, 60, ""}));
    const std::string shortSound = Write("short.mp3", MakeMp3(22050, 1, 0.3));
    TMediaPlayer p;
    p.SetFileName(longSound);
    p.Open();
    p.Play();
    // Stop leaves the sound open, so a later Play works without another Open.
    p.Stop();
    EXPECT_EQ(p.Mode(), mpStopped);
    p.Play();
    EXPECT_EQ(p.Mode(), mpPlaying);
    p.Play(); // goes on
    EXPECT_EQ(p.Mode(), mpPlaying);

    // Opening another sound stops the first; the second then ends by itself, long before
    // the first would.
    p.SetFileName(shortSound);
    p.Open();
    EXPECT_EQ(p.Mode(), mpStopped);
    p.Play();
    EXPECT_TRUE(WaitForMode(p, mpStopped, std::chrono::seconds(10)));

    p.SetFileName(longSound);
    p.Open();
    p.Play();
    const auto start = Clock::now();
    p.Close();
    // Close during playback must stop output at once rather than wait out the 60 s sound.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(p.Mode(), mpNotReady);
    // A second Close on a player that is already not ready must not raise.
    EXPECT_NO_THROW(p.Close());

    // Freed while playing.
    auto q = std::make_unique<TMediaPlayer>();
    q->SetFileName(longSound);
    q->Open();
    q->Play();
    // Destroying a playing player must stop the output without hanging the test.
    q.reset();
}

TEST_F(MediaPlayer, CommandsWithoutAnOpenSoundRaise) {
    TMediaPlayer p;
    p.SetFileName(FDir / "missing.mp3");
    // A missing file, an empty name and a folder all fail at Open. Play and Stop on a player with
    // nothing open raise too and leave Mode at mpNotReady.
    EXPECT_THROW(p.Open(), EMCIDeviceError);
    EXPECT_EQ(p.Mode(), mpNotReady);
    EXPECT_THROW(p.Play(), EMCIDeviceError);
    EXPECT_THROW(p.Stop(), EMCIDeviceError);
    EXPECT_EQ(p.Mode(), mpNotReady);
    p.SetFileName("");
    EXPECT_THROW(p.Open(), EMCIDeviceError);
    p.SetFileName(FDir.Path());
    EXPECT_THROW(p.Open(), EMCIDeviceError);
}

TEST_F(MediaPlayer, DamagedFilesRaise) {
    const std::string good = MakeWav({8000, 1, 16, 0.1, ""});
    // Overwrites bytes of a copy of the good WAV at an offset, keeping its length.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // Offsets in the good file: 4 RIFF size, 16 format size, 20 format tag, 22 channels,
    // 24 rate, 32 block size, 34 bits, 40 data size.
    std::string noise(20000, '\0');
    // The fixed seed makes the noise the same on every run, so a failure repeats.
    std::mt19937 gen(7);
    for (char& ch : noise)
        ch = char(gen());
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.wav", ""},
        {"empty.mp3", ""},
        {"noise.mp3", noise},
        {"riff-only.wav", "RIFF"},
        {"truncated.wav", good.substr(0, good.size() / 2)},
        {"header-only.wav", good.substr(0, 44)},
        {"riff-size-lies.wav", patched(4, Le32(0xFFFFFFF0u))},
        {"fmt-size-lies.wav", patched(16, Le32(0xFFFFFFF0u))},
        {"fmt-too-short.wav", patched(16, Le32(8))},
        {"data-size-lies.wav", patched(40, Le32(0x7FFFFFF0u))},
        {"not-pcm.wav", patched(20, Le16(3))},
        {"zero-channels.wav", patched(22, Le16(0))},
        {"six-channels.wav", patched(22, Le16(6))},
        {"zero-rate.wav", patched(24, Le32(0))},
        {"odd-block.wav", patched(32, Le16(3))},
        {"12-bits.wav", patched(34, Le16(12))},
        {"no-data.wav", patched(36, "junk")},
        {"no-format.wav", patched(12, "junk")},
        {"noise-as.wav", "RIFF" + Le32(noise.size() - 8) + "WAVE" + noise.substr(12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMediaPlayer p;
        p.SetFileName(Write(c.name, c.bytes));
        EXPECT_THROW(p.Open(), EMCIDeviceError);
        EXPECT_EQ(p.Mode(), mpNotReady);
    }
}

TEST_F(MediaPlayer, NoWaveOutputDevice) {
    // The null device must count as present before the unknown name is shown to make
    // WaveOutDevicePresent false.
    EXPECT_TRUE(WaveOutDevicePresent());
    setenv("VIMBRA_ALSA_DEVICE", "vimbra_no_such_device", 1);
    EXPECT_FALSE(WaveOutDevicePresent());
    TMediaPlayer p;
    p.SetFileName(Write("a.mp3", MakeMp3(22050, 1, 0.3)));
    try {
        p.Open();
        ADD_FAILURE() << "opened without a device";
    } catch (const EMCIDeviceError& e) {
        // The error text must say that there is no output device, not just that Open failed.
        EXPECT_NE(e.Message().find("No wave output device"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(p.Mode(), mpNotReady);
    // The failed Open leaves nothing open, so Play raises as well.
    EXPECT_THROW(p.Play(), EMCIDeviceError);
}
