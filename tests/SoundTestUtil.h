// Sounds the tests make themselves: tones as WAV and MP3 data, and waiting for a player.
#pragma once

#include "MediaPlayer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

std::string Le16(unsigned v);
std::string Le32(uint32_t v);
// A sine tone as 16-bit interleaved samples.
std::vector<int16_t> Tone(int rate, int channels, double seconds);

struct TWavSpec {
    int Rate = 22050, Channels = 1, Bits = 16;
    double Seconds = 0.3;
    std::string ExtraChunk; // placed between the format and the data chunks
    bool Float = false;      // IEEE float samples of Bits bits (32 or 64), else PCM
    bool Extensible = false; // the extensible format chunk, naming PCM or float
};
std::string MakeWav(const TWavSpec& w);
// An MP3 made with libmp3lame, without the placeholder tag frame.
std::string MakeMp3(int rate, int channels, double seconds);
// How long a test waits for what it needs before it fails: a loaded machine is slow.
constexpr std::chrono::seconds WaitLimit(30);
// Handles events until Done holds; false when Limit passed first.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = WaitLimit);
// Polls the mode as the main window's timer does, handling events meanwhile.
bool WaitForMode(const TMediaPlayer& p, TMPModes mode, std::chrono::seconds limit = WaitLimit);
