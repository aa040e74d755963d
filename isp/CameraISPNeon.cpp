// NEON row kernels (see CameraISPNeon.h). This file is built with NEON
// enabled even where the rest of the library is not, so everything in it
// except the declared kernels stays in an anonymous namespace and it uses
// no inline function or template shared with other files: the linker could
// otherwise keep this file's NEON copy for callers on processors without it.
#include "CameraISPNeon.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include <cstring>

namespace isp {
namespace neon {
namespace {

using u8x16 = uint8x16_t;
using u16x8 = uint16x8_t;
using s16x8 = int16x8_t;

#if defined(__aarch64__)
inline u16x8 AddLo(u8x16 a, u8x16 b) { return vaddl_u8(vget_low_u8(a), vget_low_u8(b)); }
inline u16x8 AddHi(u8x16 a, u8x16 b) { return vaddl_high_u8(a, b); }
inline u16x8 AddWHi(u16x8 s, u8x16 a) { return vaddw_high_u8(s, a); }
inline u16x8 WidenHi(u8x16 a) { return vmovl_high_u8(a); }
#else
inline u16x8 AddLo(u8x16 a, u8x16 b) { return vaddl_u8(vget_low_u8(a), vget_low_u8(b)); }
inline u16x8 AddHi(u8x16 a, u8x16 b) { return vaddl_u8(vget_high_u8(a), vget_high_u8(b)); }
inline u16x8 AddWHi(u16x8 s, u8x16 a) { return vaddw_u8(s, vget_high_u8(a)); }
inline u16x8 WidenHi(u8x16 a) { return vmovl_u8(vget_high_u8(a)); }
#endif
inline u16x8 AddWLo(u16x8 s, u8x16 a) { return vaddw_u8(s, vget_low_u8(a)); }
inline u16x8 WidenLo(u8x16 a) { return vmovl_u8(vget_low_u8(a)); }

// (a + b + c + d) >> 2
inline u8x16 Quarter(u8x16 a, u8x16 b, u8x16 c, u8x16 d) {
    const u16x8 lo = vaddq_u16(AddLo(a, b), AddLo(c, d));
    const u16x8 hi = vaddq_u16(AddHi(a, b), AddHi(c, d));
    return vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2));
}

// (a + b + c + d + e) / 5 as the high half of s * 13108 (s <= 1275, where
// that is exact): the doubling high multiply by 6554.
inline uint8x8_t Fifth8(u16x8 s) { return vmovn_u16(vreinterpretq_u16_s16(vqdmulhq_n_s16(vreinterpretq_s16_u16(s), 6554))); }

inline u8x16 Fifth(u8x16 a, u8x16 b, u8x16 c, u8x16 d, u8x16 e) {
    const u16x8 lo = AddWLo(vaddq_u16(AddLo(a, b), AddLo(c, d)), e);
    const u16x8 hi = AddWHi(vaddq_u16(AddHi(a, b), AddHi(c, d)), e);
    return vcombine_u8(Fifth8(lo), Fifth8(hi));
}

// (76 R + 150 G + 29 B) >> 8 in 16-bit lanes.
inline u8x16 Grey(u8x16 r, u8x16 g, u8x16 b) {
#if defined(__aarch64__)
    const u8x16 wR = vdupq_n_u8(76), wG = vdupq_n_u8(150), wB = vdupq_n_u8(29);
    u16x8 lo = vmull_u8(vget_low_u8(r), vget_low_u8(wR));
    lo = vmlal_u8(lo, vget_low_u8(g), vget_low_u8(wG));
    lo = vmlal_u8(lo, vget_low_u8(b), vget_low_u8(wB));
    u16x8 hi = vmull_high_u8(r, wR);
    hi = vmlal_high_u8(hi, g, wG);
    hi = vmlal_high_u8(hi, b, wB);
    return vshrn_high_n_u16(vshrn_n_u16(lo, 8), hi, 8);
#else
    const uint8x8_t wR = vdup_n_u8(76), wG = vdup_n_u8(150), wB = vdup_n_u8(29);
    u16x8 lo = vmull_u8(vget_low_u8(r), wR);
    lo = vmlal_u8(lo, vget_low_u8(g), wG);
    lo = vmlal_u8(lo, vget_low_u8(b), wB);
    u16x8 hi = vmull_u8(vget_high_u8(r), wR);
    hi = vmlal_u8(hi, vget_high_u8(g), wG);
    hi = vmlal_u8(hi, vget_high_u8(b), wB);
    return vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
#endif
}

// The cells j..j+15 of one row: f0, f1 the first sample of cells j and
// j + 1, s0, sL the second sample of cells j and j - 1.
struct RowCells {
    u8x16 f0, f1, s0, sL;
};

inline RowCells LoadInter(const uint8_t* row, int j) {
    const uint8x16x2_t a = vld2q_u8(row + 2 * j);
    return {a.val[0], vld2q_u8(row + 2 * j + 2).val[0], a.val[1], vld2q_u8(row + 2 * j - 2).val[1]};
}

inline RowCells LoadPlanes(const uint8_t* first, const uint8_t* second, int j) {
    return {vld1q_u8(first + j), vld1q_u8(first + j + 1), vld1q_u8(second + j), vld1q_u8(second + j - 1)};
}

// The 16 cells from cell 0 of the pointers (each at its first cell).
template <bool Inter, bool Grey_>
inline __attribute__((always_inline)) void DemosaicBlock(const uint8_t* const* in, uint8_t* const* out, int j) {
    const RowCells t = Inter ? LoadInter(in[0], j) : LoadPlanes(in[0], in[1], j);  // ge0 ge1 ro0 roL
    const RowCells b = Inter ? LoadInter(in[2], j) : LoadPlanes(in[2], in[3], j);  // be0 be1 go0 goL
    const RowCells p = Inter ? LoadInter(in[4], j) : LoadPlanes(in[4], in[5], j);  // beP0 beP1 goP0 goPL
    const RowCells n = Inter ? LoadInter(in[6], j) : LoadPlanes(in[6], in[7], j);  // geN0 geN1 roN0 roNL
    // top-left, green site
    const u8x16 tlR = vhaddq_u8(t.sL, t.s0);
    const u8x16 tlG = Fifth(t.f0, b.sL, b.s0, p.sL, p.s0);
    const u8x16 tlB = vhaddq_u8(p.f0, b.f0);
    // top-right, red site
    const u8x16 trR = t.s0;
    const u8x16 trG = vhaddq_u8(vhaddq_u8(t.f0, t.f1), vhaddq_u8(p.s0, b.s0));
    const u8x16 trB = Quarter(p.f0, p.f1, b.f0, b.f1);
    // bottom-left, blue site
    const u8x16 blB = b.f0;
    const u8x16 blG = vhaddq_u8(vhaddq_u8(t.f0, n.f0), vhaddq_u8(b.sL, b.s0));
    const u8x16 blR = Quarter(t.sL, t.s0, n.sL, n.s0);
    // bottom-right, green site
    const u8x16 brG = Fifth(t.f0, t.f1, b.s0, n.f0, n.f1);
    const u8x16 brR = vhaddq_u8(t.s0, n.s0);
    const u8x16 brB = vhaddq_u8(b.f0, b.f1);
    const int x = 2 * j;
    if (Grey_) {
        vst2q_u8(out[6] + x, uint8x16x2_t{{Grey(tlR, tlG, tlB), Grey(trR, trG, trB)}});
        vst2q_u8(out[7] + x, uint8x16x2_t{{Grey(blR, blG, blB), Grey(brR, brG, brB)}});
    } else {
        vst2q_u8(out[0] + x, uint8x16x2_t{{tlR, trR}});
        vst2q_u8(out[1] + x, uint8x16x2_t{{tlG, trG}});
        vst2q_u8(out[2] + x, uint8x16x2_t{{tlB, trB}});
        vst2q_u8(out[3] + x, uint8x16x2_t{{blR, brR}});
        vst2q_u8(out[4] + x, uint8x16x2_t{{blG, brG}});
        vst2q_u8(out[5] + x, uint8x16x2_t{{blB, brB}});
    }
}

template <bool Inter, bool Grey_>
void DemosaicT(const uint8_t* const in[8], uint8_t* const out[8], int C) {
    // pointers walked a block at a time; the last block is taken back to
    // end at cell C - 2
    const int step = Inter ? 2 * kBlock : kBlock;
    const uint8_t* src[8];
    uint8_t* dst[8];
    for (int i = 0; i < 8; ++i) src[i] = in[i] + (Inter ? 2 : 1);
    for (int i = 0; i < 8; ++i) dst[i] = out[i] + 2;
    int j = 1;
    for (; j + kBlock <= C - 1; j += kBlock) {
        DemosaicBlock<Inter, Grey_>(src, dst, 0);
        for (auto& q : src) q += step;
        for (auto& q : dst) q += 2 * kBlock;
    }
    if (j < C - 1) DemosaicBlock<Inter, Grey_>(in, out, C - 1 - kBlock);
}

// 16 bytes reversed.
inline u8x16 Reverse(u8x16 v) {
    v = vrev64q_u8(v);
    return vextq_u8(v, v, 8);
}

// Blocks of 16 (or K) over [0, n), the last one taken back to end at n (n >= K);
// fn must give the same bytes when a block is done twice.
template <int K = kBlock, typename Fn>
inline __attribute__((always_inline)) void Blocks16(int n, Fn fn) {
    int o = 0;
    for (; o + K <= n; o += K) fn(o);
    if (o < n) fn(n - K);
}

inline u8x16 MaxOf4(u8x16 a, u8x16 b, u8x16 c, u8x16 d) { return vmaxq_u8(vmaxq_u8(a, b), vmaxq_u8(c, d)); }
inline u16x8 MaxOf4(u16x8 a, u16x8 b, u16x8 c, u16x8 d) { return vmaxq_u16(vmaxq_u16(a, b), vmaxq_u16(c, d)); }

inline bool AnyAtLeast30(u8x16 worst) {
#if defined(__aarch64__)
    return vmaxvq_u8(worst) >= 30;
#else
    uint8x8_t m = vpmax_u8(vget_low_u8(worst), vget_high_u8(worst));
    m = vpmax_u8(m, m);
    m = vpmax_u8(m, m);
    m = vpmax_u8(m, m);
    return vget_lane_u8(m, 0) >= 30;
#endif
}

inline uint16_t MaxLane(u16x8 v) {
#if defined(__aarch64__)
    return vmaxvq_u16(v);
#else
    uint16x4_t m = vpmax_u16(vget_low_u16(v), vget_high_u16(v));
    m = vpmax_u16(m, m);
    m = vpmax_u16(m, m);
    return vget_lane_u16(m, 0);
#endif
}

// Scalar forms of the hot-pixel test for rows shorter than a vector.
template <typename T>
inline T MaxS(T a, T b) { return a > b ? a : b; }
template <typename T>
inline T MinS(T a, T b) { return a < b ? a : b; }
template <typename T>
inline T RiseS(T v, T n) { return static_cast<T>(MaxS(v, n) - n); }

template <typename T>
struct Cross {
    T v, l, r, u, dn;
};

template <typename T>
inline Cross<T> ReadCrossS(const T* p, ptrdiff_t d, ptrdiff_t rowStep, T maxv, bool clamp) {
    Cross<T> c{p[0], p[-d], p[d], p[-rowStep], p[rowStep]};
    if (clamp) {
        c.v = MinS(c.v, maxv);
        c.l = MinS(c.l, maxv);
        c.r = MinS(c.r, maxv);
        c.u = MinS(c.u, maxv);
        c.dn = MinS(c.dn, maxv);
    }
    return c;
}

template <typename T>
bool HotPixelAnyS(const T* p, ptrdiff_t d, ptrdiff_t rowStep, T maxv, bool clamp, int n) {
    T worst = 0;
    for (int i = 0; i < n; ++i) {
        const Cross<T> c = ReadCrossS(p + i, d, rowStep, maxv, clamp);
        worst = MaxS(worst, RiseS(c.v, MaxS(MaxS(c.l, c.r), MaxS(c.u, c.dn))));
    }
    return worst >= 30;
}

template <typename T>
int HotPixelBlockS(const T* p, ptrdiff_t d, ptrdiff_t rowStep, T maxv, bool clamp, bool check, int n, T* res,
                   uint8_t* flag, uint8_t* need) {
    uint8_t any = 0;
    T seen = 0;
    for (int i = 0; i < n; ++i) {
        const Cross<T> c = ReadCrossS(p + i, d, rowStep, maxv, clamp);
        seen = static_cast<T>(seen | c.v | c.l | c.r | c.u | c.dn);
        const T rise = MinS(RiseS(c.v, c.r), MinS(RiseS(c.v, c.u), RiseS(c.v, c.dn)));
        const uint8_t a = rise >= 30;
        const uint8_t hot = static_cast<uint8_t>(a & (RiseS(c.v, c.l) >= 30));
        res[i] = hot ? MinS(MaxS(c.l, c.r), MaxS(c.u, c.dn)) : p[i];
        flag[i] = hot;
        need[i] = a;
        any |= hot;
    }
    if (check && seen > maxv) return 2;
    return any != 0 ? 1 : 0;
}

inline s16x8 S16(u16x8 v) { return vreinterpretq_s16_u16(v); }

// (g v) >> 7 as the doubling high product of v << 7 and 2 g.
inline s16x8 Gain(uint8x8_t v, int16_t g2) {
    return vqdmulhq_n_s16(S16(vshll_n_u8(v, 7)), g2);
}

// (a m0 + b m1 + c m2) >> 8 in 32-bit sums, narrowed.
inline s16x8 Mix(s16x8 a, s16x8 b, s16x8 c, int16_t m0, int16_t m1, int16_t m2) {
    int32x4_t lo = vmull_n_s16(vget_low_s16(a), m0);
    lo = vmlal_n_s16(lo, vget_low_s16(b), m1);
    lo = vmlal_n_s16(lo, vget_low_s16(c), m2);
    int32x4_t hi = vmull_n_s16(vget_high_s16(a), m0);
    hi = vmlal_n_s16(hi, vget_high_s16(b), m1);
    hi = vmlal_n_s16(hi, vget_high_s16(c), m2);
    return vcombine_s16(vshrn_n_s32(lo, 8), vshrn_n_s32(hi, 8));
}

// Eight cells of the colour step.
inline void ColourCells8(uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int j, const int16_t* g2,
                         const int16_t* m) {
    const s16x8 cap = vdupq_n_s16(255);
    const s16x8 R1 = Gain(vld1_u8(ro + j), g2[0]);
    const s16x8 Gr1 = Gain(vld1_u8(ge + j), g2[1]);
    const s16x8 Gb1 = Gain(vld1_u8(go + j), g2[1]);
    const s16x8 B1 = Gain(vld1_u8(be + j), g2[2]);
    // the mean of the greens before their clamp, in unsigned lanes
    const s16x8 G = vminq_s16(S16(vhaddq_u16(vreinterpretq_u16_s16(Gr1), vreinterpretq_u16_s16(Gb1))), cap);
    const s16x8 r = vminq_s16(R1, cap), gr = vminq_s16(Gr1, cap), gb = vminq_s16(Gb1, cap), b = vminq_s16(B1, cap);
    vst1_u8(ro + j, vqmovun_s16(Mix(r, G, b, m[0], m[1], m[2])));
    vst1_u8(ge + j, vqmovun_s16(Mix(r, gr, b, m[3], m[4], m[5])));
    vst1_u8(go + j, vqmovun_s16(Mix(r, gb, b, m[3], m[4], m[5])));
    vst1_u8(be + j, vqmovun_s16(Mix(r, G, b, m[6], m[7], m[8])));
}

// Sixteen sharpened samples at j: S / 9 as the doubling high product by
// 3641 (exact for S <= 2295), (d k) / 100 truncated as the high product by
// 20972 >> 21, plus one for a negative d k (exact for |d k| <= 32640).
inline u8x16 Sharpen16(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int j, int16_t k) {
    const u8x16 v = vld1q_u8(mid + j);
    const u8x16 a0 = vld1q_u8(up + j - 1), a1 = vld1q_u8(up + j), a2 = vld1q_u8(up + j + 1);
    const u8x16 b0 = vld1q_u8(mid + j - 1), b2 = vld1q_u8(mid + j + 1);
    const u8x16 c0 = vld1q_u8(down + j - 1), c1 = vld1q_u8(down + j), c2 = vld1q_u8(down + j + 1);
    const u16x8 sLo = vaddq_u16(vaddq_u16(vaddq_u16(AddLo(a0, a1), AddLo(a2, b0)), vaddq_u16(AddLo(v, b2), AddLo(c0, c1))),
                                WidenLo(c2));
    const u16x8 sHi = vaddq_u16(vaddq_u16(vaddq_u16(AddHi(a0, a1), AddHi(a2, b0)), vaddq_u16(AddHi(v, b2), AddHi(c0, c1))),
                                WidenHi(c2));
    const s16x8 vLo = S16(WidenLo(v)), vHi = S16(WidenHi(v));
    const s16x8 xLo = vmulq_n_s16(vsubq_s16(vLo, vqdmulhq_n_s16(S16(sLo), 3641)), k);
    const s16x8 xHi = vmulq_n_s16(vsubq_s16(vHi, vqdmulhq_n_s16(S16(sHi), 3641)), k);
    const s16x8 qLo = vsubq_s16(vshrq_n_s16(vqdmulhq_n_s16(xLo, 20972), 6), vshrq_n_s16(xLo, 15));
    const s16x8 qHi = vsubq_s16(vshrq_n_s16(vqdmulhq_n_s16(xHi, 20972), 6), vshrq_n_s16(xHi, 15));
    return vcombine_u8(vqmovun_s16(vaddq_s16(vLo, qLo)), vqmovun_s16(vaddq_s16(vHi, qHi)));
}

}  // namespace

