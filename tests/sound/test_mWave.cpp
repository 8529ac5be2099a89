// The WAV header reader on a table of headers, good and damaged.
#include "SoundCheck.h"
#include "SoundTestUtil.h"
#include "Streams.h"
#include "System.h"
#include "mWave.h"

#include <gtest/gtest.h>

namespace {

// One header case: Data is the whole file and Result the expected ReadHeader code. The later
// fields are checked only when Result is 0.
struct THeaderCase {
    const char* Name;
    std::string Data;
    int Result;
    int Channels = 0, Rate = 0, Bits = 0, DataOffset = 0, DataSize = 0;
    TWaveMode Mode = wmMas;
};

// Builds a fmt chunk with byte rate rate * align. Sizes above 16 are padded with zero bytes, so
// size 18 adds two.
std::string Fmt(int tag, int channels, int rate, int align, int bits, int size = 16) {
    std::string s = "fmt " + Le32(size) + Le16(tag) + Le16(channels) + Le32(rate) +
                    Le32(rate * align) + Le16(align) + Le16(bits);
    return s + std::string(size_t(size - 16), '\0');
}
// Wraps Body in a RIFF chunk whose size field counts only Body.
std::string Riff(const std::string& body) {
    return "RIFF" + Le32(uint32_t(body.size())) + body;
}

} // namespace

TEST(TmWave, ReadsHeadersOfTheTable) {
    const std::string data100(100, '\x11');
    // Data sizes: 0.01 s of 44100 Hz mono 16-bit is 441 samples, 882 bytes, and 22050 Hz stereo
    // gives 220 frames of 4 bytes, 880. Offsets: fact adds 8 + 4 = 12, and the 3-byte LIST adds 8
    // + 3 + 1 pad byte = 12. An 18-byte fmt puts data at 12 + 26 + 8 = 46. Failures expect -2 for
    // a wrong RIFF tag, -3 for a wrong form type, -4 without fmt, -6 for a non-PCM tag and -7 for
    // contradicting sizes.
    const THeaderCase cases[] = {
        {"mono16", MakeWav({44100, 1, 16, 0.01, ""}), 0, 1, 44100, 16, 44, 882, wmMono16},
        {"stereo16", MakeWav({22050, 2, 16, 0.01, ""}), 0, 2, 22050, 16, 44, 880, wmStereo16},
        {"mono8", MakeWav({8000, 1, 8, 0.01, ""}), 0, 1, 8000, 8, 44, 80, wmMono8},
        {"fact and list before data",
         MakeWav({44100, 1, 16, 0.01, "fact" + Le32(4) + "abcd" + "LIST" + Le32(3) + "xyz" + '\0'}),
         0, 1, 44100, 16, 44 + 12 + 12, 882, wmMono16},
        {"fmt of 18 bytes",
         Riff("WAVE" + Fmt(1, 1, 44100, 2, 16, 18) + "data" + Le32(100) + data100), 0, 1, 44100, 16,
         46, 100, wmMono16},
        {"no data chunk", Riff("WAVE" + Fmt(1, 1, 44100, 2, 16)), 0, 1, 44100, 16, 0, 0, wmMono16},
        {"not RIFF", "RIFX" + MakeWav({}).substr(4), -2},
        {"not WAVE", Riff("AVI " + Fmt(1, 1, 44100, 2, 16)), -3},
        {"no fmt", Riff("WAVEdata" + Le32(4) + "abcd"), -4},
        {"IEEE float", Riff("WAVE" + Fmt(3, 1, 44100, 4, 32) + "data" + Le32(0)), -6},
        {"block align 0", Riff("WAVE" + Fmt(1, 1, 44100, 0, 16) + "data" + Le32(100) + data100),
         -7},
        {"fmt shorter than its fields",
         Riff("WAVE" + std::string("fmt ") + Le32(8) + Le16(1) + Le16(1) + Le32(44100) + "data" +
              Le32(100) + data100),
         -7},
        {"data larger than the file",
         Riff("WAVE" + Fmt(1, 1, 44100, 2, 16) + "data" + Le32(1000) + data100), -7},
        {"chunk running past the end",
         Riff("WAVE" + Fmt(1, 1, 44100, 2, 16) + "junk" + Le32(0x7FFFFFF0) + data100), -7},
        {"huge fmt size", Riff("WAVE" + Fmt(1, 1, 44100, 2, 16).replace(4, 4, Le32(0xFFFFFFF0))),
         -7},
    };
    const std::string file = GetTempFolder() + "header.wav";
    for (const THeaderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One file is rewritten for every case and read by a fresh TmWave, so nothing carries over
        // between cases.
        WriteAll(file, c.Data);
        TmWave w;
        w.SetFileName(file);
        ASSERT_EQ(w.ReadHeader(), c.Result);
        if (c.Result != 0) continue;
        EXPECT_EQ(w.Channels, c.Channels);
        EXPECT_EQ(w.SampleRate, c.Rate);
        EXPECT_EQ(w.BitsPerSample, c.Bits);
        EXPECT_EQ(w.DataOffset, c.DataOffset);
        EXPECT_EQ(w.DataSize, c.DataSize);
        EXPECT_EQ(w.Wavemode(), c.Mode);
        // SampleCount is checked only where there is data, and it is expected to be DataSize
        // divided by BlockAlign.
        if (c.DataSize) {
            EXPECT_EQ(w.SampleCount, c.DataSize / w.BlockAlign);
        }
    }
}

TEST(TmWave, MissingAndTruncatedFiles) {
    TmWave w;
    w.SetFileName(GetTempFolder() + "none.wav");
    // -1 is the code for a file that cannot be opened.
    EXPECT_EQ(w.ReadHeader(), -1);
    // Cut inside the fixed fields: the read error of the streams, not a made-up header.
    const std::string good = MakeWav({44100, 1, 16, 0.01, ""});
    const std::string file = GetTempFolder() + "cut.wav";
    // Every cut falls before the 44-byte header ends, so the reader runs out of bytes and is
    // expected to throw rather than return a code.
    for (size_t cut : {0, 6, 10, 19, 30}) {
        SCOPED_TRACE(cut);
        WriteAll(file, good.substr(0, cut));
        w.SetFileName(file);
        EXPECT_THROW(w.ReadHeader(), EReadError);
    }
    // Cut inside the data: the size says more than the file holds.
    WriteAll(file, good.substr(0, 60));
    EXPECT_EQ(w.ReadHeader(), -7);
}

TEST(TmWave, DataZoomSetsTheViewWidth) {
    TmWave w;
    // The view width is expected to be 1024 per zoom step, and a zoom below 1 to become 1.
    w.SetDataZoom(3);
    EXPECT_EQ(w.ViewWidth, 3072);
    w.SetDataZoom(-5);
    EXPECT_EQ(w.DataZoom(), 1);
    EXPECT_EQ(w.ViewWidth, 1024);
}
