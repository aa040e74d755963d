// Small arithmetic pieces shared by the pipeline's processors. Internal to isp/.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace isp {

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

// Hot-pixel test of one sample in place; neighbours at distance d
// (columns) and rowStep (elements between rows times d). A sample that
// stands 30 or more above all four becomes min(max(left, right), max(up, down)).
template <typename T>
inline void HotPixelSample(T* p, ptrdiff_t d, ptrdiff_t rowStep, int maxv) {
    const int v = Min<int>(p[0], maxv);
    if (v < 30) return;
    const int up = Min<int>(p[-rowStep], maxv), down = Min<int>(p[rowStep], maxv);
    const int left = Min<int>(p[-d], maxv), right = Min<int>(p[d], maxv);
    if (v - up >= 30 && v - down >= 30 && v - left >= 30 && v - right >= 30) {
        p[0] = static_cast<T>(Min(Max(left, right), Max(up, down)));
    }
}

// The hot-pixel test over samples x0..x1 of one row, left to right. Each
// block is screened first: the right and lower neighbours are not corrected
// yet when a sample is tested, so only samples that stand 30 above both of
// them need the full test.
template <typename T>
inline void HotPixelRow(T* row, int x0, int x1, ptrdiff_t d, ptrdiff_t rowStep, int maxv) {
    constexpr int kBlock = 32;
    int x = x0;
    for (; x + kBlock - 1 <= x1; x += kBlock) {
        const T* p = row + x;
        // 8-bit samples screen in 16-bit lanes.
        using Acc = typename std::conditional<sizeof(T) == 1, int16_t, int32_t>::type;
        uint8_t cand[kBlock];
        Acc any = 0;
        for (int i = 0; i < kBlock; ++i) {
            const Acc v = static_cast<Acc>(Min<int>(p[i], maxv));
            const Acc r = static_cast<Acc>(Min<int>(p[i + d], maxv));
            const Acc dn = static_cast<Acc>(Min<int>(p[i + rowStep], maxv));
            const Acc c = static_cast<Acc>((static_cast<Acc>(v - r) >= 30) & (static_cast<Acc>(v - dn) >= 30));
            cand[i] = static_cast<uint8_t>(c);
            any |= c;
        }
        if (any) {
            for (int i = 0; i < kBlock; ++i) {
                if (cand[i]) HotPixelSample(row + x + i, d, rowStep, maxv);
            }
        }
    }
    for (; x <= x1; ++x) HotPixelSample(row + x, d, rowStep, maxv);
}

}  // namespace isp
