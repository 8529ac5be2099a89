// The RIFF WAVE reader.
#include "WaveFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr int MaxRate = 384000;

} // namespace

TWaveReader::TWaveReader(const std::string& fileName)
    : FStream(std::make_unique<TFileStream>(fileName, fmOpenRead)) {
    auto fail = [&](const std::string& why) {
        throw EWaveFileError("\"" + fileName + "\" is not a playable WAVE file: " + why + ".");
    };
    const int64_t size = FStream->Size();
    uint8_t head[12];
    if (size < 12) fail("it is too short");
    FStream->ReadBuffer(head, 12);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        fail("no RIFF WAVE header");
    const int64_t riffEnd = 8 + int64_t(Le32(head + 4));
    // The pad byte after an odd last chunk is often left off by writers.
    if (riffEnd > size + 1) fail("the file is shorter than its header says");
    const int64_t limit = std::min(riffEnd, size);

    bool haveFormat = false;
    int64_t pos = 12;
    while (pos + 8 <= limit) {
        uint8_t chunk[8];
        FStream->SetPosition(pos);
        FStream->ReadBuffer(chunk, 8);
        const int64_t body = pos + 8;
        const int64_t chunkSize = Le32(chunk + 4);
        if (body + chunkSize > limit) fail("a chunk runs past the end of the file");
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16) fail("the format chunk is too short");
            uint8_t fmt[40] = {};
            FStream->ReadBuffer(fmt, std::min<int64_t>(chunkSize, sizeof fmt));
            uint16_t tag = Le16(fmt);
            // The extensible form names its real format in the first two bytes of its GUID.
            if (tag == WAVE_FORMAT_EXTENSIBLE && chunkSize >= 40) tag = Le16(fmt + 24);
            if (tag != WAVE_FORMAT_PCM) fail("only PCM sound is supported");
            FChannels = Le16(fmt + 2);
            const uint32_t rate = Le32(fmt + 4);
            const int align = Le16(fmt + 12);
            FBits = Le16(fmt + 14);
            if (FChannels != 1 && FChannels != 2) fail("only mono and stereo are supported");
            if (FBits != 8 && FBits != 16) fail("only 8 and 16 bits per sample are supported");
            if (rate == 0 || rate > MaxRate) fail("the sample rate is out of range");
            if (align != FChannels * FBits / 8) fail("the block size does not fit the format");
            FRate = int(rate);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) fail("the sound data comes before its format");
            FDataStart = body;
            FFrames = chunkSize / (FChannels * FBits / 8);
            Seek(0);
            return;
        }
        pos = body + chunkSize + (chunkSize & 1);
    }
    fail(haveFormat ? "it holds no sound data" : "it has no format chunk");
}

int64_t TWaveReader::Read(int16_t* buffer, int64_t count) {
    count = std::clamp<int64_t>(count, 0, FFrames - FPos);
    if (count == 0) return 0;
    const int bytesPerSample = FBits / 8;
    const int64_t samples = count * FChannels;
    std::vector<uint8_t> raw(size_t(samples * bytesPerSample));
    FStream->ReadBuffer(raw.data(), int64_t(raw.size()));
    if (bytesPerSample == 1) {
        for (int64_t i = 0; i < samples; ++i)
            buffer[i] = int16_t((raw[i] - 128) * 256);
    } else {
        for (int64_t i = 0; i < samples; ++i)
            buffer[i] = int16_t(Le16(&raw[2 * i]));
    }
    FPos += count;
    return count;
}

void TWaveReader::Seek(int64_t frame) {
    FPos = std::clamp<int64_t>(frame, 0, FFrames);
    FStream->SetPosition(FDataStart + FPos * FChannels * (FBits / 8));
}
