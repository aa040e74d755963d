// Small arithmetic pieces shared by the pipeline's processors. Internal to isp/.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "CameraISPNeon.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Row kernels come in three forms on x86-64 Linux: the baseline (SSE2),
// AVX2 and AVX-512 (x86-64-v4, twice the lanes), built from one source, so
// giving the same bytes; each frame runs the form of each kernel that
// KernelForm picks. A kernel is written once as a body (ISP_ROW_KERNEL,
// always inlined) that RowKernelForms compiles into each form. Elsewhere
// there is one form, and so in sanitized builds: they are debug builds,
// and the release build's test runs match every form.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ISP_X86_FORMS 1
#define ISP_AVX2 __attribute__((target("avx2")))
#define ISP_AVX512 __attribute__((target("arch=x86-64-v4")))
#endif
#define ISP_ROW_KERNEL __attribute__((always_inline)) inline
// Before a loop whose stores never touch what it reads.
#if defined(__GNUC__) && !defined(__clang__)
#define ISP_NO_ALIAS_LOOP _Pragma("GCC ivdep")
#else
#define ISP_NO_ALIAS_LOOP
#endif

namespace isp {

// The row kernels to run: the best the processor has, or one set forced by
// a test (ForceRowKernels) or by NBX_ISP_KERNELS=portable|neon|avx2|avx512
// (read once). A set the build or processor lacks gives the best.
enum class RowKernelSet { kBest, kPortable, kNeon, kAvx2, kAvx512 };
// "portable", "neon", "avx2", "avx512" (as NBX_ISP_KERNELS names them), "best".
const char* RowKernelSetName(RowKernelSet set);
void ForceRowKernels(RowKernelSet set);
RowKernelSet ForcedRowKernels();
// The sets this build has on this processor, the best first.
std::vector<RowKernelSet> RowKernelSets();

// Whether the NEON kernels (CameraISPNeon.h) run.
bool RowKernelsNeon();

// The kernels that have x86 forms (packing: three-byte pixels and flipped
// grey rows; four-byte pixels apart).
enum class RowKernel {
    kHotPixel, kReduce, kSplit, kLookup, kColourStep, kSharpen, kDemosaic, kGrey, kCellRow, kPack, kPack4
};
// The form of kernel k that runs: the forced set's, else the fastest on
// this processor; kPortable, kAvx2 or kAvx512 (kPortable where the build
// has no x86 forms).
RowKernelSet KernelForm(RowKernel k);

#if defined(ISP_X86_FORMS)
inline bool CpuAvx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
}
#endif

// The forms of the kernel Body: its code compiled for each instruction set.
template <auto Body>
struct RowKernelForms;

template <typename... A, void (*Body)(A...)>
struct RowKernelForms<Body> {
    using Fn = void (*)(A...);
    static void Portable(A... a) { Body(a...); }
#if defined(ISP_X86_FORMS)
    ISP_AVX2 static void Avx2(A... a) { Body(a...); }
    ISP_AVX512 static void Avx512(A... a) { Body(a...); }
#endif
    // The form named by KernelForm.
    static Fn In(RowKernelSet form) {
#if defined(ISP_X86_FORMS)
        if (form == RowKernelSet::kAvx512) return Avx512;
        if (form == RowKernelSet::kAvx2) return Avx2;
#endif
        (void)form;
        return Portable;
    }
};

// Kernel Body in the form `form`.
template <auto Body>
auto FormOf(RowKernelSet form) {
    return RowKernelForms<Body>::In(form);
}

// trunc(pivot + (v - pivot) * f) clamped to 0..maxv, in double precision.
inline int ContrastDouble(int v, int pivot, double f, int maxv) {
    const double r = pivot + (v - pivot) * f;
    if (r < 0) return 0;
    if (r >= maxv) return maxv;
    return static_cast<int>(r);
}

// The same in single precision (cell method at the ends of a row pair).
inline int ContrastFloat(int v, int pivot, float f, int maxv) {
    const float r = static_cast<float>(pivot) + static_cast<float>(v - pivot) * f;
    if (r < 0) return 0;
    if (r >= static_cast<float>(maxv)) return maxv;
    return static_cast<int>(r);
}

