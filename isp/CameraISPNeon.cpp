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
// (A whole-vector multiplier: by lane, the constant would have to sit in
// one of the lower sixteen registers, which the compiler copies it to.)
inline uint8x8_t Fifth8(u16x8 s) {
    return vmovn_u16(vreinterpretq_u16_s16(vqdmulhq_s16(vreinterpretq_s16_u16(s), vdupq_n_s16(6554))));
}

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

// A row as it stands walked 16 cells at a time from cell 1, each block's
// samples loaded once: the neighbouring cells come from the blocks before
// and after by byte extraction.
struct InterWalk {
    const uint8_t* p;   // the next block
    uint8x16x2_t cur;   // cells j..j+15
    u8x16 prevS;        // second samples of the cells before

    explicit InterWalk(const uint8_t* row) : p(row + 34), cur(vld2q_u8(row + 2)), prevS(vld1q_dup_u8(row + 1)) {}

    inline __attribute__((always_inline)) RowCells Next() {
        const uint8x16x2_t next = vld2q_u8(p);
        p += 32;
        const RowCells c{cur.val[0], vextq_u8(cur.val[0], next.val[0], 1), cur.val[1],
                         vextq_u8(prevS, cur.val[1], 15)};
        prevS = cur.val[1];
        cur = next;
        return c;
    }
};

// The twelve values of 16 cells: R, G, B of the top-left, top-right,
// bottom-left and bottom-right pixels.
struct CellValues {
    u8x16 tlR, tlG, tlB, trR, trG, trB, blR, blG, blB, brR, brG, brB;
};

// t: ge, ro of the row pair; b: be, go; p: the row pair above's be, go;
// n: the row pair below's ge, ro.
inline __attribute__((always_inline)) CellValues Neighbourhood(const RowCells& t, const RowCells& b,
                                                               const RowCells& p, const RowCells& n) {
    CellValues v;
    // top-left, green site
    v.tlR = vhaddq_u8(t.sL, t.s0);
    v.tlG = Fifth(t.f0, b.sL, b.s0, p.sL, p.s0);
    v.tlB = vhaddq_u8(p.f0, b.f0);
    // top-right, red site
    v.trR = t.s0;
    v.trG = vhaddq_u8(vhaddq_u8(t.f0, t.f1), vhaddq_u8(p.s0, b.s0));
    v.trB = Quarter(p.f0, p.f1, b.f0, b.f1);
    // bottom-left, blue site
    v.blB = b.f0;
    v.blG = vhaddq_u8(vhaddq_u8(t.f0, n.f0), vhaddq_u8(b.sL, b.s0));
    v.blR = Quarter(t.sL, t.s0, n.sL, n.s0);
    // bottom-right, green site
    v.brG = Fifth(t.f0, t.f1, b.s0, n.f0, n.f1);
    v.brR = vhaddq_u8(t.s0, n.s0);
    v.brB = vhaddq_u8(b.f0, b.f1);
    return v;
}

// 16 bytes reversed.
inline u8x16 Reverse(u8x16 v) {
#if defined(__aarch64__)
    static constexpr uint8_t kDown[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    return vqtbl1q_u8(v, vld1q_u8(kDown));
#else
    v = vrev64q_u8(v);
    return vextq_u8(v, v, 8);
#endif
}

// a and b interleaved into 32 bytes at p, by one structure store. The
// compiler passes a pair built of computed registers to st2 through
// memory, so on arm64 the pair is named register by register.
inline __attribute__((always_inline)) void Store2(uint8_t* p, u8x16 a, u8x16 b) {
#if defined(__aarch64__)
    register u8x16 v0 asm("v0") = a;
    register u8x16 v1 asm("v1") = b;
    asm volatile("st2 {v0.16b, v1.16b}, [%0]" : : "r"(p), "w"(v0), "w"(v1) : "memory");
#else
    vst2q_u8(p, uint8x16x2_t{{a, b}});
#endif
}

// Where a block's pixels go: the six colour rows, or two grey rows (which
// may be output rows, walked backwards for a mirrored row).
template <bool Grey_, bool Flip>
struct CellStore {
    uint8_t *rt, *gt, *bt, *rb, *gb, *bb;

    // out as for Demosaic, at cell 1
    explicit CellStore(uint8_t* const out[8], int C) {
        if (Grey_) {
            rt = Flip ? out[6] + 2 * C - 34 : out[6] + 2;
            rb = Flip ? out[7] + 2 * C - 34 : out[7] + 2;
        } else {
            rt = out[0] + 2, gt = out[1] + 2, bt = out[2] + 2;
            rb = out[3] + 2, gb = out[4] + 2, bb = out[5] + 2;
        }
    }

    inline __attribute__((always_inline)) void Put(const CellValues& v) {
        if (Grey_) {
            const u8x16 tl = Grey(v.tlR, v.tlG, v.tlB), tr = Grey(v.trR, v.trG, v.trB);
            const u8x16 bl = Grey(v.blR, v.blG, v.blB), br = Grey(v.brR, v.brG, v.brB);
            if (Flip) {
                Store2(rt, Reverse(tr), Reverse(tl));
                Store2(rb, Reverse(br), Reverse(bl));
                rt -= 32;
                rb -= 32;
            } else {
                Store2(rt, tl, tr);
                Store2(rb, bl, br);
                rt += 32;
                rb += 32;
            }
        } else {
            Store2(rt, v.tlR, v.trR);
            Store2(gt, v.tlG, v.trG);
            Store2(bt, v.tlB, v.trB);
            Store2(rb, v.blR, v.brR);
            Store2(gb, v.blG, v.brG);
            Store2(bb, v.blB, v.brB);
            rt += 32, gt += 32, bt += 32, rb += 32, gb += 32, bb += 32;
        }
    }

    // The block of cells j.. from the cell-1 position.
    inline __attribute__((always_inline)) void PutAt(const CellValues& v, int j) {
        const ptrdiff_t o = 2 * static_cast<ptrdiff_t>(j - 1);
        if (Grey_) {
            rt += Flip ? -o : o;
            rb += Flip ? -o : o;
        } else {
            rt += o, gt += o, bt += o, rb += o, gb += o, bb += o;
        }
        Put(v);
    }
};

// Blocks of 16 cells from cell 1 while the block after stays in the row
// (C >= 33); returns the first cell left.
template <typename Store>
inline __attribute__((always_inline)) int WalkRows(Store& st, const uint8_t* const in[8], int C) {
    InterWalk t(in[0]), b(in[2]), p(in[4]), n(in[6]);
    int j = 1;
    for (; j + 32 <= C; j += kBlock) {
        const RowCells rt = t.Next(), rb = b.Next(), rp = p.Next(), rn = n.Next();
        st.Put(Neighbourhood(rt, rb, rp, rn));
    }
    return j;
}

#if defined(__aarch64__)
// The grey walk by hand on arm64: from intrinsics GCC spills the carried
// block, copies registers to rotate it and narrows the 16-bit fifths and
// quarters before widening them again for the grey. Here the blocks sit in
// two register sets taken in turn (v16-v23, v24-v31: first and second
// samples of the rows in[0], in[2], in[4], in[6], as t, b, p, n of
// RowCells), and the averages of four or five enter the grey sums as they
// are, 16-bit. v0-v2: 76, 150, 29 bytes; v3 halves: 6554, 150, 29, 76;
// v4-v7 the grey rows' left and right pixels; v8-v11 neighbour cells;
// v12, v13 the sums.

// Into the sums v12, v13 (v14 and T the low and high halves on the way):
// R and B each the mean of two; G the mean of two means; a quarter of
// four, or a fifth of five as the high half of 13108 times the sum
// (exact up to 1275), each times its weight from v3.
#define NBX_GW_RB(r1, r2, b1, b2, T)                                                                                 \
    "uhadd v14.16b, " #r1 ".16b, " #r2 ".16b\n\t"                                                                    \
    "uhadd " #T ".16b, " #b1 ".16b, " #b2 ".16b\n\t"                                                                 \
    "umull v12.8h, v14.8b, v0.8b\n\t"                                                                                \
    "umull2 v13.8h, v14.16b, v0.16b\n\t"                                                                             \
    "umlal v12.8h, " #T ".8b, v2.8b\n\t"                                                                             \
    "umlal2 v13.8h, " #T ".16b, v2.16b\n\t"
#define NBX_GW_G_HALVES(a, b, c, d, T)                                                                               \
    "uhadd v14.16b, " #a ".16b, " #b ".16b\n\t"                                                                      \
    "uhadd " #T ".16b, " #c ".16b, " #d ".16b\n\t"                                                                   \
    "uhadd v14.16b, v14.16b, " #T ".16b\n\t"                                                                         \
    "umlal v12.8h, v14.8b, v1.8b\n\t"                                                                                \
    "umlal2 v13.8h, v14.16b, v1.16b\n\t"
#define NBX_GW_SUM4(a, b, c, d, T)                                                                                   \
    "uaddl v14.8h, " #a ".8b, " #b ".8b\n\t"                                                                         \
    "uaddl2 " #T ".8h, " #a ".16b, " #b ".16b\n\t"                                                                   \
    "uaddw v14.8h, v14.8h, " #c ".8b\n\t"                                                                            \
    "uaddw2 " #T ".8h, " #T ".8h, " #c ".16b\n\t"                                                                    \
    "uaddw v14.8h, v14.8h, " #d ".8b\n\t"                                                                            \
    "uaddw2 " #T ".8h, " #T ".8h, " #d ".16b\n\t"
#define NBX_GW_QUARTER(a, b, c, d, T, lane)                                                                          \
    NBX_GW_SUM4(a, b, c, d, T)                                                                                       \
    "ushr v14.8h, v14.8h, #2\n\t"                                                                                    \
    "ushr " #T ".8h, " #T ".8h, #2\n\t"                                                                              \
    "mla v12.8h, v14.8h, v3.h[" #lane "]\n\t"                                                                        \
    "mla v13.8h, " #T ".8h, v3.h[" #lane "]\n\t"
#define NBX_GW_G_FIFTH(a, b, c, d, e, T)                                                                             \
    NBX_GW_SUM4(a, b, c, d, T)                                                                                       \
    "uaddw v14.8h, v14.8h, " #e ".8b\n\t"                                                                            \
    "uaddw2 " #T ".8h, " #T ".8h, " #e ".16b\n\t"                                                                    \
    "sqdmulh v14.8h, v14.8h, v3.h[0]\n\t"                                                                            \
    "sqdmulh " #T ".8h, " #T ".8h, v3.h[0]\n\t"                                                                      \
    "mla v12.8h, v14.8h, v3.h[1]\n\t"                                                                                \
    "mla v13.8h, " #T ".8h, v3.h[1]\n\t"

// One block: c* its registers, o* the other set's, which holds the block
// before and gets the block after once its last second samples are read.
// v8-v11 first the cells before (sL), then the cells after (f1).
#define NBX_GW_BLOCK(ctf, cts, cbf, cbs, cpf, cps, cnf, cns, otf, ots, obf, obs, opf, ops, onf, ons, TL, TR, BL,     \
                     BR, NARROW)                                                                                     \
    "ext v8.16b, " #ots ".16b, " #cts ".16b, #15\n\t"                                                                \
    "ext v9.16b, " #obs ".16b, " #cbs ".16b, #15\n\t"                                                                \
    "ext v10.16b, " #ops ".16b, " #cps ".16b, #15\n\t"                                                               \
    "ext v11.16b, " #ons ".16b, " #cns ".16b, #15\n\t"                                                               \
    "ld2 {" #otf ".16b, " #ots ".16b}, [%[t]], #32\n\t"                                                              \
    "ld2 {" #obf ".16b, " #obs ".16b}, [%[b]], #32\n\t"                                                              \
    "ld2 {" #opf ".16b, " #ops ".16b}, [%[p]], #32\n\t"                                                              \
    "ld2 {" #onf ".16b, " #ons ".16b}, [%[n]], #32\n\t"                                                              \
    NBX_GW_RB(v8, cts, cpf, cbf, BR)                                                                                 \
    NBX_GW_G_FIFTH(v9, cbs, v10, cps, ctf, BR)                                                                       \
    NARROW(TL)                                                                                                       \
    "umull v12.8h, " #cbf ".8b, v2.8b\n\t"                                                                           \
    "umull2 v13.8h, " #cbf ".16b, v2.16b\n\t"                                                                        \
    NBX_GW_G_HALVES(ctf, cnf, v9, cbs, BR)                                                                           \
    NBX_GW_QUARTER(v8, cts, v11, cns, BR, 3)                                                                         \
    NARROW(BL)                                                                                                       \
    "ext v8.16b, " #ctf ".16b, " #otf ".16b, #1\n\t"                                                                 \
    "ext v9.16b, " #cbf ".16b, " #obf ".16b, #1\n\t"                                                                 \
    "ext v10.16b, " #cpf ".16b, " #opf ".16b, #1\n\t"                                                                \
    "ext v11.16b, " #cnf ".16b, " #onf ".16b, #1\n\t"                                                                \
    "umull v12.8h, " #cts ".8b, v0.8b\n\t"                                                                           \
    "umull2 v13.8h, " #cts ".16b, v0.16b\n\t"                                                                        \
    NBX_GW_G_HALVES(ctf, v8, cps, cbs, BR)                                                                           \
    NBX_GW_QUARTER(cpf, v10, cbf, v9, BR, 2)                                                                         \
    NARROW(TR)                                                                                                       \
    NBX_GW_RB(cts, cns, cbf, v9, v10)                                                                                \
    NBX_GW_G_FIFTH(ctf, v8, cnf, v11, cbs, v10)                                                                      \
    NARROW(BR)                                                                                                       \
    "st2 {v4.16b, v5.16b}, [%[rt]], %[step]\n\t"                                                                     \
    "st2 {v6.16b, v7.16b}, [%[rb]], %[step]\n\t"

