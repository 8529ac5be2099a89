// JPEG reading and writing through libjpeg.
#include "JpegFile.h"

#include "PictureFormats.h"
#include "Streams.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg reports fatal errors through a callback that must not return. It longjmps back to
// a setjmp in one of the small step functions below; those functions hold no C++ objects
// and only the C library's frames lie between them and the jump, so no destructor is
// skipped. Everything with a destructor lives in the caller's frame.

namespace {

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's extended colour spaces are needed"
#endif

// Pixels of a TBitmap32 in memory order.
constexpr J_COLOR_SPACE NativeBgra =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

constexpr size_t BufferSize = 4096;

struct TJpegError {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    std::longjmp(err->Jump, 1);
}

void EmitMessage(j_common_ptr, int) {} // warnings on damaged data are not shown
void OutputMessage(j_common_ptr) {}

void InitError(TJpegError& err) {
    jpeg_std_error(&err.Pub);
    err.Pub.error_exit = ErrorExit;
    err.Pub.emit_message = EmitMessage;
    err.Pub.output_message = OutputMessage;
    err.Message[0] = 0;
}

// --- reading ---

struct TStreamSource {
    jpeg_source_mgr Pub;
    TStream* Stream;
    JOCTET Buffer[BufferSize];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TStreamSource*>(cinfo->src);
    int64_t n = 0;
    try {
        n = src->Stream->Read(src->Buffer, BufferSize);
    } catch (...) {
        n = -1;
    }
    // A picture cut short is an error, not a picture padded with grey.
    if (n <= 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    src->Pub.next_input_byte = src->Buffer;
    src->Pub.bytes_in_buffer = size_t(n);
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<TStreamSource*>(cinfo->src);
    while (count > long(src->Pub.bytes_in_buffer)) {
        count -= long(src->Pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    if (count > 0) {
        src->Pub.next_input_byte += count;
        src->Pub.bytes_in_buffer -= size_t(count);
    }
}

// A damaged progressive file can hold thousands of tiny scans that take minutes to decode.
constexpr int MaxScans = 1000;

void Progress(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= MaxScans) return;
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    std::snprintf(err->Message, sizeof err->Message, "too many scans");
    std::longjmp(err->Jump, 1);
}

struct TJpegReader {
    jpeg_decompress_struct Info{};
    TJpegError Err;
    TStreamSource Src;
    jpeg_progress_mgr ProgressMgr{};
    bool Created = false;
    ~TJpegReader() {
        if (Created) jpeg_destroy_decompress(&Info);
    }
};

bool ReadHeader(TJpegReader* r) {
    r->Info.err = &r->Err.Pub;
    if (setjmp(r->Err.Jump)) return false;
    jpeg_create_decompress(&r->Info);
    r->Created = true;
    // No backing store exists, so this bounds what libjpeg may allocate for one picture.
    r->Info.mem->max_memory_to_use = 1L << 30;
    r->Info.src = &r->Src.Pub;
    r->ProgressMgr.progress_monitor = Progress;
    r->Info.progress = &r->ProgressMgr;
    jpeg_read_header(&r->Info, TRUE);
    const J_COLOR_SPACE in = r->Info.jpeg_color_space;
    r->Info.out_color_space = in == JCS_CMYK || in == JCS_YCCK ? JCS_CMYK : NativeBgra;
    return true;
}

bool StartDecompress(TJpegReader* r) {
    if (setjmp(r->Err.Jump)) return false;
    jpeg_start_decompress(&r->Info);
    return true;
}

// Rows go straight into the bitmap; CMYK rows through Scratch.
bool ReadRows(TJpegReader* r, TBitmap32* bitmap, JSAMPLE* scratch) {
    if (setjmp(r->Err.Jump)) return false;
    jpeg_decompress_struct* c = &r->Info;
    while (c->output_scanline < c->output_height) {
        const int y = int(c->output_scanline);
        JSAMPROW row = scratch ? scratch : reinterpret_cast<JSAMPLE*>(bitmap->ScanLine(y));
        jpeg_read_scanlines(c, &row, 1);
        if (scratch) {
            TColor32* d = bitmap->ScanLine(y);
            const JSAMPLE* s = scratch;
            // Adobe writes CMYK inverted, which is what nearly every CMYK JPEG is.
            const bool inverted = c->saw_Adobe_marker;
            for (unsigned x = 0; x < c->output_width; ++x, s += 4) {
                int cc = s[0], m = s[1], yy = s[2], k = s[3];
                if (!inverted) {
                    cc = 255 - cc;
                    m = 255 - m;
                    yy = 255 - yy;
                    k = 255 - k;
                }
                d[x] = Color32(uint8_t(cc * k / 255), uint8_t(m * k / 255), uint8_t(yy * k / 255));
            }
        }
    }
    jpeg_finish_decompress(c);
    return true;
}

[[noreturn]] void Fail(const TJpegError& err) {
    throw EInvalidGraphic(TLangText("516", "Invalid JPEG picture: %s", {err.Message}));
}

// --- writing ---

struct TStreamDest {
    jpeg_destination_mgr Pub;
    TStream* Stream;
    std::exception_ptr* Error;
    JOCTET Buffer[BufferSize];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TStreamDest*>(cinfo->dest);
    dst->Pub.next_output_byte = dst->Buffer;
    dst->Pub.free_in_buffer = BufferSize;
}

bool Flush(TStreamDest* dst, size_t count) {
    try {
        dst->Stream->WriteBuffer(dst->Buffer, int64_t(count));
        return true;
    } catch (...) {
        *dst->Error = std::current_exception();
        return false;
    }
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TStreamDest*>(cinfo->dest);
    if (!Flush(dst, BufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
    dst->Pub.next_output_byte = dst->Buffer;
    dst->Pub.free_in_buffer = BufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<TStreamDest*>(cinfo->dest);
    if (!Flush(dst, BufferSize - dst->Pub.free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct TJpegWriter {
    jpeg_compress_struct Info{};
    TJpegError Err;
    TStreamDest Dst;
    std::exception_ptr Error;
    bool Created = false;
    ~TJpegWriter() {
        if (Created) jpeg_destroy_compress(&Info);
    }
};

bool Compress(TJpegWriter* w, const TBitmap32* bitmap, int quality) {
    w->Info.err = &w->Err.Pub;
    if (setjmp(w->Err.Jump)) return false;
    jpeg_create_compress(&w->Info);
    w->Created = true;
    w->Info.dest = &w->Dst.Pub;
    w->Info.image_width = JDIMENSION(bitmap->Width());
    w->Info.image_height = JDIMENSION(bitmap->Height());
    w->Info.input_components = 4;
    w->Info.in_color_space = NativeBgra;
    jpeg_set_defaults(&w->Info);
    jpeg_set_quality(&w->Info, quality, TRUE); // baseline tables
    jpeg_start_compress(&w->Info, TRUE);
    while (w->Info.next_scanline < w->Info.image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPLE*>(
            const_cast<TColor32*>(bitmap->ScanLine(int(w->Info.next_scanline))));
        jpeg_write_scanlines(&w->Info, &row, 1);
    }
    jpeg_finish_compress(&w->Info);
    return true;
}

} // namespace

void LoadJpegFromStream(TStream& stream, TBitmap32& bitmap) {
    TJpegReader r;
    InitError(r.Err);
    r.Src.Pub.init_source = InitSource;
    r.Src.Pub.fill_input_buffer = FillInputBuffer;
    r.Src.Pub.skip_input_data = SkipInputData;
    r.Src.Pub.resync_to_restart = jpeg_resync_to_restart;
    r.Src.Pub.term_source = TermSource;
    r.Src.Pub.bytes_in_buffer = 0;
    r.Src.Pub.next_input_byte = nullptr;
    r.Src.Stream = &stream;
    const int64_t start = stream.Position();
    const int64_t available = stream.Size() - start;
    if (!ReadHeader(&r)) Fail(r.Err);

    // Refuse sizes the data cannot hold before anything is allocated: Huffman coding needs at
    // least one bit for every 8 x 8 block, so half a bit a block is a safe floor; arithmetic
    // coding of a flat picture packs far more, so it gets a much wider bound.
    const int64_t pixels = int64_t(r.Info.image_width) * r.Info.image_height;
    const int64_t perByte = r.Info.arith_code ? 65536 : 1024;
    if (pixels <= 0) throw EInvalidGraphic("Invalid JPEG picture: zero size");
    const std::string size = IntToStr(r.Info.image_width) + " x " + IntToStr(r.Info.image_height);
    if (pixels > TBitmap32::MaxPixels)
        throw EInvalidGraphic("JPEG picture of " + size + " pixels: more than the " +
                              IntToStr(TBitmap32::MaxPixels) + " pixels a picture may have");
    if (pixels / perByte > available)
        throw EInvalidGraphic("Invalid JPEG picture: a size of " + size +
                              " pixels needs more data than the file holds");

    if (!StartDecompress(&r)) Fail(r.Err);
    TBitmap32 result(int(r.Info.output_width), int(r.Info.output_height), 0xFF000000u);
    std::vector<JSAMPLE> scratch;
    if (r.Info.out_color_space == JCS_CMYK) scratch.resize(size_t(r.Info.output_width) * 4);
    if (r.Info.output_components != 4 ||
        !ReadRows(&r, &result, scratch.empty() ? nullptr : scratch.data()))
        Fail(r.Err);
    // Give back what libjpeg read ahead, so the stream stands right after the picture.
    stream.Seek(-int64_t(r.Src.Pub.bytes_in_buffer), soCurrent);
    bitmap = std::move(result);
}

void SaveJpegToStream(const TBitmap32& bitmap, TStream& stream, int quality) {
    if (bitmap.Empty()) throw EInvalidGraphic("Cannot save an empty picture as JPEG");
    if (bitmap.Width() > JPEG_MAX_DIMENSION || bitmap.Height() > JPEG_MAX_DIMENSION)
        throw EInvalidGraphic("Picture too large for JPEG");
    TJpegWriter w;
    InitError(w.Err);
    w.Dst.Pub.init_destination = InitDestination;
    w.Dst.Pub.empty_output_buffer = EmptyOutputBuffer;
    w.Dst.Pub.term_destination = TermDestination;
    w.Dst.Stream = &stream;
    w.Dst.Error = &w.Error;
    if (!Compress(&w, &bitmap, std::clamp(quality, 1, 100))) {
        if (w.Error) std::rethrow_exception(w.Error);
        throw EInvalidGraphic(std::string("Cannot write JPEG picture: ") + w.Err.Message);
    }
}

void SaveJpegToFile(const TBitmap32& bitmap, const std::string& fileName, int quality) {
    TMemoryStream m;
    SaveJpegToStream(bitmap, m, quality);
    SavePictureStreamToFile(m, fileName);
}

void LoadJpegFromFile(const std::string& fileName, TBitmap32& bitmap) {
    TFileStream f(fileName, fmOpenRead);
    LoadJpegFromStream(f, bitmap);
}