void Demosaic(const uint8_t* const in[8], uint8_t* const out[8], int C, bool inter, bool grey) {
    if (inter) {
        grey ? DemosaicT<true, true>(in, out, C) : DemosaicT<true, false>(in, out, C);
    } else {
        grey ? DemosaicT<false, true>(in, out, C) : DemosaicT<false, false>(in, out, C);
    }
}

void GreyRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, int x0, int x1) {
    Blocks16(x1 - x0, [&](int o) {
        const int x = x0 + o;
        vst1q_u8(y + x, Grey(vld1q_u8(r + x), vld1q_u8(g + x), vld1q_u8(b + x)));
    });
}

void MapBytes(uint8_t* p, const uint8_t* table, int n) {
    int j = 0;
#if defined(__aarch64__)
    // the whole table in sixteen registers, 64 entries a look-up
    const uint8x16x4_t t0 = vld1q_u8_x4(table), t1 = vld1q_u8_x4(table + 64);
    const uint8x16x4_t t2 = vld1q_u8_x4(table + 128), t3 = vld1q_u8_x4(table + 192);
    const u8x16 step = vdupq_n_u8(64);
    for (; j + 16 <= n; j += 16) {
        const u8x16 i0 = vld1q_u8(p + j);
        const u8x16 i1 = vsubq_u8(i0, step), i2 = vsubq_u8(i1, step), i3 = vsubq_u8(i2, step);
        u8x16 r = vqtbl4q_u8(t0, i0);
        r = vqtbx4q_u8(r, t1, i1);
        r = vqtbx4q_u8(r, t2, i2);
        r = vqtbx4q_u8(r, t3, i3);
        vst1q_u8(p + j, r);
    }
#else
    // 32 entries a look-up, eight look-ups an index
    uint8x8x4_t t[8];
    for (int k = 0; k < 8; ++k) {
        for (int q = 0; q < 4; ++q) t[k].val[q] = vld1_u8(table + 32 * k + 8 * q);
    }
    const uint8x8_t step = vdup_n_u8(32);
    for (; j + 8 <= n; j += 8) {
        uint8x8_t i = vld1_u8(p + j);
        uint8x8_t r = vtbl4_u8(t[0], i);
        for (int k = 1; k < 8; ++k) {
            i = vsub_u8(i, step);
            r = vtbx4_u8(r, t[k], i);
        }
        vst1_u8(p + j, r);
    }
#endif
    for (; j < n; ++j) p[j] = table[p[j]];
}

