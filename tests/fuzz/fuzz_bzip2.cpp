// The bzip2 decoder that splits a stream into blocks for threads, against the plain one on
// damaged input: the same output or the same error, and the same bound, never a crash. Where
// both fail, what each gave before is the same bytes as far as both went.
#include "BZip2.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {
struct TResult {
    std::vector<uint8_t> Out;
    std::string Error;
    int64_t End = -1;
};

TResult Decode(const uint8_t* data, size_t size, bool parallel) {
    // A few blocks' output: an input that would make more is judged by the bound, not decoded
    // further (as a reader judges a bomb), so that each input takes milliseconds.
    constexpr int64_t bound = 2 << 20;
    TMemoryStream in;
    in.WriteBuffer(data, int64_t(size));
    in.SetPosition(0);
    TPieceStream out;
    TResult r;
    const auto given = [&] {
        r.Out.resize(size_t(out.Size()));
        out.SetPosition(0);
        if (!r.Out.empty()) out.ReadBuffer(r.Out.data(), int64_t(r.Out.size()));
    };
    try {
        // Two threads split the stream as any count above one does, with one block memory and
        // one thread fewer to make for every input than three.
        if (parallel)
            BZ2DecompressParallel(in, int64_t(size), out, bound, 2);
        else
            BZ2Decompress(in, int64_t(size), out, bound);
        given();
        r.End = in.Position();
    } catch (const EBZip2Error& e) {
        r.Error = e.what();
        given();
    }
    return r;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TResult plain = Decode(data, size, false);
    const TResult parallel = Decode(data, size, true);
    if (plain.Error != parallel.Error || plain.End != parallel.End) __builtin_trap();
    // The decoders' pieces end at other places: a failing one keeps only its whole pieces.
    const size_t common = std::min(plain.Out.size(), parallel.Out.size());
    if (plain.Error.empty() ? plain.Out != parallel.Out
                            : !std::equal(plain.Out.begin(), plain.Out.begin() + long(common),
                                          parallel.Out.begin()))
        __builtin_trap();
    return 0;
}
