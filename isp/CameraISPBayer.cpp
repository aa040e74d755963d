// Bayer GRBG to colour or grey: the processors ISPProcess_BayerGR8/12/16.
//
// One pass over the source, a row pair at a time. Each row pair is
// pre-processed into four planes (Gr, R, B, Gb; one byte per cell) in a
// ring of four slots; sharpened planes go to a ring of three. Where there
// is nothing to pre-process, the demosaic reads the row pairs as they
// stand instead (deeper samples reduced to bytes in the ring), a 16-bit
// word per cell. The demosaic reads the row pairs above and below with
// unit stride and writes one row of R, G and B, or of grey, per output
// row, with the contrast already applied; packing (with the flips)
// finishes the row in whole vectors. The inner loops are picked once per
// frame.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CameraISP.h"
#include "CameraISPKernels.h"
#include "CameraStatus.h"
#include "MediaType.h"

#if defined(ISP_X86_FORMS)
#include <immintrin.h>
#endif

using namespace isp;

namespace {

// Contrast of one channel in 16-bit integer arithmetic: (v c + bias) / 50
// + add is trunc(P + (v - P) c / 50) for the exact quotient; the few
// entries where the double product falls just below an integer are the
// exceptions e0, e1 (0xFFFF: none), one lower.
struct ContrastLane {
    uint16_t c = 0;
    uint16_t bias = 0;
    int16_t add = 0;
    uint16_t e0 = 0xFFFF;
    uint16_t e1 = 0xFFFF;
    // The same with the bias and add folded, P the pivot: for c >= 50,
    // min(max(v c - P (c - 50), 0) / 50, 255); for c < 50, (v c + P (50 -
    // c)) / 50, which stays within 0..255 by itself.
    uint16_t sub = 0;
    uint16_t lift = 0;
};

// How the samples of a cell become its four values before sharpening:
// unchanged; one table per channel (black offset, and for a matrix without
// cross terms gains, compensation and LUT as well); the matrix in 16-bit
// lanes between the offset and fin tables; or all of it in 64 bits.
enum ColourMode { COLOUR_NONE, COLOUR_TABLE, COLOUR_MATRIX, COLOUR_WIDE };

// How the planes are looked up: bytes, words by gather, 64 bytes at a time
// by two-table byte permutes (the whole table in four registers), or by
// NEON table look-ups.
enum Lookup { LOOKUP_BYTES, LOOKUP_GATHER, LOOKUP_PERMUTE, LOOKUP_NEON };

enum ContrastMode { CONTRAST_OFF, CONTRAST_ARITH, CONTRAST_ARITH_EXCEPT, CONTRAST_TABLE };

// The folded form: Up for c >= 50.
template <bool Except, bool Up>
inline uint16_t ContrastFolded(uint16_t v, const ContrastLane& k) {
    const uint16_t x = static_cast<uint16_t>(v * k.c);
    uint16_t q;
    if (Up) {
        const uint16_t d = static_cast<uint16_t>(x > k.sub ? x - k.sub : 0);
        q = Min<uint16_t>(static_cast<uint16_t>(d / 50), 255);
    } else {
        q = static_cast<uint16_t>(static_cast<uint16_t>(x + k.lift) / 50);
    }
    if (Except) q = static_cast<uint16_t>(q - (v == k.e0) - (v == k.e1));
    return q;
}

template <bool Except>
inline uint16_t ContrastArith(uint16_t v, const ContrastLane& k) {
    const uint16_t num = static_cast<uint16_t>(v * k.c + k.bias);
    const int16_t q = static_cast<int16_t>(static_cast<uint16_t>(num / 50) + k.add);
    int16_t r = q < 0 ? 0 : (q > 255 ? 255 : q);
    if (Except) r = static_cast<int16_t>(r - (v == k.e0) - (v == k.e1));
    return static_cast<uint16_t>(r);
}

// A channel table as bytes and as words: AVX2 looks words up eight at a
// time (gather), which beats the byte look-ups; nothing else has a gather.
struct PlaneTable {
    uint8_t bytes[256];
    int32_t words[256];

    void Set(int v, int x) {
        bytes[v] = static_cast<uint8_t>(x);
        words[v] = x & 0xFF;
    }
};

}  // namespace

// The tables of one set of settings, gains and channel means.
struct IspBayerTables {
    // the values they were made from: colour and contrast tables apart, as
    // gains and channel means may change with every frame
    static constexpr int kColourKey = 16;
    static constexpr int kContrastKey = 4;
    int32_t colourKey[kColourKey];
    int32_t contrastKey[kContrastKey];
    bool valid = false;
    PlaneTable off;     // 8-bit sample -> black offset
    PlaneTable pre[3];  // 8-bit sample -> the whole colour step where it folds (red, green, blue)
    PlaneTable fin[3];  // clamped matrix result -> compensation, clamp, LUT
    uint8_t conD[3][256];  // contrast per channel, double factor
    uint8_t conF[3][256];  // contrast per channel, float factor (row-pair ends)
    ContrastMode contrastMode;
    ContrastLane lanes[3];
};

void IspBayerTablesDeleter::operator()(IspBayerTables* t) const { delete t; }

namespace {

// Sharpening strength at which a change of one step already moves an 8-bit
// sample by 256: v + d k / 100 saturates for every d != 0.
constexpr int kSharpSaturates8 = 25600;

struct BayerFrame {
    int W, H, C, P;
    int depth;
    int maxIn;
    bool hotPixel;
    bool monoSensor;
    int sharpK;
    int sharpMul;           // SharpenMultiplier(sharpK) for the NEON kernel, or 0
    bool contrastOn;
    bool grey;              // grey pixels instead of colour
    Lookup lookup;          // how the planes' tables are looked up
    // the row kernels, each in the form KernelForm picks
    void (*gather)(uint8_t*, const int32_t*, int);
    void (*reduce)(const uint16_t*, uint8_t*, int);
    void (*split)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);
    void (*colourStep)(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, const int*, const int*);
    void (*sharpen)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint16_t*, int, int);
    void (*greyRow)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, int, const uint16_t*);
    bool neon;              // the NEON row kernels run
    bool contrastRows;      // contrast by table on the demosaic's rows, after it
    uint16_t greyWeights[3];  // red, green, blue
    ColourMode colour;
    bool finTable;       // compensation or LUT after the matrix
    bool offsetOn;
    int gains[3];
    int m[9];
    int compensation;
    const uint16_t* lut[3];
    int lutStep;         // channel-table entries per 8-bit step
    bool lutUse;
    int blackOffset;
    const IspBayerTables* t;
};

// The integer form of the double contrast table of one channel, when one
// exists with at most two exceptions.
bool ContrastLaneFor(int contrast, int pivot, const uint8_t* table, ContrastLane* k) {
    if (contrast < 0 || contrast > 256) return false;
    // K = ceil(P c / 50) keeps the numerator non-negative; it stays below
    // 256 c + 50 <= 65536.
    const int K = (pivot * contrast + 49) / 50;
    k->c = static_cast<uint16_t>(contrast);
    k->bias = static_cast<uint16_t>(50 * K - pivot * contrast);
    k->add = static_cast<int16_t>(pivot - K);
    k->e0 = k->e1 = 0xFFFF;
    if (pivot < 0 || pivot > 255) return false;
    k->sub = static_cast<uint16_t>(contrast >= 50 ? pivot * (contrast - 50) : 0);
    k->lift = static_cast<uint16_t>(contrast < 50 ? pivot * (50 - contrast) : 0);
    int exceptions = 0;
    for (int v = 0; v < 256; ++v) {
        const uint16_t a = ContrastArith<false>(static_cast<uint16_t>(v), *k);
        const uint16_t b = contrast >= 50 ? ContrastFolded<false, true>(static_cast<uint16_t>(v), *k)
                                          : ContrastFolded<false, false>(static_cast<uint16_t>(v), *k);
        if (a != b) return false;
        const int diff = a - table[v];
        if (diff == 0) continue;
        if (diff != 1 || exceptions == 2) return false;
        (exceptions++ == 0 ? k->e0 : k->e1) = static_cast<uint16_t>(v);
    }
    return true;
}

inline int LutMap(const BayerFrame& f, int ch, int v) {
    if (!f.lutUse) return v;
    const uint16_t* t = f.lut[ch];
    return f.lutStep == 1 ? t[v] : t[v * f.lutStep] / f.lutStep;
}

// ------------------------------------------------------------ pre-processing

template <typename T, int Depth>
inline int Reduce8(T s) {
    if (Depth == 8) return s;
    if (Depth == 12) return Min<int>(s, 4095) >> 4;
    return s >> 8;
}

// 12- and 16-bit samples of a row reduced to 8 bits, with unit stride
// (deinterleaving words costs more than deinterleaving the bytes after).
// After the shift a 12-bit sample fits a signed 16-bit lane, whose min is
// one instruction on SSE2.
template <int Depth>
ISP_ROW_KERNEL void ReduceRow(const uint16_t* __restrict r, uint8_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        const int16_t v = static_cast<int16_t>(r[i] >> (Depth == 12 ? 4 : 8));
        out[i] = static_cast<uint8_t>(Depth == 12 ? Min<int16_t>(v, 255) : v);
    }
}