// Gain compensation in percent: the weighted gain sum as unsigned 32 bits,
// the rest in double precision.
inline int GainCompensation(int gainR, int gainG, int gainB) {
    const uint32_t sum = 76u * static_cast<uint32_t>(gainR) + 150u * static_cast<uint32_t>(gainG) +
                         29u * static_cast<uint32_t>(gainB);
    return 100 + static_cast<int>(std::trunc((32640.0 - static_cast<double>(sum)) * 100.0 / 32640.0));
}

template <typename T>
inline T Min(T a, T b) { return a < b ? a : b; }
template <typename T>
inline T Max(T a, T b) { return a > b ? a : b; }
template <typename T>
inline T Clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A sample times a white-balance gain (>> 7), held into [floor, maxv]: a
// negative gain has no other lower bound, and three such products times any
// stored matrix entry, then the compensation, must stay within 64 bits.
constexpr int64_t kGainProductFloor = -(int64_t{1} << 22);
inline int64_t GainProductClamp(int64_t v, int64_t maxv) { return Clamp<int64_t>(v, kGainProductFloor, maxv); }

// How far v stands above n, 0 when it does not.
template <typename T>
inline T Rise(T v, T n) { return static_cast<T>(Max(v, n) - n); }

// One block of the hot-pixel test, samples p[0..n), against the neighbours
// as they read now: res gets each sample's value after its test, flag
// whether it was corrected, need whether it stands 30 above its right,
// upper and lower neighbours (so that only its left neighbour decides).
// Answers kHot when any sample was corrected. Samples are compared as U:
// the sample type, or int16_t for samples of at most 15 bits (signed
// 16-bit lanes have single-instruction min and max on SSE2). ClampIn
// clamps every sample read to maxv; Check instead answers kAbove (and
// nothing else is valid) when a sample read is above maxv, which must be
// one less than a power of two.
constexpr int kHot = 1;
constexpr int kHotBlock = 256;  // samples per block of the row test
constexpr int kAbove = 2;

// A sample and its four neighbours at distance d along the row and one
// row step away; with ClampIn each clamped to maxv.
template <typename T, bool ClampIn>
inline void ReadCross(const T* __restrict p, ptrdiff_t d, ptrdiff_t rowStep, T maxv, T& v, T& l, T& r, T& u,
                      T& dn) {
    v = p[0];
    l = p[-d];
    r = p[d];
    u = p[-rowStep];
    dn = p[rowStep];
    if (ClampIn) {
        v = Min(v, maxv);
        l = Min(l, maxv);
        r = Min(r, maxv);
        u = Min(u, maxv);
        dn = Min(dn, maxv);
    }
}

template <typename T, typename U, bool ClampIn, bool Check>
inline int HotPixelBlock(const T* __restrict p, ptrdiff_t d, ptrdiff_t rowStep, T maxv, int n, T* __restrict res,
                  uint8_t* __restrict flag, uint8_t* __restrict need) {
    uint8_t any = 0;
    T seen = 0;
    for (int i = 0; i < n; ++i) {
        const T v0 = p[i];
        T tv, tl, tr, tu, td;
        ReadCross<T, ClampIn>(p + i, d, rowStep, maxv, tv, tl, tr, tu, td);
        if (Check) seen = static_cast<T>(seen | tv | tl | tr | tu | td);
        const U v = static_cast<U>(tv), l = static_cast<U>(tl), r = static_cast<U>(tr), u = static_cast<U>(tu),
                dn = static_cast<U>(td);
        const U rise = Min(Rise(v, r), Min(Rise(v, u), Rise(v, dn)));
        const uint8_t a = static_cast<uint8_t>(rise >= 30);
        const uint8_t hot = static_cast<uint8_t>(a & static_cast<uint8_t>(Rise(v, l) >= 30));
        const T fixed = static_cast<T>(Min(Max(l, r), Max(u, dn)));
        res[i] = hot ? fixed : v0;
        flag[i] = hot;
        need[i] = a;
        any |= hot;
    }
    if (Check && seen > maxv) return kAbove;
    return any != 0 ? kHot : 0;
}

