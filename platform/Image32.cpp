// The layered picture control: the page bitmap, its layers, their blending, hit tests and scaling.
#include "Image32.h"
#include "System.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#ifdef __x86_64__
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    TShiftState s = 0;
    if (modifiers & Qt::ShiftModifier) s |= ssShift;
    if (modifiers & Qt::AltModifier) s |= ssAlt;
    if (modifiers & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

namespace {

// Positions far outside any picture are held here so that rounding and the pixel arithmetic
// below stay inside 32 bits for the position and 64 bits for products.
constexpr double MaxCoord = double(1 << 28);

int ClampRound(double v) {
    if (std::isnan(v)) return 0;
    return int(Round(std::clamp(v, -MaxCoord, MaxCoord)));
}

int64_t FloorDiv(int64_t a, int64_t b) { // b > 0
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The source index under the centre of target pixel i of a span of n pixels showing s.
int CentreSample(int64_t i, int64_t n, int64_t s) {
    return int(FloorDiv((2 * i + 1) * s, 2 * n));
}

// Exact round(x / 255) for 0 <= x <= 255 * 255, on one value or on two 16-bit fields at once.
inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}
inline uint32_t Div255Pair(uint32_t x) {
    x += 0x00800080;
    return ((x + ((x >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
}

TColor32 BlendOverTranslucent(TColor32 s, TColor32 d, uint32_t a, uint32_t b) {
    const uint32_t wf = 255 * a;
    const uint32_t wb = b * (255 - a);
    const uint32_t t = wf + wb;
    auto mix = [&](int shift) {
        return ((((s >> shift) & 0xFF) * wf + ((d >> shift) & 0xFF) * wb + t / 2) / t) << shift;
    };
    return ((t + 127) / 255) << 24 | mix(16) | mix(8) | mix(0);
}

// ---- Sampled rows: the blend rule as it stands ----

// The blend rule of TDrawMode for 0 < a < 255.
inline TColor32 BlendPart(TColor32 s, TColor32 d, uint32_t a) {
    if (d >> 24 != 255) return BlendOverTranslucent(s, d, a, d >> 24);
    const uint32_t na = 255 - a;
    const uint32_t rb = Div255Pair((s & 0x00FF00FF) * a + (d & 0x00FF00FF) * na);
    const uint32_t g = Div255(((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * na);
    return 0xFF000000 | rb | g << 8;
}

void BlendScalar(TColor32* d, const TColor32* s, int n) {
    for (int i = 0; i < n; ++i) {
        const TColor32 c = s[i];
        const uint32_t a = c >> 24;
        if (a == 0) continue;
        d[i] = a == 255 ? c : BlendPart(c, d[i], a);
    }
}

#ifdef __SSE2__
// Four pixels at a time where the picture below is opaque: the same rounding as BlendPart,
// on 16-bit lanes; a = 0 and a = 255 come out exactly as d and s.
void BlendRowStraight(TColor32* d, const TColor32* s, int n) {
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000));
    const __m128i zero = _mm_setzero_si128();
    const __m128i c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
    auto half = [&](__m128i s16, __m128i d16) {
        __m128i a = _mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3));
        a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
        __m128i x =
            _mm_add_epi16(_mm_mullo_epi16(s16, a), _mm_mullo_epi16(d16, _mm_sub_epi16(c255, a)));
        x = _mm_add_epi16(x, c128);
        return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i sa = _mm_and_si128(sv, alpha);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, zero)) == 0xFFFF) continue;
        __m128i* dp = reinterpret_cast<__m128i*>(d + i);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, alpha)) == 0xFFFF) {
            _mm_storeu_si128(dp, sv);
            continue;
        }
        const __m128i dv = _mm_loadu_si128(dp);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(dv, alpha), alpha)) != 0xFFFF) {
            BlendScalar(d + i, s + i, 4);
            continue;
        }
        const __m128i lo = half(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
        _mm_storeu_si128(dp, _mm_or_si128(_mm_packus_epi16(lo, hi), alpha));
    }
    BlendScalar(d + i, s + i, n - i);
}
#else
void BlendRowStraight(TColor32* d, const TColor32* s, int n) {
    BlendScalar(d, s, n);
}
#endif

// A row of a stretched layer: source column Map[i] for target pixel i. Only a few of the
// layer's pixels are taken, so they are blended as they are.
void BlendRowMapped(TColor32* d, const TColor32* s, const int* map, int n) {
    TColor32 run[64];
    for (int i = 0; i < n; i += 64) {
        const int k = std::min(64, n - i);
        for (int j = 0; j < k; ++j)
            run[j] = s[map[i + j]];
        BlendRowStraight(d + i, run, k);
    }
}

// ---- Rows at the layer's own size: premultiplied source over ----

// The premultiplied form of a layer's bitmap: colour := round(colour * alpha / 255), alpha
// kept. Over an opaque pixel d the result is P + round(d * (255 - alpha) / 255) per channel,
// one product instead of two; it is within 1 of the blend rule, and exact where alpha is 0
// or 255.
void Premultiply(const TColor32* s, TColor32* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = s[i], a = c >> 24;
        p[i] = (c & 0xFF000000) | Div255Pair((c & 0x00FF00FF) * a) |
               Div255(((c >> 8) & 0xFF) * a) << 8;
    }
}

inline TColor32 OverOpaque(TColor32 p, TColor32 d) {
    const uint32_t na = 255 - (p >> 24);
    return 0xFF000000 |
           (p + (Div255Pair((d & 0x00FF00FF) * na) | Div255(((d >> 8) & 0xFF) * na) << 8));
}

// S the layer's pixels, for the rule itself where the picture below is not opaque, and P
// their premultiplied form.
using TBlendRow = void (*)(TColor32* d, const TColor32* s, const TColor32* p, int n);

void BlendRowScalar(TColor32* d, const TColor32* s, const TColor32* p, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t a = p[i] >> 24;
        if (a == 0) continue;
        if (a == 255)
            d[i] = p[i];
        else if (d[i] >> 24 == 255)
            d[i] = OverOpaque(p[i], d[i]);
        else
            d[i] = BlendOverTranslucent(s[i], d[i], a, d[i] >> 24);
    }
}

#ifdef __x86_64__
// round(D * (255 - alpha) / 255) on 16-bit lanes, alpha taken from bytes Spread of P.
__attribute__((target("avx2"))) inline __m256i UnderAvx2(__m256i d16, __m256i p, __m256i spread) {
    const __m256i na = _mm256_sub_epi16(_mm256_set1_epi16(255), _mm256_shuffle_epi8(p, spread));
    // (x + 128) * 257 >> 16 is (x + 128 + (x + 128) / 256) / 256 for every x up to 255 * 255.
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(d16, na), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(x, _mm256_set1_epi16(257));
}

// The alpha bytes of pixels 0, 1 and of 2, 3 of each 128-bit half, spread over 16-bit lanes
// the way the bytes of those pixels unpack.
#define SPREAD_ALPHA(a, b)                                                                         \
    _mm256_setr_epi8(a, -1, a, -1, a, -1, a, -1, b, -1, b, -1, b, -1, b, -1, a, -1, a, -1, a, -1,  \
                     a, -1, b, -1, b, -1, b, -1, b, -1)

// Eight pixels of which those in lanes From to To - 1 belong to the row; the others are
// neither read nor written.
__attribute__((target("avx2"))) void BlendPartAvx2(TColor32* d, const TColor32* s,
                                                   const TColor32* p, int from, int to) {
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000));
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lanes = _mm256_and_si256(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(from - 1)),
                                           _mm256_cmpgt_epi32(_mm256_set1_epi32(to), index));
    const __m256i outside = _mm256_andnot_si256(lanes, alpha);
    const __m256i pv = _mm256_maskload_epi32(reinterpret_cast<const int*>(p), lanes);
    if (_mm256_testz_si256(pv, alpha)) return;
    const __m256i dv =
        _mm256_or_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(d), lanes), outside);
    if (!_mm256_testc_si256(dv, alpha)) {
        BlendRowScalar(d + from, s + from, p + from, to - from);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = UnderAvx2(_mm256_unpacklo_epi8(dv, zero), pv, SPREAD_ALPHA(3, 7));
    const __m256i hi = UnderAvx2(_mm256_unpackhi_epi8(dv, zero), pv, SPREAD_ALPHA(11, 15));
    _mm256_maskstore_epi32(reinterpret_cast<int*>(d), lanes,
                           _mm256_add_epi8(pv, _mm256_packus_epi16(lo, hi)));
}