// Deinterleave a row pair into Gr, R, B, Gb planes, reducing to 8 bits.
template <typename T, int Depth>
ISP_ROW_KERNEL void SplitRowPair(const T* __restrict r0, const T* __restrict r1, uint8_t* __restrict ge, uint8_t* __restrict ro,
                  uint8_t* __restrict be, uint8_t* __restrict go, int C) {
    for (int j = 0; j < C; ++j) {
        ge[j] = static_cast<uint8_t>(Reduce8<T, Depth>(r0[2 * j]));
        ro[j] = static_cast<uint8_t>(Reduce8<T, Depth>(r0[2 * j + 1]));
        be[j] = static_cast<uint8_t>(Reduce8<T, Depth>(r1[2 * j]));
        go[j] = static_cast<uint8_t>(Reduce8<T, Depth>(r1[2 * j + 1]));
    }
}

// Table look-up in place, eight bytes per word (one load and one store
// per eight samples; the byte order does not matter).
inline uint64_t MapWord(uint64_t w, const uint8_t* t) {
    uint64_t r = 0;
    for (int i = 0; i < 64; i += 8) r |= static_cast<uint64_t>(t[(w >> i) & 0xFF]) << i;
    return r;
}

void MapPlane(uint8_t* p, const uint8_t* table, int n) {
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        uint64_t w;
        std::memcpy(&w, p + j, 8);
        w = MapWord(w, table);
        std::memcpy(p + j, &w, 8);
    }
    for (; j < n; ++j) p[j] = table[p[j]];
}

ISP_ROW_KERNEL void MapGather(uint8_t* __restrict p, const int32_t* __restrict table, int n) {
    for (int j = 0; j < n; ++j) p[j] = static_cast<uint8_t>(table[p[j]]);
}

#if defined(ISP_X86_FORMS)
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapPermute(uint8_t* p, const uint8_t* table, int n) {
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    for (int j = 0; j < n; j += 64) {
        // the last block is loaded and stored under a mask
        const __mmask64 k = n - j >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - j)) - 1;
        const __m512i i = _mm512_maskz_loadu_epi8(k, p + j);
        const __m512i lo = _mm512_permutex2var_epi8(t0, i, t1);
        const __m512i hi = _mm512_permutex2var_epi8(t2, i, t3);
        _mm512_mask_storeu_epi8(p + j, k, _mm512_mask_blend_epi8(_mm512_movepi8_mask(i), lo, hi));
    }
}
#endif

// A row through a byte table.
inline void MapRow(uint8_t* p, const uint8_t* table, int n, bool neon) {
#if defined(ISP_NEON_KERNELS)
    if (neon) {
        neon::MapBytes(p, table, n);
        return;
    }
#endif
    (void)neon;
    MapPlane(p, table, n);
}

inline void MapPlane(uint8_t* p, const PlaneTable& t, int n, const BayerFrame& f) {
    const Lookup how = f.lookup;
    if (how == LOOKUP_NEON) {
        MapRow(p, t.bytes, n, true);
        return;
    }
#if defined(ISP_X86_FORMS)
    if (how == LOOKUP_PERMUTE) {
        MapPermute(p, t.bytes, n);
        return;
    }
#endif
    if (how == LOOKUP_GATHER) {
        f.gather(p, t.words, n);
    } else {
        MapPlane(p, t.bytes, n);
    }
}

// The 8-bit cell colour step on one row pair of planes, in 16-bit lanes
// with 32-bit matrix sums. Gains of 0..16383 keep (g v) >> 7 and the sum
// of the two greens within 16 bits; matrix rows whose magnitudes add up to
// at most 32767 keep every sum >> 8 within 16 bits. (g v) >> 7 is the high
// half of (v << 8) (2 g). Writes the clamped matrix results; compensation,
// clamp and LUT follow through the fin tables.
ISP_ROW_KERNEL void ColourStepPlanes(uint8_t* __restrict ge, uint8_t* __restrict ro, uint8_t* __restrict be,
                      uint8_t* __restrict go, int C, const int* gains, const int* matrix) {
    using u16 = uint16_t;
    using i16 = int16_t;
    const u16 gR = static_cast<u16>(2 * gains[0]), gG = static_cast<u16>(2 * gains[1]),
              gB = static_cast<u16>(2 * gains[2]);
    const i16 m0 = static_cast<i16>(matrix[0]), m1 = static_cast<i16>(matrix[1]), m2 = static_cast<i16>(matrix[2]),
              m3 = static_cast<i16>(matrix[3]), m4 = static_cast<i16>(matrix[4]), m5 = static_cast<i16>(matrix[5]),
              m6 = static_cast<i16>(matrix[6]), m7 = static_cast<i16>(matrix[7]), m8 = static_cast<i16>(matrix[8]);
    for (int j = 0; j < C; ++j) {
        const u16 R1 = static_cast<u16>((static_cast<uint32_t>(static_cast<u16>(ro[j] << 8)) * gR) >> 16);
        const u16 Gr1 = static_cast<u16>((static_cast<uint32_t>(static_cast<u16>(ge[j] << 8)) * gG) >> 16);
        const u16 Gb1 = static_cast<u16>((static_cast<uint32_t>(static_cast<u16>(go[j] << 8)) * gG) >> 16);
        const u16 B1 = static_cast<u16>((static_cast<uint32_t>(static_cast<u16>(be[j] << 8)) * gB) >> 16);
        const i16 G = Min<i16>(static_cast<i16>(static_cast<u16>(Gr1 + Gb1) >> 1), 255);
        const i16 r = Min<i16>(static_cast<i16>(R1), 255);
        const i16 gr = Min<i16>(static_cast<i16>(Gr1), 255);
        const i16 gb = Min<i16>(static_cast<i16>(Gb1), 255);
        const i16 b = Min<i16>(static_cast<i16>(B1), 255);
        const int32_t t = static_cast<int32_t>(m3) * r + static_cast<int32_t>(m5) * b;
        const i16 R2 = static_cast<i16>((static_cast<int32_t>(m0) * r + static_cast<int32_t>(m1) * G +
                                         static_cast<int32_t>(m2) * b) >> 8);
        const i16 Gr2 = static_cast<i16>((t + static_cast<int32_t>(m4) * gr) >> 8);
        const i16 Gb2 = static_cast<i16>((t + static_cast<int32_t>(m4) * gb) >> 8);
        const i16 B2 = static_cast<i16>((static_cast<int32_t>(m6) * r + static_cast<int32_t>(m7) * G +
                                         static_cast<int32_t>(m8) * b) >> 8);
        ro[j] = static_cast<uint8_t>(Clamp<i16>(R2, 0, 255));
        ge[j] = static_cast<uint8_t>(Clamp<i16>(Gr2, 0, 255));
        go[j] = static_cast<uint8_t>(Clamp<i16>(Gb2, 0, 255));
        be[j] = static_cast<uint8_t>(Clamp<i16>(B2, 0, 255));
    }
}

// The same in 64-bit arithmetic for any gains and stored matrix; writes
// the final values (compensation, clamp and LUT included).
void ColourStepPlanesWide(uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int C, const BayerFrame& f) {
    const int* m = f.m;
    for (int j = 0; j < C; ++j) {
        int64_t R1 = (static_cast<int64_t>(f.gains[0]) * ro[j]) >> 7;
        int64_t Gr1 = (static_cast<int64_t>(f.gains[1]) * ge[j]) >> 7;
        int64_t Gb1 = (static_cast<int64_t>(f.gains[1]) * go[j]) >> 7;
        int64_t B1 = (static_cast<int64_t>(f.gains[2]) * be[j]) >> 7;
        const int64_t G = GainProductClamp((Gr1 + Gb1) >> 1, 255);
        R1 = GainProductClamp(R1, 255);
        Gr1 = GainProductClamp(Gr1, 255);
        Gb1 = GainProductClamp(Gb1, 255);
        B1 = GainProductClamp(B1, 255);
        int64_t v[4] = {(m[3] * R1 + m[4] * Gr1 + m[5] * B1) >> 8, (m[0] * R1 + m[1] * G + m[2] * B1) >> 8,
                        (m[6] * R1 + m[7] * G + m[8] * B1) >> 8, (m[3] * R1 + m[4] * Gb1 + m[5] * B1) >> 8};
        for (auto& x : v) {
            if (f.compensation > 100) x = f.compensation * x / 100;
            x = Clamp<int64_t>(x, 0, 255);
        }
        ge[j] = static_cast<uint8_t>(LutMap(f, 1, static_cast<int>(v[0])));
        ro[j] = static_cast<uint8_t>(LutMap(f, 0, static_cast<int>(v[1])));
        be[j] = static_cast<uint8_t>(LutMap(f, 2, static_cast<int>(v[2])));
        go[j] = static_cast<uint8_t>(LutMap(f, 1, static_cast<int>(v[3])));
    }
}

// ------------------------------------------------------------ sharpening

// The four planes of a middle row pair, as one row of 4 C samples: 3x3
// box over the same plane of the row pairs above and below (the
// same-colour neighbours at distance 2), from column sums kept in cs. The
// first and last cell of each plane stay as they are. With k <= 128 every
// intermediate fits 16 bits.
template <typename Acc>
inline void SharpenSamples(const uint8_t* __restrict mid, const uint16_t* __restrict cs, uint8_t* __restrict out,
                           int j0, int count, Acc kk) {
    for (int j = j0; j < j0 + count; ++j) {
        const uint16_t S = static_cast<uint16_t>(cs[j - 1] + cs[j] + cs[j + 1]);
        const Acc v = mid[j];
        const Acc d = static_cast<Acc>(v - static_cast<Acc>(S / 9));
        const Acc r = static_cast<Acc>(v + static_cast<Acc>(static_cast<Acc>(d * kk) / 100));
        out[j] = static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
    }
}

