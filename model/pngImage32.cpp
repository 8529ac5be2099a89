// PNG reading and writing for 32-bit pictures with alpha, through libpng.
#include "pngImage32.h"

#include "PictureFormats.h"
#include "Streams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <png.h>

// libpng reports errors by longjmp to the setjmp of the step that called it. Each step below
// is a small function that holds no C++ objects; only libpng's C frames and our callbacks
// (which have left every C++ scope before they raise) lie between the setjmp and the jump,
// so no destructor is ever skipped. Objects with destructors live in the callers' frames.

namespace {

struct TPngError {
    char Message[200];
};

void ErrorFn(png_structp png, png_const_charp message) {
    auto* err = static_cast<TPngError*>(png_get_error_ptr(png));
    std::snprintf(err->Message, sizeof err->Message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

void WarningFn(png_structp, png_const_charp) {}

// libpng only warns about a chunk longer than its limit and then allocates the declared
// length before reading it, so a few damaged bytes could cost gigabytes. No buffer of a
// picture within the size limits (rows of at most a million pixels) comes near this.
constexpr png_alloc_size_t MaxAllocation = png_alloc_size_t(64) << 20;

png_voidp MallocFn(png_structp, png_alloc_size_t size) {
    return size > MaxAllocation ? nullptr : std::malloc(size);
}
void FreeFn(png_structp, png_voidp p) {
    std::free(p);
}

// --- reading ---

struct TPngReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngError Err{};
    TStream* Stream = nullptr;
    png_uint_32 Width = 0, Height = 0;
    int BitDepth = 0, ColorType = 0;
    ~TPngReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

void ReadFn(png_structp png, png_bytep data, size_t length) {
    auto* r = static_cast<TPngReader*>(png_get_io_ptr(png));
    bool ok;
    try {
        ok = r->Stream->Read(data, int64_t(length)) == int64_t(length);
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "unexpected end of data");
}

bool ReadHeader(TPngReader* r) {
    if (setjmp(png_jmpbuf(r->Png))) return false;
    png_set_read_fn(r->Png, r, ReadFn);
    // Text and other side chunks: a few bytes of compressed text could otherwise unpack to
    // gigabytes, and thousands of tiny chunks take their time.
    png_set_chunk_malloc_max(r->Png, 8000000);
    png_set_chunk_cache_max(r->Png, 1000);
    png_read_info(r->Png, r->Info);
    int interlace, compression, filter;
    png_get_IHDR(r->Png, r->Info, &r->Width, &r->Height, &r->BitDepth, &r->ColorType, &interlace,
                 &compression, &filter);
    return true;
}

// Rows arrive as blue, green, red, alpha bytes: a TBitmap32 row in memory.
bool ReadPixels(TPngReader* r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r->Png))) return false;
    png_set_expand(r->Png); // palettes, grey below 8 bits, tRNS to alpha
    png_set_strip_16(r->Png);
    png_set_gray_to_rgb(r->Png);
    png_set_add_alpha(r->Png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(r->Png);
    png_set_interlace_handling(r->Png);
    png_read_update_info(r->Png, r->Info);
    if (png_get_rowbytes(r->Png, r->Info) != size_t(r->Width) * 4)
        png_error(r->Png, "unexpected row layout");
    png_read_image(r->Png, rows);
    return true;
}

bool ReadEnd(TPngReader* r) {
    if (setjmp(png_jmpbuf(r->Png))) return false;
    png_read_end(r->Png, r->Info); // text after the image joins the same list, in file order
    return true;
}

[[noreturn]] void Fail(const TPngError& err) {
    throw EInvalidGraphic(TLangText("515", "Invalid PNG picture: %s", {err.Message}));
}

// --- writing ---

struct TPngWriter {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngError Err{};
    TStream* Stream = nullptr;
    std::exception_ptr Error;
    ~TPngWriter() { png_destroy_write_struct(&Png, Info ? &Info : nullptr); }
};

void WriteFn(png_structp png, png_bytep data, size_t length) {
    auto* w = static_cast<TPngWriter*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        w->Stream->WriteBuffer(data, int64_t(length));
    } catch (...) {
        w->Error = std::current_exception();
        ok = false;
    }
    if (!ok) png_error(png, "write error");
}

void FlushFn(png_structp) {}