// The high bytes of the sums in v12, v13 into d; mirrored, the table in v15
// takes them in reverse.
#define NBX_GW_HIGH(d) "uzp2 " #d ".16b, v12.16b, v13.16b\n\t"
#define NBX_GW_HIGH_BACK(d) "tbl " #d ".16b, {v12.16b, v13.16b}, v15.16b\n\t"

// Odd counts start in the second set, whose block before is the first's.
#define NBX_GW_LOOP(TL, TR, BL, BR, NARROW, SETUP)                                                                   \
    "movi v0.16b, #76\n\t"                                                                                           \
    "movi v1.16b, #150\n\t"                                                                                          \
    "movi v2.16b, #29\n\t"                                                                                           \
    "ldr q3, [%[k]]\n\t" SETUP                                                                                       \
    "tbz %w[blocks], #0, 3f\n\t"                                                                                     \
    "ld1r {v17.16b}, [%[t]], #1\n\t"                                                                                 \
    "ld1r {v19.16b}, [%[b]], #1\n\t"                                                                                 \
    "ld1r {v21.16b}, [%[p]], #1\n\t"                                                                                 \
    "ld1r {v23.16b}, [%[n]], #1\n\t"                                                                                 \
    "ld2 {v24.16b, v25.16b}, [%[t]], #32\n\t"                                                                        \
    "ld2 {v26.16b, v27.16b}, [%[b]], #32\n\t"                                                                        \
    "ld2 {v28.16b, v29.16b}, [%[p]], #32\n\t"                                                                        \
    "ld2 {v30.16b, v31.16b}, [%[n]], #32\n\t"                                                                        \
    "b 2f\n"                                                                                                         \
    "3:\n\t"                                                                                                         \
    "ld1r {v25.16b}, [%[t]], #1\n\t"                                                                                 \
    "ld1r {v27.16b}, [%[b]], #1\n\t"                                                                                 \
    "ld1r {v29.16b}, [%[p]], #1\n\t"                                                                                 \
    "ld1r {v31.16b}, [%[n]], #1\n\t"                                                                                 \
    "ld2 {v16.16b, v17.16b}, [%[t]], #32\n\t"                                                                        \
    "ld2 {v18.16b, v19.16b}, [%[b]], #32\n\t"                                                                        \
    "ld2 {v20.16b, v21.16b}, [%[p]], #32\n\t"                                                                        \
    "ld2 {v22.16b, v23.16b}, [%[n]], #32\n"                                                                          \
    "1:\n\t" NBX_GW_BLOCK(v16, v17, v18, v19, v20, v21, v22, v23, v24, v25, v26, v27, v28, v29, v30, v31, TL,        \
                          TR, BL, BR, NARROW)                                                                        \
    "2:\n\t" NBX_GW_BLOCK(v24, v25, v26, v27, v28, v29, v30, v31, v16, v17, v18, v19, v20, v21, v22, v23, TL,        \
                          TR, BL, BR, NARROW)                                                                        \
    "subs %w[pairs], %w[pairs], #1\n\t"                                                                              \
    "b.ne 1b\n\t"

#define NBX_GW_OPERANDS                                                                                              \
    : [t] "+&r"(t), [b] "+&r"(b), [p] "+&r"(p), [n] "+&r"(n), [rt] "+&r"(st.rt), [rb] "+&r"(st.rb),                  \
      [pairs] "+&r"(pairs)                                                                                           \
    : [blocks] "r"(blocks), [step] "r"(step), [k] "r"(kMul), [back] "r"(kHighBack)                                   \
    : "cc", "memory", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13",        \
      "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28",       \
      "v29", "v30", "v31"