template <typename Acc>
ISP_ROW_KERNEL void SharpenRowPair(const uint8_t* __restrict up, const uint8_t* __restrict mid, const uint8_t* __restrict down,
                    uint8_t* __restrict out, uint16_t* __restrict cs, int C, int k) {
    const int n = 4 * C;
    for (int j = 0; j < n; ++j) cs[j] = static_cast<uint16_t>(up[j] + mid[j] + down[j]);
    const Acc kk = static_cast<Acc>(k);
    // in blocks of a constant count, the last one taken back to end at
    // sample n - 2, as in the demosaic: no scalar tail
    constexpr int kSamples = 128;
    const int count = n - 2;
    const int block = count < kSamples ? count : kSamples;
    for (int j = 1; block > 0; j += block) {
        const int j0 = Min(j, n - 1 - block);
        if (count < kSamples) {
            SharpenSamples<Acc>(mid, cs, out, j0, count, kk);
        } else {
            SharpenSamples<Acc>(mid, cs, out, j0, kSamples, kk);
        }
        if (j0 + block >= n - 1) break;
    }
    for (int q = 0; q < 4; ++q) {
        out[q * C] = mid[q * C];
        out[q * C + C - 1] = mid[q * C + C - 1];
    }
}

// ------------------------------------------------------------ demosaic

// A row pair's samples by cell: Gr, R, B, Gb of cell j at [j * step].
// Step 1 for planes; step 2 for the row pair as it stands in the frame
// (ge and be the rows, ro and go one byte on).
struct Planes {
    const uint8_t* ge;
    const uint8_t* ro;
    const uint8_t* be;
    const uint8_t* go;
    int step = 1;
};

// Cell j of a plane, or of interleaved rows p: there the cell's two
// samples are the bytes of the 16-bit word j, read as one word so that the
// loop vectorises as unit-stride words split by mask and shift.
inline uint16_t CellWord(const uint8_t* p, int j) {
    uint16_t w;
    std::memcpy(&w, p + 2 * j, sizeof w);
    return w;
}

template <bool Inter>
inline uint16_t FirstOf(const uint8_t* p, int j) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return Inter ? static_cast<uint16_t>(CellWord(p, j) >> 8) : p[j];
#else
    return Inter ? static_cast<uint16_t>(CellWord(p, j) & 0xFF) : p[j];
#endif
}

template <bool Inter>
inline uint16_t SecondOf(const uint8_t* p, int j) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return Inter ? static_cast<uint16_t>(CellWord(p, j) & 0xFF) : p[j];
#else
    return Inter ? static_cast<uint16_t>(CellWord(p, j) >> 8) : p[j];
#endif
}

// The demosaic's output rows: R, G, B of the top and the bottom row, and
// grey of both.
struct OutRows {
    uint8_t* rt;
    uint8_t* gt;
    uint8_t* bt;
    uint8_t* rb;
    uint8_t* gb;
    uint8_t* bb;
    uint8_t* yt;
    uint8_t* yb;
};

// Pixels x and x + 1 of a row stored as one 16-bit word: the vector loop
// then merges each pair by shift and or, where byte stores would need
// interleaving permutes.
inline void StorePair(uint8_t* row, int x, uint16_t first, uint16_t second) {
    const uint16_t a = static_cast<uint8_t>(first), b = static_cast<uint8_t>(second);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint16_t w = static_cast<uint16_t>(a << 8 | b);
#else
    const uint16_t w = static_cast<uint16_t>(a | b << 8);
#endif
    std::memcpy(row + x, &w, sizeof w);
}

// s / 5 for s <= 1275 (five 8-bit samples) as the high half of one
// product: 13108 / 65536 is 1 / 5 + 0.8 / 65536, which adds less than
// 0.02 over that range, and s / 5 stays at least 0.2 below the next
// integer.
inline uint16_t Fifth(uint16_t s) { return static_cast<uint16_t>(static_cast<uint32_t>(s) * 13108 >> 16); }

// (150 G + 76 R + 29 B) >> 8, with the weights w (76, 150, 29) passed in
// at run time: as constants the compiler builds the products from shifts
// and adds, where one multiply per product is cheaper in vector lanes.
inline uint16_t GreySum(uint16_t r, uint16_t g, uint16_t b, uint16_t wR, uint16_t wG, uint16_t wB) {
    return static_cast<uint16_t>(wG * g + wR * r + wB * b);
}

inline uint16_t Grey(uint16_t r, uint16_t g, uint16_t b, uint16_t wR, uint16_t wG, uint16_t wB) {
    return static_cast<uint16_t>(GreySum(r, g, b, wR, wG, wB) >> 8);
}

// StorePair of the greys of two weighted sums: the high bytes are the
// greys, so the second one needs no shift.
inline void StoreGreyPair(uint8_t* row, int x, uint16_t first, uint16_t second) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint16_t w = static_cast<uint16_t>((first & 0xFF00) | second >> 8);
#else
    const uint16_t w = static_cast<uint16_t>(first >> 8 | (second & 0xFF00));
#endif
    std::memcpy(row + x, &w, sizeof w);
}

// The contrast of one component: Con 0 none; folded integer form for
// c >= 50, 1 without and 2 with exceptions; for c < 50, 3 and 4.
template <int Con>
inline uint16_t Contrast(uint16_t v, const ContrastLane& k) {
    if (Con == 0) return v;
    return ContrastFolded<Con == 2 || Con == 4, Con <= 2>(v, k);
}

// Neighbourhood method for cells 1..C-2 of a middle row pair, contrast and
// grey included. Sums of at most five 8-bit values fit 16 bits: the
// arithmetic stays in 16-bit lanes. Always inlined, as a kernel body: a copy
// of its own would be compiled for the baseline processor, not the form that
// calls it (as GCC did when fortified calls made the kernels larger).
// Inlined, its __restrict no longer tells the compiler that the rows written
// are not the rows read, and fourteen rows are too many to check at run
// time: the loop says so itself.
template <int Con, bool Grey_, bool Inter>
ISP_ROW_KERNEL void DemosaicCells(const uint8_t* __restrict ge, const uint8_t* __restrict ro, const uint8_t* __restrict be,
                    const uint8_t* __restrict go, const uint8_t* __restrict beP, const uint8_t* __restrict goP,
                    const uint8_t* __restrict geN, const uint8_t* __restrict roN, uint8_t* __restrict rt,
                    uint8_t* __restrict gt, uint8_t* __restrict bt, uint8_t* __restrict rb, uint8_t* __restrict gb,
                    uint8_t* __restrict bb, uint8_t* __restrict yt, uint8_t* __restrict yb, int j0, int n,
                    const ContrastLane& kR, const ContrastLane& kG, const ContrastLane& kB, const uint16_t wR,
                    const uint16_t wG, const uint16_t wB) {
    using u16 = uint16_t;
    if (Inter) {
        // a row's two samples share its words: one pointer per row
        ro = ge;
        go = be;
        goP = beP;
        roN = geN;
    }
    ISP_NO_ALIAS_LOOP
    for (int j = j0; j < j0 + n; ++j) {
        const int x = 2 * j;
        // this row pair, and the neighbouring rows above (P) and below (N)
        const u16 ge0 = FirstOf<Inter>(ge, j), ge1 = FirstOf<Inter>(ge, j + 1);
        const u16 roL = SecondOf<Inter>(ro, j - 1), ro0 = SecondOf<Inter>(ro, j);
        const u16 be0 = FirstOf<Inter>(be, j), be1 = FirstOf<Inter>(be, j + 1);
        const u16 goL = SecondOf<Inter>(go, j - 1), go0 = SecondOf<Inter>(go, j);
        const u16 beP0 = FirstOf<Inter>(beP, j), beP1 = FirstOf<Inter>(beP, j + 1);
        const u16 goPL = SecondOf<Inter>(goP, j - 1), goP0 = SecondOf<Inter>(goP, j);
        const u16 geN0 = FirstOf<Inter>(geN, j), geN1 = FirstOf<Inter>(geN, j + 1);
        const u16 roNL = SecondOf<Inter>(roN, j - 1), roN0 = SecondOf<Inter>(roN, j);
        // sums shared between sites
        const u16 goS = static_cast<u16>(goL + go0), geS = static_cast<u16>(ge0 + ge1);
        // top-left, green site
        u16 tlR = static_cast<u16>(roL + ro0) >> 1;
        u16 tlG = Fifth(static_cast<u16>(ge0 + goS + goPL + goP0));
        u16 tlB = static_cast<u16>(beP0 + be0) >> 1;
        // top-right, red site
        u16 trR = ro0;
        u16 trG = static_cast<u16>((geS >> 1) + (static_cast<u16>(goP0 + go0) >> 1)) >> 1;
        u16 trB = static_cast<u16>(beP0 + beP1 + be0 + be1) >> 2;
        // bottom-left, blue site
        u16 blB = be0;
        u16 blG = static_cast<u16>((static_cast<u16>(ge0 + geN0) >> 1) + (goS >> 1)) >> 1;
        u16 blR = static_cast<u16>(roL + ro0 + roNL + roN0) >> 2;
        // bottom-right, green site
        u16 brG = Fifth(static_cast<u16>(geS + go0 + geN0 + geN1));
        u16 brR = static_cast<u16>(ro0 + roN0) >> 1;
        u16 brB = static_cast<u16>(be0 + be1) >> 1;
        if (Con != 0) {
            tlR = Contrast<Con>(tlR, kR);
            trR = Contrast<Con>(trR, kR);
            blR = Contrast<Con>(blR, kR);
            brR = Contrast<Con>(brR, kR);
            tlG = Contrast<Con>(tlG, kG);
            trG = Contrast<Con>(trG, kG);
            blG = Contrast<Con>(blG, kG);
            brG = Contrast<Con>(brG, kG);
            tlB = Contrast<Con>(tlB, kB);
            trB = Contrast<Con>(trB, kB);
            blB = Contrast<Con>(blB, kB);
            brB = Contrast<Con>(brB, kB);
        }
        if (Grey_) {
            StoreGreyPair(yt, x, GreySum(tlR, tlG, tlB, wR, wG, wB), GreySum(trR, trG, trB, wR, wG, wB));
            StoreGreyPair(yb, x, GreySum(blR, blG, blB, wR, wG, wB), GreySum(brR, brG, brB, wR, wG, wB));
        } else {
            StorePair(rt, x, tlR, trR);
            StorePair(gt, x, tlG, trG);
            StorePair(bt, x, tlB, trB);
            StorePair(rb, x, blR, brR);
            StorePair(gb, x, blG, brG);
            StorePair(bb, x, blB, brB);
        }
    }
}

