/*
 * Converts recordings to MP3 with the LAME encoder, one file after another. Encode walks the input
 * list. For each file, EncodeFile opens a fresh encoder stream through InitStream and feeds the
 * data chunk by chunk through EncodeChunk into the shared FOutput buffer, writing each result. It
 * then flushes, rewrites the tag frame and closes the stream. FOutputFiles follows FInputFiles by
 * index.
 */
#include "LameCoder.h"

#include "Files.h"
#include "Streams.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// The encoder's own names (STEREO, MONO) would clash with the coder's modes.
namespace lame {
#include <lame.h>
}

// Holds the encoder state for one file and closes it on destruction, so an early return or an
// exception releases it.
struct TLameCoder::TStream {
    lame::lame_global_flags* Flags = nullptr;
    ~TStream() {
        if (Flags) lame::lame_close(Flags);
    }
};

// The encoder library's version fills both version pairs.
TLameCoder::TLameCoder(QObject* owner) : QObject(owner) {
    lame::lame_version_t v;
    lame::get_lame_version_numerical(&v);
    FVersion.DLLMajorVersion = uint8_t(v.major);
    FVersion.DLLMinorVersion = uint8_t(v.minor);
    FVersion.MajorVersion = uint8_t(v.major);
    FVersion.MinorVersion = uint8_t(v.minor);
}

TLameCoder::~TLameCoder() = default;

// Each output name is the input name with DefaultExt, at the same index; any earlier output list
// is replaced.
void TLameCoder::SetInputFiles(const std::vector<std::string>& files) {
    FInputFiles = files;
    FOutputFiles.clear();
    for (const std::string& f : files)
        FOutputFiles.push_back(ChangeFileExt(f, DefaultExt));
}

// Copies only the encoding settings; file lists, stream and callbacks stay as they are.
void TLameCoder::Assign(const TLameCoder& other) {
    SampleRate = other.SampleRate;
    FMode = other.FMode;
    Bitrate = other.Bitrate;
    MaxBitrate = other.MaxBitrate;
    Quality = other.Quality;
    Private = other.Private;
    CRC = other.CRC;
    Copyright = other.Copyright;
    Original = other.Original;
    WriteVBRHeader = other.WriteVBRHeader;
    FEnableVBR = other.FEnableVBR;
    VBRQuality = other.VBRQuality;
}

int TLameCoder::InitStream() {
    CloseStream();
    auto s = std::make_unique<TStream>();
    s->Flags = lame::lame_init();
    if (!s->Flags) return -1;
    lame::lame_global_flags* gf = s->Flags;
    // Only MONO gives one channel; every other mode encodes two.
    const int channels = FMode == ::MONO ? 1 : 2;
    lame::lame_set_num_channels(gf, channels);
    lame::lame_set_in_samplerate(gf, int(SampleRate));
    static const lame::MPEG_mode modes[] = {lame::STEREO, lame::JOINT_STEREO, lame::DUAL_CHANNEL,
                                            lame::MONO};
    // FMode indexes this table, so it must be 0 to 3 in that order.
    lame::lame_set_mode(gf, modes[FMode]);
    lame::lame_set_brate(gf, int(Bitrate));
    // The presets of the encoder's stream interface as quality levels of its own interface.
    static const int qualities[] = {5, 9, 2, 5};
    // Only the low two bits of Quality are used.
    lame::lame_set_quality(gf, qualities[Quality & 3]);
    lame::lame_set_emphasis(gf, 0);
    lame::lame_set_extension(gf, Private);
    lame::lame_set_error_protection(gf, CRC);
    lame::lame_set_copyright(gf, Copyright);
    lame::lame_set_original(gf, Original);
    lame::lame_set_bWriteVbrTag(gf, WriteVBRHeader);
    if (FEnableVBR) {
        lame::lame_set_VBR(gf, lame::vbr_default);
        lame::lame_set_VBR_q(gf, VBRQuality);
        // With VBR, Bitrate becomes the lowest rate and MaxBitrate the highest.
        lame::lame_set_VBR_min_bitrate_kbps(gf, int(Bitrate));
        lame::lame_set_VBR_max_bitrate_kbps(gf, int(MaxBitrate));
    }
    if (SampleRate == 0) return -1; // the encoder would pick a rate of its own
    const int r = lame::lame_init_params(gf);
    if (r < 0) return r;
    // FSamples counts the samples of one frame across channels, for example 1152 x 2 = 2304, which
    // gives a buffer of 2304*5/4 + 7200 = 10080 bytes. The stream is kept only on success; on any
    // earlier return, s closes the encoder.
    FSamples = uint32_t(lame::lame_get_framesize(gf) * channels);
    // The encoder's own bound for one call's output: 1.25 x samples + 7200.
    FOutputBufferSize = FSamples * 5 / 4 + 7200;
    FOutput.assign(FOutputBufferSize, 0);
    FStream = std::move(s);
    return 0;
}