template <bool Flip>
inline int WalkRows(CellStore<true, Flip>& st, const uint8_t* const in[8], int C) {
    static constexpr uint16_t kMul[8] = {6554, 150, 29, 76, 0, 0, 0, 0};
    static constexpr uint8_t kHighBack[16] = {31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1};
    const int blocks = (C - 33) / kBlock + 1;
    int pairs = (blocks + 1) / 2;
    const uint8_t *t = in[0] + 1, *b = in[2] + 1, *p = in[4] + 1, *n = in[6] + 1;
    const ptrdiff_t step = Flip ? -32 : 32;
    // mirrored, each row's right pixels go first
    if (Flip) {
        asm volatile(NBX_GW_LOOP(v5, v4, v7, v6, NBX_GW_HIGH_BACK, "ldr q15, [%[back]]\n\t")
                     NBX_GW_OPERANDS);
    } else {
        asm volatile(NBX_GW_LOOP(v4, v5, v6, v7, NBX_GW_HIGH, "")
                     NBX_GW_OPERANDS);
    }
    return 1 + kBlock * blocks;
}
#undef NBX_GW_OPERANDS
#undef NBX_GW_LOOP
#undef NBX_GW_HIGH_BACK
#undef NBX_GW_HIGH
#undef NBX_GW_BLOCK
#undef NBX_GW_G_FIFTH
#undef NBX_GW_QUARTER
#undef NBX_GW_SUM4
#undef NBX_GW_G_HALVES
#undef NBX_GW_RB
#endif

// Three vectors interleaved into 48 bytes at p. The compiler passes a
// group built of computed registers to st3 through memory, so on arm64
// the group is named register by register.
inline __attribute__((always_inline)) void Store3(uint8_t* p, u8x16 a, u8x16 b, u8x16 c) {
#if defined(__aarch64__)
    register u8x16 v0 asm("v0") = a;
    register u8x16 v1 asm("v1") = b;
    register u8x16 v2 asm("v2") = c;
    asm volatile("st3 {v0.16b - v2.16b}, [%0]" : : "r"(p), "w"(v0), "w"(v1), "w"(v2) : "memory");
#else
    vst3q_u8(p, uint8x16x3_t{{a, b, c}});
#endif
}

inline __attribute__((always_inline)) void Store4(uint8_t* p, u8x16 a, u8x16 b, u8x16 c, u8x16 d) {
#if defined(__aarch64__)
    register u8x16 v0 asm("v0") = a;
    register u8x16 v1 asm("v1") = b;
    register u8x16 v2 asm("v2") = c;
    register u8x16 v3 asm("v3") = d;
    asm volatile("st4 {v0.16b - v3.16b}, [%0]" : : "r"(p), "w"(v0), "w"(v1), "w"(v2), "w"(v3) : "memory");
#else
    vst4q_u8(p, uint8x16x4_t{{a, b, c, d}});
#endif
}

// Or two output rows of three- or four-byte pixels (the fourth 255), red
// or blue first: the pairs of pixels interleaved by zips, the channels by
// the structure stores.
template <int Bpp, bool BlueFirst>
struct PackStore {
    uint8_t *top, *bottom;

    explicit PackStore(uint8_t* const out[8], int) : top(out[6] + 2 * Bpp), bottom(out[7] + 2 * Bpp) {}

    static inline __attribute__((always_inline)) void Row(uint8_t* d, u8x16 lR, u8x16 rR, u8x16 lG, u8x16 rG,
                                                          u8x16 lB, u8x16 rB) {
#if defined(__aarch64__)
        const u8x16 r0 = vzip1q_u8(lR, rR), r1 = vzip2q_u8(lR, rR);
        const u8x16 g0 = vzip1q_u8(lG, rG), g1 = vzip2q_u8(lG, rG);
        const u8x16 b0 = vzip1q_u8(lB, rB), b1 = vzip2q_u8(lB, rB);
#else
        const uint8x16x2_t r = vzipq_u8(lR, rR), g = vzipq_u8(lG, rG), b = vzipq_u8(lB, rB);
        const u8x16 r0 = r.val[0], r1 = r.val[1], g0 = g.val[0], g1 = g.val[1], b0 = b.val[0], b1 = b.val[1];
#endif
        const u8x16 a0 = BlueFirst ? b0 : r0, a1 = BlueFirst ? b1 : r1;
        const u8x16 c0 = BlueFirst ? r0 : b0, c1 = BlueFirst ? r1 : b1;
        if (Bpp == 3) {
            Store3(d, a0, g0, c0);
            Store3(d + 48, a1, g1, c1);
        } else {
            const u8x16 opaque = vdupq_n_u8(255);
            Store4(d, a0, g0, c0, opaque);
            Store4(d + 64, a1, g1, c1, opaque);
        }
    }

    inline __attribute__((always_inline)) void Put(const CellValues& v) {
        Row(top, v.tlR, v.trR, v.tlG, v.trG, v.tlB, v.trB);
        Row(bottom, v.blR, v.brR, v.blG, v.brG, v.blB, v.brB);
        top += 32 * Bpp;
        bottom += 32 * Bpp;
    }

    inline __attribute__((always_inline)) void PutAt(const CellValues& v, int j) {
        const ptrdiff_t o = 2 * static_cast<ptrdiff_t>(j - 1) * Bpp;
        top += o;
        bottom += o;
        Put(v);
    }
};

template <bool Inter, typename Store>
void DemosaicT(const uint8_t* const in[8], uint8_t* const out[8], int C) {
    Store st(out, C);
    int j = 1;
    if (Inter) {
        // each block reads the first cells of the block after it
        if (C >= 33) j = WalkRows(st, in, C);
    }
    if (Inter) {
        // whole blocks short of that read their neighbours themselves
        for (; j + kBlock <= C - 1; j += kBlock) {
            st.Put(Neighbourhood(LoadInter(in[0], j), LoadInter(in[2], j), LoadInter(in[4], j),
                                 LoadInter(in[6], j)));
        }
    } else {
        const uint8_t *ge = in[0] + 1, *ro = in[1] + 1, *be = in[2] + 1, *go = in[3] + 1;
        const uint8_t *beP = in[4] + 1, *goP = in[5] + 1, *geN = in[6] + 1, *roN = in[7] + 1;
        for (; j + kBlock <= C - 1; j += kBlock) {
            st.Put(Neighbourhood(LoadPlanes(ge, ro, 0), LoadPlanes(be, go, 0), LoadPlanes(beP, goP, 0),
                                 LoadPlanes(geN, roN, 0)));
            ge += kBlock, ro += kBlock, be += kBlock, go += kBlock;
            beP += kBlock, goP += kBlock, geN += kBlock, roN += kBlock;
        }
    }
    if (j < C - 1) {
        // the last block taken back to end at cell C - 2
        const int k = C - 1 - kBlock;
        Store last(out, C);
        const RowCells t = Inter ? LoadInter(in[0], k) : LoadPlanes(in[0], in[1], k);
        const RowCells b = Inter ? LoadInter(in[2], k) : LoadPlanes(in[2], in[3], k);
        const RowCells p = Inter ? LoadInter(in[4], k) : LoadPlanes(in[4], in[5], k);
        const RowCells n = Inter ? LoadInter(in[6], k) : LoadPlanes(in[6], in[7], k);
        last.PutAt(Neighbourhood(t, b, p, n), k);
    }
}