// Eight pixels from the target as it is: their blend in Out, or false where a pixel below is
// not opaque and the rule itself is needed.
__attribute__((target("avx2"), always_inline)) inline bool
BlockAvx2(const TColor32* d, const TColor32* p, __m256i& out) {
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000));
    const __m256i pv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    if (!_mm256_testc_si256(dv, alpha)) return false;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = UnderAvx2(_mm256_unpacklo_epi8(dv, zero), pv, SPREAD_ALPHA(3, 7));
    const __m256i hi = UnderAvx2(_mm256_unpackhi_epi8(dv, zero), pv, SPREAD_ALPHA(11, 15));
    out = _mm256_add_epi8(pv, _mm256_packus_epi16(lo, hi));
    return true;
}

// Eight pixels at a time, the target's blocks aligned. The arithmetic gives the pixel below
// where alpha is 0 and the layer's where it is 255, so blocks are not told apart by alpha:
// the rows reaching here are a layer's soft edges and translucent parts, where such tests
// would mostly guess wrong (long opaque runs are copied before). Every pixel's result
// depends on that pixel alone, so the unaligned first and last eight are blended from the
// target as it is before they are written over and stored last: where they overlap the
// aligned blocks they store the same values. The row is read from start to end, the order
// in which the processor fetches memory ahead.
__attribute__((target("avx2"))) void BlendRowAvx2(TColor32* d, const TColor32* s, const TColor32* p,
                                                  int n) {
    if (n < 8) {
        if (n > 0) BlendPartAvx2(d, s, p, 0, n);
        return;
    }
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i spreadLo = SPREAD_ALPHA(3, 7), spreadHi = SPREAD_ALPHA(11, 15);
    const int head = int((8 - reinterpret_cast<uintptr_t>(d) / 4 % 8) % 8);
    const int body = head + (n - head) / 8 * 8;
    __m256i first = zero, last = zero;
    // The last aligned block overlaps the last eight pixels: it waits until they are blended,
    // and so does the start when there is no aligned block.
    const int loopEnd = body < n ? body - 8 : body;
    bool lastDone = false, lastTried = body == n;
    if (!lastTried && loopEnd <= head) {
        lastDone = BlockAvx2(d + n - 8, p + n - 8, last);
        lastTried = true;
    }
    const bool firstDone = head > 0 && BlockAvx2(d, p, first);
    if (head > 0 && !firstDone) BlendRowScalar(d, s, p, head);
    for (int i = head;; i += 8) {
        if (!lastTried && i >= loopEnd) {
            lastDone = BlockAvx2(d + n - 8, p + n - 8, last);
            lastTried = true;
        }
        if (i >= body) break;
        const __m256i pv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i* dp = reinterpret_cast<__m256i*>(d + i);
        const __m256i dv = _mm256_load_si256(dp);
        if (!_mm256_testc_si256(dv, alpha)) {
            BlendRowScalar(d + i, s + i, p + i, 8);
            continue;
        }
        if (_mm256_testc_si256(pv, alpha)) {
            _mm256_store_si256(dp, pv);
            continue;
        }
        const __m256i lo = UnderAvx2(_mm256_unpacklo_epi8(dv, zero), pv, spreadLo);
        const __m256i hi = UnderAvx2(_mm256_unpackhi_epi8(dv, zero), pv, spreadHi);
        _mm256_store_si256(dp, _mm256_add_epi8(pv, _mm256_packus_epi16(lo, hi)));
    }
    if (body < n && !lastDone) BlendRowScalar(d + body, s + body, p + body, n - body);
    if (firstDone) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), first);
    if (lastDone) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 8), last);
}
#undef SPREAD_ALPHA

// The same blend sixteen pixels at a time, where the processor has AVX-512: the colour and
// alpha bytes of each pixel are split into the even and odd bytes of 16-bit lanes, so that one
// shuffle spreads the alpha over both. The blocks start at the row's start, aligned or not (a
// block of its own for the first pixels up to an aligned one costs more than the unaligned
// stores), and a mask keeps the row's end in one block.
#define AVX512 __attribute__((target("avx512f,avx512bw")))
AVX512 __attribute__((always_inline)) inline __m512i Over16(__m512i pv, __m512i dv) {
    const __m512i c255 = _mm512_set1_epi16(255);
    // Byte 3 of each pixel to the low bytes of its two lanes, the high bytes cleared.
    const __m512i spread = _mm512_set4_epi32(int(0xFF0FFF0F), int(0xFF0BFF0B), int(0xFF07FF07),
                                             int(0xFF03FF03));
    const __m512i na = _mm512_sub_epi16(c255, _mm512_shuffle_epi8(pv, spread));
    // round(x / 255) as (x + 128) * 257 >> 16, as UnderAvx2 has it.
    const __m512i c128 = _mm512_set1_epi16(128), c257 = _mm512_set1_epi16(257);
    const __m512i rb = _mm512_mulhi_epu16(
        _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(dv, c255), na), c128), c257);
    const __m512i ga = _mm512_mulhi_epu16(
        _mm512_add_epi16(_mm512_mullo_epi16(_mm512_srli_epi16(dv, 8), na), c128), c257);
    return _mm512_add_epi8(pv, _mm512_or_si512(rb, _mm512_slli_epi16(ga, 8)));
}

// Pixels [0, N) of a block of sixteen, N below 16.
AVX512 void BlendPartAvx512(TColor32* d, const TColor32* s, const TColor32* p, int n) {
    const __m512i alpha = _mm512_set1_epi32(int(0xFF000000));
    const __mmask16 lanes = __mmask16((1u << n) - 1);
    const __m512i dv = _mm512_maskz_loadu_epi32(lanes, d);
    if (_mm512_mask_cmpneq_epi32_mask(lanes, _mm512_and_si512(dv, alpha), alpha))
        return BlendRowScalar(d, s, p, n);
    _mm512_mask_storeu_epi32(d, lanes, Over16(_mm512_maskz_loadu_epi32(lanes, p), dv));
}

AVX512 void BlendRowAvx512(TColor32* d, const TColor32* s, const TColor32* p, int n) {
    const __m512i alpha = _mm512_set1_epi32(int(0xFF000000));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i dv = _mm512_loadu_si512(d + i);
        if (_mm512_cmpneq_epi32_mask(_mm512_and_si512(dv, alpha), alpha)) {
            BlendRowScalar(d + i, s + i, p + i, 16);
            continue;
        }
        const __m512i pv = _mm512_loadu_si512(p + i);
        const __mmask16 solid = _mm512_cmpeq_epi32_mask(_mm512_and_si512(pv, alpha), alpha);
        _mm512_storeu_si512(d + i, solid == 0xFFFF ? pv : Over16(pv, dv));
    }
    if (i < n) BlendPartAvx512(d + i, s + i, p + i, n - i);
}
#undef AVX512

// Asked before main, so the processor's features are looked up here first.
const bool HasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool HasAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif

// Of a row of a layer: where it is not transparent, and its longest opaque run (the first of
// the longest).
TRowExtent ExtentOf(const TColor32* row, int w) {
    TRowExtent e{0, w, 0, 0};
    while (e.First < e.Last && row[e.First] >> 24 == 0)
        ++e.First;
    while (e.Last > e.First && row[e.Last - 1] >> 24 == 0)
        --e.Last;
    for (int x = e.First; x < e.Last;) {
        if (row[x] >> 24 != 255) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < e.Last && row[x] >> 24 == 255)
            ++x;
        if (x - start > e.OpaqueLast - e.OpaqueFirst)
            e.OpaqueFirst = start, e.OpaqueLast = x;
    }
    return e;
}

// The pixels of the rows' longest opaque runs.
int64_t OpaquePixels(const std::vector<TRowExtent>& rows) {
    int64_t n = 0;
    for (const TRowExtent& e : rows)
        n += e.OpaqueLast - e.OpaqueFirst;
    return n;
}

#ifdef __x86_64__
// round(C * A / 255) on 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i TimesAvx2(__m256i c, __m256i a,
                                                                        __m256i c128) {
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(c, a), c128);
    return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