// Whether any sample of p[0..n) stands 30 above all four neighbours: the
// screen that lets a block without hot pixels pass with loads and
// compares only. With ClampIn every sample read is clamped to maxv first,
// so the screen answers for the clamped test as well as for the plain one
// when nothing exceeds maxv. U as for HotPixelBlock.
template <typename T, typename U, bool ClampIn>
inline bool HotPixelAny(const T* __restrict p, ptrdiff_t d, ptrdiff_t rowStep, T maxv, int n) {
    U worst = 0;
    for (int i = 0; i < n; ++i) {
        T tv, tl, tr, tu, td;
        ReadCross<T, ClampIn>(p + i, d, rowStep, maxv, tv, tl, tr, tu, td);
        const U v = static_cast<U>(tv);
        const U m = Max(Max(static_cast<U>(tl), static_cast<U>(tr)), Max(static_cast<U>(tu), static_cast<U>(td)));
        worst = Max(worst, Rise(v, m));
    }
    return worst >= 30;
}

// Bit i of bits[i / 64] set where flag[i] & need[i] (both 0 or 1), for
// i < n; n at most the arrays' size. Answers whether any is set.
inline bool AgainBits(const uint8_t* flag, const uint8_t* need, int n, uint64_t* bits) {
    uint64_t any = 0;
    for (int w = 0; 64 * w < n; ++w) {
        const int base = 64 * w;
        uint64_t m = 0;
        const int count = Min(64, n - base);
        int k = 0;
#if defined(__SSE2__)
        for (; k + 16 <= count; k += 16) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(flag + base + k)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(need + base + k)));
            m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(a, 7)))) << k;
        }
#else
        // eight 0/1 bytes to eight bits: byte k lands in bit 56 + k
        for (; k + 8 <= count; k += 8) {
            uint64_t f, d;
            std::memcpy(&f, flag + base + k, 8);
            std::memcpy(&d, need + base + k, 8);
            m |= (((f & d) * 0x0102040810204080ull) >> 56) << k;
        }
#endif
        for (; k < count; ++k) m |= static_cast<uint64_t>(flag[base + k] & need[base + k]) << k;
        bits[w] = m;
        any |= m;
    }
    return any != 0;
}

// Lines [from, to) of p fetched into the outer caches, ahead of their
// reader (into the first level, a run of fetches stalls on its misses).
inline void FetchLines(const void* p, size_t from, size_t to) {
    for (size_t o = from; o < to; o += 64) __builtin_prefetch(static_cast<const char*>(p) + o, 0, 2);
}

// A tested block back into the row.
template <typename T>
inline void CopyBack(T* p, const T* res, int n) {
    std::memcpy(p, res, sizeof(T) * static_cast<size_t>(n));
}

#if defined(ISP_X86_FORMS)
// The lanes of one 64-byte register of 8- or 16-bit samples.
template <typename T>
struct Avx512Lanes;

template <>
struct Avx512Lanes<uint8_t> {
    using Mask = __mmask64;
    static constexpr int kLanes = 64;
    ISP_AVX512 static __m512i Splat(uint8_t v) { return _mm512_set1_epi8(static_cast<char>(v)); }
    ISP_AVX512 static __m512i Lo(__m512i a, __m512i b) { return _mm512_min_epu8(a, b); }
    ISP_AVX512 static __m512i Hi(__m512i a, __m512i b) { return _mm512_max_epu8(a, b); }
    ISP_AVX512 static __m512i Rise(__m512i v, __m512i n) { return _mm512_subs_epu8(v, n); }
    ISP_AVX512 static Mask AtLeast(Mask k, __m512i a, __m512i b) { return _mm512_mask_cmpge_epu8_mask(k, a, b); }
    ISP_AVX512 static __m512i Pick(__m512i a, Mask k, __m512i b) { return _mm512_mask_mov_epi8(a, k, b); }
};

template <>
struct Avx512Lanes<uint16_t> {
    using Mask = __mmask32;
    static constexpr int kLanes = 32;
    ISP_AVX512 static __m512i Splat(uint16_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }
    ISP_AVX512 static __m512i Lo(__m512i a, __m512i b) { return _mm512_min_epu16(a, b); }
    ISP_AVX512 static __m512i Hi(__m512i a, __m512i b) { return _mm512_max_epu16(a, b); }
    ISP_AVX512 static __m512i Rise(__m512i v, __m512i n) { return _mm512_subs_epu16(v, n); }
    ISP_AVX512 static Mask AtLeast(Mask k, __m512i a, __m512i b) { return _mm512_mask_cmpge_epu16_mask(k, a, b); }
    ISP_AVX512 static __m512i Pick(__m512i a, Mask k, __m512i b) { return _mm512_mask_mov_epi16(a, k, b); }
};

