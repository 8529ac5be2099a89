/*
 * Helpers for the recorder tests. They build a private ALSA configuration with capture devices
 * that read a feed file, fail after a number of frames, or do not exist, and choose among them
 * through VIMBRA_ALSA_CAPTURE. They also decode MP3 files with libmpg123 and measure the result.
 * InstallCaptureFeed must run first, because it writes the configuration and sets
 * ALSA_CONFIG_PATH. The other capture helpers only rewrite the feed file or the environment.
 */
#include "SoundCheck.h"

#include "System.h"

#include <mpg123.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string FeedFile() {
    return GetTempFolder() + "vimbra-capture.raw";
}

} // namespace

void InstallCaptureFeed(const std::string& sink) {
    const std::string conf = GetTempFolder() + "vimbra-alsa.conf";
    // The system's alsa.conf is included first, so the test devices are added on top of the usual
    // ones rather than replacing them.
    WriteAll(conf, "</usr/share/alsa/alsa.conf>\n"
                   "pcm.vimbra_testcap { type file slave.pcm { type null } file \"" +
                       sink + "\" infile \"" + FeedFile() +
                       "\" format \"raw\" }\n"
                       "pcm_type.vimbra_fail { lib \"" VIMBRA_FAILCAP_PLUGIN "\" }\n"
                       "pcm.vimbra_failcap { type vimbra_fail }\n");
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("VIMBRA_ALSA_CAPTURE", "vimbra_testcap", 1);
    // The feed starts as 44100 silent samples.
    FeedCapture(std::vector<int16_t>(44100, 0));
}

void FeedCapture(const std::vector<int16_t>& samples) {
    // Each sample becomes two raw bytes in native byte order, with no header.
    WriteAll(FeedFile(),
             std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    setenv("VIMBRA_ALSA_CAPTURE", "vimbra_testcap", 1);
}

void FailCaptureAfter(long frames) {
    static int serial = 0;
    // The serial makes each call's value differ, even when the frame count repeats.
    setenv("VIMBRA_FAILCAP", (std::to_string(frames) + ":" + std::to_string(++serial)).c_str(), 1);
    setenv("VIMBRA_ALSA_CAPTURE", "vimbra_failcap", 1);
}

void BreakCapture() {
    setenv("VIMBRA_ALSA_CAPTURE", "vimbra_no_such_capture", 1);
}

std::vector<int16_t> Ramp(size_t count) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = int16_t(uint16_t(i * 7919 % 65536));
    return s;
}

TDecoded DecodeMp3(const std::string& fileName) {
    TDecoded d;
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return d;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (mpg123_open(h, fileName.c_str()) == MPG123_OK) {
        long rate;
        int channels, encoding;
        if (mpg123_getformat(h, &rate, &channels, &encoding) == MPG123_OK) {
            d.Rate = int(rate);
            d.Channels = channels;
            unsigned char buf[16384];
            size_t done = 0;
            int r;
            while ((r = mpg123_read(h, buf, sizeof buf, &done)) == MPG123_OK ||
                   r == MPG123_NEW_FORMAT || (r == MPG123_DONE && done > 0)) {
                const int16_t* s = reinterpret_cast<const int16_t*>(buf);
                // done counts bytes, so done/2 sixteen-bit samples are added, including the last
                // partial buffer that comes with MPG123_DONE.
                d.Samples.insert(d.Samples.end(), s, s + done / 2);
                if (r == MPG123_DONE) break;
            }
            // Only an end through MPG123_DONE sets Ok; any read error leaves it false.
            d.Ok = r == MPG123_DONE || r == MPG123_OK;
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return d;
}

bool StartsWithTagFrame(const std::string& fileName) {
    // The tag sits right after the side information of the first frame.
    const std::string head = ReadAll(fileName).substr(0, 64);
    if (head.size() < 40 || uint8_t(head[0]) != 0xFF || (uint8_t(head[1]) & 0xE0) != 0xE0)
        return false;
    const bool mpeg1 = (uint8_t(head[1]) >> 3 & 3) == 3;
    const bool mono = (uint8_t(head[3]) >> 6) == 3;
    // The tag follows the 4 header bytes plus the side information, so an MPEG-1 stereo file is
    // checked at byte 36.
    const size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    const std::string id = head.substr(at, 4);
    return id == "Xing" || id == "Info";
}

double ToneFrequency(const TDecoded& d, int channel) {
    const size_t frames = d.Frames();
    // Only the middle half is counted. Two crossings make one period, so 1760 crossings over 2
    // seconds give 440 Hz.
    const size_t from = frames / 4, to = frames * 3 / 4;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const int a = d.Samples[(i - 1) * size_t(d.Channels) + size_t(channel)];
        const int b = d.Samples[i * size_t(d.Channels) + size_t(channel)];
        if ((a < 0) != (b < 0)) ++crossings;
    }
    return crossings / 2.0 / (double(to - from) / d.Rate);
}

std::string ReadAll(const std::string& fileName) {
    std::ifstream f(fileName, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const std::string& fileName, const std::string& data) {
    std::ofstream(fileName, std::ios::binary | std::ios::trunc) << data;
}
