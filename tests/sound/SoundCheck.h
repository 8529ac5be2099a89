// Helpers of the recorder's tests: a capture device fed from a file through a private ALSA
// configuration, and MP3 files decoded outside the project (libmpg123).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Points VIMBRA_ALSA_CAPTURE at a file-fed device; ALSA reads the configuration from
// ALSA_CONFIG_PATH, which holds the system's configuration and the device. Call it before the
// first use of ALSA in the process. The device writes what it reads to Sink, which the
// programs that record must be allowed to write: a test whose program runs as another user
// brings a sink of its own (a /dev/null some other program has left at mode 0644 would stop
// every recording of that user before its first byte).
void InstallCaptureFeed(const std::string& sink = "/dev/null");
// What the device delivers from its next opening on: these samples, then stale data.
void FeedCapture(const std::vector<int16_t>& samples);
// Names a capture device that delivers a 440 Hz tone in real time and after Frames frames
// fails for good, as an unplugged device does (-ENODEV).
void FailCaptureAfter(long frames);
// Names a capture device that cannot be opened.
void BreakCapture();
// A ramp that never repeats within 65536 samples, so any slice of it is found again.
std::vector<int16_t> Ramp(size_t count);

struct TDecoded {
    int Rate = 0, Channels = 0;
    std::vector<int16_t> Samples; // interleaved
    bool Ok = false;
    size_t Frames() const { return Channels ? Samples.size() / size_t(Channels) : 0; }
};
TDecoded DecodeMp3(const std::string& fileName);
// True when the first MPEG frame of the file carries a Xing, Info or LAME tag instead of audio.
bool StartsWithTagFrame(const std::string& fileName);
// Without a tag frame the decoder cannot know the codec's delay: the sound comes out after
// the encoder's 576 and the decoder's 529 samples, and ends padded to a whole frame.
constexpr double CodecDelay = 576 + 529;
constexpr double FrameSamples(int rate) {
    return rate >= 32000 ? 1152 : 576;
}
// The tone's frequency from the zero crossings of one channel, over the middle of the sound.
double ToneFrequency(const TDecoded& d, int channel = 0);

std::string ReadAll(const std::string& fileName);
void WriteAll(const std::string& fileName, const std::string& data);