// One block of kHotBlock samples tested in place with AVX-512, a register
// at a time: each register's result is stored only after the next one has
// read its neighbours, so that every register reads the block as it was
// (a load across a just-stored register would also wait for the store).
// Samples below off are kept. Bits as for the side-buffer form: need[]
// where a sample stands 30 above its right, upper and lower neighbours,
// again[] where besides its left neighbour was corrected. Answers whether
// any sample was corrected.
template <typename T>
ISP_AVX512 bool HotPixelBlockInPlace(T* p, ptrdiff_t d, ptrdiff_t rowStep, T maxv, bool clamp, int off,
                                     uint64_t* need, uint64_t* again, const T* fetch) {
    using L = Avx512Lanes<T>;
    using Mask = typename L::Mask;
    constexpr int K = L::kLanes;
    const int dd = static_cast<int>(d);
    const __m512i m = L::Splat(maxv), step = L::Splat(30);
    Mask carry = 0, any = 0;
    __m512i v0 = _mm512_loadu_si512(p), l = _mm512_loadu_si512(p - d), r = _mm512_loadu_si512(p + d),
            u = _mm512_loadu_si512(p - rowStep), dn = _mm512_loadu_si512(p + rowStep);
    for (int c = 0;; c += K) {
        if (fetch != nullptr) _mm_prefetch(reinterpret_cast<const char*>(fetch + c), _MM_HINT_T1);
        __m512i v = v0;
        if (clamp) {
            v = L::Lo(v, m);
            l = L::Lo(l, m);
            r = L::Lo(r, m);
            u = L::Lo(u, m);
            dn = L::Lo(dn, m);
        }
        const __m512i rise = L::Lo(L::Rise(v, r), L::Lo(L::Rise(v, u), L::Rise(v, dn)));
        const Mask keep = off <= c ? static_cast<Mask>(~Mask{0})
                          : off >= c + K ? Mask{0}
                                         : static_cast<Mask>(~Mask{0} << (off - c));
        const Mask a = L::AtLeast(keep, rise, step);
        const Mask hot = L::AtLeast(a, L::Rise(v, l), step);
        const __m512i out = L::Pick(v0, hot, L::Lo(L::Hi(l, r), L::Hi(u, dn)));
        const Mask ag = static_cast<Mask>((static_cast<Mask>(hot << dd) | carry) & a);
        carry = static_cast<Mask>(hot >> (K - dd));
        any = static_cast<Mask>(any | hot);
        const int w = c / 64, b = c % 64;
        if (b == 0) {
            need[w] = a;
            again[w] = ag;
        } else {
            need[w] |= static_cast<uint64_t>(a) << b;
            again[w] |= static_cast<uint64_t>(ag) << b;
        }
        if (c + K >= kHotBlock) {
            _mm512_storeu_si512(p + c, out);
            break;
        }
        T* const q = p + c + K;
        v0 = _mm512_loadu_si512(q);
        l = _mm512_loadu_si512(q - d);
        r = _mm512_loadu_si512(q + d);
        u = _mm512_loadu_si512(q - rowStep);
        dn = _mm512_loadu_si512(q + rowStep);
        _mm512_storeu_si512(p + c, out);
    }
    return any != 0;
}
#endif

#if defined(ISP_NEON_KERNELS)
// The screen and the block test by NEON, for either sample type.
inline bool HotPixelAnyNeon(const uint8_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint8_t, bool, int n) {
    return neon::HotPixelAny8(p, d, rowStep, n);
}
inline bool HotPixelAnyNeon(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp, int n) {
    return neon::HotPixelAny16(p, d, rowStep, maxv, clamp, n);
}
inline int HotPixelBlockNeon(const uint8_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint8_t, bool, bool, int n,
                             uint8_t* res, uint8_t* flag, uint8_t* need) {
    return neon::HotPixelBlock8(p, d, rowStep, n, res, flag, need);
}
inline int HotPixelBlockNeon(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp,
                             bool check, int n, uint16_t* res, uint8_t* flag, uint8_t* need) {
    return neon::HotPixelBlock16(p, d, rowStep, maxv, clamp, check, n, res, flag, need);
}
// The whole row in place, for 16-bit samples only (8-bit rows mostly pass
// the screen).
inline void HotPixelRowNeon(uint8_t*, int, int, ptrdiff_t, ptrdiff_t, uint8_t, bool, bool, const uint8_t*) {}
inline void HotPixelRowNeon(uint16_t* row, int x0, int x1, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp,
                            bool check, const uint16_t* fetch) {
    neon::HotPixelRow16(row, x0, x1, d, rowStep, maxv, clamp, check, fetch);
}
#endif

