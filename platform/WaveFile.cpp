// The RIFF WAVE reader.
#include "WaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Little-endian: byte 0 is the lowest, so bytes 0x34 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr int MaxRate = 384000;
constexpr int MaxChannels = 32;

// The speakers of a channel mask, by bit: which side of a stereo pair each one feeds.
enum TSide { sLeft, sRight, sBoth, sNone };
// Indexed by bit number of the channel mask. The constructor treats bit 18 and above, including a
// mask with fewer set bits than channels, as sBoth.
constexpr TSide Speakers[18] = {
    sLeft,  sRight, sBoth, sNone,  // front left, right, centre, low frequency
    sLeft,  sRight,                // back left, right
    sLeft,  sRight, sBoth,         // front left and right of centre, back centre
    sLeft,  sRight, sBoth,         // side left, right, top centre
    sLeft,  sBoth,  sRight,        // top front left, centre, right
    sLeft,  sBoth,  sRight,        // top back left, centre, right
};

} // namespace

TWaveReader::TWaveReader(const std::string& fileName)
    : FStream(std::make_unique<TFileStream>(fileName, fmOpenRead)) {
    // Every check throws through here, so parsing stops at the first problem; the message names
    // the file, and Reason carries why alone.
    auto fail = [&](const TLangText& why) {
        throw EWaveFileError(
            TLangText("580", "\"%s\" is not a playable WAVE file: %s.", {fileName, why}), why);
    };
    const int64_t size = FStream->Size();
    uint8_t head[12];
    if (size < 12) fail(TLangText("581", "it is too short"));
    FStream->ReadBuffer(head, 12);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        fail(TLangText("582", "no RIFF WAVE header"));
    // The RIFF size counts from byte 8, so the chunks end 8 bytes further on than it says.
    const int64_t riffEnd = 8 + int64_t(Le32(head + 4));
    // The pad byte after an odd last chunk is often left off by writers.
    if (riffEnd > size + 1) fail(TLangText("583", "the file is shorter than its header says"));
    // Chunks are read only up to the shorter of the RIFF end and the file end, so a missing final
    // pad byte passes, but a chunk cut short still fails below.
    const int64_t limit = std::min(riffEnd, size);

    bool haveFormat = false;
    uint32_t mask = 0;
    int64_t pos = 12;
    // Unknown chunks are skipped by their size; the walk stops at the first data chunk, and any
    // format chunk after it is never read.
    while (pos + 8 <= limit) {
        uint8_t chunk[8];
        FStream->SetPosition(pos);
        FStream->ReadBuffer(chunk, 8);
        const int64_t body = pos + 8;
        const int64_t chunkSize = Le32(chunk + 4);
        if (body + chunkSize > limit) fail(TLangText("584", "a chunk runs past the end of the file"));
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16) fail(TLangText("585", "the format chunk is too short"));
            uint8_t fmt[40] = {};
            // At most 40 bytes are read, and the rest of a shorter chunk stays zero; longer chunks
            // are skipped past by the position computed at the end of the loop.
            FStream->ReadBuffer(fmt, std::min<int64_t>(chunkSize, sizeof fmt));
            uint16_t tag = Le16(fmt);
            // The extensible form names its real format in the first two bytes of its GUID.
            if (tag == WAVE_FORMAT_EXTENSIBLE) {
                if (chunkSize < 40) fail(TLangText("586", "the extensible format chunk is too short"));
                // The extensible form keeps the speaker mask at offset 20 and its subformat at
                // offset 24.
                mask = Le32(fmt + 20);
                tag = Le16(fmt + 24);
            }
            FFileChannels = Le16(fmt + 2);
            const uint32_t rate = Le32(fmt + 4);
            const int align = Le16(fmt + 12);
            const int bits = Le16(fmt + 14);
            if (tag == WAVE_FORMAT_PCM) {
                if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                    fail(TLangText("587", "PCM of %d bits per sample is not supported",
                                    {IntToStr(bits)}));
            } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
                if (bits != 32 && bits != 64)
                    fail(TLangText("588", "float samples of %d bits are not supported",
                                    {IntToStr(bits)}));
                FFloat = true;
            } else {
                fail(TLangText("589",
                               "its sound is compressed (format %d); only PCM and float sound is "
                               "supported",
                               {IntToStr(tag)}));
            }
            if (FFileChannels < 1 || FFileChannels > MaxChannels)
                fail(TLangText("590", "it has %d channels", {IntToStr(FFileChannels)}));
            if (rate == 0 || rate > MaxRate) fail(TLangText("591", "the sample rate is out of range"));
            // The block size must equal one frame, for example 2 channels of 24 bits give 2*24/8 =
            // 6 bytes.
            if (align != FFileChannels * bits / 8) fail(TLangText("592", "the block size does not fit the format"));
            FRate = int(rate);
            FBytes = bits / 8;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) fail(TLangText("593", "the sound data comes before its format"));
            FDataStart = body;
            // Rounded down, so a trailing partial frame is never read; 1000 bytes of stereo 16-bit
            // give 250 frames. The divisor is never zero after the format checks.
            FFrames = chunkSize / (FFileChannels * FBytes);
            break;
        }
        // Chunks are padded to an even length, so an odd size skips one more byte.
        pos = body + chunkSize + (chunkSize & 1);
    }
    // FDataStart stays 0 only when no data chunk was found, since a data chunk's body starts at
    // byte 20 or later.
    if (!FDataStart) fail(haveFormat ? TLangText("594", "it holds no sound data")
                                : TLangText("595", "it has no format chunk"));

    FChannels = std::min(FFileChannels, 2);
    if (FFileChannels > 2) {
        // Mixed down: each side the mean of the speakers that feed it, the centre in both.
        // Without a mask the channels are the speakers in their usual order.
        FLeft.assign(size_t(FFileChannels), 0);
        FRight.assign(size_t(FFileChannels), 0);
        int bit = 0;
        for (int c = 0; c < FFileChannels; ++c) {
            if (mask) {
                // With a mask, channel c takes the c-th set bit: mask 0x33 gives bits 0, 1, 4 and
                // 5, that is left, right, left and right.
                while (bit < 32 && !(mask >> bit & 1))
                    ++bit;
            } else {
                bit = c;
            }
            const TSide side = bit < 18 ? Speakers[bit] : sBoth;
            ++bit;
            // A speaker that feeds both sides enters each at 1/sqrt(2), about 0.707, before the
            // weights are normalised.
            if (side == sLeft || side == sBoth) FLeft[size_t(c)] = side == sBoth ? M_SQRT1_2 : 1;
            if (side == sRight || side == sBoth) FRight[size_t(c)] = side == sBoth ? M_SQRT1_2 : 1;
        }
        for (std::vector<double>* w : {&FLeft, &FRight}) {
            double sum = 0;
            for (double v : *w)
                sum += v;
            if (sum == 0) {
                // Only speakers that feed neither side: every channel feeds both.
                std::fill(w->begin(), w->end(), 1.0);
                sum = FFileChannels;
            }
            // Each side's weights are made to add up to 1, so the mix cannot exceed full scale.
            // For 5.1 without a mask, left is 1 + 0.707 + 1 = 2.707, giving front left about
            // 0.369.
            for (double& v : *w)
                v /= sum;
        }
    }
    // Header parsing left the stream elsewhere; this puts it at the first frame of data.
    Seek(0);
}