void Pack3(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W) {
    Blocks16(W, [&](int o) { vst3q_u8(d + 3 * o, uint8x16x3_t{{vld1q_u8(a + o), vld1q_u8(b + o), vld1q_u8(c + o)}}); });
}

void Pack3Flip(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W) {
    Blocks16(W, [&](int o) {
        const int s = W - kBlock - o;
        vst3q_u8(d + 3 * o,
                 uint8x16x3_t{{Reverse(vld1q_u8(a + s)), Reverse(vld1q_u8(b + s)), Reverse(vld1q_u8(c + s))}});
    });
}

void Pack4(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W) {
    const u8x16 opaque = vdupq_n_u8(255);
    Blocks16(W, [&](int o) {
        vst4q_u8(d + 4 * o, uint8x16x4_t{{vld1q_u8(a + o), vld1q_u8(b + o), vld1q_u8(c + o), opaque}});
    });
}

void Pack4Flip(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W) {
    const u8x16 opaque = vdupq_n_u8(255);
    Blocks16(W, [&](int o) {
        const int s = W - kBlock - o;
        vst4q_u8(d + 4 * o, uint8x16x4_t{{Reverse(vld1q_u8(a + s)), Reverse(vld1q_u8(b + s)),
                                          Reverse(vld1q_u8(c + s)), opaque}});
    });
}

