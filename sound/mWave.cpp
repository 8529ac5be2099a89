/*
 * Parses a RIFF WAVE header. It checks the RIFF, WAVE and "fmt " tags, copies the integer-PCM
 * format fields into the public members and picks a wave mode from them. It then walks the
 * following chunks until "data" and records that chunk's size, offset and sample count.
 * SetDataZoom only keeps ViewWidth equal to ViewRes times the zoom.
 */
#include "mWave.h"

#include "Files.h"
#include "Streams.h"

#include <cstring>

namespace {

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

TmWave::TmWave(QObject* owner) : QObject(owner) {}

// A zoom of 0 or below becomes 1. ViewWidth follows the zoom: a zoom of 3 gives 1024 × 3 = 3072.
void TmWave::SetDataZoom(int value) {
    if (value <= 0) value = 1;
    if (value == FDataZoom) return;
    FDataZoom = value;
    ViewWidth = ViewRes() * FDataZoom;
}

int TmWave::ReadHeader() {
    if (!FileExists(FFileName)) return whNoFile;
    TFileStream f(FFileName, fmOpenRead);
    const int64_t fileSize = f.Size();
    uint8_t b[16];
    // The RIFF size field is read but not used; the file's real size bounds the chunks instead.
    f.ReadBuffer(b, 8);
    if (std::memcmp(b, "RIFF", 4) != 0) return whNotRiff;
    // These 12 bytes are the WAVE tag, the first chunk's id, which must be "fmt ", and its size at
    // offset 8.
    f.ReadBuffer(b, 12);
    if (std::memcmp(b, "WAVE", 4) != 0) return whNotWave;
    if (std::memcmp(b + 4, "fmt ", 4) != 0) return whNoFmt;
    const uint32_t fmtSize = Le32(b + 8);
    // The fields below must lie inside the chunk, and the chunk inside the file.
    if (fmtSize < 16 || fmtSize > uint64_t(fileSize - f.Position())) {
        if (fileSize - f.Position() < 16) f.ReadBuffer(b, 16); // truncated: the read error
        return whDamaged;
    }
    f.ReadBuffer(b, 16);
    // Only format tag 1 (integer PCM) passes, so a float or extensible chunk gives whNotPcm.
    if (Le16(b) != 1) return whNotPcm;
    // Field offsets are: tag 0, channels 2, rate 4, bytes per second 8, block align 12, bits 14.
    const int channels = Le16(b + 2), align = Le16(b + 12), bits = Le16(b + 14);
    // The sample count below divides by the block align, so 0 is refused here, before any member
    // is set.
    if (align == 0) return whDamaged;
    Channels = channels;
    SampleRate = int(Le32(b + 4));
    BytesPerSecond = int(Le32(b + 8));
    BitsPerSample = bits;
    BlockAlign = align;
    // Any channel count other than 1 or 2, or any bit depth other than 8 or 16, keeps wmMas.
    FWavemode = wmMas;
    if (channels == 1 && bits == 8) FWavemode = wmMono8;
    if (channels == 1 && bits == 16) FWavemode = wmMono16;
    if (channels == 2 && bits == 8) FWavemode = wmStereo8;
    if (channels == 2 && bits == 16) FWavemode = wmStereo16;
    // Chunks are word-aligned: an odd size is followed by a pad byte.
    f.Seek(int64_t(fmtSize) - 16 + (fmtSize & 1), soCurrent);

    for (;;) {
        if (f.Read(b, 8) < 8) break;
        const uint32_t size = Le32(b + 4);
        const int64_t left = fileSize - f.Position();
        if (std::memcmp(b, "data", 4) == 0) {
            if (size > uint64_t(left)) return whDamaged;
            DataSize = int(size);
            // A trailing partial frame is dropped: size 1002 with an align of 4 gives 250 samples.
            SampleCount = int(size / uint32_t(align));
            // The offset lies just past the 8-byte data chunk header.
            DataOffset = int(f.Position());
            break;
        }
        // An odd size is followed by a pad byte, so a size of 5 skips 6 bytes.
        const int64_t skip = int64_t(size) + (size & 1);
        if (int64_t(size) > left) return whDamaged;
        f.Seek(skip, soCurrent);
    }
    return whOk;
}