// Cells 1..C-2 in blocks of a constant count, the last block taken back to
// end at cell C-2 (its first cells are written twice, with the same
// values): a loop of any count leaves up to a vector's width of cells to
// a scalar tail, which costs as much as the vectors before it.
template <int Con, bool Grey_, bool Inter>
ISP_ROW_KERNEL void DemosaicKernel(const uint8_t* __restrict ge, const uint8_t* __restrict ro,
                    const uint8_t* __restrict be, const uint8_t* __restrict go, const uint8_t* __restrict beP,
                    const uint8_t* __restrict goP, const uint8_t* __restrict geN, const uint8_t* __restrict roN,
                    uint8_t* __restrict rt,
                    uint8_t* __restrict gt, uint8_t* __restrict bt, uint8_t* __restrict rb, uint8_t* __restrict gb,
                    uint8_t* __restrict bb, uint8_t* __restrict yt, uint8_t* __restrict yb, int C,
                    const ContrastLane kR, const ContrastLane kG, const ContrastLane kB, const uint16_t wR,
                    const uint16_t wG, const uint16_t wB) {
    constexpr int kCells = 64;
    const int n = C - 2;
    if (n < kCells) {
        DemosaicCells<Con, Grey_, Inter>(ge, ro, be, go, beP, goP, geN, roN, rt, gt, bt, rb, gb, bb, yt, yb, 1, n,
                                         kR, kG, kB, wR, wG, wB);
        return;
    }
    for (int j = 1;; j += kCells) {
        const int j0 = Min(j, C - 1 - kCells);
        DemosaicCells<Con, Grey_, Inter>(ge, ro, be, go, beP, goP, geN, roN, rt, gt, bt, rb, gb, bb, yt, yb, j0,
                                         kCells, kR, kG, kB, wR, wG, wB);
        if (j0 + kCells >= C - 1) break;
    }
}

template <int Con, bool Grey_, bool Inter = false>
ISP_ROW_KERNEL void DemosaicInner(const Planes& up, const Planes& c, const Planes& dn, int C, const ContrastLane* lanes,
                   const uint16_t* weights, const OutRows& o) {
    DemosaicKernel<Con, Grey_, Inter>(c.ge, c.ro, c.be, c.go, up.be, up.go, dn.ge, dn.ro, o.rt, o.gt, o.bt, o.rb, o.gb,
                                      o.bb, o.yt, o.yb, C, lanes[0], lanes[1], lanes[2], weights[0], weights[1],
                                      weights[2]);
}

using InnerFn = void (*)(const Planes&, const Planes&, const Planes&, int, const ContrastLane*, const uint16_t*,
                         const OutRows&);

template <int Con, bool Grey_, bool Inter = false>
InnerFn Inner(RowKernelSet form) {
    return FormOf<DemosaicInner<Con, Grey_, Inter>>(form);
}

#if defined(ISP_NEON_KERNELS)
template <bool Grey_>
void DemosaicNeon(const Planes& up, const Planes& c, const Planes& dn, int C, const ContrastLane*, const uint16_t*,
                  const OutRows& o) {
    const uint8_t* const in[8] = {c.ge, c.ro, c.be, c.go, up.be, up.go, dn.ge, dn.ro};
    uint8_t* const out[8] = {o.rt, o.gt, o.bt, o.rb, o.gb, o.bb, o.yt, o.yb};
    neon::Demosaic(in, out, C, c.step == 2, Grey_, false);
}
#endif

// Grey of the colour rows over columns x0..x1-1 (contrast by table).
ISP_ROW_KERNEL void GreyRow(const uint8_t* __restrict r, const uint8_t* __restrict g, const uint8_t* __restrict b,
             uint8_t* __restrict y, int x0, int x1, const uint16_t* w) {
    const uint16_t wR = w[0], wG = w[1], wB = w[2];
    for (int x = x0; x < x1; ++x) y[x] = static_cast<uint8_t>(Grey(r[x], g[x], b[x], wR, wG, wB));
}

// Cell method for cell j: every pixel takes the cell's R and B; the greens
// are the cell's own or their mean. Contrast by table: single precision at
// the ends of a row pair, double elsewhere.
void CellPixels(const BayerFrame& f, const Planes& c, int j, bool end, const OutRows& o) {
    const int x = 2 * j;
    const int k = j * c.step;
    const int gr = c.ge[k], gb = c.go[k];
    const int gm = (gr + gb) >> 1;
    const int gs[4] = {gr, gm, gm, gb};
    for (int q = 0; q < 4; ++q) {
        int R = c.ro[k], G = gs[q], B = c.be[k];
        if (f.contrastOn) {
            const uint8_t(*t)[256] = end ? f.t->conF : f.t->conD;
            R = t[0][R];
            G = t[1][G];
            B = t[2][B];
        }
        const int at = x + (q & 1);
        if (f.grey) {
            const uint16_t* w = f.greyWeights;
            (q < 2 ? o.yt : o.yb)[at] = static_cast<uint8_t>(Grey(static_cast<uint16_t>(R), static_cast<uint16_t>(G),
                                                                  static_cast<uint16_t>(B), w[0], w[1], w[2]));
        } else {
            (q < 2 ? o.rt : o.rb)[at] = static_cast<uint8_t>(R);
            (q < 2 ? o.gt : o.gb)[at] = static_cast<uint8_t>(G);
            (q < 2 ? o.bt : o.bb)[at] = static_cast<uint8_t>(B);
        }
    }
}

// The cell method without contrast over cells j0..j1-1, as a loop the
// compiler vectorises: the first and last row pairs are all cells.
template <bool Grey_, bool Inter>
ISP_ROW_KERNEL void CellRowPlain(const Planes& c, int j0, int j1, const uint16_t* w, const OutRows& o) {
    const uint8_t* const ge = c.ge;
    const uint8_t* const ro = Inter ? c.ge : c.ro;
    const uint8_t* const be = c.be;
    const uint8_t* const go = Inter ? c.be : c.go;
    const uint16_t wR = w[0], wG = w[1], wB = w[2];
    for (int j = j0; j < j1; ++j) {
        const uint16_t gr = FirstOf<Inter>(ge, j), R = SecondOf<Inter>(ro, j);
        const uint16_t B = FirstOf<Inter>(be, j), gb = SecondOf<Inter>(go, j);
        const uint16_t gm = static_cast<uint16_t>(gr + gb) >> 1;
        const int x = 2 * j;
        if (Grey_) {
            const uint16_t ym = GreySum(R, gm, B, wR, wG, wB);
            StoreGreyPair(o.yt, x, GreySum(R, gr, B, wR, wG, wB), ym);
            StoreGreyPair(o.yb, x, ym, GreySum(R, gb, B, wR, wG, wB));
        } else {
            StorePair(o.rt, x, R, R);
            StorePair(o.gt, x, gr, gm);
            StorePair(o.bt, x, B, B);
            StorePair(o.rb, x, R, R);
            StorePair(o.gb, x, gm, gb);
            StorePair(o.bb, x, B, B);
        }
    }
}

using CellRowFn = void (*)(const Planes&, int, int, const uint16_t*, const OutRows&);

// ------------------------------------------------------------ packing

// Packing writes one output row from byte planes a, b, c in output byte
// order (R, G, B or B, G, R; a grey row three times), reversed for the
// horizontal flip. The plain loops are what the compiler vectorises itself
// (NEON st3/st4 and rev; byte shuffles with AVX2). SSE2 has no byte
// shuffle, so the baseline form on x86 is built from unpacks and shifts
// instead (for four-byte pixels the fastest form everywhere, KernelForm).
// All give the same bytes.

template <bool FlipH>
ISP_ROW_KERNEL void PackPlain3(const uint8_t* __restrict a, const uint8_t* __restrict b,
                               const uint8_t* __restrict c, uint8_t* __restrict d, int W) {
    for (int o = 0; o < W; ++o) {
        const int s = FlipH ? W - 1 - o : o;
        d[3 * o] = a[s];
        d[3 * o + 1] = b[s];
        d[3 * o + 2] = c[s];
    }
}

template <bool FlipH>
ISP_ROW_KERNEL void PackPlain4(const uint8_t* __restrict a, const uint8_t* __restrict b,
                               const uint8_t* __restrict c, uint8_t* __restrict d, int W) {
    for (int o = 0; o < W; ++o) {
        const int s = FlipH ? W - 1 - o : o;
        d[4 * o] = a[s];
        d[4 * o + 1] = b[s];
        d[4 * o + 2] = c[s];
        d[4 * o + 3] = 255;
    }
}

template <bool FlipH>
ISP_ROW_KERNEL void PackPlain1(const uint8_t* __restrict a, const uint8_t*, const uint8_t*, uint8_t* __restrict d,
                               int W) {
    if (!FlipH) {
        std::memcpy(d, a, static_cast<size_t>(W));
        return;
    }
    for (int o = 0; o < W; ++o) d[o] = a[W - 1 - o];
}