void Pack1Flip(const uint8_t* a, const uint8_t*, const uint8_t*, uint8_t* d, int W) {
    Blocks16(W, [&](int o) { vst1q_u8(d + o, Reverse(vld1q_u8(a + W - kBlock - o))); });
}

void SplitRowPair(const uint8_t* r0, const uint8_t* r1, uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int C) {
    Blocks16(C, [&](int j) {
        const uint8x16x2_t t = vld2q_u8(r0 + 2 * j), b = vld2q_u8(r1 + 2 * j);
        vst1q_u8(ge + j, t.val[0]);
        vst1q_u8(ro + j, t.val[1]);
        vst1q_u8(be + j, b.val[0]);
        vst1q_u8(go + j, b.val[1]);
    });
}

void ReduceRow12(const uint16_t* r, uint8_t* out, int n) {
    Blocks16(n, [&](int i) {
        vst1q_u8(out + i, vcombine_u8(vqshrn_n_u16(vld1q_u16(r + i), 4), vqshrn_n_u16(vld1q_u16(r + i + 8), 4)));
    });
}

void ReduceRow16(const uint16_t* r, uint8_t* out, int n) {
    Blocks16(n, [&](int i) {
        vst1q_u8(out + i, vcombine_u8(vshrn_n_u16(vld1q_u16(r + i), 8), vshrn_n_u16(vld1q_u16(r + i + 8), 8)));
    });
}