// Premultiply and ExtentOf of one row, eight pixels at a time.
__attribute__((target("avx2"))) TRowExtent PremultiplyRowAvx2(const TColor32* s, TColor32* p,
                                                              int w) {
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c128 = _mm256_set1_epi16(128);
    // The alpha of each pixel on its colour lanes, 255 on its alpha lane (which then stays).
    const __m256i spreadLo = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1,
                                              -1, -1, 3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1,
                                              7, -1, -1, -1);
    const __m256i spreadHi = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15,
                                              -1, -1, -1, 11, -1, 11, -1, 11, -1, -1, -1, 15, -1,
                                              15, -1, 15, -1, -1, -1);
    const __m256i alpha255 = _mm256_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0,
                                               255);
    TRowExtent e{w, 0, 0, 0};
    int run = -1; // where the opaque run being counted started
    const auto endRun = [&](int x) {
        if (run >= 0 && x - run > e.OpaqueLast - e.OpaqueFirst) e.OpaqueFirst = run, e.OpaqueLast = x;
        run = -1;
    };
    // One pixel: its place in the extent.
    const auto note = [&](int x, uint32_t a) {
        if (a != 0) {
            if (e.First == w) e.First = x;
            e.Last = x + 1;
        }
        if (a == 255) {
            if (run < 0) run = x;
        } else {
            endRun(x);
        }
    };
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
        const __m256i a = _mm256_and_si256(v, alpha);
        const unsigned clear = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, zero))));
        const unsigned solid = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, alpha))));
        __m256i out;
        if (clear == 0xFF) {
            out = zero; // colour times alpha 0, and alpha 0
            endRun(x);
        } else if (solid == 0xFF) {
            out = v;
            if (e.First == w) e.First = x;
            e.Last = x + 8;
            if (run < 0) run = x;
        } else {
            const __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
            const __m256i alo = _mm256_or_si256(_mm256_shuffle_epi8(v, spreadLo), alpha255);
            const __m256i ahi = _mm256_or_si256(_mm256_shuffle_epi8(v, spreadHi), alpha255);
            out = _mm256_packus_epi16(TimesAvx2(lo, alo, c128), TimesAvx2(hi, ahi, c128));
            const unsigned seen = ~clear & 0xFF;
            if (seen) {
                if (e.First == w) e.First = x + __builtin_ctz(seen);
                e.Last = x + 32 - __builtin_clz(seen);
            }
            for (int i = 0; i < 8; ++i)
                if ((solid >> i) & 1) {
                    if (run < 0) run = x + i;
                } else if (run >= 0) {
                    endRun(x + i);
                }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x), out);
    }
    for (; x < w; ++x) {
        const uint32_t c = s[x], a = c >> 24;
        p[x] = (c & 0xFF000000) | Div255Pair((c & 0x00FF00FF) * a) | Div255(((c >> 8) & 0xFF) * a) << 8;
        note(x, a);
    }
    endRun(w);
    if (e.First == w) e.Last = w; // transparent throughout, as ExtentOf has it
    return e;
}

// The same four pixels at a time, for processors without AVX2.
void BlendRowSse2(TColor32* d, const TColor32* s, const TColor32* p, int n) {
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000));
    const __m128i zero = _mm_setzero_si128();
    const __m128i c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
    auto under = [&](__m128i p16, __m128i d16) {
        __m128i a = _mm_shufflelo_epi16(p16, _MM_SHUFFLE(3, 3, 3, 3));
        a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(c255, a)), c128);
        return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i pa = _mm_and_si128(pv, alpha);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(pa, zero)) == 0xFFFF) continue;
        __m128i* dp = reinterpret_cast<__m128i*>(d + i);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(pa, alpha)) == 0xFFFF) {
            _mm_storeu_si128(dp, pv);
            continue;
        }
        const __m128i dv = _mm_loadu_si128(dp);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(dv, alpha), alpha)) != 0xFFFF) {
            BlendRowScalar(d + i, s + i, p + i, 4);
            continue;
        }
        const __m128i lo = under(_mm_unpacklo_epi8(pv, zero), _mm_unpacklo_epi8(dv, zero));
        const __m128i hi = under(_mm_unpackhi_epi8(pv, zero), _mm_unpackhi_epi8(dv, zero));
        _mm_storeu_si128(dp, _mm_add_epi8(pv, _mm_packus_epi16(lo, hi)));
    }
    BlendRowScalar(d + i, s + i, p + i, n - i);
}

const TBlendRow BlendRow = HasAvx512 ? BlendRowAvx512 : HasAvx2 ? BlendRowAvx2 : BlendRowSse2;
#else
const TBlendRow BlendRow = BlendRowScalar;
#endif

// ---- Composing: the page and its layers row by row, only what is seen ----

// The page or a visible layer as Compose draws it: its span [L, L + W) x [T, T + H) of the
// target and the part [X0, X1) x [Y0, Y1) of it inside the clip and the target. A layer
// without the premultiplied form Premul is copied; Rows tells where each of Premul's rows is
// transparent or opaque. Across a stretched span, target column X0 + i shows source column
// Map[i] of the compose's column maps (from MapAt on), and Map[n + c], n being X1 - X0, is
// the first i whose column is c or more (n where there is none), for c up to the bitmap's
// width.
struct TLayerDraw {
    int L, T, W, H, X0, X1, Y0, Y1;
    const TBitmap32* Src;
    const TColor32* Premul;
    const TRowExtent* Rows;
    size_t MapAt;
    bool SameWidth;
    bool Direct;   // blended at the bitmap's own size
    double Opaque; // of each row of the span on average, the pixels an opaque run shows
};

struct TSpan {
    int Lo, Hi;
};

// The target columns of D whose source column lies in [Lo, Hi): one run, as the columns shown
// never go back.
inline TSpan ColumnsShowing(const TLayerDraw& d, const int* map, int lo, int hi) {
    if (d.SameWidth) {
        const int a = std::clamp(d.L + lo, d.X0, d.X1);
        return {a, std::clamp(d.L + hi, a, d.X1)};
    }
    const int* first = map + (d.X1 - d.X0);
    return {d.X0 + first[lo], d.X0 + first[hi]};
}

// The columns of a row that layers above already fill with opaque pixels, whose result does
// not depend on what lies below: sorted runs with gaps between them. Each layer adds at most
// one run, so with room for one run per layer a row allocates nothing.
class TCover {
  public:
    static constexpr int MinGap = 32;
    void Reserve(size_t n) {
        if (FRuns.size() < n) FRuns.resize(n);
    }
    void Clear() { FCount = 0; }
    bool Holds(TSpan s) const { return FCount == 1 && FRuns[0].Lo <= s.Lo && FRuns[0].Hi >= s.Hi; }
    // The parts of S not covered, in order, from Out on; returns their end.
    TSpan* Uncovered(TSpan s, TSpan* out) const {
        if (FCount == 0) {
            *out = s;
            return out + 1;
        }
        TSpan* const start = out;
        // A short covered gap between two pieces is drawn over rather than cut out: what is
        // drawn there is drawn over again, and one piece costs less than two.
        auto put = [&](int lo, int hi) {
            if (out != start && lo - out[-1].Hi < MinGap)
                out[-1].Hi = hi;
            else
                *out++ = {lo, hi};
        };
        int x = s.Lo;
        for (const TSpan *r = FRuns.data(), *end = r + FCount; r != end; ++r) {
            if (r->Hi <= x) continue;
            if (r->Lo >= s.Hi) break;
            if (r->Lo > x) put(x, r->Lo);
            x = r->Hi;
            if (x >= s.Hi) return out;
        }
        if (x < s.Hi) put(x, s.Hi);
        return out;
    }
    void Add(TSpan s) {
        TSpan* runs = FRuns.data();
        size_t first = 0;
        while (first < FCount && runs[first].Hi < s.Lo)
            ++first;
        size_t last = first;
        while (last < FCount && runs[last].Lo <= s.Hi)
            ++last;
        if (first == last) {
            for (size_t i = FCount; i > first; --i)
                runs[i] = runs[i - 1];
            runs[first] = s;
            ++FCount;
            return;
        }
        runs[first] = {std::min(runs[first].Lo, s.Lo), std::max(runs[last - 1].Hi, s.Hi)};
        const size_t gone = last - first - 1;
        if (gone > 0)
            for (size_t i = last; i < FCount; ++i)
                runs[i - gone] = runs[i];
        FCount -= gone;
    }