bool WritePng(TPngWriter* w, const TBitmap32* bitmap, png_textp texts, int textCount,
              png_bytepp rows) {
    if (setjmp(png_jmpbuf(w->Png))) return false;
    png_set_write_fn(w->Png, w, WriteFn, FlushFn);
    png_set_IHDR(w->Png, w->Info, png_uint_32(bitmap->Width()), png_uint_32(bitmap->Height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (textCount > 0) png_set_text(w->Png, w->Info, texts, textCount);
    png_write_info(w->Png, w->Info);
    png_set_bgr(w->Png);
    png_write_image(w->Png, rows);
    png_write_end(w->Png, w->Info);
    return true;
}

std::vector<png_bytep> RowPointers(TBitmap32& bitmap) {
    std::vector<png_bytep> rows(size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        rows[size_t(y)] = reinterpret_cast<png_bytep>(bitmap.ScanLine(y));
    return rows;
}

} // namespace

void LoadPngFromStream(TStream& stream, TBitmap32& bitmap, TStringList* lines) {
    TPngReader r;
    r.Stream = &stream;
    r.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &r.Err, ErrorFn, WarningFn, nullptr,
                                     MallocFn, FreeFn);
    if (r.Png) r.Info = png_create_info_struct(r.Png);
    if (!r.Png || !r.Info) throw EInvalidGraphic("Out of memory for a PNG picture");
    if (!ReadHeader(&r)) Fail(r.Err);

    // Refuse sizes the data cannot hold before anything is allocated: deflate packs at most
    // about 1032 bytes into one.
    const int64_t pixels = int64_t(r.Width) * r.Height;
    const int64_t rawBytes = int64_t(r.Height) * (1 + int64_t(png_get_rowbytes(r.Png, r.Info)));
    const std::string size = IntToStr(r.Width) + " x " + IntToStr(r.Height);
    if (pixels > TBitmap32::MaxPixels)
        throw EInvalidGraphic("PNG picture of " + size + " pixels: more than the " +
                              IntToStr(TBitmap32::MaxPixels) + " pixels a picture may have");
    if (rawBytes / 1032 > stream.Remaining() + 64)
        throw EInvalidGraphic("Invalid PNG picture: a size of " + size +
                              " pixels needs more data than the file holds");

    TBitmap32 result(int(r.Width), int(r.Height));
    {
        std::vector<png_bytep> rows = RowPointers(result);
        if (!ReadPixels(&r, rows.data())) Fail(r.Err);
    }
    if (!ReadEnd(&r)) Fail(r.Err);

    if (lines) {
        TStringList found;
        png_textp text = nullptr;
        const int count = png_get_text(r.Png, r.Info, &text, nullptr);
        for (int i = 0; i < count; ++i) {
            if (text[i].compression != PNG_TEXT_COMPRESSION_NONE &&
                text[i].compression != PNG_TEXT_COMPRESSION_zTXt)
                continue; // iTXt
            found.Add(std::string(text[i].key) + "=" +
                      std::string(text[i].text ? text[i].text : "", text[i].text_length));
        }
        lines->Assign(found);
    }
    bitmap = std::move(result);
}

void LoadPngToBitmap32(const std::string& fileName, TBitmap32& bitmap, TStringList* lines) {
    TFileStream f(fileName, fmOpenRead);
    LoadPngFromStream(f, bitmap, lines);
}

void SaveBitmap32ToPngStream(TStream& stream, const TBitmap32& bitmap, const TStringList* lines,
                             bool compressed) {
    if (bitmap.Empty()) throw EInvalidGraphic("Cannot save an empty picture as PNG");
    // Keys and texts are kept here so the chunk table can point into them.
    std::vector<std::string> keys, values;
    const int count = lines ? lines->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const std::string& line = (*lines)[i];
        const size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? "" : line.substr(0, eq);
        // A text chunk must have a keyword; "Comment" is the standard one for plain text.
        if (key.empty()) key = "Comment";
        keys.push_back(key);
        values.push_back(eq == std::string::npos ? line : line.substr(eq + 1));
    }
    std::vector<png_text> texts(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        texts[i].compression = compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
        texts[i].key = keys[i].data();
        texts[i].text = values[i].data();
        texts[i].text_length = values[i].size();
    }
    // libpng only reads the rows, it needs them as non-constant pointers.
    std::vector<png_bytep> rows(size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        rows[size_t(y)] = reinterpret_cast<png_bytep>(const_cast<TColor32*>(bitmap.ScanLine(y)));

    TPngWriter w;
    w.Stream = &stream;
    w.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.Err, ErrorFn, WarningFn);
    if (w.Png) w.Info = png_create_info_struct(w.Png);
    if (!w.Png || !w.Info) throw EInvalidGraphic("Out of memory for a PNG picture");
    if (!WritePng(&w, &bitmap, texts.data(), int(texts.size()), rows.data())) {
        if (w.Error) std::rethrow_exception(w.Error);
        throw EInvalidGraphic(std::string("Cannot write PNG picture: ") + w.Err.Message);
    }
}

void SaveBitmap32ToPng(const std::string& fileName, const TBitmap32& bitmap,
                       const TStringList* lines, bool compressed) {
    TMemoryStream m;
    SaveBitmap32ToPngStream(m, bitmap, lines, compressed);
    SavePictureStreamToFile(m, fileName);
}

namespace {
const bool PngRegistered = [] {
    RegisterPictureFormat("png", "Portable Network Graphics",
                          [](TStream& s, TBitmap32& b) { LoadPngFromStream(s, b); });
    return true;
}();
} // namespace