// Needs a stream from InitStream. Count is the number of samples across channels; the encoded
// bytes land in FOutput and their number in byteCount, which is 0 on error.
int TLameCoder::EncodeChunk(const int16_t* samples, uint32_t count, uint32_t& byteCount) {
    byteCount = 0;
    lame::lame_global_flags* gf = FStream->Flags;
    const int channels = lame::lame_get_num_channels(gf);
    const int frames = int(count) / channels;
    // The encoder's bound for one call's output counts the samples it encodes: a rate below
    // its own lowest is raised to that, and each sample given becomes several.
    const int64_t inRate = std::max(lame::lame_get_in_samplerate(gf), 1);
    const int64_t outRate = lame::lame_get_out_samplerate(gf);
    // For example, 1152 frames going from 8000 Hz to 16000 Hz encode as 2304, so FOutput needs
    // 2304*5/4 + 7200 = 10080 bytes. The buffer only grows here.
    const int64_t encoded = std::max<int64_t>(frames, (frames * outRate + inRate - 1) / inRate);
    const size_t need = size_t(encoded) * 5 / 4 + 7200;
    if (FOutput.size() < need) FOutput.resize(need);
    // Mono passes the same samples as both channels. The interleaved call takes a non-const
    // pointer, hence the const_cast.
    const int n =
        channels == 1
            ? lame::lame_encode_buffer(gf, samples, samples, frames, FOutput.data(),
                                       int(FOutput.size()))
            : lame::lame_encode_buffer_interleaved(gf, const_cast<int16_t*>(samples), frames,
                                                   FOutput.data(), int(FOutput.size()));
    if (n < 0) return n;
    byteCount = uint32_t(n);
    return 0;
}

int TLameCoder::FlushStream(uint8_t* buffer, uint32_t& byteCount) {
    byteCount = 0;
    if (!FStream) return -1;
    // The flush writes at most FOutputBufferSize bytes, which FOutput holds whenever a stream is
    // open.
    const int n = lame::lame_encode_flush(FStream->Flags, buffer, int(FOutputBufferSize));
    if (n < 0) return n;
    byteCount = uint32_t(n);
    return 0;
}

void TLameCoder::CloseStream() {
    FStream.reset();
    FOutput.clear();
    // Releases the buffer's memory, not just its contents.
    FOutput.shrink_to_fit();
}

void TLameCoder::Encode() {
    // On an exception the stream is closed and the error reaches the caller with no end callbacks.
    // Once FAbort is set, each remaining file still gets an output created, holding only the
    // flushed stream.
    FAbort = false;
    if (OnBeginProcess) OnBeginProcess(this);
    for (size_t i = 0; i < FInputFiles.size(); ++i) {
        try {
            EncodeFile(i);
        } catch (...) {
            CloseStream();
            throw;
        }
        if (OnEndFile) OnEndFile(this, int(i), i < FOutputFiles.size() ? FOutputFiles[i] : "");
    }
    if (OnEndProcess) OnEndProcess(this);
}