  private:
    std::vector<TSpan> FRuns;
    size_t FCount = 0;
};

// The rows [Y0, Y1) of a band's draw that are drawn, through Pieces[First, Last).
struct TVisit {
    int Y0, Y1, First, Last;
};

// Columns [Piece) of target row Row drawn from source row S (premultiplied: P) of D.
inline void DrawPiece(TColor32* row, const TLayerDraw& d, const int* map, const TColor32* s,
                      const TColor32* p, TSpan piece) {
    const int a = piece.Lo, b = piece.Hi;
    if (!p) {
        if (d.SameWidth)
            std::memcpy(row + a, s + (a - d.L), size_t(b - a) * sizeof(TColor32));
        else
            for (int x = a; x < b; ++x)
                row[x] = s[map[x - d.X0]];
        return;
    }
    if (!d.SameWidth) return BlendRowMapped(row + a, s, map + (a - d.X0), b - a);
    // Target column x shows source column x - L; the blend copies opaque blocks as they are.
    BlendRow(row + a, s + (a - d.L), p + (a - d.L), b - a);
}

// The draws of one compose, the page's first, and their column maps: made by the thread that
// composes and read by every thread that draws a part of it.
struct TComposeDraws {
    std::vector<TLayerDraw> Draws;
    std::vector<int> Maps;
};

// What a thread that composes keeps from one band to the next (and one call to the next): the
// room for the bands' work, so that bands allocate nothing once it has grown.
struct TComposeWork {
    static TComposeWork& OfThisThread() {
        thread_local TComposeWork work;
        return work;
    }
    std::vector<TLayerDraw> Band; // the draws that reach into the current band, bottom first
    TCover Cover;
    std::vector<TSpan> Pieces;
    std::vector<TVisit> Visits; // Rows of them for each band draw
    std::vector<int> Count;     // of each band draw's visits
    // Of each band draw and row of the band, as RowOf tells (made by the walk for the rows it
    // reaches, which are all the rows drawn).
    struct TRow {
        int Sy;
        TSpan Drawn, Opaque;
        bool Shown;
    };
    std::vector<TRow> Rows;
};

// Rows of a band walked together for what they show.
constexpr int RowGroup = 8;

// Of target row Y of D: the source row, the columns drawn and the columns its opaque run
// shows; false where the row shows nothing.
inline bool RowOf(const TLayerDraw& d, const int* maps, int y, int& sy, TSpan& row, TSpan& opaque) {
    row = opaque = {d.X0, d.X1};
    if (d.Direct) {
        sy = y - d.T;
        const TRowExtent& e = d.Rows[sy];
        row = {std::max(d.L + e.First, d.X0), std::min(d.L + e.Last, d.X1)};
        opaque = {std::max(d.L + e.OpaqueFirst, row.Lo), std::min(d.L + e.OpaqueLast, row.Hi)};
        return row.Lo < row.Hi;
    }
    const int sh = d.Src->Height();
    sy = d.H == sh ? y - d.T : CentreSample(y - d.T, d.H, sh);
    if (!d.Premul) return true;
    const TRowExtent& e = d.Rows[sy];
    row = ColumnsShowing(d, maps + d.MapAt, e.First, e.Last);
    opaque = ColumnsShowing(d, maps + d.MapAt, e.OpaqueFirst, e.OpaqueLast);
    return row.Lo < row.Hi;
}

// Rows [Top, Bottom) of the target inside Area. A few rows at a time, the band's draws are
// walked from the top down, each keeping the columns its rows draw minus what the opaque
// runs of those above cover in all of those rows, down to a draw that is covered entirely.
// Then the pieces are drawn a layer at a time, bottom up. Drawing a covered pixel as well
// changes nothing, as what covers it is drawn over it later, so the pieces may be generous:
// the walk takes a layer's rows together, and leaves short covered gaps in. Without Cover,
// every draw's rows are drawn whole, a layer at a time, bottom up.
void ComposeBand(TBitmap32& target, int top, int bottom, TSpan area, const int* maps,
                 TComposeWork& w, bool cover) {
    const size_t bandDraws = w.Band.size(), height = size_t(bottom - top);
    if (!cover) {
        for (const TLayerDraw& d : w.Band)
            for (int y = std::max(top, d.Y0), end = std::min(bottom, d.Y1); y < end; ++y) {
                int sy;
                TSpan drawn, opaque;
                if (!RowOf(d, maps, y, sy, drawn, opaque)) continue;
                const TColor32* p =
                    d.Premul ? d.Premul + size_t(sy) * size_t(d.Src->Width()) : nullptr;
                DrawPiece(target.ScanLine(y), d, maps + d.MapAt, d.Src->ScanLine(sy), p, drawn);
            }
        return;
    }
    const size_t perDraw = (height + RowGroup - 1) / RowGroup;
    if (w.Visits.size() < bandDraws * perDraw) w.Visits.resize(bandDraws * perDraw);
    if (w.Rows.size() < bandDraws * height) w.Rows.resize(bandDraws * height);
    w.Count.assign(bandDraws, 0);
    int used = 0; // of Pieces
    for (int y = top; y < bottom; y += RowGroup) {
        const int end = std::min(y + RowGroup, bottom);
        w.Cover.Clear();
        for (size_t k = bandDraws; k-- > 0;) {
            const TLayerDraw& d = w.Band[k];
            const int y0 = std::max(y, d.Y0), y1 = std::min(end, d.Y1);
            if (y0 >= y1) continue;
            // The columns any of the rows draws, and those that all of them cover.
            TSpan drawn{INT32_MAX, INT32_MIN}, covered{INT32_MIN, INT32_MAX};
            TComposeWork::TRow* rows = w.Rows.data() + k * height;
            for (int r = y0; r < y1; ++r) {
                TComposeWork::TRow& e = rows[r - top];
                e.Shown = RowOf(d, maps, r, e.Sy, e.Drawn, e.Opaque);
                if (e.Shown) {
                    drawn = {std::min(drawn.Lo, e.Drawn.Lo), std::max(drawn.Hi, e.Drawn.Hi)};
                    covered = {std::max(covered.Lo, e.Opaque.Lo),
                               std::min(covered.Hi, e.Opaque.Hi)};
                } else {
                    covered = {0, 0};
                }
            }
            if (drawn.Lo >= drawn.Hi) continue;
            // Room for every gap of the cover and the end.
            if (w.Pieces.size() < size_t(used) + bandDraws + 1)
                w.Pieces.resize(2 * (size_t(used) + bandDraws + 1));
            const int first = used;
            used = int(w.Cover.Uncovered(drawn, w.Pieces.data() + used) - w.Pieces.data());
            if (used > first) w.Visits[k * perDraw + size_t(w.Count[k]++)] = {y0, y1, first, used};
            if (y0 == y && y1 == end && covered.Lo < covered.Hi) {
                w.Cover.Add(covered);
                if (w.Cover.Holds(area)) break;
            }
        }
    }
    for (size_t k = 0; k < bandDraws; ++k) {
        const TLayerDraw& d = w.Band[k];
        const TVisit* v = w.Visits.data() + k * perDraw;
        const TComposeWork::TRow* rows = w.Rows.data() + k * height;
        for (const TVisit* vEnd = v + w.Count[k]; v != vEnd; ++v)
            for (int y = v->Y0; y < v->Y1; ++y) {
                const TComposeWork::TRow& e = rows[y - top];
                if (!e.Shown) continue;
                const TColor32* s = d.Src->ScanLine(e.Sy);
                const TColor32* p =
                    d.Premul ? d.Premul + size_t(e.Sy) * size_t(d.Src->Width()) : nullptr;
                TColor32* out = target.ScanLine(y);
                for (int j = v->First; j < v->Last; ++j) {
                    const TSpan piece{std::max(w.Pieces[size_t(j)].Lo, e.Drawn.Lo),
                                      std::min(w.Pieces[size_t(j)].Hi, e.Drawn.Hi)};
                    if (piece.Lo < piece.Hi) DrawPiece(out, d, maps + d.MapAt, s, p, piece);
                }
            }
    }
}

// Rows [Top, Bottom) of the target inside columns Area, band by band from Top; only the draws
// that reach into a band are walked for its rows.
constexpr int Band = 32;

