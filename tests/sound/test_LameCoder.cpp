// The MP3 coder: what it writes is decoded by libmpg123 and compared with the input.
#include "Files.h"
#include "LameCoder.h"
#include "SoundCheck.h"
#include "SoundTestUtil.h"
#include "System.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The decoded length, less the codec's delay, is the input's within one frame.
void ExpectDuration(const TDecoded& d, double seconds, double delay = CodecDelay) {
    // Compares the decoded frames less the delay with seconds × rate, within one frame of
    // FrameSamples at that rate. For example, 1.5 s at 44100 Hz expects 66150 plus the delay. Pass
    // a delay of 0 when a tag frame lets the decoder trim it.
    EXPECT_NEAR(double(d.Frames()) - delay, seconds * d.Rate, FrameSamples(d.Rate))
        << d.Frames() << " frames at " << d.Rate;
}

// What the coder's callbacks reported, in the order they were called.
struct TCoderRun {
    std::vector<int> Progress;
    std::vector<std::string> Events;
};

// The lambdas capture run by reference, so run must outlive Encode. The events read "begin",
// "fileN", "endN" and "done", where N is the input's index.
void Watch(TLameCoder& c, TCoderRun& run) {
    c.OnBeginProcess = [&](TLameCoder*) { run.Events.push_back("begin"); };
    c.OnBeginFile = [&](TLameCoder*, int i, const std::string&) {
        run.Events.push_back("file" + std::to_string(i));
    };
    c.OnEndFile = [&](TLameCoder*, int i, const std::string&) {
        run.Events.push_back("end" + std::to_string(i));
    };
    c.OnEndProcess = [&](TLameCoder*) { run.Events.push_back("done"); };
    c.OnProgress = [&](TLameCoder*, uint16_t p) { run.Progress.push_back(p); };
}

// The recording dialog's settings.
void RecorderSettings(TLameCoder& c, int rate, int channels) {
    // The rate given must be the WAV's own; the tests below set it to 500 or 0 to reach the
    // encoder's limits.
    c.SampleRate = uint32_t(rate);
    c.Bitrate = 96;
    c.MaxBitrate = 192;
    c.SetMode(channels == 1 ? MONO : STEREO);
    c.CRC = true;
}

} // namespace

TEST(TLameCoder, MonoAndStereoKeepDurationToneAndChannels) {
    struct TCase {
        int Rate, Channels;
        double Seconds;
    } cases[] = {{44100, 1, 1.5}, {44100, 2, 1.0}, {22050, 1, 1.0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rate) + "/" + std::to_string(c.Channels));
        // Every case rewrites the same tone.wav. SetInputFiles derives the output name tone.mp3 in
        // the same folder, checked before Encode.
        const std::string wav = GetTempFolder() + "tone.wav";
        WriteAll(wav, MakeWav({c.Rate, c.Channels, 16, c.Seconds, ""}));
        TLameCoder coder;
        RecorderSettings(coder, c.Rate, c.Channels);
        TCoderRun run;
        Watch(coder, run);
        coder.SetInputFiles({wav});
        ASSERT_EQ(coder.OutputFiles().at(0), GetTempFolder() + "tone.mp3");
        coder.Encode();

        const TDecoded d = DecodeMp3(coder.OutputFiles()[0]);
        ASSERT_TRUE(d.Ok);
        EXPECT_FALSE(StartsWithTagFrame(coder.OutputFiles()[0]));
        EXPECT_EQ(d.Channels, c.Channels);
        // The encoder picks its output rate (32 kHz for 96 kbit/s stereo).
        if (c.Channels == 1) {
            // Only mono keeps its rate; stereo at 96 kbit/s may be resampled.
            EXPECT_EQ(d.Rate, c.Rate);
        }
        ExpectDuration(d, c.Seconds);
        // For example, 44100 × 1.5 gives 66150 frames.
        const double frames = c.Rate * c.Seconds;
        for (int ch = 0; ch < c.Channels; ++ch)
            EXPECT_NEAR(ToneFrequency(d, ch), 440.0, 5.0);

        // One progress event per chunk of samples-per-chunk x block align bytes, up to 100.
        const size_t chunk = coder.SamplesPerChunk() * 2 * size_t(c.Channels);
        // The progress count is a ceiling division, so a part chunk at the end still gives one
        // event. For 1.5 s mono, data is 132300 bytes.
        const size_t data = size_t(frames) * 2 * size_t(c.Channels);
        EXPECT_EQ(run.Progress.size(), (data + chunk - 1) / chunk);
        ASSERT_FALSE(run.Progress.empty());
        EXPECT_EQ(run.Progress.back(), 100);
        EXPECT_EQ(run.Events, (std::vector<std::string>{"begin", "file0", "end0", "done"}));
    }
}

// Below the encoder's lowest rate each sample given becomes several of its own: a chunk's
// output is that much larger, and still fits.
TEST(TLameCoder, ARateBelowTheEncodersOwnIsRaisedToIt) {
    // 500 Hz lies below the encoder's lowest rate, so the output comes out at 8000 Hz while the
    // duration stays 3 s.
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::string wav = GetTempFolder() + "low.wav";
        WriteAll(wav, MakeWav({500, channels, 16, 3.0, ""}));
        TLameCoder coder;
        RecorderSettings(coder, 500, channels);
        coder.SetInputFiles({wav});
        coder.Encode();
        const TDecoded d = DecodeMp3(coder.OutputFiles()[0]);
        ASSERT_TRUE(d.Ok);
        EXPECT_EQ(d.Rate, 8000);
        ExpectDuration(d, 3.0);
    }
}