// Blocks of 16 (or K) over [0, n), the last one taken back to end at n (n >= K);
// fn must give the same bytes when a block is done twice.
template <int K = kBlock, typename Fn>
inline __attribute__((always_inline)) void Blocks16(int n, Fn fn) {
    int o = 0;
    // two blocks a turn: half the loop's own instructions
    for (; o + 2 * K <= n; o += 2 * K) {
        fn(o);
        fn(o + K);
    }
    if (o + K <= n) {
        fn(o);
        o += K;
    }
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

// The colour step's constants in vector lanes, taken by the by-element
// multiplies: the matrix at 0..8, the doubled gains at 9..11. (Kept as
// scalars they were moved into vector registers on every turn.)
struct Coeffs {
#if defined(__aarch64__)
    int16x8_t v[2];
#else
    int16x4_t v[3];
#endif
    explicit Coeffs(const int16_t* c12) {
#if defined(__aarch64__)
        v[0] = vld1q_s16(c12), v[1] = vld1q_s16(c12 + 8);
#else
        v[0] = vld1_s16(c12), v[1] = vld1_s16(c12 + 4), v[2] = vld1_s16(c12 + 8);
#endif
    }
};

#if defined(__aarch64__)
constexpr int kLanes = 8;
#define ISP_LANE_OP(op, ...) op##_laneq_s16(__VA_ARGS__, c.v[I / kLanes], I % kLanes)
#else
constexpr int kLanes = 4;
#define ISP_LANE_OP(op, ...) op##_lane_s16(__VA_ARGS__, c.v[I / kLanes], I % kLanes)
#endif

// (g v) >> 7 as the doubling high product of v << 7 and 2 g.
template <int I>
inline s16x8 Gain(uint8x8_t v, const Coeffs& c) {
    return ISP_LANE_OP(vqdmulhq, S16(vshll_n_u8(v, 7)));
}

// Products of the low and high lanes with coefficient I, alone or added to s.
template <int I>
inline int32x4_t MulLo(s16x8 a, const Coeffs& c) { return ISP_LANE_OP(vmull, vget_low_s16(a)); }
template <int I>
inline int32x4_t MulAddLo(int32x4_t s, s16x8 a, const Coeffs& c) { return ISP_LANE_OP(vmlal, s, vget_low_s16(a)); }
#if defined(__aarch64__)
template <int I>
inline int32x4_t MulHi(s16x8 a, const Coeffs& c) { return ISP_LANE_OP(vmull_high, a); }
template <int I>
inline int32x4_t MulAddHi(int32x4_t s, s16x8 a, const Coeffs& c) { return ISP_LANE_OP(vmlal_high, s, a); }
#else
template <int I>
inline int32x4_t MulHi(s16x8 a, const Coeffs& c) { return ISP_LANE_OP(vmull, vget_high_s16(a)); }
template <int I>
inline int32x4_t MulAddHi(int32x4_t s, s16x8 a, const Coeffs& c) { return ISP_LANE_OP(vmlal, s, vget_high_s16(a)); }
#endif
#undef ISP_LANE_OP

// Sums of 32-bit lanes >> 8, clamped to bytes.
inline uint8x8_t Narrow(int32x4_t lo, int32x4_t hi) {
    return vqmovun_s16(vcombine_s16(vshrn_n_s32(lo, 8), vshrn_n_s32(hi, 8)));
}

// (a m0 + b m1 + c m2) >> 8 for coefficients M..M+2, clamped to bytes.
template <int M>
inline uint8x8_t Mix(s16x8 a, s16x8 b, s16x8 d, const Coeffs& c) {
    return Narrow(MulAddLo<M + 2>(MulAddLo<M + 1>(MulLo<M>(a, c), b, c), d, c),
                  MulAddHi<M + 2>(MulAddHi<M + 1>(MulHi<M>(a, c), b, c), d, c));
}

// The colour step of eight cells, in the planes' order.
struct Cells8 {
    uint8x8_t ge, ro, be, go;
};

inline __attribute__((always_inline)) Cells8 ColourOf(const Cells8& in, const Coeffs& c) {
    const s16x8 cap = vdupq_n_s16(255);
    const s16x8 R1 = Gain<9>(in.ro, c);
    const s16x8 Gr1 = Gain<10>(in.ge, c);
    const s16x8 Gb1 = Gain<10>(in.go, c);
    const s16x8 B1 = Gain<11>(in.be, c);
    // the mean of the greens before their clamp, in unsigned lanes
    const s16x8 G = vminq_s16(S16(vhaddq_u16(vreinterpretq_u16_s16(Gr1), vreinterpretq_u16_s16(Gb1))), cap);
    const s16x8 r = vminq_s16(R1, cap), gr = vminq_s16(Gr1, cap), gb = vminq_s16(Gb1, cap), b = vminq_s16(B1, cap);
    Cells8 o;
    o.ro = Mix<0>(r, G, b, c);
    o.be = Mix<6>(r, G, b, c);
    // the two greens share their red and blue terms
    const int32x4_t pLo = MulAddLo<5>(MulLo<3>(r, c), b, c), pHi = MulAddHi<5>(MulHi<3>(r, c), b, c);
    o.ge = Narrow(MulAddLo<4>(pLo, gr, c), MulAddHi<4>(pHi, gr, c));
    o.go = Narrow(MulAddLo<4>(pLo, gb, c), MulAddHi<4>(pHi, gb, c));
    return o;
}

// Eight cells of the colour step in place.
inline __attribute__((always_inline)) void ColourCells8(uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int j,
                                                        const Coeffs& c) {
    const Cells8 o = ColourOf({vld1_u8(ge + j), vld1_u8(ro + j), vld1_u8(be + j), vld1_u8(go + j)}, c);
    vst1_u8(ro + j, o.ro);
    vst1_u8(be + j, o.be);
    vst1_u8(ge + j, o.ge);
    vst1_u8(go + j, o.go);
}

#if defined(__aarch64__)
// Sixteen cells, the planes loaded and stored sixteen bytes at a time.
inline __attribute__((always_inline)) void ColourCells16(uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int j,
                                                         const Coeffs& c) {
    const u8x16 vge = vld1q_u8(ge + j), vro = vld1q_u8(ro + j), vbe = vld1q_u8(be + j), vgo = vld1q_u8(go + j);
    const Cells8 lo = ColourOf({vget_low_u8(vge), vget_low_u8(vro), vget_low_u8(vbe), vget_low_u8(vgo)}, c);
    const Cells8 hi = ColourOf({vget_high_u8(vge), vget_high_u8(vro), vget_high_u8(vbe), vget_high_u8(vgo)}, c);
    vst1q_u8(ro + j, vcombine_u8(lo.ro, hi.ro));
    vst1q_u8(be + j, vcombine_u8(lo.be, hi.be));
    vst1q_u8(ge + j, vcombine_u8(lo.ge, hi.ge));
    vst1q_u8(go + j, vcombine_u8(lo.go, hi.go));
}
#endif


#if defined(__aarch64__)
// MapBytes over whole 64-byte blocks in place (blocks >= 1). Written out:
// GCC holds the sixteen table registers and four blocks in flight only by
// reloading the tables from the stack every turn.
void MapBlocks64(uint8_t* p, const uint8_t* table, int blocks) {
    asm volatile(
        "ld1 {v0.16b-v3.16b}, [%[t]], #64\n"
        "ld1 {v4.16b-v7.16b}, [%[t]], #64\n"
        "ld1 {v8.16b-v11.16b}, [%[t]], #64\n"
        "ld1 {v12.16b-v15.16b}, [%[t]]\n"
        "movi v16.16b, #64\n"
        "1:\n"
        "ld1 {v17.16b-v20.16b}, [%[p]]\n"
        "tbl v21.16b, {v0.16b-v3.16b}, v17.16b\n"
        "tbl v22.16b, {v0.16b-v3.16b}, v18.16b\n"
        "tbl v23.16b, {v0.16b-v3.16b}, v19.16b\n"
        "tbl v24.16b, {v0.16b-v3.16b}, v20.16b\n"
        "sub v17.16b, v17.16b, v16.16b\n"
        "sub v18.16b, v18.16b, v16.16b\n"
        "sub v19.16b, v19.16b, v16.16b\n"
        "sub v20.16b, v20.16b, v16.16b\n"
        "tbx v21.16b, {v4.16b-v7.16b}, v17.16b\n"
        "tbx v22.16b, {v4.16b-v7.16b}, v18.16b\n"
        "tbx v23.16b, {v4.16b-v7.16b}, v19.16b\n"
        "tbx v24.16b, {v4.16b-v7.16b}, v20.16b\n"
        "sub v17.16b, v17.16b, v16.16b\n"
        "sub v18.16b, v18.16b, v16.16b\n"
        "sub v19.16b, v19.16b, v16.16b\n"
        "sub v20.16b, v20.16b, v16.16b\n"
        "tbx v21.16b, {v8.16b-v11.16b}, v17.16b\n"
        "tbx v22.16b, {v8.16b-v11.16b}, v18.16b\n"
        "tbx v23.16b, {v8.16b-v11.16b}, v19.16b\n"
        "tbx v24.16b, {v8.16b-v11.16b}, v20.16b\n"
        "sub v17.16b, v17.16b, v16.16b\n"
        "sub v18.16b, v18.16b, v16.16b\n"
        "sub v19.16b, v19.16b, v16.16b\n"
        "sub v20.16b, v20.16b, v16.16b\n"
        "tbx v21.16b, {v12.16b-v15.16b}, v17.16b\n"
        "tbx v22.16b, {v12.16b-v15.16b}, v18.16b\n"
        "tbx v23.16b, {v12.16b-v15.16b}, v19.16b\n"
        "tbx v24.16b, {v12.16b-v15.16b}, v20.16b\n"
        "st1 {v21.16b-v24.16b}, [%[p]], #64\n"
        "subs %w[n], %w[n], #1\n"
        "b.ne 1b\n"
        : [p] "+r"(p), [t] "+r"(table), [n] "+r"(blocks)
        :
        : "cc", "memory", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13",
          "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24");
}
#endif

// v + trunc(x k / 100) in 16-bit lanes, x = v - S / 9 (within 255 of 0).
// By k: x k, then the quotient by 100 as the high product by 20972 >> 6
// (exact for |x k| <= 32640); the truncated quotient of a negative x k is
// one above its floor.
struct SharpByK {
    int16_t k;
    inline __attribute__((always_inline)) s16x8 operator()(s16x8 v, s16x8 x) const {
        const s16x8 d = vmulq_n_s16(x, k);
        return vsraq_n_s16(vsubq_s16(v, vshrq_n_s16(d, 15)), vqdmulhq_n_s16(d, 20972), 6);
    }
};

// Sixteen sharpened samples at j, reading their neighbours themselves: S / 9
// as the doubling high product by 3641 (exact for S <= 2295).
inline u8x16 Sharpen16(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int j, SharpByK step) {
    const u8x16 v = vld1q_u8(mid + j);
    const u8x16 a0 = vld1q_u8(up + j - 1), a1 = vld1q_u8(up + j), a2 = vld1q_u8(up + j + 1);
    const u8x16 b0 = vld1q_u8(mid + j - 1), b2 = vld1q_u8(mid + j + 1);
    const u8x16 c0 = vld1q_u8(down + j - 1), c1 = vld1q_u8(down + j), c2 = vld1q_u8(down + j + 1);
    const u16x8 sLo = vaddq_u16(vaddq_u16(vaddq_u16(AddLo(a0, a1), AddLo(a2, b0)), vaddq_u16(AddLo(v, b2), AddLo(c0, c1))),
                                WidenLo(c2));
    const u16x8 sHi = vaddq_u16(vaddq_u16(vaddq_u16(AddHi(a0, a1), AddHi(a2, b0)), vaddq_u16(AddHi(v, b2), AddHi(c0, c1))),
                                WidenHi(c2));
    const s16x8 vLo = S16(WidenLo(v)), vHi = S16(WidenHi(v));
    const s16x8 rLo = step(vLo, vsubq_s16(vLo, vqdmulhq_n_s16(S16(sLo), 3641)));
    const s16x8 rHi = step(vHi, vsubq_s16(vHi, vqdmulhq_n_s16(S16(sHi), 3641)));
    return vcombine_u8(vqmovun_s16(rLo), vqmovun_s16(rHi));
}

// By a multiplier m that SharpenMultiplier checked for every x: for
// k = 100 a + f, a x + the high product of x and m (its floor, so one more
// for a negative x).
template <bool Whole>
struct SharpByMul {
    int16_t m;
    inline __attribute__((always_inline)) s16x8 operator()(s16x8 v, s16x8 x) const {
        s16x8 r = vaddq_s16(v, vqdmulhq_n_s16(x, m));
        if (Whole) r = vaddq_s16(r, x);
        return vreinterpretq_s16_u16(vsraq_n_u16(vreinterpretq_u16_s16(r), vreinterpretq_u16_s16(x), 15));
    }
};

template <typename Step>
void SharpenRowPairT(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int C, SharpByK edge,
                     Step step) {
    const int n = 4 * C;
    // samples 1..n-2; the first and last of each plane are restored after.
    // Whole blocks take the column sums of the blocks on either side by
    // lane extraction (each column summed once); the first and the last
    // block read their neighbours themselves.
    vst1q_u8(out + 1, Sharpen16(up, mid, down, 1, edge));
    int x = 1 + kBlock;
    if (x + 2 * kBlock <= n) {
        // the column sums of a block, and its middle samples
        auto columns = [&](int at, u16x8& lo, u16x8& hi, u8x16& v) __attribute__((always_inline)) {
            const u8x16 a = vld1q_u8(up + at), c = vld1q_u8(down + at);
            v = vld1q_u8(mid + at);
            lo = AddWLo(AddLo(a, c), v);
            hi = AddWHi(AddHi(a, c), v);
        };
        // the block at with its own column sums lo, hi, the last of the
        // block before and the first of the block after
        auto block = [&](int at, u16x8 prevHi, u16x8 lo, u16x8 hi, u16x8 nextLo, u8x16 v)
                         __attribute__((always_inline)) {
            const u16x8 sLo = vaddq_u16(vaddq_u16(lo, vextq_u16(prevHi, lo, 7)), vextq_u16(lo, hi, 1));
            const u16x8 sHi = vaddq_u16(vaddq_u16(hi, vextq_u16(lo, hi, 7)), vextq_u16(hi, nextLo, 1));
            const s16x8 vLo = S16(WidenLo(v)), vHi = S16(WidenHi(v));
            const s16x8 rLo = step(vLo, vsubq_s16(vLo, vqdmulhq_n_s16(S16(sLo), 3641)));
            const s16x8 rHi = step(vHi, vsubq_s16(vHi, vqdmulhq_n_s16(S16(sHi), 3641)));
            vst1q_u8(out + at, vcombine_u8(vqmovun_s16(rLo), vqmovun_s16(rHi)));
        };
        u16x8 prevLo, prevHi, lo, hi;
        u8x16 v, prevV;
        columns(x - kBlock, prevLo, prevHi, prevV);
        columns(x, lo, hi, v);
        (void)prevLo;
        (void)prevV;
        // two blocks a turn: the sums move along without register copies
        for (; x + 3 * kBlock <= n; x += 2 * kBlock) {
            u16x8 lo1, hi1, lo2, hi2;
            u8x16 v1, v2;
            columns(x + kBlock, lo1, hi1, v1);
            block(x, prevHi, lo, hi, lo1, v);
            columns(x + 2 * kBlock, lo2, hi2, v2);
            block(x + kBlock, hi, lo1, hi1, lo2, v1);
            prevHi = hi1;
            lo = lo2;
            hi = hi2;
            v = v2;
        }
        if (x + 2 * kBlock <= n) {
            u16x8 lo1, hi1;
            u8x16 v1;
            columns(x + kBlock, lo1, hi1, v1);
            block(x, prevHi, lo, hi, lo1, v);
            x += kBlock;
        }
    }
    for (; x + kBlock <= n - 1; x += kBlock) vst1q_u8(out + x, Sharpen16(up, mid, down, x, edge));
    if (x < n - 1) vst1q_u8(out + n - 1 - kBlock, Sharpen16(up, mid, down, n - 1 - kBlock, edge));
    for (int q = 0; q < 4; ++q) {
        out[q * C] = mid[q * C];
        out[q * C + C - 1] = mid[q * C + C - 1];
    }
}

}  // namespace