void ComposeRows(TBitmap32& target, int top, int bottom, TSpan area, const TComposeDraws& all,
                 TComposeWork& w) {
    w.Cover.Reserve(all.Draws.size() + 1);
    const int* maps = all.Maps.data();
    // The draws that reach into rows [From, To), bottom first.
    const auto collect = [&](int from, int to) {
        w.Band.clear();
        for (const TLayerDraw& d : all.Draws)
            if (d.Y0 < to && d.Y1 > from) w.Band.push_back(d);
    };
    // Bands drawn without the cover that follow each other are drawn as one: each draw over all
    // of their rows at once, so that the rows of its picture are read as one run of memory
    // rather than a piece of it in each band.
    int plainTop = top;
    const auto drawPlain = [&](int to) {
        if (plainTop >= to) return;
        collect(plainTop, to);
        ComposeBand(target, plainTop, to, area, maps, w, false);
    };
    for (int y = top; y < bottom; y += Band) {
        const int end = std::min(y + Band, bottom);
        // What the draws' opaque runs could hide of those below them (the lowest hides
        // nothing): only where that is about the band's area or more does finding what is
        // hidden cost less than drawing it.
        double hiding = 0;
        bool lowest = true;
        for (const TLayerDraw& d : all.Draws) {
            if (d.Y0 >= end || d.Y1 <= y) continue;
            if (!lowest) hiding += d.Opaque * (std::min(end, d.Y1) - std::max(y, d.Y0));
            lowest = false;
        }
        if (hiding < double(end - y) * (area.Hi - area.Lo)) continue;
        drawPlain(y);
        collect(y, end);
        ComposeBand(target, y, end, area, maps, w, true);
        plainTop = end;
    }
    drawPlain(bottom);
}

// Threads that draw parts of a compose beside the thread that asks for it, one compose at a
// time: a compose asked for while another one runs draws all of its parts itself. The parts
// are handed out through one word, the compose's number with its count of parts and the next
// part, so that a helper only ever takes a part of the compose that is running.
class TComposePool {
  public:
    static TComposePool& Instance() {
        static TComposePool pool;
        return pool;
    }
    int Threads() const { return int(FHelpers.size()) + 1; }

    // Part(i) for each i in [0, N), on the calling thread and up to Threads - 1 helpers;
    // returns when every part has ended, with the first exception a part raised.
    void Run(int n, int threads, const std::function<void(int)>& part) {
        std::unique_lock run(FRun, std::try_to_lock);
        if (!run || FHelpers.empty() || n < 2 || n > MaxParts || threads < 2) {
            for (int i = 0; i < n; ++i)
                part(i);
            return;
        }
        FPart = &part;
        FError = nullptr;
        FDone.store(0, std::memory_order_relaxed);
        FSeats.store(threads - 1);
        const uint64_t job = (FParts.load(std::memory_order_relaxed) >> 32) + 1;
        FParts.store(job << 32 | uint64_t(n) << 16);
        // Only as many helpers as take part are woken, each one a wake that costs this thread.
        for (int k = std::min(FSleeping.load(), threads - 1); k > 0; --k)
            FParts.notify_one();
        while (TakeOne()) {
        }
        // The parts the helpers took, which end about now: this thread looks for their end a
        // while before it sleeps until the last to end wakes it.
        const auto until = std::chrono::steady_clock::now() + SpinTime;
        while (FDone.load(std::memory_order_acquire) < n &&
               std::chrono::steady_clock::now() < until)
            for (int i = 0; i < 16; ++i)
                Pause();
        for (int done; (done = FDone.load(std::memory_order_acquire)) < n;)
            FDone.wait(done, std::memory_order_acquire);
        FPart = nullptr;
        if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
    }

  private:
    TComposePool() {
        const unsigned n = std::min(UsableProcessors(), MaxThreads);
        try {
            for (unsigned i = 1; i < n; ++i)
                FHelpers.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            // Fewer helpers, or none: the parts are drawn all the same.
        }
    }
    ~TComposePool() {
        FStop.store(true);
        FParts.fetch_add(uint64_t(1) << 32);
        FParts.notify_all();
        for (std::thread& t : FHelpers)
            t.join();
    }

    // Of a value of FParts: whether a part is left.
    static bool PartLeft(uint64_t v) { return (v & 0xFFFF) < (v >> 16 & 0xFFFF); }
    bool HasPart() const { return PartLeft(FParts.load(std::memory_order_acquire)); }

    // Draws the next part of the running compose, if one is left.
    bool TakeOne() {
        uint64_t v = FParts.load(std::memory_order_acquire);
        for (;;) {
            if (!PartLeft(v)) return false;
            const int count = int(v >> 16 & 0xFFFF), next = int(v & 0xFFFF);
            if (FParts.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) {
                // The compose cannot end before this part has: Part stays.
                try {
                    (*FPart)(next);
                } catch (...) {
                    const std::lock_guard lock(FErrorLock);
                    if (!FError) FError = std::current_exception();
                }
                if (FDone.fetch_add(1, std::memory_order_acq_rel) + 1 == count) FDone.notify_all();
                return true;
            }
        }
    }

    void Help() {
        for (;;) {
            if (HasPart() && FSeats.fetch_sub(1) > 0)
                while (TakeOne()) {
                }
            if (FStop.load()) return;
            // Composes often follow each other (a page shown, a figure dragged): a helper looks
            // for the next one a little while before it sleeps, since waking it costs more.
            const uint64_t seen = FParts.load();
            // The end's change of FParts comes after FStop: it is either seen here or wakes the
            // wait below.
            if (FStop.load()) return;
            const auto until = std::chrono::steady_clock::now() + SpinTime;
            while (FParts.load(std::memory_order_relaxed) == seen &&
                   std::chrono::steady_clock::now() < until)
                for (int i = 0; i < 16; ++i)
                    Pause();
            ++FSleeping;
            FParts.wait(seen);
            --FSleeping;
        }
    }

    static void Pause() {
#ifdef __x86_64__
        _mm_pause();
#endif
    }

    static constexpr unsigned MaxThreads = 8;
    static constexpr int MaxParts = 0xFFFF;
    static constexpr std::chrono::microseconds SpinTime{200};
    std::vector<std::thread> FHelpers;
    std::mutex FRun; // held by the compose that uses the helpers
    // The running compose's number (bits 32 up), count of parts (16-31) and next part (0-15).
    std::atomic<uint64_t> FParts{0};
    std::atomic<int> FDone{0};  // of its parts
    std::atomic<int> FSeats{0}; // for so many more helpers
    const std::function<void(int)>* FPart = nullptr;
    std::atomic<int> FSleeping{0};
    std::atomic<bool> FStop{false};
    std::mutex FErrorLock;
    std::exception_ptr FError;
};

// Below this many pixels drawn (of the page and the layers together), waking the helpers costs
// about as much as they save.
constexpr int64_t ParallelPixels = int64_t(1) << 18;
constexpr int PartsPerThread = 2;
constexpr int64_t PixelsPerThread = int64_t(1) << 17;

// The most threads a compose uses, 0 for as many as the pool has.
std::atomic<int> ComposeThreadLimit{0};

// A layer's span in a target where the page fills PageRect, Location being scaled by (kx, ky);
// the size is rounded on its own so that a moved layer keeps its size.
QRect LayerSpan(const TBitmapLayer& l, const QRect& pageRect, double kx, double ky) {
    const TFloatRect& r = l.Location();
    if (!l.Scaled())
        return QRect(ClampRound(r.Left), ClampRound(r.Top), ClampRound(double(r.Right) - r.Left),
                     ClampRound(double(r.Bottom) - r.Top));
    return QRect(pageRect.x() + ClampRound(r.Left * kx), pageRect.y() + ClampRound(r.Top * ky),
                 ClampRound((double(r.Right) - r.Left) * kx),
                 ClampRound((double(r.Bottom) - r.Top) * ky));
}

bool SpanHit(const TBitmapLayer& l, const QRect& span, int x, int y) {
    if (span.width() <= 0 || span.height() <= 0) return false;
    if (x < span.x() || y < span.y() || x - span.x() >= span.width() ||
        y - span.y() >= span.height())
        return false;
    if (!l.AlphaHit()) return true;
    const TBitmap32& b = l.Bitmap();
    if (b.Empty()) return false;
    const int sx = CentreSample(x - span.x(), span.width(), b.Width());
    const int sy = CentreSample(y - span.y(), span.height(), b.Height());
    return AlphaOf(b.Pixel(sx, sy)) != 0;
}