#if defined(__SSE2__)
// 16 pixels as four vectors of four pixels (a, b, c, fill).
inline void Pixels16(__m128i a, __m128i b, __m128i c, __m128i fill, bool reverse, __m128i* p) {
    const __m128i ab0 = _mm_unpacklo_epi8(a, b), ab1 = _mm_unpackhi_epi8(a, b);
    const __m128i cf0 = _mm_unpacklo_epi8(c, fill), cf1 = _mm_unpackhi_epi8(c, fill);
    const __m128i q[4] = {_mm_unpacklo_epi16(ab0, cf0), _mm_unpackhi_epi16(ab0, cf0), _mm_unpacklo_epi16(ab1, cf1),
                          _mm_unpackhi_epi16(ab1, cf1)};
    for (int i = 0; i < 4; ++i) p[i] = reverse ? _mm_shuffle_epi32(q[3 - i], 0x1B) : q[i];
}

// Four pixels with a zero fourth byte as two 6-byte groups, one in each
// 64-bit half (pixel 0 in bytes 0-2, pixel 1 in bytes 3-5 of the half).
inline __m128i Pairs6(__m128i p) {
    const __m128i low = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i high = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                       static_cast<int>(0xFF000000u));
    return _mm_or_si128(_mm_and_si128(p, low), _mm_and_si128(_mm_srli_epi64(p, 8), high));
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i Reverse16(__m128i v) {
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

template <bool FlipH>
void PackSse2_3(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
                uint8_t* __restrict d, int W) {
    int o = 0;
    // Each 8-byte store carries two pixels and two bytes that the next
    // store overwrites, so a block needs a pixel after it in the row.
    const __m128i zero = _mm_setzero_si128();
    for (; o + 16 < W; o += 16) {
        const int s = FlipH ? W - 16 - o : o;
        __m128i p[4];
        Pixels16(Load16(a + s), Load16(b + s), Load16(c + s), zero, FlipH, p);
        uint8_t* q = d + 3 * o;
        for (int i = 0; i < 4; ++i, q += 12) {
            const __m128i t = Pairs6(p[i]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(q), t);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 6), _mm_unpackhi_epi64(t, t));
        }
    }
    for (; o < W; ++o) {
        const int s = FlipH ? W - 1 - o : o;
        d[3 * o] = a[s];
        d[3 * o + 1] = b[s];
        d[3 * o + 2] = c[s];
    }
}

template <bool FlipH>
void PackSse2_4(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict c,
                uint8_t* __restrict d, int W) {
    int o = 0;
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; o + 16 <= W; o += 16) {
        const int s = FlipH ? W - 16 - o : o;
        __m128i p[4];
        Pixels16(Load16(a + s), Load16(b + s), Load16(c + s), opaque, FlipH, p);
        for (int i = 0; i < 4; ++i) Store16(d + 4 * o + 16 * i, p[i]);
    }
    for (; o < W; ++o) {
        const int s = FlipH ? W - 1 - o : o;
        d[4 * o] = a[s];
        d[4 * o + 1] = b[s];
        d[4 * o + 2] = c[s];
        d[4 * o + 3] = 255;
    }
}

void PackSse2_1Flip(const uint8_t* __restrict a, const uint8_t*, const uint8_t*, uint8_t* __restrict d, int W) {
    int o = 0;
    for (; o + 16 <= W; o += 16) Store16(d + o, Reverse16(Load16(a + W - 16 - o)));
    for (; o < W; ++o) d[o] = a[W - 1 - o];
}
#endif

using PackFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);

// A packed row into the frame with streaming stores: the frame is larger
// than the caches, and an ordinary store first reads the line it writes.
// Elsewhere rows are packed into the frame directly.
#if defined(__SSE2__)
constexpr bool kStreamStores = true;
#else
constexpr bool kStreamStores = false;
#endif

inline void StreamRow(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n) {
#if defined(__SSE2__)
    size_t i = (64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63;
    if (i >= n) {
        std::memcpy(d, s, n);
        return;
    }
    std::memcpy(d, s, i);
    for (; i + 64 <= n; i += 64) {
        for (size_t k = 0; k < 64; k += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + k), Load16(s + i + k));
        }
    }
    std::memcpy(d + i, s + i, n - i);
#else
    std::memcpy(d, s, n);
#endif
}

PackFn PickPack(int bpp, bool flipH, bool neon, RowKernelSet form) {
    // (an unflipped grey row is a copy, in any form)
    if (bpp == 1 && !flipH) return PackPlain1<false>;
#if defined(ISP_NEON_KERNELS)
    if (neon) {
        if (bpp == 4) return flipH ? neon::Pack4Flip : neon::Pack4;
        if (bpp == 3) return flipH ? neon::Pack3Flip : neon::Pack3;
        return neon::Pack1Flip;
    }
#endif
    (void)neon;
#if defined(__SSE2__)
    if (form == RowKernelSet::kPortable) {
        if (bpp == 4) return flipH ? PackSse2_4<true> : PackSse2_4<false>;
        if (bpp == 3) return flipH ? PackSse2_3<true> : PackSse2_3<false>;
        return PackSse2_1Flip;
    }
#endif
    if (bpp == 4) return flipH ? FormOf<PackPlain4<true>>(form) : FormOf<PackPlain4<false>>(form);
    if (bpp == 3) return flipH ? FormOf<PackPlain3<true>>(form) : FormOf<PackPlain3<false>>(form);
    return FormOf<PackPlain1<true>>(form);
}

// ------------------------------------------------------------ the frame

template <typename T, int Depth>
class BayerPass {
public:
    BayerPass(const BayerFrame& f, T* src, uint8_t* dst, uint8_t* work, InnerFn inner, bool direct, PackFn pack,
              bool blueFirst, bool flipV, bool flipH, int bpp)
        : m_f(f), m_src(src), m_dst(dst), m_inner(inner), m_direct(direct), m_pack(pack), m_blueFirst(blueFirst),
          m_flipV(flipV), m_flipH(flipH), m_bpp(bpp) {
        const size_t C = static_cast<size_t>(f.C), W = static_cast<size_t>(f.W);
        m_columns = reinterpret_cast<uint16_t*>(work);
        uint8_t* p = work + 4 * C * sizeof(uint16_t);
        for (auto& s : m_pre) {
            s = p;
            p += 2 * W;  // four planes of C, or a reduced row pair
        }
        for (auto& s : m_sharp) {
            s = p;
            p += 4 * C;
        }
        uint8_t** rows[8] = {&m_rows.rt, &m_rows.gt, &m_rows.bt, &m_rows.rb,
                             &m_rows.gb, &m_rows.bb, &m_rows.yt, &m_rows.yb};
        for (uint8_t** r : rows) {
            *r = p;
            p += W;
        }
        m_reduced = p;
        m_stage = p + 2 * W;
        // Small frames stay in the caches for their reader.
        m_stream = kStreamStores && W * f.H * static_cast<size_t>(bpp) >= kStreamBytes;
        m_fetchPart = (2 * sizeof(T) * W / 4 + 63) / 64 * 64;
        const RowKernelSet cellForm = KernelForm(RowKernel::kCellRow);
        m_cellRow = f.grey ? (direct ? FormOf<CellRowPlain<true, true>>(cellForm)
                                     : FormOf<CellRowPlain<true, false>>(cellForm))
                           : (direct ? FormOf<CellRowPlain<false, true>>(cellForm)
                                     : FormOf<CellRowPlain<false, false>>(cellForm));
#if defined(ISP_NEON_KERNELS)
        // With NEON grey middle row pairs reach the frame in fewer passes:
        // without contrast straight from the demosaic, with it grey taken
        // of the rows where it is packed.
        const bool neonInner = f.neon && f.C - 2 >= neon::kBlock && !m_stream;
        m_greyOut = neonInner && f.grey && !f.contrastOn && bpp == 1;
        m_greyPack = neonInner && f.grey && f.contrastRows && bpp == 1;
        m_packOut = neonInner && direct && !f.grey && !f.contrastRows && !flipH && bpp >= 3;
#endif
    }

    static size_t WorkSize(const BayerFrame& f) {
        return static_cast<size_t>(f.C) * 4 * (3 + sizeof(uint16_t)) + static_cast<size_t>(f.W) * 22;
    }

    void Run() {
        const int P = m_f.P;
        const int ahead = m_f.sharpK > 0 ? 2 : 1;
        int preDone = -1;
        for (int p = 0; p < P; ++p) {
            const int need = std::min(p + ahead, P - 1);
            while (preDone < need) Preprocess(++preDone);
            if (m_f.sharpK > 0) {
                if (IsMiddle(p + 1)) Sharpen(p + 1);
            }
            Demosaic(p);
        }
#if defined(__SSE2__)
        _mm_sfence();
#endif
    }

private:
    static constexpr int kFetchAhead = 8;
    static constexpr size_t kStreamBytes = size_t{1} << 20;

    bool IsMiddle(int q) const { return q >= 1 && q <= m_f.P - 2; }

    Planes PrePlanes(int q) const {
        const uint8_t* s = m_pre[q % 4];
        const size_t C = static_cast<size_t>(m_f.C);
        return {s, s + C, s + 2 * C, s + 3 * C};
    }

    Planes View(int q) const {
        if (m_direct) {
            const size_t W = static_cast<size_t>(m_f.W);
            const uint8_t* r =
                Depth == 8 ? reinterpret_cast<const uint8_t*>(m_src + 2 * static_cast<size_t>(q) * W) : m_pre[q % 4];
            return {r, r + 1, r + W, r + W + 1, 2};
        }
        if (m_f.sharpK > 0 && IsMiddle(q)) {
            const uint8_t* s = m_sharp[q % 3];
            const size_t C = static_cast<size_t>(m_f.C);
            return {s, s + C, s + 2 * C, s + 3 * C};
        }
        return PrePlanes(q);
    }