void ColourStep(uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int C, const int* gains, const int* matrix) {
    const int16_t g2[3] = {static_cast<int16_t>(2 * gains[0]), static_cast<int16_t>(2 * gains[1]),
                           static_cast<int16_t>(2 * gains[2])};
    int16_t m[9];
    for (int i = 0; i < 9; ++i) m[i] = static_cast<int16_t>(matrix[i]);
    // in place: a block done twice would take its own results as input, so
    // the last short block goes back to whole cells of 8 and a scalar end
    int j = 0;
    for (; j + 8 <= C; j += 8) ColourCells8(ge, ro, be, go, j, g2, m);
    if (j < C) {
        // the last cells again from a copy of the 8 before the end
        uint8_t tmp[4][8];
        const int s = C - 8;
        const int done = j - s;  // cells of the copy already converted
        std::memcpy(tmp[0], ge + s, 8);
        std::memcpy(tmp[1], ro + s, 8);
        std::memcpy(tmp[2], be + s, 8);
        std::memcpy(tmp[3], go + s, 8);
        ColourCells8(tmp[0], tmp[1], tmp[2], tmp[3], 0, g2, m);
        const int rest = 8 - done;
        std::memcpy(ge + j, tmp[0] + done, rest);
        std::memcpy(ro + j, tmp[1] + done, rest);
        std::memcpy(be + j, tmp[2] + done, rest);
        std::memcpy(go + j, tmp[3] + done, rest);
    }
}