void FillRect(TBitmap32& t, int L, int T, int R, int B, TColor32 c) {
    L = std::max(L, 0), T = std::max(T, 0);
    R = std::min(R, t.Width()), B = std::min(B, t.Height());
    for (int y = T; y < B; ++y)
        std::fill(t.ScanLine(y) + L, t.ScanLine(y) + std::max(L, R), c);
}

} // namespace

// ---- TBitmapLayer -----------------------------------------------------------------------

TBitmapLayer::~TBitmapLayer() {
    if (FCollection) FCollection->Remove(this);
}

TBitmap32& TBitmapLayer::Bitmap() {
    Touch(true);
    return FBitmap;
}

void TBitmapLayer::SetLocation(const TFloatRect& r) {
    if (r == FLocation) return;
    Touch(false);
    FLocation = r;
    Touch(false);
}

void TBitmapLayer::SetScaled(bool v) {
    if (v == FScaled) return;
    FScaled = v;
    if (FCollection && FCollection->FOwner) FCollection->FOwner->Invalidate(true);
}

void TBitmapLayer::SetDrawMode(TDrawMode m) {
    if (m == FDrawMode) return;
    FDrawMode = m;
    Touch(false);
}

void TBitmapLayer::SetVisible(bool v) {
    if (v == FVisible) return;
    FVisible = v;
    Touch(false);
}

int TBitmapLayer::Index() const {
    if (!FCollection) return -1;
    const auto& items = FCollection->FItems;
    return int(std::find(items.begin(), items.end(), this) - items.begin());
}

void TBitmapLayer::SetIndex(int index) {
    if (!FCollection) return;
    auto& items = FCollection->FItems;
    const int from = Index();
    const int to = std::clamp(index, 0, int(items.size()) - 1);
    if (from == to) return;
    if (from < to)
        std::rotate(items.begin() + from, items.begin() + from + 1, items.begin() + to + 1);
    else
        std::rotate(items.begin() + to, items.begin() + from, items.begin() + from + 1);
    Touch(false);
}

void TBitmapLayer::BringToFront() {
    SetIndex(INT32_MAX);
}
void TBitmapLayer::SendToBack() {
    SetIndex(0);
}

void TBitmapLayer::Changed() {
    Touch(true);
}

TLayerPicture TBitmapLayer::TakePicture() {
    TLayerPicture p;
    p.Bitmap = std::move(FBitmap);
    FBitmap = TBitmap32();
    p.Premultiplied.swap(FPremultiplied);
    p.Rows.swap(FRows);
    if (!FPremultipliedValid) {
        p.Premultiplied.clear();
        p.Rows.clear();
    }
    Touch(true);
    return p;
}

void TBitmapLayer::SetPicture(TLayerPicture&& picture) {
    Touch(true);
    const bool premultiplied =
        !picture.Premultiplied.empty() &&
        picture.Premultiplied.size() ==
            size_t(picture.Bitmap.Width()) * size_t(picture.Bitmap.Height()) &&
        picture.Rows.size() == size_t(picture.Bitmap.Height());
    std::swap(FBitmap, picture.Bitmap);
    FPremultiplied.swap(picture.Premultiplied);
    FRows.swap(picture.Rows);
    FPremultipliedValid = premultiplied;
    FOpaquePixels = premultiplied ? OpaquePixels(FRows) : 0;
    Touch(false); // the new size's place
}

void TBitmapLayer::Touch(bool pixels) {
    static uint64_t lastStamp = 0;
    if (pixels) {
        FPremultipliedValid = false;
        FPixelStamp = ++lastStamp;
    }
    TImage32* owner = FCollection ? FCollection->FOwner : nullptr;
    if (!owner) return;
    // A scaled layer is drawn at its Location of the page; the others repaint everything.
    if (FScaled)
        owner->Invalidate(
            false,
            LayerSpan(*this, QRect(0, 0, owner->FBitmap.Width(), owner->FBitmap.Height()), 1, 1));
    else
        owner->Invalidate(true);
}

const TColor32* TBitmapLayer::Premultiplied() const {
    if (!FPremultipliedValid) {
        const int w = FBitmap.Width(), h = FBitmap.Height();
        const size_t n = size_t(w) * size_t(h);
        if (FPremultiplied.capacity() < n && FCollection) {
            // The smallest spare copy with room enough, rather than new memory.
            auto& spare = FCollection->FSparePremultiplied;
            auto best = spare.end();
            for (auto it = spare.begin(); it != spare.end(); ++it)
                if (it->capacity() >= n && (best == spare.end() || it->capacity() < best->capacity()))
                    best = it;
            if (best != spare.end()) {
                FPremultiplied.swap(*best);
                spare.erase(best);
            }
        }
        FPremultiplied.resize(n);
        FRows.resize(size_t(h));
        for (int y = 0; y < h; ++y) {
            const TColor32* row = FBitmap.ScanLine(y);
            TColor32* p = FPremultiplied.data() + size_t(y) * size_t(w);
#ifdef __x86_64__
            if (HasAvx2) {
                FRows[size_t(y)] = PremultiplyRowAvx2(row, p, w);
                continue;
            }
#endif
            Premultiply(row, p, size_t(w));
            FRows[size_t(y)] = ExtentOf(row, w);
        }
        FOpaquePixels = OpaquePixels(FRows);
        FPremultipliedValid = true;
    }
    return FPremultiplied.data();
}

// ---- TLayerCollection -------------------------------------------------------------------

TLayerCollection::~TLayerCollection() {
    FOwner = nullptr; // the canvas is going: nothing to repaint
    Clear();
}

TBitmapLayer* TLayerCollection::Add() {
    TBitmapLayer* l = new TBitmapLayer(this);
    FItems.push_back(l);
    l->Touch(true);
    return l;
}

void TLayerCollection::Delete(int index) {
    delete Items(index);
}

void TLayerCollection::Clear() {
    while (!FItems.empty())
        delete FItems.back();
}

void TLayerCollection::Remove(TBitmapLayer* layer) {
    layer->Touch(false);
    if (layer->FPremultiplied.capacity() > 0) {
        size_t bytes = 0;
        for (const auto& v : FSparePremultiplied)
            bytes += v.capacity() * sizeof(TColor32);
        if (bytes + layer->FPremultiplied.capacity() * sizeof(TColor32) <= MaxSpareBytes) try {
                FSparePremultiplied.push_back(std::move(layer->FPremultiplied));
            } catch (const std::bad_alloc&) {
            }
    }
    FItems.erase(std::remove(FItems.begin(), FItems.end(), layer), FItems.end());
    if (FMouseListener == layer) FMouseListener = nullptr;
    layer->FCollection = nullptr;
}

TBitmapLayer* TLayerCollection::HitTest(int X, int Y) const {
    const QPoint c = FOwner ? FOwner->BitmapPixelToControl(X, Y) : QPoint(X, Y);
    return HitTestAt(X, Y, c.x(), c.y());
}

// Scaled layers are tested at page pixel (px, py), unscaled ones at widget pixel (cx, cy).
TBitmapLayer* TLayerCollection::HitTestAt(int px, int py, int cx, int cy) const {
    const QRect pageRect(0, 0, FOwner ? FOwner->FBitmap.Width() : 0,
                         FOwner ? FOwner->FBitmap.Height() : 0);
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        const TBitmapLayer& l = **it;
        if (!l.Visible() || !l.MouseEvents()) continue;
        const QRect span = LayerSpan(l, pageRect, 1.0, 1.0);
        if (l.Scaled() ? SpanHit(l, span, px, py) : SpanHit(l, span, cx, cy)) return *it;
    }
    return nullptr;
}

// ---- TImage32 ---------------------------------------------------------------------------

TImage32::TImage32(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FColor = palette().color(QPalette::Window);
}

TImage32::~TImage32() {
    ++FUpdateCount; // no repaint requests from a dying widget
    Layers.Clear();
}

TBitmap32& TImage32::Bitmap() {
    Invalidate(true);
    return FBitmap;
}

void TImage32::SetColor(const QColor& c) {
    if (c == FColor) return;
    FColor = c;
    Changed();
}

void TImage32::SetScale(double scale) {
    if (!(scale >= 0.001)) scale = 0.001;
    if (scale == FScale) return;
    FScale = scale;
    Changed();
}