void Demosaic(const uint8_t* const in[8], uint8_t* const out[8], int C, bool inter, bool grey, bool flip) {
    if (grey) {
        if (inter) {
            flip ? DemosaicT<true, CellStore<true, true>>(in, out, C) : DemosaicT<true, CellStore<true, false>>(in, out, C);
        } else {
            flip ? DemosaicT<false, CellStore<true, true>>(in, out, C)
                 : DemosaicT<false, CellStore<true, false>>(in, out, C);
        }
    } else {
        inter ? DemosaicT<true, CellStore<false, false>>(in, out, C) : DemosaicT<false, CellStore<false, false>>(in, out, C);
    }
}

void DemosaicPack(const uint8_t* const in[8], uint8_t* top, uint8_t* bottom, int C, int bpp, bool blueFirst) {
    uint8_t* const out[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, top, bottom};
    if (bpp == 3) {
        blueFirst ? DemosaicT<true, PackStore<3, true>>(in, out, C) : DemosaicT<true, PackStore<3, false>>(in, out, C);
    } else {
        blueFirst ? DemosaicT<true, PackStore<4, true>>(in, out, C) : DemosaicT<true, PackStore<4, false>>(in, out, C);
    }
}

void GreyPack(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* d, int W, bool flip) {
    if (flip) {
        Blocks16(W, [&](int o) {
            const int x = W - kBlock - o;
            vst1q_u8(d + o, Reverse(Grey(vld1q_u8(r + x), vld1q_u8(g + x), vld1q_u8(b + x))));
        });
    } else {
        Blocks16(W, [&](int o) { vst1q_u8(d + o, Grey(vld1q_u8(r + o), vld1q_u8(g + o), vld1q_u8(b + o))); });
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
    auto look = [&](u8x16 i0) __attribute__((always_inline)) {
        const u8x16 i1 = vsubq_u8(i0, step), i2 = vsubq_u8(i1, step), i3 = vsubq_u8(i2, step);
        u8x16 r = vqtbl4q_u8(t0, i0);
        r = vqtbx4q_u8(r, t1, i1);
        r = vqtbx4q_u8(r, t2, i2);
        return vqtbx4q_u8(r, t3, i3);
    };
    if (n >= 16) {
        // in place, so the last 16 bytes are read before the loop can
        // change them and stored after it
        const u8x16 last = vld1q_u8(p + n - 16);
        if (n >= 64) {
            MapBlocks64(p, table, n / 64);
            j = n / 64 * 64;
        }
        for (; j + 32 <= n; j += 32) {
            const u8x16 a = look(vld1q_u8(p + j)), b = look(vld1q_u8(p + j + 16));
            vst1q_u8(p + j, a);
            vst1q_u8(p + j + 16, b);
        }
        if (j + 16 <= n) {
            vst1q_u8(p + j, look(vld1q_u8(p + j)));
            j += 16;
        }
        if (j < n) vst1q_u8(p + n - 16, look(last));
        return;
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

namespace {

// Sixteen 12-bit samples to min(v >> 4, 255), or 16-bit ones to v >> 8.
template <bool Twelve>
inline u8x16 Reduce16(u16x8 lo, u16x8 hi) {
    return Twelve ? vcombine_u8(vqshrn_n_u16(lo, 4), vqshrn_n_u16(hi, 4))
                  : vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
}

template <bool Twelve>
void SplitRowPairDeepT(const uint16_t* r0, const uint16_t* r1, uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go,
                       int C) {
    Blocks16(C, [&](int j) {
        const uint16x8x2_t t0 = vld2q_u16(r0 + 2 * j), t1 = vld2q_u16(r0 + 2 * j + 16);
        const uint16x8x2_t b0 = vld2q_u16(r1 + 2 * j), b1 = vld2q_u16(r1 + 2 * j + 16);
        vst1q_u8(ge + j, Reduce16<Twelve>(t0.val[0], t1.val[0]));
        vst1q_u8(ro + j, Reduce16<Twelve>(t0.val[1], t1.val[1]));
        vst1q_u8(be + j, Reduce16<Twelve>(b0.val[0], b1.val[0]));
        vst1q_u8(go + j, Reduce16<Twelve>(b0.val[1], b1.val[1]));
    });
}

}  // namespace

void SplitRowPair12(const uint16_t* r0, const uint16_t* r1, uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go,
                    int C) {
    SplitRowPairDeepT<true>(r0, r1, ge, ro, be, go, C);
}

void SplitRowPair16(const uint16_t* r0, const uint16_t* r1, uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go,
                    int C) {
    SplitRowPairDeepT<false>(r0, r1, ge, ro, be, go, C);
}

void ReduceRow12(const uint16_t* r, uint8_t* out, int n) {
    Blocks16(n, [&](int i) {
        vst1q_u8(out + i, Reduce16<true>(vld1q_u16(r + i), vld1q_u16(r + i + 8)));
    });
}

void ReduceRow16(const uint16_t* r, uint8_t* out, int n) {
    Blocks16(n, [&](int i) {
        vst1q_u8(out + i, Reduce16<false>(vld1q_u16(r + i), vld1q_u16(r + i + 8)));
    });
}

void ColourStep(uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int C, const int* gains, const int* matrix) {
    int16_t k[16] = {};
    for (int i = 0; i < 9; ++i) k[i] = static_cast<int16_t>(matrix[i]);
    for (int i = 0; i < 3; ++i) k[9 + i] = static_cast<int16_t>(2 * gains[i]);
    const Coeffs c(k);
    // in place: a block done twice would take its own results as input, so
    // the last short block goes back to whole cells of 8 and a scalar end
    int j = 0;
#if defined(__aarch64__)
    for (; j + 16 <= C; j += 16) ColourCells16(ge, ro, be, go, j, c);
#endif
    for (; j + 8 <= C; j += 8) ColourCells8(ge, ro, be, go, j, c);
    if (j < C) {
        // the last cells again from a copy of the 8 before the end
        uint8_t tmp[4][8];
        const int s = C - 8;
        const int done = j - s;  // cells of the copy already converted
        std::memcpy(tmp[0], ge + s, 8);
        std::memcpy(tmp[1], ro + s, 8);
        std::memcpy(tmp[2], be + s, 8);
        std::memcpy(tmp[3], go + s, 8);
        ColourCells8(tmp[0], tmp[1], tmp[2], tmp[3], 0, c);
        const int rest = 8 - done;
        std::memcpy(ge + j, tmp[0] + done, rest);
        std::memcpy(ro + j, tmp[1] + done, rest);
        std::memcpy(be + j, tmp[2] + done, rest);
        std::memcpy(go + j, tmp[3] + done, rest);
    }
}

int SharpenMultiplier(int k) {
    if (k <= 0 || k > 128) return 0;
    const int whole = k / 100, f = k % 100;
    // the high product floor(2 x m / 65536), m the nearest above f / 100
    const int m = (f * 32768 + 99) / 100;
    if (m <= 0 || m > 32767) return 0;
    for (int x = -255; x <= 255; ++x) {
        const int p = 2 * x * m;
        const int high = p >= 0 ? p / 65536 : -((-p + 65535) / 65536);
        if (whole * x + high + (x < 0 ? 1 : 0) != x * k / 100) return 0;
    }
    return m;
}

void SharpenRowPair(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int C, int k, int mul) {
    const SharpByK byK{static_cast<int16_t>(k)};
    if (mul == 0) return SharpenRowPairT(up, mid, down, out, C, byK, byK);
    const int16_t m = static_cast<int16_t>(mul);
    if (k >= 100) return SharpenRowPairT(up, mid, down, out, C, byK, SharpByMul<true>{m});
    SharpenRowPairT(up, mid, down, out, C, byK, SharpByMul<false>{m});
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

namespace {

// The screen and the block test on 16-bit samples, with or without the
// clamp to maxv on every sample read; Check keeps the largest sample read.
// Rise against the largest of the right, upper and lower neighbours is the
// least of the three rises.
template <bool Clamp>
bool HotPixelAny16T(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, int n) {
    const u16x8 cap = vdupq_n_u16(maxv);
    auto in = [&](const uint16_t* q) __attribute__((always_inline)) {
        const u16x8 v = vld1q_u16(q);
        return Clamp ? vminq_u16(v, cap) : v;
    };
    u16x8 worst = vdupq_n_u16(0);
    Blocks16<8>(n, [&](int i) {
        const uint16_t* q = p + i;
        const u16x8 m = MaxOf4(in(q - d), in(q + d), in(q - rowStep), in(q + rowStep));
        worst = vmaxq_u16(worst, vqsubq_u16(in(q), m));
    });
    return MaxLane(worst) >= 30;
}

template <bool Clamp, bool Check>
int HotPixelBlock16T(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, int n, uint16_t* res,
                     uint8_t* flag, uint8_t* need) {
    const u16x8 cap = vdupq_n_u16(maxv), step = vdupq_n_u16(30);
    auto in = [&](u16x8 v) __attribute__((always_inline)) { return Clamp ? vminq_u16(v, cap) : v; };
    u16x8 any = vdupq_n_u16(0), seen = vdupq_n_u16(0);
    Blocks16<8>(n, [&](int i) {
        const uint16_t* q = p + i;
        const u16x8 v0 = vld1q_u16(q);
        const u16x8 v = in(v0), l = in(vld1q_u16(q - d)), r = in(vld1q_u16(q + d));
        const u16x8 ud = vmaxq_u16(in(vld1q_u16(q - rowStep)), in(vld1q_u16(q + rowStep)));
        const u16x8 rud = vmaxq_u16(r, ud);
        if (Check) seen = vmaxq_u16(seen, vmaxq_u16(vmaxq_u16(v, l), rud));
        const u16x8 a = vcgeq_u16(vqsubq_u16(v, rud), step);
        const u16x8 hot = vandq_u16(a, vcgeq_u16(vqsubq_u16(v, l), step));
        vst1q_u16(res + i, vbslq_u16(hot, vminq_u16(vmaxq_u16(l, r), ud), v0));
        // all-ones lanes to bytes of 1
        vst1_u8(flag + i, vshr_n_u8(vmovn_u16(hot), 7));
        vst1_u8(need + i, vshr_n_u8(vmovn_u16(a), 7));
        any = vorrq_u16(any, hot);
    });
    if (Check && MaxLane(seen) > maxv) return 2;
    return MaxLane(any) != 0 ? 1 : 0;
}

// Lanes of two masks of eight, all ones or zero, as sixteen bytes.
inline u8x16 NarrowMasks(u16x8 a, u16x8 b) {
#if defined(__aarch64__)
    return vuzp1q_u8(vreinterpretq_u8_u16(a), vreinterpretq_u8_u16(b));
#else
    return vcombine_u8(vmovn_u16(a), vmovn_u16(b));
#endif
}

// The row test in place, a word of 64 samples at a time. A word is tested
// against the samples as they read before it (it is stored only after all
// of it has read its neighbours), and the words before it are final when
// it is read: the samples whose left neighbour the pass corrected are
// tested again before the next word is read, and a word's first d samples
// see the previous word as it ends.

// need and hot of a word as bits: eight pairs of masks, each pair
// narrowed to bytes, kept at its bit's place in a group of eight and the
// groups summed by pairwise adds.
struct WordMarks {
    uint64_t need, hot;
};

// Each mask byte's bit in its group of eight.
constexpr uint8_t kWordBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

inline WordMarks WordBits(const u8x16* na, const u8x16* nh) {
#if defined(__aarch64__)
    const u8x16 sa = vpaddq_u8(vpaddq_u8(na[0], na[1]), vpaddq_u8(na[2], na[3]));
    const u8x16 sh = vpaddq_u8(vpaddq_u8(nh[0], nh[1]), vpaddq_u8(nh[2], nh[3]));
    const uint64x2_t both = vreinterpretq_u64_u8(vpaddq_u8(sa, sh));
    return {vgetq_lane_u64(both, 0), vgetq_lane_u64(both, 1)};
#else
    uint8x8_t a[4], h[4];
    for (int k = 0; k < 4; ++k) {
        a[k] = vpadd_u8(vget_low_u8(na[k]), vget_high_u8(na[k]));
        h[k] = vpadd_u8(vget_low_u8(nh[k]), vget_high_u8(nh[k]));
    }
    return {vget_lane_u64(vreinterpret_u64_u8(vpadd_u8(vpadd_u8(a[0], a[1]), vpadd_u8(a[2], a[3]))), 0),
            vget_lane_u64(vreinterpret_u64_u8(vpadd_u8(vpadd_u8(h[0], h[1]), vpadd_u8(h[2], h[3]))), 0)};
#endif
}

#if defined(__aarch64__)
// The unclamped word test written out for arm64: each of the five sample
// streams loaded 32 samples an instruction. (GCC keeps that many
// multi-register loads only by spilling them.) Same steps as TestWord.
// One vector of eight: ud into u, rud into dn, a into dn, hot into l, the
// corrected samples into v; with Check the largest sample read into v30.
#define ISP_HP_STEP(SEEN, v, l, r, u, dn)                  \
    "umax " u ".8h, " u ".8h, " dn ".8h\n\t"               \
    "umax " dn ".8h, " r ".8h, " u ".8h\n\t"               \
    SEEN(dn)                                               \
    "uqsub " dn ".8h, " v ".8h, " dn ".8h\n\t"             \
    "cmhi " dn ".8h, " dn ".8h, %[lim].8h\n\t"             \
    "umax " r ".8h, " l ".8h, " r ".8h\n\t"                \
    "uqsub " l ".8h, " v ".8h, " l ".8h\n\t"               \
    "cmhi " l ".8h, " l ".8h, %[lim].8h\n\t"               \
    "and " l ".16b, " l ".16b, " dn ".16b\n\t"             \
    "umin " r ".8h, " r ".8h, " u ".8h\n\t"                \
    "bit " v ".16b, " r ".16b, " l ".16b\n\t"
#define ISP_HP_SEEN(dn) "umax v30.8h, v30.8h, " dn ".8h\n\t"
#define ISP_HP_UNSEEN(dn) ""
// 32 samples: the five streams advance by 64 bytes; the need and hot
// masks narrowed to bytes and kept at their bits' places.
#define ISP_HP_HALF(SEEN, V, L, v0, v1, v2, v3, l0, l1, l2, l3, a0, a1, h0, h1)                           \
    "ld1 {" V "}, [%[s]], #64\n\t"                                                                        \
    "ld1 {" L "}, [%[sl]], #64\n\t"                                                                       \
    "ld1 {v16.8h-v19.8h}, [%[sr]], #64\n\t"                                                               \
    "ld1 {v20.8h-v23.8h}, [%[su]], #64\n\t"                                                               \
    "ld1 {v24.8h-v27.8h}, [%[sd]], #64\n\t"                                                               \
    ISP_HP_STEP(SEEN, v0, l0, "v16", "v20", "v24") ISP_HP_STEP(SEEN, v1, l1, "v17", "v21", "v25")          \
    ISP_HP_STEP(SEEN, v2, l2, "v18", "v22", "v26") ISP_HP_STEP(SEEN, v3, l3, "v19", "v23", "v27")          \
    "uzp1 " a0 ".16b, v24.16b, v25.16b\n\t"                                                               \
    "uzp1 " a1 ".16b, v26.16b, v27.16b\n\t"                                                               \
    "uzp1 " h0 ".16b, " l0 ".16b, " l1 ".16b\n\t"                                                         \
    "uzp1 " h1 ".16b, " l2 ".16b, " l3 ".16b\n\t"                                                         \
    "and " a0 ".16b, " a0 ".16b, %[bit].16b\n\t"                                                          \
    "and " a1 ".16b, " a1 ".16b, %[bit].16b\n\t"                                                          \
    "and " h0 ".16b, " h0 ".16b, %[bit].16b\n\t"                                                          \
    "and " h1 ".16b, " h1 ".16b, %[bit].16b\n\t"
#define ISP_HP_WORD(SEEN)                                                                                 \
    ISP_HP_HALF(SEEN, "v8.8h-v11.8h", "v0.8h-v3.8h", "v8", "v9", "v10", "v11", "v0", "v1", "v2", "v3",    \
                "v12", "v13", "v14", "v15")                                                               \
    ISP_HP_HALF(SEEN, "v0.8h-v3.8h", "v4.8h-v7.8h", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7",       \
                "v16", "v17", "v18", "v19")
#define ISP_HP_STORE                                                                                      \
    "st1 {v8.8h-v11.8h}, [%[q]]\n\t"                                                                      \
    "st1 {v0.8h-v3.8h}, [%[q2]]\n\t"                                                                      \
    "addp v12.16b, v12.16b, v13.16b\n\t"                                                                  \
    "addp v16.16b, v16.16b, v17.16b\n\t"                                                                  \
    "addp v14.16b, v14.16b, v15.16b\n\t"                                                                  \
    "addp v18.16b, v18.16b, v19.16b\n\t"                                                                  \
    "addp v12.16b, v12.16b, v16.16b\n\t"                                                                  \
    "addp v14.16b, v14.16b, v18.16b\n\t"                                                                  \
    "addp v12.16b, v12.16b, v14.16b\n\t"                                                                  \
    "fmov %[need], d12\n\t"                                                                               \
    "mov %[hot], v12.d[1]\n\t"
#define ISP_HP_CLOBBERS                                                                                   \
    "cc", "memory", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", \
        "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v30"

template <bool Check>
inline __attribute__((always_inline)) bool TestWordA64(uint16_t* q, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv,
                                                       WordMarks& m) {
    const u16x8 lim = vdupq_n_u16(29);
    const u8x16 bit = vld1q_u8(kWordBit);
    const uint16_t *s = q, *sl = q - d, *sr = q + d, *su = q - rowStep, *sd = q + rowStep;
    uint64_t need = 0, hot = 0;
    if (Check) {
        // the first left neighbours cover the samples the others miss
        uint32_t seen;
        asm volatile("ld1 {v30.8h}, [%[sl]]\n\t" ISP_HP_WORD(ISP_HP_SEEN)
                     "umaxv h30, v30.8h\n\t"
                     "umov %w[seen], v30.h[0]\n\t"
                     "cmp %w[seen], %w[maxv]\n\t"
                     "b.hi 1f\n\t" ISP_HP_STORE "1:\n\t"
                     : [s] "+&r"(s), [sl] "+&r"(sl), [sr] "+&r"(sr), [su] "+&r"(su), [sd] "+&r"(sd), [need] "+&r"(need),
                       [hot] "+&r"(hot), [seen] "=&r"(seen)
                     : [q] "r"(q), [q2] "r"(q + 32), [lim] "w"(lim), [bit] "w"(bit), [maxv] "r"(uint32_t{maxv})
                     : ISP_HP_CLOBBERS);
        if (seen > maxv) return false;
    } else {
        asm volatile(ISP_HP_WORD(ISP_HP_UNSEEN) ISP_HP_STORE
                     : [s] "+&r"(s), [sl] "+&r"(sl), [sr] "+&r"(sr), [su] "+&r"(su), [sd] "+&r"(sd), [need] "=&r"(need),
                       [hot] "=&r"(hot)
                     : [q] "r"(q), [q2] "r"(q + 32), [lim] "w"(lim), [bit] "w"(bit)
                     : ISP_HP_CLOBBERS);
    }
    m = {need, hot};
    return true;
}
#undef ISP_HP_STEP
#undef ISP_HP_SEEN
#undef ISP_HP_UNSEEN
#undef ISP_HP_HALF
#undef ISP_HP_WORD
#undef ISP_HP_STORE
#undef ISP_HP_CLOBBERS
#endif

// The pass over the word at q into m. With Check nothing is stored and
// false answered when a sample read exceeds maxv; the largest is kept from
// the right, upper and lower neighbours, and the first left neighbours
// cover the samples they miss (d at most 4). With Tail the samples below
// off are final already: neither needed nor corrected.
template <bool Clamp, bool Check, bool Tail>
inline __attribute__((always_inline)) bool TestWord(uint16_t* q, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv,
                                                    u16x8 off, WordMarks& m) {
#if defined(__aarch64__)
    if (!Clamp && !Tail) return TestWordA64<Check>(q, d, rowStep, maxv, m);
#endif
    static constexpr uint16_t kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const u16x8 cap = vdupq_n_u16(maxv), step = vdupq_n_u16(30);
    const u8x16 bit = vld1q_u8(kWordBit);
    auto in = [&](u16x8 v) __attribute__((always_inline)) { return Clamp ? vminq_u16(v, cap) : v; };
    u16x8 seen = Check ? vld1q_u16(q - d) : vdupq_n_u16(0);
    u16x8 out[8];
    u8x16 na[4], nh[4];
    for (int k = 0; k < 4; ++k) {
        u16x8 a2[2], h2[2];
        for (int j = 0; j < 2; ++j) {
            const int i = 16 * k + 8 * j;
            const uint16_t* s = q + i;
            const u16x8 v0 = vld1q_u16(s);
            const u16x8 v = in(v0), l = in(vld1q_u16(s - d)), r = in(vld1q_u16(s + d));
            const u16x8 ud = vmaxq_u16(in(vld1q_u16(s - rowStep)), in(vld1q_u16(s + rowStep)));
            const u16x8 rud = vmaxq_u16(r, ud);
            if (Check) seen = vmaxq_u16(seen, rud);
            a2[j] = vcgeq_u16(vqsubq_u16(v, rud), step);
            if (Tail) {
                const u16x8 lane = vaddq_u16(vld1q_u16(kLanes), vdupq_n_u16(static_cast<uint16_t>(i)));
                a2[j] = vandq_u16(a2[j], vcgeq_u16(lane, off));
            }
            h2[j] = vandq_u16(a2[j], vcgeq_u16(vqsubq_u16(v, l), step));
            out[2 * k + j] = vbslq_u16(h2[j], vminq_u16(vmaxq_u16(l, r), ud), v0);
            // made here: left to itself the compiler moves the work past
            // the check and keeps the samples read on the stack meanwhile
            if (Check) asm volatile("" : "+w"(out[2 * k + j]));
        }
        na[k] = vandq_u8(NarrowMasks(a2[0], a2[1]), bit);
        nh[k] = vandq_u8(NarrowMasks(h2[0], h2[1]), bit);
    }
    if (Check && MaxLane(seen) > maxv) return false;
    for (int k = 0; k < 8; ++k) vst1q_u16(q + 8 * k, out[k]);
    m = WordBits(na, nh);
    return true;
}

// The word again with the clamps, where a sample read exceeded maxv: out of
// line, so that the compiler does not keep the first reading's samples for it.
template <bool Tail>
__attribute__((noinline)) WordMarks TestWordClamped(uint16_t* q, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv,
                                                    u16x8 off) {
    WordMarks m;
    TestWord<true, false, Tail>(q, d, rowStep, maxv, off, m);
    return m;
}

// The samples of a word at q whose left neighbour was corrected (again),
// tested with it, in order: a correction may run on to the right within
// the word; past it, the next word reads it.
__attribute__((noinline)) void RetestWord(uint16_t* q, ptrdiff_t d, ptrdiff_t rowStep, int maxv, uint64_t again,
                                          uint64_t need) {
    while (again != 0) {
        const int i = __builtin_ctzll(again);
        again &= again - 1;
        const int v = MinS<int>(q[i], maxv), left = MinS<int>(q[i - d], maxv);
        if (v - left < 30) continue;
        const int right = MinS<int>(q[i + d], maxv);
        const int up = MinS<int>(q[i - rowStep], maxv), down = MinS<int>(q[i + rowStep], maxv);
        q[i] = static_cast<uint16_t>(MinS(MaxS(left, right), MaxS(up, down)));
        const int j = i + static_cast<int>(d);
        if (j < 64) again |= need & (uint64_t{1} << j);
    }
}

// One word at q; answers whether any sample was corrected.
template <bool Clamp, bool Check, bool Tail>
inline __attribute__((always_inline)) bool HotWord(uint16_t* q, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv,
                                                   u16x8 off) {
    WordMarks m;
    if (!TestWord<Clamp, Check, Tail>(q, d, rowStep, maxv, off, m)) m = TestWordClamped<Tail>(q, d, rowStep, maxv, off);
    const uint64_t again = (m.hot << d) & m.need;
    if (again != 0) RetestWord(q, d, rowStep, maxv, again, m.need);
    return m.hot != 0;
}

template <bool Clamp, bool Check>
void HotPixelRow16T(uint16_t* row, int x0, int x1, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv,
                    const uint16_t* fetch) {
    const u16x8 none = vdupq_n_u16(0);
    const int n = x1 - x0 + 1;
    // After a word without hot pixels the next is screened first, with
    // every sample read clamped where the test may clamp.
    bool quiet = true;
    auto screened = [&](uint16_t* q) __attribute__((always_inline)) {
        if (!quiet) return false;
        return !(Clamp || Check ? HotPixelAny16T<true>(q, d, rowStep, maxv, 64)
                                : HotPixelAny16T<false>(q, d, rowStep, maxv, 64));
    };
    int x = x0;
    for (; x + 64 <= x1 + 1; x += 64) {
        if (fetch != nullptr) {
            __builtin_prefetch(fetch + x, 0, 2);
            __builtin_prefetch(fetch + x + 32, 0, 2);
        }
        uint16_t* q = row + x;
        if (screened(q)) continue;
        quiet = !HotWord<Clamp, Check, false>(q, d, rowStep, maxv, none);
    }
    if (x <= x1) {
        // the last word taken back to end at x1, over samples already final
        const int off = 64 - (n % 64);
        uint16_t* q = row + x1 - 63;
        if (fetch != nullptr) __builtin_prefetch(fetch + x1 - 63 + 32, 0, 2);
        if (!screened(q)) HotWord<Clamp, Check, true>(q, d, rowStep, maxv, vdupq_n_u16(static_cast<uint16_t>(off)));
    }
}

}  // namespace

bool HotPixelAny16(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp, int n) {
    if (n < 8) return HotPixelAnyS<uint16_t>(p, d, rowStep, maxv, clamp, n);
    return clamp ? HotPixelAny16T<true>(p, d, rowStep, maxv, n) : HotPixelAny16T<false>(p, d, rowStep, maxv, n);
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
    if (clamp) return HotPixelBlock16T<true, false>(p, d, rowStep, maxv, n, res, flag, need);
    return check ? HotPixelBlock16T<false, true>(p, d, rowStep, maxv, n, res, flag, need)
                 : HotPixelBlock16T<false, false>(p, d, rowStep, maxv, n, res, flag, need);
}

void HotPixelRow16(uint16_t* row, int x0, int x1, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp,
                   bool check, const uint16_t* fetch) {
    if (clamp) return HotPixelRow16T<true, false>(row, x0, x1, d, rowStep, maxv, fetch);
    if (check) return HotPixelRow16T<false, true>(row, x0, x1, d, rowStep, maxv, fetch);
    HotPixelRow16T<false, false>(row, x0, x1, d, rowStep, maxv, fetch);
}

void AgainBits(const uint8_t* flag, const uint8_t* need, int n, uint64_t* bits) {
    // 64 bytes of 0 or 1 to bits: each byte shifted to its place in its
    // group of eight, then the groups summed by pairwise adds
    static constexpr int8_t kPlace[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    const int8x16_t place = vld1q_s8(kPlace);
    for (int w = 0; 64 * w < n; ++w) {
        const uint8_t* f = flag + 64 * w;
        const uint8_t* d = need + 64 * w;
        u8x16 q[4];
        for (int i = 0; i < 4; ++i) q[i] = vshlq_u8(vandq_u8(vld1q_u8(f + 16 * i), vld1q_u8(d + 16 * i)), place);
#if defined(__aarch64__)
        const u8x16 s = vpaddq_u8(vpaddq_u8(q[0], q[1]), vpaddq_u8(q[2], q[3]));
        bits[w] = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(s, s)), 0);
#else
        uint8x8_t a[4];
        for (int i = 0; i < 4; ++i) a[i] = vpadd_u8(vget_low_u8(q[i]), vget_high_u8(q[i]));
        bits[w] = vget_lane_u64(vreinterpret_u64_u8(vpadd_u8(vpadd_u8(a[0], a[1]), vpadd_u8(a[2], a[3]))), 0);
#endif
    }
}

}  // namespace neon
}  // namespace isp
#endif