namespace {
// The MP3 file could not take the bytes: which file and the system's reason.
[[noreturn]] void WriteFailed(const std::string& fileName, int error) {
    // An errno of 0 after a short write is reported as EIO.
    throw ELameError(TLangText("560", "Cannot write the sound file \"%s\": %s",
                               {fileName, SystemErrorText(error ? error : EIO)}));
}
[[noreturn]] void ReadFailed(const std::string& fileName) {
    throw ELameError(TLangText("561", "Cannot read the recording \"%s\".", {fileName}));
}
} // namespace

void TLameCoder::EncodeFile(size_t index) {
    const int init = InitStream();
    // A refused configuration would leave no stream to encode with.
    if (init != 0) throw ELameError(TLangText("598", "beInitStream failed %d", {IntToStr(init)}));
    const std::string& input = FInputFiles[index];
    if (OnBeginFile) OnBeginFile(this, int(index), input);
    // This check comes after OnBeginFile, so that callback also runs for an index with no output
    // name.
    if (index >= FOutputFiles.size()) throw ELameError(TLangText("560a", "No file to write to"));
    TFileStream in(input, fmOpenRead);
    TFileStream out(FOutputFiles[index], fmCreate);
    uint8_t header[44] = {};
    const int64_t got = in.Read(header, 44);
    const int64_t size = in.Size();
    uint32_t chunk;
    int64_t total;
    // A WAVE tag at offset 8 means a 44-byte header is assumed: the data starts at byte 44, and
    // the block align is read little-endian from bytes 32 and 33. Anything else is read as raw
    // data from byte 0.
    if (got >= 12 && std::memcmp(header + 8, "WAVE", 4) == 0) {
        const uint16_t align = uint16_t(header[32] | header[33] << 8);
        // The chunk is in bytes and cut to 16 bits: FSamples 2304 with align 4 gives 9216, while a
        // product of 65536 would wrap to 0.
        chunk = uint16_t(FSamples * align);
        total = size - 44;
        in.SetPosition(44);
    } else {
        chunk = uint16_t(FMode == ::MONO ? FSamples : 2 * FSamples);
        total = size;
        in.SetPosition(0);
    }
    // A block align of 0 (or one that wraps the chunk to 0) would never get through the data.
    if (chunk == 0 || total < 0) ReadFailed(input);
    std::vector<uint8_t> buffer(chunk);
    int64_t converted = 0;
    while (converted != total && !FAbort) {
        // The last read takes only what remains. Passing n/2 samples treats the data as 16-bit, so
        // an odd trailing byte is not encoded.
        const uint32_t n = uint32_t(std::min<int64_t>(chunk, total - converted));
        if (in.Read(buffer.data(), n) != n) ReadFailed(input);
        uint32_t bytes = 0;
        const int r = EncodeChunk(reinterpret_cast<const int16_t*>(buffer.data()), n / 2, bytes);
        if (r != 0)
            throw ELameError(TLangText("599", "beEncodeChunk failed %d", {IntToStr(r)}));
        // errno is cleared so the error reported is the write's own.
        errno = 0;
        if (out.Write(FOutput.data(), bytes) != bytes) WriteFailed(FOutputFiles[index], errno);
        converted += n;
        // A total of 0 never enters the loop, so this division never divides by 0.
        if (OnProgress) OnProgress(this, uint16_t(converted * 100 / total));
        // Pending Qt events run between chunks, and the loop checks FAbort before each chunk.
        QCoreApplication::processEvents();
    }
    uint32_t bytes = 0;
    // The flush output is written after the last chunk, and an aborted file is flushed as well.
    FlushStream(FOutput.data(), bytes);
    errno = 0;
    if (out.Write(FOutput.data(), bytes) != bytes) WriteFailed(FOutputFiles[index], errno);
    if (WriteVBRHeader) {
        // The tag frame written first as a placeholder gets its real content.
        std::vector<uint8_t> tag(2880);
        const size_t n = lame::lame_get_lametag_frame(FStream->Flags, tag.data(), tag.size());
        // A tag frame that is empty or larger than the buffer is not written.
        if (n > 0 && n <= tag.size()) {
            out.SetPosition(0);
            errno = 0;
            if (out.Write(tag.data(), int64_t(n)) != int64_t(n))
                WriteFailed(FOutputFiles[index], errno);
        }
    }
    CloseStream();
}