void TImage32::SetScaleMode(TScaleMode m) {
    if (m == FScaleMode) return;
    FScaleMode = m;
    Changed();
}

void TImage32::SetBitmapAlign(TBitmapAlign a) {
    if (a == FBitmapAlign) return;
    FBitmapAlign = a;
    Changed();
}

void TImage32::BeginUpdate() {
    ++FUpdateCount;
}

void TImage32::EndUpdate() {
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0 && FPendingChange) {
        FPendingChange = false;
        Refresh(FPendingAll, FPendingArea);
        FPendingAll = false;
        FPendingArea = QRect();
    }
}

void TImage32::Changed() {
    Invalidate(true);
}

void TImage32::Invalidate(bool all, const QRect& area) {
    if (FUpdateCount > 0) {
        FPendingChange = true;
        FPendingAll |= all;
        FPendingArea |= area;
        return;
    }
    Refresh(all, area);
}

// Marks what the next paint makes again and asks for the paint of the widget area it shows.
void TImage32::Refresh(bool all, const QRect& area) {
    if (FAllDirty) {
        update();
        return;
    }
    if (all || !FPartial) {
        FAllDirty = true;
        FDirty = FDirtyScreen = QRect();
        update();
        return;
    }
    // The widget pixels that show buffer pixels of the area: the maps only grow, so they are
    // a rectangle.
    const QRect b = area.translated(-FOrigin) & QRect(0, 0, FBuffer.Width(), FBuffer.Height());
    if (b.isEmpty()) return;
    const auto first = [](const std::vector<int>& map, int v) {
        return int(std::lower_bound(map.begin(), map.end(), v) - map.begin());
    };
    const QRect shown(QPoint(first(FMap, b.left()), first(FRowMap, b.top())),
                      QPoint(first(FMap, b.right() + 1) - 1, first(FRowMap, b.bottom() + 1) - 1));
    if (shown.isEmpty()) return; // no widget pixel shows it
    FDirty |= b;
    FDirtyScreen |= shown;
    update(shown);
}

QRect TImage32::PageRect() const {
    const double s = FScaleMode == smScale ? FScale : 1.0;
    int w = 0, h = 0;
    if (!FBitmap.Empty()) {
        w = std::max(1, ClampRound(FBitmap.Width() * s));
        h = std::max(1, ClampRound(FBitmap.Height() * s));
    }
    if (FBitmapAlign == baCenter) return QRect((width() - w) / 2, (height() - h) / 2, w, h);
    return QRect(0, 0, w, h);
}

QPoint TImage32::ControlToBitmap(const QPointF& pos) const {
    const QRect r = PageRect();
    const int64_t x = int64_t(std::floor(std::clamp(pos.x(), -MaxCoord, MaxCoord))) - r.x();
    const int64_t y = int64_t(std::floor(std::clamp(pos.y(), -MaxCoord, MaxCoord))) - r.y();
    if (FBitmap.Empty()) {
        const double s = FScaleMode == smScale ? FScale : 1.0;
        return QPoint(int(std::floor((x + 0.5) / s)), int(std::floor((y + 0.5) / s)));
    }
    return QPoint(CentreSample(x, r.width(), FBitmap.Width()),
                  CentreSample(y, r.height(), FBitmap.Height()));
}

QPoint TImage32::BitmapPixelToControl(int px, int py) const {
    const QRect r = PageRect();
    if (FBitmap.Empty()) return QPoint(r.x() + px, r.y() + py);
    return QPoint(r.x() + int(FloorDiv((2 * int64_t(px) + 1) * r.width(), 2 * FBitmap.Width())),
                  r.y() + int(FloorDiv((2 * int64_t(py) + 1) * r.height(), 2 * FBitmap.Height())));
}

void TImage32::Compose(TBitmap32& target, const QRect& pageRect, const QRect& clip,
                       const TBitmap32& page, const std::vector<TBitmapLayer*>& layers,
                       double fallbackScale) {
    const QRect area = clip & QRect(0, 0, target.Width(), target.Height());
    if (area.isEmpty()) return;
    const double kx = page.Empty() ? fallbackScale : double(pageRect.width()) / page.Width();
    const double ky = page.Empty() ? fallbackScale : double(pageRect.height()) / page.Height();
    thread_local TComposeDraws w;
    w.Draws.clear();
    w.Maps.clear();
    auto add = [&](const QRect& span, const TBitmap32& src, const TColor32* premul,
                   const TRowExtent* rows, int64_t opaque) {
        if (span.width() <= 0 || span.height() <= 0 || src.Empty()) return;
        const QRect r = span & area;
        if (r.isEmpty()) return;
        const TLayerDraw d{span.x(),
                           span.y(),
                           span.width(),
                           span.height(),
                           r.left(),
                           r.right() + 1,
                           r.top(),
                           r.bottom() + 1,
                           &src,
                           premul,
                           rows,
                           w.Maps.size(),
                           span.width() == src.Width(),
                           premul && span.width() == src.Width() && span.height() == src.Height(),
                           double(opaque) / src.Height() * span.width() / src.Width()};
        if (!d.SameWidth) {
            const int n = d.X1 - d.X0, sw = src.Width();
            w.Maps.resize(d.MapAt + size_t(n) + size_t(sw) + 1);
            int* map = w.Maps.data() + d.MapAt;
            // CentreSample of each column, stepping the quotient and remainder along.
            const int64_t den = 2 * int64_t(d.W), num = 2 * int64_t(sw);
            int64_t q = CentreSample(d.X0 - d.L, d.W, sw);
            int64_t r = (2 * int64_t(d.X0 - d.L) + 1) * sw - q * den;
            const int64_t stepQ = num / den, stepR = num % den;
            for (int i = 0; i < n; ++i) {
                map[i] = int(q);
                q += stepQ;
                r += stepR;
                if (r >= den) r -= den, ++q;
            }
            for (int c = 0, i = 0; c <= sw; ++c) {
                while (i < n && map[i] < c)
                    ++i;
                map[n + c] = i;
            }
        }
        w.Draws.push_back(d);
    };
    const auto whole = [](const TBitmap32& b) { return int64_t(b.Width()) * b.Height(); };
    add(pageRect, page, nullptr, nullptr, whole(page));
    for (const TBitmapLayer* l : layers) {
        if (!l->Visible()) continue;
        const QRect span = LayerSpan(*l, pageRect, kx, ky);
        if (l->DrawMode() == dmBlend && span.intersects(area)) {
            const TColor32* premul = l->Premultiplied(); // makes the row extents too
            add(span, l->Bitmap(), premul, l->FRows.data(), l->FOpaquePixels);
        } else {
            add(span, l->Bitmap(), nullptr, nullptr, whole(l->Bitmap()));
        }
    }
    // Parts of whole bands, taken in turn by the threads, a few for each thread so that parts
    // which draw more even out.
    int64_t pixels = 0;
    for (const TLayerDraw& d : w.Draws)
        pixels += int64_t(d.X1 - d.X0) * (d.Y1 - d.Y0);
    const TSpan columns{area.left(), area.right() + 1};
    const int bands = (area.height() + Band - 1) / Band;
    const int limit = ComposeThreadLimit.load(std::memory_order_relaxed);
    TComposePool* pool =
        pixels >= ParallelPixels && bands > 1 && limit != 1 ? &TComposePool::Instance() : nullptr;
    // A thread for each PixelsPerThread pixels: the helpers that take part look for the next
    // compose a while after, and processors kept busy slow the one that goes on meanwhile.
    const int64_t wanted = std::max<int64_t>(2, pixels / PixelsPerThread);
    const int threads =
        pool ? int(std::min<int64_t>({pool->Threads(), limit > 0 ? limit : wanted})) : 1;
    if (threads == 1) {
        ComposeRows(target, area.top(), area.bottom() + 1, columns, w,
                    TComposeWork::OfThisThread());
        return;
    }
    const int perPart = std::max(1, bands / (PartsPerThread * threads));
    const int partRows = perPart * Band;
    // W is this thread's own; the helpers reach its draws through Draws.
    const TComposeDraws& draws = w;
    pool->Run((bands + perPart - 1) / perPart, threads, [&](int i) {
        const int top = area.top() + i * partRows;
        ComposeRows(target, top, std::min(top + partRows, area.bottom() + 1), columns, draws,
                    TComposeWork::OfThisThread());
    });
}