double TWaveReader::Sample(const uint8_t* p) const {
    if (FFloat) {
        double v;
        // The bit pattern is copied into a float with memcpy, which works whatever the alignment
        // of p.
        if (FBytes == 4) {
            float f;
            const uint32_t u = Le32(p);
            std::memcpy(&f, &u, 4);
            v = f;
        } else {
            const uint64_t u = uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
            std::memcpy(&v, &u, 8);
        }
        if (!(v == v)) v = 0; // not a number
        // Scaled to the 16-bit range, so 0.5 becomes 16383.5; Read does the rounding.
        return std::clamp(v, -1.0, 1.0) * 32767;
    }
    switch (FBytes) {
    case 1:
        // 8-bit samples are unsigned with 128 as zero: 255 gives 127*256 = 32512.
        return (p[0] - 128) * 256;
    case 2:
        return int16_t(Le16(p));
    case 3:
        // The three bytes fill the top of a 32-bit word so the sign lands in bit 31. Dividing by
        // 65536 keeps 16 bits and a fraction: 0x7FFFFF gives about 32767.996.
        return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) / 65536.0;
    default:
        return int32_t(Le32(p)) / 65536.0;
    }
}

int64_t TWaveReader::Read(int16_t* buffer, int64_t count) {
    // Cut to the frames that are left, so a request past the end reads fewer, and at the end
    // returns 0.
    count = std::clamp<int64_t>(count, 0, FFrames - FPos);
    if (count == 0) return 0;
    const int frameBytes = FFileChannels * FBytes;
    // No seek is needed here: Seek and earlier reads keep the stream at the frame FPos names.
    std::vector<uint8_t> raw(size_t(count * frameBytes));
    FStream->ReadBuffer(raw.data(), int64_t(raw.size()));
    // Rounded, then clamped: 32767.996 rounds to 32768 and becomes 32767.
    auto toInt = [](double v) { return int16_t(std::clamp(std::lround(v), -32768L, 32767L)); };
    const uint8_t* p = raw.data();
    if (FFileChannels <= 2) {
        for (int64_t i = 0; i < count * FFileChannels; ++i, p += FBytes)
            buffer[i] = FBytes == 2 && !FFloat ? int16_t(Le16(p)) : toInt(Sample(p));
    } else {
        for (int64_t f = 0; f < count; ++f) {
            double l = 0, r = 0;
            for (int c = 0; c < FFileChannels; ++c, p += FBytes) {
                const double v = Sample(p);
                l += v * FLeft[size_t(c)];
                r += v * FRight[size_t(c)];
            }
            // A mixed-down frame always fills two slots, so the buffer must hold 2 * count
            // samples.
            buffer[2 * f] = toInt(l);
            buffer[2 * f + 1] = toInt(r);
        }
    }
    FPos += count;
    return count;
}

void TWaveReader::Seek(int64_t frame) {
    FPos = std::clamp<int64_t>(frame, 0, FFrames);
    // The byte offset is the data start plus the frame number times the frame size.
    FStream->SetPosition(FDataStart + FPos * FFileChannels * FBytes);
}
