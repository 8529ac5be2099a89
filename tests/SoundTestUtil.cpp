/*
 * Builds test sounds in memory and waits on the Qt event loop. Tone makes a 440 Hz sine, which
 * MakeWav wraps as 8-bit, left-justified PCM or float samples in a RIFF WAVE, with an optional
 * extensible format chunk and an extra chunk. MakeMp3 encodes the same tone with libmp3lame.
 * WaitUntil polls a condition while handling events, and WaitForMode uses it to wait on a player's
 * mode.
 */
#include "SoundTestUtil.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <lame.h>

#include <cmath>
#include <numbers>
#include <thread>

// Gives the little-endian bytes of the low 16 bits: 0x1234 gives "\x34\x12".
std::string Le16(unsigned v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF)};
}
std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

std::vector<int16_t> Tone(int rate, int channels, double seconds) {
    // There is one value per channel per frame. Because i / channels is the frame index, every
    // channel of a frame gets the same sample. At 22050 Hz for 0.3 s there are 6615 frames.
    std::vector<int16_t> s(size_t(rate * seconds) * channels);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(8000 * std::sin(2 * std::numbers::pi * 440.0 * double(i / channels) / rate));
    return s;
}

std::string MakeWav(const TWavSpec& w) {
    std::string data;
    for (int16_t v : Tone(w.Rate, w.Channels, w.Seconds)) {
        if (w.Float) {
            // The sample is scaled to the range -1 to just under 1 for the float formats.
            const double x = v / 32768.0;
            if (w.Bits == 64) {
                data.append(reinterpret_cast<const char*>(&x), 8);
            } else {
                const float f = float(x);
                data.append(reinterpret_cast<const char*>(&f), 4);
            }
        } else if (w.Bits == 8) {
            // 8-bit WAV samples are unsigned: -8000 >> 8 is -32, which becomes 96.
            data += char((v >> 8) + 128);
        } else {
            // Left-justified: the 16 bits on top, the lower bytes zero.
            data += std::string(size_t(w.Bits / 8 - 2), '\0') + Le16(uint16_t(v));
        }
    }
    // Stereo 24-bit gives an align of 6, and the bytes per second are the rate times that.
    const int align = w.Channels * w.Bits / 8;
    // The extensible form writes 0xFFFE as the tag and carries this tag in its sub-format instead.
    const unsigned tag = w.Float ? 3 : 1;
    std::string fields = Le16(w.Extensible ? 0xFFFE : tag) + Le16(w.Channels) + Le32(w.Rate) +
                         Le32(w.Rate * align) + Le16(align) + Le16(w.Bits);
    // Valid bits, the channel mask (the first speakers in order) and the sub-format GUID.
    if (w.Extensible)
        fields += Le16(22) + Le16(w.Bits) + Le32((1u << w.Channels) - 1) + Le16(tag) +
                  std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
    // The size counts only the fields, which are 16 bytes, or 40 with the extensible extension.
    std::string fmt = "fmt " + Le32(uint32_t(fields.size())) + fields;
    std::string body = "WAVE" + fmt + w.ExtraChunk + "data" + Le32(data.size()) + data;
    // The RIFF size counts everything after its own 8 bytes.
    return "RIFF" + Le32(body.size()) + body;
}

std::string MakeMp3(int rate, int channels, double seconds) {
    lame_global_flags* gf = lame_init();
    lame_set_in_samplerate(gf, rate);
    lame_set_num_channels(gf, channels);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_bWriteVbrTag(gf, 0);
    // EXPECT rather than ASSERT is used because gtest's ASSERT macros work only in functions
    // returning void.
    EXPECT_GE(lame_init_params(gf), 0);
    std::vector<int16_t> pcm = Tone(rate, channels, seconds);
    const int frames = int(pcm.size()) / channels;
    // The buffer has room for the encoded frames plus headroom for the flush, which is appended
    // after the first n bytes.
    std::vector<unsigned char> out(size_t(1.25 * frames + 7200 + 7200));
    int n =
        channels == 1
            ? lame_encode_buffer(gf, pcm.data(), pcm.data(), frames, out.data(), int(out.size()))
            : lame_encode_buffer_interleaved(gf, pcm.data(), frames, out.data(), int(out.size()));
    EXPECT_GE(n, 0);
    n += lame_encode_flush(gf, out.data() + n, int(out.size()) - n);
    lame_close(gf);
    return std::string(out.begin(), out.begin() + n);
}

// The condition is checked before the deadline, so one that already holds returns true even with a
// zero limit. Each pass handles events for up to 5 ms, then sleeps 2 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool WaitForMode(const TMediaPlayer& p, TMPModes mode, std::chrono::seconds limit) {
    return WaitUntil([&] { return p.Mode() == mode; }, limit);
}