    void Preprocess(int q) {
        const BayerFrame& f = m_f;
        const int W = f.W;
        T* r0 = m_src + static_cast<size_t>(2 * q) * W;
        T* r1 = r0 + W;
        // The frame comes from memory: rows are fetched a few row pairs
        // ahead of their first reader (the hot-pixel test reads a row pair
        // ahead), which the processor's own prefetch does not do for
        // rows shorter than a page. Into the outer caches only, and spread
        // along the work on a row pair: by the hot-pixel test a line at a
        // time, else in four parts (here, before the demosaic and before
        // each output row). A burst of fetches stalls on the miss buffers,
        // and the work waits with it.
        const int later = q + 1 + kFetchAhead;
        const T* ahead = later < f.P ? m_src + static_cast<size_t>(2 * later) * W : nullptr;
        if (f.hotPixel && q > 0 && 2 * q < f.H - 2 && W >= 6) {
            // the test fetches the later row pair as it goes
            HotPixelRow(r0, 2, W - 3, 2, 2 * static_cast<ptrdiff_t>(W), f.maxIn, ahead);
            HotPixelRow(r1, 2, W - 3, 2, 2 * static_cast<ptrdiff_t>(W), f.maxIn, ahead ? ahead + W : nullptr);
            ahead = nullptr;  // fetched
        }
        m_fetch = reinterpret_cast<const char*>(ahead);
        m_fetchBytes = ahead != nullptr ? 2 * sizeof(T) * static_cast<size_t>(W) : 0;
        m_fetchDone = 0;
        FetchSome();
        if (m_direct) {
            // the demosaic reads the rows as they stand, deeper ones reduced
            if (Depth != 8) Reduce(reinterpret_cast<const uint16_t*>(r0), m_pre[q % 4], 2 * W);
            return;
        }
        const int C = f.C;
        uint8_t* s = m_pre[q % 4];
        uint8_t* ge = s;
        uint8_t* ro = s + C;
        uint8_t* be = s + 2 * C;
        uint8_t* go = s + 3 * C;
        const uint8_t* s0 = reinterpret_cast<const uint8_t*>(r0);
#if defined(ISP_NEON_KERNELS)
        if (f.neon && C >= neon::kBlock) {
            // deeper samples reduced on the way: the row pair is read once
            if (Depth == 8) {
                neon::SplitRowPair(s0, s0 + W, ge, ro, be, go, C);
            } else {
                const uint16_t* d0 = reinterpret_cast<const uint16_t*>(r0);
                (Depth == 12 ? neon::SplitRowPair12 : neon::SplitRowPair16)(d0, d0 + W, ge, ro, be, go, C);
            }
        } else
#endif
        {
            if (Depth != 8) {
                Reduce(reinterpret_cast<const uint16_t*>(r0), m_reduced, 2 * W);
                s0 = m_reduced;
            }
            f.split(s0, s0 + W, ge, ro, be, go, C);
        }
        if (f.colour == COLOUR_TABLE) {
            MapPlane(ge, f.t->pre[1], C, f);
            MapPlane(ro, f.t->pre[0], C, f);
            MapPlane(be, f.t->pre[2], C, f);
            MapPlane(go, f.t->pre[1], C, f);
        } else if (f.colour != COLOUR_NONE) {
            if (f.offsetOn) {
                for (uint8_t* pl : {ge, ro, be, go}) MapPlane(pl, f.t->off, C, f);
            }
            if (f.colour == COLOUR_WIDE) {
                ColourStepPlanesWide(ge, ro, be, go, C, f);
            } else {
#if defined(ISP_NEON_KERNELS)
                if (f.neon && C >= neon::kBlock) {
                    neon::ColourStep(ge, ro, be, go, C, f.gains, f.m);
                } else
#endif
                {
                    f.colourStep(ge, ro, be, go, C, f.gains, f.m);
                }
                if (f.finTable) {
                    MapPlane(ge, f.t->fin[1], C, f);
                    MapPlane(ro, f.t->fin[0], C, f);
                    MapPlane(be, f.t->fin[2], C, f);
                    MapPlane(go, f.t->fin[1], C, f);
                }
            }
        }
    }

    // A row of 12- or 16-bit samples reduced to bytes.
    void Reduce(const uint16_t* r, uint8_t* out, int n) const {
#if defined(ISP_NEON_KERNELS)
        if (m_f.neon && n >= neon::kBlock) {
            Depth == 12 ? neon::ReduceRow12(r, out, n) : neon::ReduceRow16(r, out, n);
            return;
        }
#endif
        m_f.reduce(r, out, n);
    }

    void Sharpen(int q) {
#if defined(ISP_NEON_KERNELS)
        if (m_f.neon && m_f.sharpK <= 128 && 4 * m_f.C - 2 >= neon::kBlock) {
            neon::SharpenRowPair(m_pre[(q - 1) % 4], m_pre[q % 4], m_pre[(q + 1) % 4], m_sharp[q % 3], m_f.C,
                                 m_f.sharpK, m_f.sharpMul);
            return;
        }
#endif
        m_f.sharpen(m_pre[(q - 1) % 4], m_pre[q % 4], m_pre[(q + 1) % 4], m_sharp[q % 3], m_columns, m_f.C, m_f.sharpK);
    }

    void Demosaic(int p) {
        const BayerFrame& f = m_f;
        const int C = f.C;
        const OutRows& o = m_rows;
        const Planes c = View(p);
        if (p == 0 || p == f.P - 1) {
            if (f.contrastOn) {
                for (int j = 0; j < C; ++j) CellPixels(f, c, j, j == 0 || j == C - 1, o);
            } else {
                m_cellRow(c, 0, C, f.greyWeights, o);
            }
        } else {
            if (m_greyOut || m_greyPack || m_packOut) {
                DemosaicToFrame(p, c);
                return;
            }
            if (C > 2) {
                FetchSome();
                m_inner(View(p - 1), c, View(p + 1), C, f.t->lanes, f.greyWeights, o);
                if (f.contrastRows) {
                    const int n = f.W - 4;
                    uint8_t* const rows[2][3] = {{o.rt, o.gt, o.bt}, {o.rb, o.gb, o.bb}};
                    for (int ch = 0; ch < 3; ++ch) {
                        MapRow(rows[0][ch] + 2, f.t->conD[ch], n, f.neon);
                        MapRow(rows[1][ch] + 2, f.t->conD[ch], n, f.neon);
                    }
                    if (f.grey) {
                        GreyRows(o.rt, o.gt, o.bt, o.yt, 2, f.W - 2);
                        GreyRows(o.rb, o.gb, o.bb, o.yb, 2, f.W - 2);
                    }
                }
            }
            CellPixels(f, c, 0, true, o);
            if (C > 1) CellPixels(f, c, C - 1, true, o);
        }
        if (f.grey) {
            Emit(2 * p, o.yt, o.yt, o.yt);
            Emit(2 * p + 1, o.yb, o.yb, o.yb);
        } else if (m_blueFirst) {
            Emit(2 * p, o.bt, o.gt, o.rt);
            Emit(2 * p + 1, o.bb, o.gb, o.rb);
        } else {
            Emit(2 * p, o.rt, o.gt, o.bt);
            Emit(2 * p + 1, o.rb, o.gb, o.bb);
        }
    }

    uint8_t* OutRow(int y) const {
        const int oy = m_flipV ? m_f.H - 1 - y : y;
        return m_dst + static_cast<size_t>(oy) * static_cast<size_t>(m_f.W) * m_bpp;
    }

    // A grey middle row pair into the frame by the NEON demosaic: written
    // into it directly, or grey taken of the rows after the contrast
    // tables; the cells at the ends by the cell method, patched in after.
    void DemosaicToFrame(int p, const Planes& c) {
#if defined(ISP_NEON_KERNELS)
        const BayerFrame& f = m_f;
        const OutRows& o = m_rows;
        const int W = f.W;
        const Planes up = View(p - 1), dn = View(p + 1);
        uint8_t* const top = OutRow(2 * p);
        uint8_t* const bottom = OutRow(2 * p + 1);
        const uint8_t* const in[8] = {c.ge, c.ro, c.be, c.go, up.be, up.go, dn.ge, dn.ro};
        FetchSome();
        if (m_packOut) {
            // colour without contrast, from the rows as they stand
            neon::DemosaicPack(in, top, bottom, f.C, m_bpp, m_blueFirst);
            FetchSome();
            FetchSome();
            CellPixels(f, c, 0, true, o);
            CellPixels(f, c, f.C - 1, true, o);
            const int first = m_blueFirst ? 2 : 0;
            const uint8_t* const rows[2][3] = {{o.rt, o.gt, o.bt}, {o.rb, o.gb, o.bb}};
            uint8_t* const dst[2] = {top, bottom};
            for (int r = 0; r < 2; ++r) {
                for (int x : {0, 1, W - 2, W - 1}) {
                    uint8_t* px = dst[r] + static_cast<size_t>(x) * m_bpp;
                    px[0] = rows[r][first][x];
                    px[1] = rows[r][1][x];
                    px[2] = rows[r][2 - first][x];
                    if (m_bpp == 4) px[3] = 255;
                }
            }
            return;
        }
        if (m_greyOut) {
            uint8_t* const out[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, top, bottom};
            neon::Demosaic(in, out, f.C, c.step == 2, true, m_flipH);
        } else {
            uint8_t* const out[8] = {o.rt, o.gt, o.bt, o.rb, o.gb, o.bb, o.yt, o.yb};
            neon::Demosaic(in, out, f.C, c.step == 2, false, false);
            uint8_t* const rows[2][3] = {{o.rt, o.gt, o.bt}, {o.rb, o.gb, o.bb}};
            for (int ch = 0; ch < 3; ++ch) {
                MapRow(rows[0][ch] + 2, f.t->conD[ch], W - 4, true);
                MapRow(rows[1][ch] + 2, f.t->conD[ch], W - 4, true);
            }
        }
        CellPixels(f, c, 0, true, o);
        CellPixels(f, c, f.C - 1, true, o);
        FetchSome();
        if (!m_greyOut) neon::GreyPack(o.rt, o.gt, o.bt, top, W, m_flipH);
        FetchSome();
        if (!m_greyOut) neon::GreyPack(o.rb, o.gb, o.bb, bottom, W, m_flipH);
        for (int x : {0, 1, W - 2, W - 1}) {
            const int at = m_flipH ? W - 1 - x : x;
            top[at] = o.yt[x];
            bottom[at] = o.yb[x];
        }
#else
        (void)p;
        (void)c;
#endif
    }