void SharpenRowPair(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int C, int k) {
    const int n = 4 * C;
    const int16_t kk = static_cast<int16_t>(k);
    // samples 1..n-2; the first and last of each plane are restored after
    Blocks16(n - 2, [&](int o) { vst1q_u8(out + 1 + o, Sharpen16(up, mid, down, 1 + o, kk)); });
    for (int q = 0; q < 4; ++q) {
        out[q * C] = mid[q * C];
        out[q * C + C - 1] = mid[q * C + C - 1];
    }
}

bool HotPixelAny8(const uint8_t* p, ptrdiff_t d, ptrdiff_t rowStep, int n) {
    if (n < kBlock) return HotPixelAnyS<uint8_t>(p, d, rowStep, 255, false, n);
    u8x16 worst = vdupq_n_u8(0);
    Blocks16(n, [&](int i) {
        const uint8_t* q = p + i;
        const u8x16 m = MaxOf4(vld1q_u8(q - d), vld1q_u8(q + d), vld1q_u8(q - rowStep), vld1q_u8(q + rowStep));
        worst = vmaxq_u8(worst, vqsubq_u8(vld1q_u8(q), m));
    });
    return AnyAtLeast30(worst);
}

bool HotPixelAny16(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp, int n) {
    if (n < 8) return HotPixelAnyS<uint16_t>(p, d, rowStep, maxv, clamp, n);
    const u16x8 cap = vdupq_n_u16(clamp ? maxv : 0xFFFF);
    u16x8 worst = vdupq_n_u16(0);
    Blocks16<8>(n, [&](int i) {
        const uint16_t* q = p + i;
        const u16x8 m = MaxOf4(vminq_u16(vld1q_u16(q - d), cap), vminq_u16(vld1q_u16(q + d), cap),
                               vminq_u16(vld1q_u16(q - rowStep), cap), vminq_u16(vld1q_u16(q + rowStep), cap));
        worst = vmaxq_u16(worst, vqsubq_u16(vminq_u16(vld1q_u16(q), cap), m));
    });
    return MaxLane(worst) >= 30;
}