TEST(TLameCoder, EmptyDataGivesOnlyTheFlushedBytes) {
    const std::string wav = GetTempFolder() + "empty.wav";
    WriteAll(wav, MakeWav({44100, 1, 16, 0, ""}));
    // 44 bytes is the header alone, so the data chunk is empty.
    ASSERT_EQ(FileSize(wav), 44);
    TLameCoder coder;
    RecorderSettings(coder, 44100, 1);
    TCoderRun run;
    Watch(coder, run);
    coder.SetInputFiles({wav});
    coder.Encode();
    // No chunk means no progress event. The begin and end events and the output file still appear.
    EXPECT_TRUE(run.Progress.empty());
    EXPECT_EQ(run.Events, (std::vector<std::string>{"begin", "file0", "end0", "done"}));
    EXPECT_TRUE(FileExists(coder.OutputFiles()[0]));
}

TEST(TLameCoder, RawInputIsEncodedFromTheStart) {
    // Without "WAVE" the whole file is samples.
    const std::vector<int16_t> tone = Tone(44100, 1, 1.0);
    const std::string raw = GetTempFolder() + "tone.raw";
    // The samples are written as their raw bytes, two per sample, with no header at all.
    WriteAll(raw, std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2));
    TLameCoder coder;
    RecorderSettings(coder, 44100, 1);
    coder.SetInputFiles({raw});
    coder.Encode();
    const TDecoded d = DecodeMp3(GetTempFolder() + "tone.mp3");
    ASSERT_TRUE(d.Ok);
    ExpectDuration(d, 1.0);
    EXPECT_NEAR(ToneFrequency(d), 440.0, 5.0);
}

TEST(TLameCoder, VbrHeaderIsWrittenBackNotLeftAsPlaceholder) {
    // With the tag frame filled in, the decoder knows the delay and the padding.
    const std::string wav = GetTempFolder() + "vbr.wav";
    WriteAll(wav, MakeWav({44100, 1, 16, 1.0, ""}));
    TLameCoder coder;
    RecorderSettings(coder, 44100, 1);
    // Turning VBR on also turns on WriteVBRHeader, as the assert checks.
    coder.SetEnableVBR(true);
    ASSERT_TRUE(coder.WriteVBRHeader);
    coder.SetInputFiles({wav});
    coder.Encode();
    EXPECT_TRUE(StartsWithTagFrame(coder.OutputFiles()[0]));
    const TDecoded d = DecodeMp3(coder.OutputFiles()[0]);
    ASSERT_TRUE(d.Ok);
    // A delay of 0, because the decoder trims it using the tag frame.
    ExpectDuration(d, 1.0, 0);
    EXPECT_NEAR(ToneFrequency(d), 440.0, 5.0);
}

TEST(TLameCoder, FailuresRaiseAndKeepEarlierFiles) {
    const std::string good = GetTempFolder() + "good.wav";
    WriteAll(good, MakeWav({44100, 1, 16, 0.3, ""}));
    struct TCase {
        const char* Name;
        std::string Second;
        uint32_t Rate;
        const char* Error;
        bool SecondBegun;
    } cases[] = {
        // A block align of 0 gives chunks of nothing: refused instead of an endless loop.
        {"block align 0", MakeWav({44100, 1, 16, 0.3, ""}).replace(32, 2, Le16(0)), 44100,
         "Cannot read the recording \"", true},
        // A sample rate the encoder refuses.
        {"sample rate 0", MakeWav({44100, 1, 16, 0.3, ""}), 0, "beInitStream failed", false},
        {"shorter than its header", std::string("RIFF\0\0\0\0WAVEfmt ", 16), 44100,
         "Cannot read the recording \"", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string bad = GetTempFolder() + "bad.wav";
        WriteAll(bad, c.Second);
        // Deleting good.mp3 first proves that each case writes the first file's MP3 anew.
        DeleteFile(GetTempFolder() + "good.mp3");
        TLameCoder coder;
        RecorderSettings(coder, 44100, 1);
        TCoderRun run;
        Watch(coder, run);
        // Replaces Watch's handler. After the first file ends it sets the rate the second file's
        // stream is opened with.
        coder.OnEndFile = [&](TLameCoder* self, int i, const std::string&) {
            run.Events.push_back("end" + std::to_string(i));
            self->SampleRate = c.Rate;
        };
        coder.SetInputFiles({good, bad});
        try {
            coder.Encode();
            FAIL() << "no error";
        } catch (const ELameError& e) {
            // rfind at position 0 checks that the message begins with the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.Error, 0), 0u) << e.what();
        }
        // The first file's MP3 is complete even though the second file failed.
        EXPECT_TRUE(DecodeMp3(GetTempFolder() + "good.mp3").Ok);
        // Neither the failed file's end nor the end of the run is reported.
        std::vector<std::string> events{"begin", "file0", "end0"};
        // With a rate of 0 the stream fails to open before the second file is reported as begun.
        if (c.SecondBegun) events.push_back("file1");
        EXPECT_EQ(run.Events, events);
    }
}