// The hot-pixel test over samples x0..x1 of one row, left to right, with
// the row above already tested and the row below not yet. A block is
// tested in one vector pass against its neighbours as they read before
// the block: that is exact for every sample whose left neighbour stays as
// it was, and a sample with a corrected left neighbour is never corrected
// by the pass (the neighbour stood 30 above it). Those samples are tested
// again with the corrected neighbour, in order, so that a correction can
// run on to the right.
// The AVX-512 form (InPlace) writes each block back in place, a vector at a
// time (NEON tests whole rows of 16-bit samples in place, a word at a
// time: neon::HotPixelRow16); elsewhere into a side buffer that is copied
// back. In place, the samples tested again and their right neighbours are
// still as they were (a right neighbour that the pass corrected stood 30
// above the sample, which stands 30 above it), so the test again reads the
// same values.
// fetch, when given, is a later row whose samples x0..x1 are fetched into
// the outer caches block by block along the test: a whole row fetched at
// once stalls on the processor's miss buffers.
template <typename T, bool InPlace>
ISP_ROW_KERNEL void HotPixelRowBody(T* row, int x0, int x1, ptrdiff_t d, ptrdiff_t rowStep, int maxv,
                                    const T* fetch) {
    constexpr int kBlock = kHotBlock;
    T res[kBlock];
    // flag[i + d] belongs to sample i, so that sample i + d finds it at i
    uint8_t flag[kBlock + 8], need[kBlock];
    const int dd = static_cast<int>(d);
    for (int i = 0; i < dd; ++i) flag[i] = 0;
    // Samples clamped to at most 32767 compare in signed 16-bit lanes, and
    // for a maximum of 2^k - 1 a block is first tried without the clamps
    // (samples above the maximum are rare).
    using Narrow = typename std::conditional<sizeof(T) == 1, T, int16_t>::type;
    const int full = sizeof(T) == 1 ? 255 : 65535;
    const bool narrow = maxv <= 32767;
    const bool tryUnclamped = narrow && (maxv & (maxv + 1)) == 0;
    const T mv = static_cast<T>(Min(maxv, full));
    // Most rows of 8-bit samples have no hot pixel: one screen over the
    // row passes them. For deeper samples a step of 30 is within the noise,
    // and a screen over the row seldom passes.
#if defined(ISP_NEON_KERNELS)
    const bool neonK = RowKernelsNeon();
    if (neonK && sizeof(T) == 2 && dd <= 4 && x1 - x0 + 1 >= 64) {
        HotPixelRowNeon(row, x0, x1, d, rowStep, mv, maxv < full && !tryUnclamped, tryUnclamped, fetch);
        return;
    }
#endif
    // The screen: with ClampIn every sample read is clamped to mv first.
    // (inlined, so that each form of this function keeps its own)
    auto screen = [&](const T* p, int n) __attribute__((always_inline)) {
#if defined(ISP_NEON_KERNELS)
        if (neonK) return HotPixelAnyNeon(p, d, rowStep, mv, maxv < full, n);
#endif
        return maxv >= full ? HotPixelAny<T, T, false>(p, d, rowStep, mv, n)
               : !narrow    ? HotPixelAny<T, T, true>(p, d, rowStep, mv, n)
                            : HotPixelAny<T, Narrow, true>(p, d, rowStep, mv, n);
    };
    if (sizeof(T) == 1 && maxv >= full && x1 >= x0 && !screen(row + x0, x1 - x0 + 1)) return;
    const bool inPlace = InPlace && x1 - x0 + 1 >= kBlock;
    bool quiet = true;
    for (int x = x0; x <= x1; x += kBlock) {
        int n = Min(kBlock, x1 - x + 1);
        // A short last block is taken as a whole one ending at x1, so that
        // it runs in whole vectors; its first off samples are final already
        // and are kept as they are.
        int off = 0;
        if (n < kBlock && x1 - x0 + 1 >= kBlock) {
            off = kBlock - n;
            x -= off;
            n = kBlock;
        }
        T* p = row + x;
        auto fetchBlock = [&] { FetchLines(fetch + x, 0, sizeof(T) * static_cast<size_t>(n)); };
        // (a block tested in place fetches as it goes, a line per register)
        if (fetch != nullptr && !inPlace) fetchBlock();
        // After a block without hot pixels the next is screened first.
        if (quiet) {
            if (!screen(p, n)) {
                if (fetch != nullptr && inPlace) fetchBlock();
                continue;
            }
        }
        int status;
        // The samples to test again as bits: found by their set bits, not by
        // a scan of the block (deep samples make a few in most blocks).
        uint64_t again[kBlock / 64], needBits[kBlock / 64];
#if defined(ISP_X86_FORMS)
        if (inPlace) {
            status = HotPixelBlockInPlace<T>(p, d, rowStep, mv, maxv < full, off, needBits, again,
                                             fetch ? fetch + x : nullptr) ? kHot : 0;
        } else
#endif
        {
#if defined(ISP_NEON_KERNELS)
            if (neonK) {
                const bool clamp = maxv < full && !tryUnclamped;
                status = HotPixelBlockNeon(p, d, rowStep, mv, clamp, tryUnclamped, n, res, flag + dd, need);
                if (status == kAbove) status = HotPixelBlockNeon(p, d, rowStep, mv, true, false, n, res, flag + dd, need);
            } else
#endif
            if (maxv >= full) {
                status = HotPixelBlock<T, T, false, false>(p, d, rowStep, mv, n, res, flag + dd, need);
            } else if (!narrow) {
                status = HotPixelBlock<T, T, true, false>(p, d, rowStep, mv, n, res, flag + dd, need);
            } else {
                status = tryUnclamped ? HotPixelBlock<T, Narrow, false, true>(p, d, rowStep, mv, n, res, flag + dd, need)
                                      : kAbove;
                if (status == kAbove) {
                    status = HotPixelBlock<T, Narrow, true, false>(p, d, rowStep, mv, n, res, flag + dd, need);
                }
            }
            if (off > 0 && status == kHot) {
                for (int i = 0; i < off; ++i) {
                    res[i] = p[i];
                    flag[i + dd] = 0;
                    need[i] = 0;
                }
                uint8_t any = 0;
                for (int i = off; i < n; ++i) any |= flag[i + dd];
                status = any != 0 ? kHot : 0;
            }
            if (status == kHot) {
#if defined(ISP_NEON_KERNELS)
                if (neonK && n % 64 == 0) {
                    neon::AgainBits(flag, need, n, again);
                } else
#endif
                {
                    AgainBits(flag, need, n, again);
                }
            }
        }
        quiet = status == 0;
        if (status != kHot) continue;
        // The values tested again read and write: in place, or the side buffer.
        T* const out = inPlace ? p : res;
        for (int w = 0; w < (n + 63) / 64; ++w) {
            while (again[w] != 0) {
                const int i = 64 * w + __builtin_ctzll(again[w]);
                again[w] &= again[w] - 1;
                const int v = Min<int>(p[i], maxv), left = Min<int>(out[i - dd], maxv);
                if (v - left < 30) continue;
                const int right = Min<int>(p[i + dd], maxv);
                const int up = Min<int>(p[i - rowStep], maxv), down = Min<int>(p[i + rowStep], maxv);
                out[i] = static_cast<T>(Min(Max(left, right), Max(up, down)));
                // the correction may run on to the right
                const int j = i + dd;
                if (j < n && (inPlace ? (needBits[j / 64] >> (j % 64)) & 1 : need[j] != 0)) {
                    again[j / 64] |= uint64_t{1} << (j % 64);
                }
            }
        }
        if (!inPlace) CopyBack(p, res, n);
    }
}

// HotPixelRowBody in the form KernelForm picks.
template <typename T>
void HotPixelRow(T* row, int x0, int x1, ptrdiff_t d, ptrdiff_t rowStep, int maxv, const T* fetch = nullptr) {
    const RowKernelSet form = KernelForm(RowKernel::kHotPixel);
#if defined(ISP_X86_FORMS)
    if (form == RowKernelSet::kAvx512) {
        RowKernelForms<HotPixelRowBody<T, true>>::Avx512(row, x0, x1, d, rowStep, maxv, fetch);
        return;
    }
#endif
    RowKernelForms<HotPixelRowBody<T, false>>::In(form)(row, x0, x1, d, rowStep, maxv, fetch);
}

}  // namespace isp