    void GreyRows(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, int x0, int x1) const {
#if defined(ISP_NEON_KERNELS)
        if (m_f.neon && x1 - x0 >= neon::kBlock) {
            neon::GreyRow(r, g, b, y, x0, x1);
            return;
        }
#endif
        m_f.greyRow(r, g, b, y, x0, x1, m_f.greyWeights);
    }

    // One of the four parts of the later row pair's fetch.
    void FetchSome() {
        const size_t e = Min(m_fetchDone + m_fetchPart, m_fetchBytes);
        FetchLines(m_fetch, m_fetchDone, e);
        m_fetchDone = e;
    }

    void Emit(int y, const uint8_t* a, const uint8_t* b, const uint8_t* c) {
        FetchSome();
        const int oy = m_flipV ? m_f.H - 1 - y : y;
        const size_t rowBytes = static_cast<size_t>(m_f.W) * m_bpp;
        uint8_t* d = m_dst + static_cast<size_t>(oy) * rowBytes;
        if (!m_stream) {
            // (not fetched ahead: that costs more than the stores' own misses)
            m_pack(a, b, c, d, m_f.W);
            return;
        }
        if (m_pack == PackPlain1<false>) {
            StreamRow(d, a, rowBytes);
            return;
        }
        m_pack(a, b, c, m_stage, m_f.W);
        StreamRow(d, m_stage, rowBytes);
    }

    const BayerFrame& m_f;
    T* m_src;
    uint8_t* m_dst;
    InnerFn m_inner;
    bool m_direct;  // no pre-processing: the demosaic reads interleaved rows
    CellRowFn m_cellRow;
    PackFn m_pack;
    bool m_blueFirst;
    bool m_flipV;
    bool m_flipH;
    int m_bpp;
    bool m_greyOut = false;    // grey middle row pairs go into the frame from the demosaic
    bool m_greyPack = false;   // grey middle row pairs: grey taken of the rows as they are packed
    bool m_packOut = false;    // colour middle row pairs packed by the demosaic
    uint8_t* m_pre[4];
    uint8_t* m_sharp[3];
    uint16_t* m_columns;  // column sums of the sharpening
    uint8_t* m_reduced;   // a row pair of deeper samples reduced to 8 bits
    uint8_t* m_stage;     // a packed row on its way to the frame
    bool m_stream;        // rows reach the frame by streaming stores
    OutRows m_rows;
    const char* m_fetch = nullptr;  // a later row pair, fetched in parts
    size_t m_fetchBytes = 0;
    size_t m_fetchDone = 0;
    size_t m_fetchPart;  // a quarter of a row pair, in whole lines
};

// ------------------------------------------------------------ monochrome sensor

// A monochrome sensor behind a Bayer processor: no colour step, the
// channel tables by Bayer position, sharpening at distance 1, every pixel
// its own value. Rare, so kept plain.
template <typename T, int Depth>
void MonoSensorFrame(const BayerFrame& f, T* src, uint8_t* dst, int32_t* work, PackFn pack, bool flipV, int bpp,
                     int meanR, int greenMean, int meanB, double contrastF, float contrastFF) {
    const int W = f.W, H = f.H;
    int32_t* pp = work;                               // pre-processed frame
    int32_t* sh = work + static_cast<size_t>(W) * H;  // sharpened frame
    uint8_t* rows = reinterpret_cast<uint8_t*>(sh + static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y += 2) {
        T* r0 = src + static_cast<size_t>(y) * W;
        T* r1 = r0 + W;
        if (f.hotPixel && y > 0 && y < H - 2 && W >= 6) {
            HotPixelRow(r0, 2, W - 3, 1, W, f.maxIn);
            HotPixelRow(r1, 2, W - 3, 1, W, f.maxIn);
        }
        for (int x = 0; x < W; ++x) {
            const int ch0 = (x & 1) ? 0 : 1;  // top row: Gr, R
            const int ch1 = (x & 1) ? 1 : 2;  // bottom row: B, Gb
            pp[static_cast<size_t>(y) * W + x] = f.t->pre[ch0].bytes[Reduce8<T, Depth>(r0[x])];
            pp[static_cast<size_t>(y + 1) * W + x] = f.t->pre[ch1].bytes[Reduce8<T, Depth>(r1[x])];
        }
    }
    std::memcpy(sh, pp, sizeof(int32_t) * W * H);
    if (f.sharpK > 0) {
        for (int y = 2; y < H - 2; ++y) {
            for (int x = 1; x < W - 1; ++x) {
                int S = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) S += pp[static_cast<size_t>(y + dy) * W + x + dx];
                }
                const int v = pp[static_cast<size_t>(y) * W + x];
                sh[static_cast<size_t>(y) * W + x] = Clamp(v + ((v - S / 9) * f.sharpK) / 100, 0, 255);
            }
        }
    }
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int v = sh[static_cast<size_t>(y) * W + x];
            if (f.contrastOn) {
                const int cell = x / 2;
                if (cell == 0 || cell == W / 2 - 1) {
                    v = ContrastFloat(v, meanR, contrastFF, 255);
                } else {
                    const bool top = (y & 1) == 0, left = (x & 1) == 0;
                    const int pivot = top == left ? greenMean : (top ? meanR : meanB);
                    v = ContrastDouble(v, pivot, contrastF, 255);
                }
            }
            rows[x] = static_cast<uint8_t>(v);
        }
        const int oy = flipV ? H - 1 - y : y;
        pack(rows, rows, rows, dst + static_cast<size_t>(oy) * W * bpp, W);
    }
}

// The contrast factor of the cell method at the ends of a row pair.
// 2 x contrast in float: the same value as the integer product, without its overflow.
float ContrastFactorFloat(int contrast) { return 2.0f * static_cast<float>(contrast) / 100.0f; }

void BuildColourTables(const BayerFrame& f, bool colourStep, IspBayerTables* t) {
    // Without cross terms each value of a cell depends on its own sample
    // only: the whole colour step folds into the channel's table.
    const int diagonal[3] = {f.m[0], f.m[4], f.m[8]};
    for (int v = 0; v < 256; ++v) {
        const int o = Clamp(v - f.blackOffset, 0, 255);
        t->off.Set(v, o);
        int comp = f.compensation > 100 ? f.compensation * v / 100 : v;
        comp = Clamp(comp, 0, 255);
        for (int c = 0; c < 3; ++c) {
            int x = o;
            if (colourStep) {
                const int64_t g = GainProductClamp((static_cast<int64_t>(f.gains[c]) * o) >> 7, 255);
                int64_t y = (diagonal[c] * g) >> 8;
                if (f.compensation > 100) y = f.compensation * y / 100;
                x = static_cast<int>(Clamp<int64_t>(y, 0, 255));
            }
            t->pre[c].Set(v, LutMap(f, c, x));
            t->fin[c].Set(v, LutMap(f, c, comp));
        }
    }
}

void BuildContrastTables(const BayerFrame& f, int contrast, double contrastF, const int* pivots,
                         IspBayerTables* t) {
    t->contrastMode = CONTRAST_OFF;
    if (!f.contrastOn) return;
    const float contrastFF = ContrastFactorFloat(contrast);
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            t->conD[c][v] = static_cast<uint8_t>(ContrastDouble(v, pivots[c], contrastF, 255));
            t->conF[c][v] = static_cast<uint8_t>(ContrastFloat(v, pivots[c], contrastFF, 255));
        }
    }
    t->contrastMode = CONTRAST_ARITH;
    for (int c = 0; c < 3; ++c) {
        if (!ContrastLaneFor(contrast, pivots[c], t->conD[c], &t->lanes[c])) {
            t->contrastMode = CONTRAST_TABLE;
            return;
        }
        if (t->lanes[c].e0 != 0xFFFF) t->contrastMode = CONTRAST_ARITH_EXCEPT;
    }
}

}  // namespace