int HotPixelBlock8(const uint8_t* p, ptrdiff_t d, ptrdiff_t rowStep, int n, uint8_t* res, uint8_t* flag,
                   uint8_t* need) {
    if (n < kBlock) return HotPixelBlockS<uint8_t>(p, d, rowStep, 255, false, false, n, res, flag, need);
    const u8x16 step = vdupq_n_u8(30), one = vdupq_n_u8(1);
    u8x16 any = vdupq_n_u8(0);
    Blocks16(n, [&](int i) {
        const uint8_t* q = p + i;
        const u8x16 v = vld1q_u8(q), l = vld1q_u8(q - d), r = vld1q_u8(q + d), u = vld1q_u8(q - rowStep),
                    dn = vld1q_u8(q + rowStep);
        const u8x16 rise = vminq_u8(vqsubq_u8(v, r), vminq_u8(vqsubq_u8(v, u), vqsubq_u8(v, dn)));
        const u8x16 a = vcgeq_u8(rise, step);
        const u8x16 hot = vandq_u8(a, vcgeq_u8(vqsubq_u8(v, l), step));
        vst1q_u8(res + i, vbslq_u8(hot, vminq_u8(vmaxq_u8(l, r), vmaxq_u8(u, dn)), v));
        vst1q_u8(flag + i, vandq_u8(hot, one));
        vst1q_u8(need + i, vandq_u8(a, one));
        any = vorrq_u8(any, hot);
    });
    return AnyAtLeast30(any) ? 1 : 0;
}

int HotPixelBlock16(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp, bool check, int n,
                    uint16_t* res, uint8_t* flag, uint8_t* need) {
    if (n < 8) return HotPixelBlockS<uint16_t>(p, d, rowStep, maxv, clamp, check, n, res, flag, need);
    const u16x8 cap = vdupq_n_u16(clamp ? maxv : 0xFFFF), step = vdupq_n_u16(30);
    const uint8x8_t one = vdup_n_u8(1);
    u16x8 any = vdupq_n_u16(0), seen = vdupq_n_u16(0);
    Blocks16<8>(n, [&](int i) {
        const uint16_t* q = p + i;
        const u16x8 v0 = vld1q_u16(q), l0 = vld1q_u16(q - d), r0 = vld1q_u16(q + d), u0 = vld1q_u16(q - rowStep),
                    dn0 = vld1q_u16(q + rowStep);
        if (check) seen = vorrq_u16(seen, vorrq_u16(vorrq_u16(v0, l0), vorrq_u16(vorrq_u16(r0, u0), dn0)));
        const u16x8 v = vminq_u16(v0, cap), l = vminq_u16(l0, cap), r = vminq_u16(r0, cap), u = vminq_u16(u0, cap),
                    dn = vminq_u16(dn0, cap);
        const u16x8 rise = vminq_u16(vqsubq_u16(v, r), vminq_u16(vqsubq_u16(v, u), vqsubq_u16(v, dn)));
        const u16x8 a = vcgeq_u16(rise, step);
        const u16x8 hot = vandq_u16(a, vcgeq_u16(vqsubq_u16(v, l), step));
        vst1q_u16(res + i, vbslq_u16(hot, vminq_u16(vmaxq_u16(l, r), vmaxq_u16(u, dn)), v0));
        vst1_u8(flag + i, vand_u8(vmovn_u16(hot), one));
        vst1_u8(need + i, vand_u8(vmovn_u16(a), one));
        any = vorrq_u16(any, hot);
    });
    if (check && MaxLane(seen) > maxv) return 2;
    return MaxLane(any) != 0 ? 1 : 0;
}

}  // namespace neon
}  // namespace isp
#endif