void TImage32::SetComposeThreads(int threads) {
    ComposeThreadLimit.store(std::max(threads, 0));
}

void TImage32::PaintTo(TBitmap32& Dest, const QRect& DestRect) const {
    Compose(Dest, DestRect, DestRect, FBitmap, Layers.FItems, 1.0);
    Layers.FSparePremultiplied.clear();
}

void TImage32::BuildScreen() {
    if (!FAllDirty && FDirty.isEmpty()) return;
    if (FAllDirty)
        BuildWholeScreen();
    else
        BuildScreenPart();
    FAllDirty = false;
    FDirty = FDirtyScreen = QRect();
    Layers.FSparePremultiplied.clear();
}

void TImage32::BuildWholeScreen() {
    FPartial = false;
    const int cw = width(), ch = height();
    if (FScreen.Width() != cw || FScreen.Height() != ch) FScreen.SetSize(cw, ch);
    if (FScreen.Empty()) return;
    const TColor32 color = 0xFF000000 | (FColor.rgb() & 0xFFFFFF);
    const QRect r = PageRect();
    const int bw = FBitmap.Width(), bh = FBitmap.Height();

    // The widget shows, at each of its pixels, the page pixel under the pixel's centre. Those
    // page pixels, the margin around the page included, are composed once at page size, so the
    // picture on the screen is the one that hit-testing sees. Unscaled layers, and scales so
    // small that this would be far larger than the widget, are composed at widget size.
    const bool unscaled =
        std::any_of(Layers.FItems.begin(), Layers.FItems.end(),
                    [](const TBitmapLayer* l) { return l->Visible() && !l->Scaled(); });
    int ox = 0, oy = 0, bufW = 0, bufH = 0;
    if (bw > 0) {
        ox = CentreSample(-r.x(), r.width(), bw);
        oy = CentreSample(-r.y(), r.height(), bh);
        bufW = CentreSample(cw - 1 - r.x(), r.width(), bw) - ox + 1;
        bufH = CentreSample(ch - 1 - r.y(), r.height(), bh) - oy + 1;
    }
    const int64_t limit = 4 * (int64_t(bw) * bh + int64_t(cw) * ch);
    if (unscaled || bw == 0 || int64_t(bufW) * bufH > limit) {
        FScreen.Clear(color);
        Compose(FScreen, r, QRect(0, 0, cw, ch), FBitmap, Layers.FItems,
                FScaleMode == smScale ? FScale : 1.0);
        TColor32* p = FScreen.Bits();
        for (size_t i = 0, n = size_t(cw) * size_t(ch); i < n; ++i)
            p[i] |= 0xFF000000;
        FBuffer = TBitmap32();
        return;
    }

    if (FBuffer.Width() != bufW || FBuffer.Height() != bufH) FBuffer.SetSize(bufW, bufH);
    FOrigin = QPoint(ox, oy);
    const QRect page(-ox, -oy, bw, bh);
    FillRect(FBuffer, 0, 0, bufW, page.y(), color);
    FillRect(FBuffer, 0, page.y(), page.x(), page.y() + bh, color);
    FillRect(FBuffer, page.x() + bw, page.y(), bufW, page.y() + bh, color);
    FillRect(FBuffer, 0, page.y() + bh, bufW, bufH, color);
    Compose(FBuffer, page, QRect(0, 0, bufW, bufH), FBitmap, Layers.FItems, 1.0);
    FMap.resize(size_t(cw));
    for (int x = 0; x < cw; ++x)
        FMap[size_t(x)] = CentreSample(x - r.x(), r.width(), bw) - ox;
    FRowMap.resize(size_t(ch));
    for (int y = 0; y < ch; ++y)
        FRowMap[size_t(y)] = CentreSample(y - r.y(), r.height(), bh) - oy;
    int lastRow = -1;
    for (int y = 0; y < ch; ++y) {
        const int by = FRowMap[size_t(y)];
        TColor32* d = FScreen.ScanLine(y);
        if (by == lastRow) {
            std::memcpy(d, d - cw, size_t(cw) * sizeof(TColor32));
            continue;
        }
        const TColor32* s = FBuffer.ScanLine(by);
        for (int x = 0; x < cw; ++x)
            d[x] = s[FMap[size_t(x)]] | 0xFF000000;
        lastRow = by;
    }
    FPartial = true;
}

// FDirty of the buffer composed again, and the widget pixels FDirtyScreen that show it.
void TImage32::BuildScreenPart() {
    const TColor32 color = 0xFF000000 | (FColor.rgb() & 0xFFFFFF);
    FillRect(FBuffer, FDirty.left(), FDirty.top(), FDirty.right() + 1, FDirty.bottom() + 1, color);
    const QRect page(-FOrigin.x(), -FOrigin.y(), FBitmap.Width(), FBitmap.Height());
    Compose(FBuffer, page, FDirty, FBitmap, Layers.FItems, 1.0);
    const int x0 = FDirtyScreen.left(), x1 = FDirtyScreen.right() + 1;
    for (int y = FDirtyScreen.top(); y <= FDirtyScreen.bottom(); ++y) {
        const TColor32* s = FBuffer.ScanLine(FRowMap[size_t(y)]);
        TColor32* d = FScreen.ScanLine(y);
        for (int x = x0; x < x1; ++x)
            d[x] = s[FMap[size_t(x)]] | 0xFF000000;
    }
}

void TImage32::paintEvent(QPaintEvent* event) {
    BuildScreen();
    if (FScreen.Empty()) return;
    QPainter p(this);
    const QImage img(reinterpret_cast<const uchar*>(FScreen.Bits()), FScreen.Width(),
                     FScreen.Height(), FScreen.Width() * 4, QImage::Format_RGB32);
    const QRect r = event->rect() & img.rect();
    p.drawImage(r.topLeft(), img, r);
}

void TImage32::resizeEvent(QResizeEvent*) {
    // The old picture does not fit the new size, so this cannot wait for an update to end.
    FAllDirty = true;
    update();
    if (OnResize) OnResize();
}

static bool ButtonOf(Qt::MouseButton b, TMouseButton& out) {
    switch (b) {
    case Qt::LeftButton:
        out = mbLeft;
        return true;
    case Qt::RightButton:
        out = mbRight;
        return true;
    case Qt::MiddleButton:
        out = mbMiddle;
        return true;
    default:
        return false;
    }
}

void TImage32::Press(QMouseEvent* event, TShiftState extra) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    const QPoint p = ControlToBitmap(event->position());
    const QPoint c(int(std::floor(event->position().x())), int(std::floor(event->position().y())));
    TBitmapLayer* layer = Layers.HitTestAt(p.x(), p.y(), c.x(), c.y());
    // A first button starts a new press even when the release of the last one went elsewhere.
    if (event->buttons() == event->button())
        Layers.FMouseListener = layer;
    else if (layer && !Layers.FMouseListener)
        Layers.FMouseListener = layer;
    if (OnMouseDown)
        OnMouseDown(button, ShiftStateOf(event->modifiers(), event->buttons()) | extra, p.x(),
                    p.y(), layer);
}

void TImage32::mousePressEvent(QMouseEvent* event) {
    Press(event, 0);
}

// The second press of a double click is a press like the first, as the handlers count them.
void TImage32::mouseDoubleClickEvent(QMouseEvent* event) {
    Press(event, ssDouble);
}

void TImage32::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = ControlToBitmap(event->position());
    const QPoint c(int(std::floor(event->position().x())), int(std::floor(event->position().y())));
    TBitmapLayer* layer = Layers.FMouseListener;
    if (!layer) layer = Layers.HitTestAt(p.x(), p.y(), c.x(), c.y());
    if (OnMouseMove)
        OnMouseMove(ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y(), layer);
}

void TImage32::mouseReleaseEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    const QPoint p = ControlToBitmap(event->position());
    const QPoint c(int(std::floor(event->position().x())), int(std::floor(event->position().y())));
    TBitmapLayer* layer = Layers.FMouseListener;
    if (!layer) layer = Layers.HitTestAt(p.x(), p.y(), c.x(), c.y());
    if (OnMouseUp)
        OnMouseUp(button, ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y(), layer);
    if (event->buttons() == Qt::NoButton) Layers.FMouseListener = nullptr;
}