int CameraISP::BayerColour(int depth, stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst, int gainR,
                           int gainG, int gainB) {
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    const uint32_t type = depth == 8 ? CAMERA_MEDIA_TYPE_BAYGR8
                                     : (depth == 12 ? CAMERA_MEDIA_TYPE_BAYGR12 : CAMERA_MEDIA_TYPE_BAYGR16);
    FrameSetup fs;
    int ret = PrepareFrame(type, in, out, &fs);
    if (ret != CAMERA_STATUS_OK) return ret;

    const IspParams& a = m_applied;
    BayerFrame f;
    f.W = fs.width;
    f.H = fs.height;
    f.C = f.W / 2;
    f.P = f.H / 2;
    f.depth = depth;
    f.maxIn = depth == 8 ? 255 : (depth == 12 ? 4095 : 65535);
    f.hotPixel = a.hotPixel != 0;
    f.monoSensor = m_monoSensor != 0;
    // Samples are 8 bits when sharpened: from this strength on every change
    // saturates, and d x k stays within 32 bits.
    f.sharpK = std::min(fs.sharpK, kSharpSaturates8);
    f.contrastOn = fs.contrastOn;
    f.gains[0] = gainR;
    f.gains[1] = gainG;
    f.gains[2] = gainB;
    f.compensation = GainCompensation(gainR, gainG, gainB);
    f.lutUse = fs.lutUse;
    f.lutStep = m_lutLength / 256;
    for (int c = 0; c < 3; ++c) f.lut[c] = m_channelLut[c].data();
    f.blackOffset = a.blackOffset;
    f.offsetOn = a.blackOffset != 0;

    // Colour flag and matrix: grey for a monochrome sensor, monochrome
    // output, saturation 0 or one byte per pixel.
    const int bpp = fs.format.bytesPerPixel;
    const bool colourOut = !f.monoSensor && a.monochrome == 0 && a.saturation != 0 && bpp != 1;
    FrameMatrix(!colourOut, f.m);

    const bool neutralGains = gainR == 128 && gainG == 128 && gainB == 128;
    const bool colourStep = !f.monoSensor && !neutralGains;
    const bool crossTerms = f.m[1] != 0 || f.m[2] != 0 || f.m[3] != 0 || f.m[5] != 0 || f.m[6] != 0 || f.m[7] != 0;
    bool wide = gainR < 0 || gainG < 0 || gainB < 0 || gainR > 16383 || gainG > 16383 || gainB > 16383;
    for (int r = 0; r < 3; ++r) {
        int64_t sum = 0;
        for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int64_t>(f.m[r * 3 + c]));
        wide = wide || sum > 32767;
    }
    f.finTable = f.lutUse || f.compensation > 100;
    if (colourStep && crossTerms) {
        f.colour = wide ? COLOUR_WIDE : COLOUR_MATRIX;
    } else {
        f.colour = colourStep || f.offsetOn || f.lutUse ? COLOUR_TABLE : COLOUR_NONE;
    }

    const int pivots[3] = {m_meanR, m_greenMean, m_meanB};
    const int32_t colourKey[IspBayerTables::kColourKey] = {
        f.blackOffset, colourStep, gainR, gainG, gainB, f.m[0], f.m[1], f.m[2], f.m[3], f.m[4], f.m[5], f.m[6], f.m[7],
        f.m[8], f.lutUse, static_cast<int32_t>(m_lutVersion)};
    const int32_t contrastKey[IspBayerTables::kContrastKey] = {a.contrast, f.contrastOn ? pivots[0] : 0,
                                                               f.contrastOn ? pivots[1] : 0,
                                                               f.contrastOn ? pivots[2] : 0};
    if (!m_bayerTables) m_bayerTables.reset(new IspBayerTables);
    IspBayerTables& t = *m_bayerTables;
    if (!t.valid || !std::equal(colourKey, colourKey + IspBayerTables::kColourKey, t.colourKey)) {
        BuildColourTables(f, colourStep, &t);
        std::copy_n(colourKey, IspBayerTables::kColourKey, t.colourKey);
    }
    if (!t.valid || !std::equal(contrastKey, contrastKey + IspBayerTables::kContrastKey, t.contrastKey)) {
        BuildContrastTables(f, a.contrast, fs.contrastF, pivots, &t);
        std::copy_n(contrastKey, IspBayerTables::kContrastKey, t.contrastKey);
    }
    t.valid = true;
    f.t = &t;

    f.grey = !colourOut;
    f.neon = RowKernelsNeon();
    f.sharpMul = 0;
#if defined(ISP_NEON_KERNELS)
    if (f.neon) f.sharpMul = neon::SharpenMultiplier(f.sharpK);
#endif
    const RowKernelSet lookupForm = KernelForm(RowKernel::kLookup);
    f.lookup = f.neon ? LOOKUP_NEON : (lookupForm == RowKernelSet::kPortable ? LOOKUP_BYTES : LOOKUP_GATHER);
#if defined(ISP_X86_FORMS)
    if (!f.neon && lookupForm == RowKernelSet::kAvx512 && __builtin_cpu_supports("avx512vbmi")) {
        f.lookup = LOOKUP_PERMUTE;
    }
#endif
    f.gather = FormOf<MapGather>(lookupForm);
    f.reduce = depth == 12 ? FormOf<ReduceRow<12>>(KernelForm(RowKernel::kReduce))
                           : FormOf<ReduceRow<16>>(KernelForm(RowKernel::kReduce));
    f.split = FormOf<SplitRowPair<uint8_t, 8>>(KernelForm(RowKernel::kSplit));
    f.colourStep = FormOf<ColourStepPlanes>(KernelForm(RowKernel::kColourStep));
    // (v - S / 9) * k stays within 16 bits while k <= 128.
    f.sharpen = f.sharpK <= 128 ? FormOf<SharpenRowPair<int16_t>>(KernelForm(RowKernel::kSharpen))
                                : FormOf<SharpenRowPair<int32_t>>(KernelForm(RowKernel::kSharpen));
    f.greyRow = FormOf<GreyRow>(KernelForm(RowKernel::kGrey));
    f.greyWeights[0] = 76;
    f.greyWeights[1] = 150;
    f.greyWeights[2] = 29;
    const RowKernelSet df = KernelForm(RowKernel::kDemosaic);
    InnerFn inner = f.grey ? Inner<0, true>(df) : Inner<0, false>(df);
    const bool up = a.contrast >= 50;
    if (t.contrastMode == CONTRAST_ARITH) {
        inner = up ? (f.grey ? Inner<1, true>(df) : Inner<1, false>(df))
                   : (f.grey ? Inner<3, true>(df) : Inner<3, false>(df));
    } else if (t.contrastMode == CONTRAST_ARITH_EXCEPT) {
        inner = up ? (f.grey ? Inner<2, true>(df) : Inner<2, false>(df))
                   : (f.grey ? Inner<4, true>(df) : Inner<4, false>(df));
    } else if (t.contrastMode == CONTRAST_TABLE) {
        inner = Inner<0, false>(df);  // the tables and grey follow
    }
    // The NEON demosaic leaves contrast to table look-ups on its rows,
    // which NEON does 16 at a time.
    const bool neonInner = f.neon && f.C - 2 >= neon::kBlock;
    f.contrastRows = t.contrastMode == CONTRAST_TABLE || (neonInner && t.contrastMode != CONTRAST_OFF);
    // Without a colour step, hot-pixel test or sharpening the planes would
    // be copies of the rows: the demosaic reads the rows themselves.
    const bool direct = f.colour == COLOUR_NONE && !f.hotPixel && f.sharpK == 0 &&
                        (t.contrastMode == CONTRAST_OFF || f.contrastRows);
    const bool greyInner = f.grey && t.contrastMode == CONTRAST_OFF;
    if (direct) inner = greyInner ? Inner<0, true, true>(df) : Inner<0, false, true>(df);
#if defined(ISP_NEON_KERNELS)
    if (neonInner) inner = greyInner ? DemosaicNeon<true> : DemosaicNeon<false>;
#endif
    const PackFn pack = PickPack(bpp, a.flipH != 0, f.neon && f.W >= neon::kBlock,
                                 KernelForm(bpp == 4 ? RowKernel::kPack4 : RowKernel::kPack));
    const bool blueFirst = fs.format.kind == 0x15;
    const bool flipV = a.flipV != 0;

    if (f.monoSensor) {
        const size_t n = static_cast<size_t>(f.W) * f.H;
        int32_t* work = WorkInts(2 * n + static_cast<size_t>(f.W) / 4 + 1);
        if (depth == 8) {
            MonoSensorFrame<uint8_t, 8>(f, src, dst, work, pack, flipV, bpp, m_meanR, m_greenMean, m_meanB,
                                        fs.contrastF, ContrastFactorFloat(a.contrast));
        } else if (depth == 12) {
            MonoSensorFrame<uint16_t, 12>(f, reinterpret_cast<uint16_t*>(src), dst, work, pack, flipV, bpp, m_meanR,
                                          m_greenMean, m_meanB, fs.contrastF, ContrastFactorFloat(a.contrast));
        } else {
            MonoSensorFrame<uint16_t, 16>(f, reinterpret_cast<uint16_t*>(src), dst, work, pack, flipV, bpp, m_meanR,
                                          m_greenMean, m_meanB, fs.contrastF, ContrastFactorFloat(a.contrast));
        }
        return CAMERA_STATUS_OK;
    }

    uint8_t* work = WorkBytes(BayerPass<uint8_t, 8>::WorkSize(f));
    if (depth == 8) {
        BayerPass<uint8_t, 8>(f, src, dst, work, inner, direct, pack, blueFirst, flipV, a.flipH != 0, bpp).Run();
    } else if (depth == 12) {
        BayerPass<uint16_t, 12>(f, reinterpret_cast<uint16_t*>(src), dst, work, inner, direct, pack, blueFirst,
                                 flipV, a.flipH != 0, bpp)
            .Run();
    } else {
        BayerPass<uint16_t, 16>(f, reinterpret_cast<uint16_t*>(src), dst, work, inner, direct, pack, blueFirst,
                                 flipV, a.flipH != 0, bpp)
            .Run();
    }
    return CAMERA_STATUS_OK;
}
