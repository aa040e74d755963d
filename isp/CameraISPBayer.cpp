// Bayer GRBG to colour or grey: the processors ISPProcess_BayerGR8/12/16.
//
// One pass over the source, a row pair at a time. Each row pair is
// pre-processed into four planes (Gr, R, B, Gb; one byte per cell) in a
// ring of four slots; sharpened planes go to a ring of three. The demosaic
// reads the planes of the row pairs above and below with unit stride and
// writes one row of R, G and B per output row; contrast and packing (with
// the flips) finish the row. The inner loops are picked once per frame.
#include <algorithm>
#include <cstring>

#include "CameraISP.h"
#include "CameraISPKernels.h"
#include "CameraStatus.h"
#include "MediaType.h"

using namespace isp;

namespace {

enum PackKind { PACK_RGB, PACK_BGR, PACK_GREY, PACK_OWN };

struct BayerFrame {
    int W, H, C, P;
    int depth;
    int maxIn;
    bool hotPixel;
    bool monoSensor;
    int sharpK;
    bool contrastOn;
    bool preTable;       // black offset / LUT table needed (no colour step)
    bool colourStep;     // white balance, matrix, compensation per cell
    bool colourWide;     // gains or matrix outside the 32-bit fast range
    bool finTable;       // compensation or LUT after the colour step
    bool offsetOn;
    int gains[3];
    int m[9];
    int compensation;
    const uint16_t* lut[3];
    int lutStep;         // channel-table entries per 8-bit step
    bool lutUse;
    int blackOffset;
    uint8_t pre[3][256];  // 8-bit sample -> black offset, LUT (red, green, blue)
    uint8_t off[256];     // 8-bit sample -> black offset
    uint8_t fin[3][256];  // clamped matrix result -> compensation, clamp, LUT
    uint8_t conD[3][256]; // contrast per channel, double factor
    uint8_t conF[3][256]; // contrast per channel, float factor (row-pair ends)
};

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

// Deinterleave a row pair into Gr, R, B, Gb planes, reducing to 8 bits.
template <typename T, int Depth>
void SplitRowPair(const T* __restrict r0, const T* __restrict r1, uint8_t* __restrict ge, uint8_t* __restrict ro,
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

// The 8-bit cell colour step on one row pair of planes. With gains in
// 0..32767 and matrix entries within 16 bits, every operand fits 16 bits
// and every sum 32 bits: 16x16->32 multiplies. Writes the clamped matrix
// results; the compensation, clamp and LUT follow through the fin tables.
void ColourStepPlanes(uint8_t* __restrict ge, uint8_t* __restrict ro, uint8_t* __restrict be,
                      uint8_t* __restrict go, int C, const BayerFrame& f) {
    const int16_t gR = static_cast<int16_t>(f.gains[0]), gG = static_cast<int16_t>(f.gains[1]),
                  gB = static_cast<int16_t>(f.gains[2]);
    int16_t m[9];
    for (int i = 0; i < 9; ++i) m[i] = static_cast<int16_t>(f.m[i]);
    for (int j = 0; j < C; ++j) {
        const int R1 = (static_cast<int>(gR) * static_cast<int16_t>(ro[j])) >> 7;
        const int Gr1 = (static_cast<int>(gG) * static_cast<int16_t>(ge[j])) >> 7;
        const int Gb1 = (static_cast<int>(gG) * static_cast<int16_t>(go[j])) >> 7;
        const int B1 = (static_cast<int>(gB) * static_cast<int16_t>(be[j])) >> 7;
        const int16_t G = static_cast<int16_t>(Min((Gr1 + Gb1) >> 1, 255));
        const int16_t r = static_cast<int16_t>(Min(R1, 255));
        const int16_t gr = static_cast<int16_t>(Min(Gr1, 255));
        const int16_t gb = static_cast<int16_t>(Min(Gb1, 255));
        const int16_t b = static_cast<int16_t>(Min(B1, 255));
        const int t = static_cast<int>(m[3]) * r + static_cast<int>(m[5]) * b;
        const int R2 = (static_cast<int>(m[0]) * r + static_cast<int>(m[1]) * G + static_cast<int>(m[2]) * b) >> 8;
        const int Gr2 = (t + static_cast<int>(m[4]) * gr) >> 8;
        const int Gb2 = (t + static_cast<int>(m[4]) * gb) >> 8;
        const int B2 = (static_cast<int>(m[6]) * r + static_cast<int>(m[7]) * G + static_cast<int>(m[8]) * b) >> 8;
        ro[j] = static_cast<uint8_t>(Clamp(R2, 0, 255));
        ge[j] = static_cast<uint8_t>(Clamp(Gr2, 0, 255));
        go[j] = static_cast<uint8_t>(Clamp(Gb2, 0, 255));
        be[j] = static_cast<uint8_t>(Clamp(B2, 0, 255));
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
        const int64_t G = Min<int64_t>((Gr1 + Gb1) >> 1, 255);
        R1 = Min<int64_t>(R1, 255);
        Gr1 = Min<int64_t>(Gr1, 255);
        Gb1 = Min<int64_t>(Gb1, 255);
        B1 = Min<int64_t>(B1, 255);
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

// One plane of a middle row pair: 3x3 box over the same plane of the row
// pairs above and below (the same-colour neighbours at distance 2). With
// k <= 128 every intermediate fits 16 bits.
template <typename Acc>
void SharpenPlane(const uint8_t* __restrict up, const uint8_t* __restrict mid, const uint8_t* __restrict down,
                  uint8_t* __restrict out, int C, int k) {
    out[0] = mid[0];
    const Acc kk = static_cast<Acc>(k);
    for (int j = 1; j < C - 1; ++j) {
        const uint16_t S = static_cast<uint16_t>(up[j - 1] + up[j] + up[j + 1] + mid[j - 1] + mid[j] + mid[j + 1] +
                                                 down[j - 1] + down[j] + down[j + 1]);
        const Acc v = mid[j];
        const Acc d = static_cast<Acc>(v - static_cast<Acc>(S / 9));
        const Acc r = static_cast<Acc>(v + static_cast<Acc>(static_cast<Acc>(d * kk) / 100));
        out[j] = static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
    }
    if (C > 1) out[C - 1] = mid[C - 1];
}

// ------------------------------------------------------------ demosaic

struct Planes {
    const uint8_t* ge;
    const uint8_t* ro;
    const uint8_t* be;
    const uint8_t* go;
};

// Cell method: every pixel takes the cell's R and B; the greens are the
// cell's own or their mean.
inline void CellMethod(const Planes& c, int j, uint8_t* rt, uint8_t* gt, uint8_t* bt, uint8_t* rb, uint8_t* gb,
                       uint8_t* bb) {
    const int x = 2 * j;
    const uint8_t R = c.ro[j], B = c.be[j], Gr = c.ge[j], Gb = c.go[j];
    const uint8_t Gm = static_cast<uint8_t>((Gr + Gb) >> 1);
    rt[x] = rt[x + 1] = rb[x] = rb[x + 1] = R;
    bt[x] = bt[x + 1] = bb[x] = bb[x + 1] = B;
    gt[x] = Gr;
    gt[x + 1] = Gm;
    gb[x] = Gm;
    gb[x + 1] = Gb;
}

// Neighbourhood method for cells 1..C-2 of a middle row pair. Sums of at
// most five 8-bit values fit 16 bits: the arithmetic stays in 16-bit lanes.
void DemosaicInner(const Planes& up, const Planes& c, const Planes& dn, int C, uint8_t* __restrict rt,
                   uint8_t* __restrict gt, uint8_t* __restrict bt, uint8_t* __restrict rb, uint8_t* __restrict gb,
                   uint8_t* __restrict bb) {
    using u16 = uint16_t;
    const uint8_t* __restrict ge = c.ge;
    const uint8_t* __restrict ro = c.ro;
    const uint8_t* __restrict be = c.be;
    const uint8_t* __restrict go = c.go;
    const uint8_t* __restrict beP = up.be;
    const uint8_t* __restrict goP = up.go;
    const uint8_t* __restrict geN = dn.ge;
    const uint8_t* __restrict roN = dn.ro;
    for (int j = 1; j < C - 1; ++j) {
        const int x = 2 * j;
        // top-left, green site
        const u16 tlR = static_cast<u16>(ro[j - 1] + ro[j]) >> 1;
        const u16 tlG = static_cast<u16>(ge[j] + goP[j - 1] + goP[j] + go[j - 1] + go[j]) / 5;
        const u16 tlB = static_cast<u16>(beP[j] + be[j]) >> 1;
        // top-right, red site
        const u16 trR = ro[j];
        const u16 trG = static_cast<u16>((static_cast<u16>(ge[j] + ge[j + 1]) >> 1) +
                                         (static_cast<u16>(goP[j] + go[j]) >> 1)) >> 1;
        const u16 trB = static_cast<u16>(beP[j] + beP[j + 1] + be[j] + be[j + 1]) >> 2;
        // bottom-left, blue site
        const u16 blB = be[j];
        const u16 blG = static_cast<u16>((static_cast<u16>(ge[j] + geN[j]) >> 1) +
                                         (static_cast<u16>(go[j - 1] + go[j]) >> 1)) >> 1;
        const u16 blR = static_cast<u16>(ro[j - 1] + ro[j] + roN[j - 1] + roN[j]) >> 2;
        // bottom-right, green site
        const u16 brG = static_cast<u16>(go[j] + ge[j] + ge[j + 1] + geN[j] + geN[j + 1]) / 5;
        const u16 brR = static_cast<u16>(ro[j] + roN[j]) >> 1;
        const u16 brB = static_cast<u16>(be[j] + be[j + 1]) >> 1;
        rt[x] = static_cast<uint8_t>(tlR);
        rt[x + 1] = static_cast<uint8_t>(trR);
        gt[x] = static_cast<uint8_t>(tlG);
        gt[x + 1] = static_cast<uint8_t>(trG);
        bt[x] = static_cast<uint8_t>(tlB);
        bt[x + 1] = static_cast<uint8_t>(trB);
        rb[x] = static_cast<uint8_t>(blR);
        rb[x + 1] = static_cast<uint8_t>(brR);
        gb[x] = static_cast<uint8_t>(blG);
        gb[x + 1] = static_cast<uint8_t>(brG);
        bb[x] = static_cast<uint8_t>(blB);
        bb[x + 1] = static_cast<uint8_t>(brB);
    }
}

// ------------------------------------------------------------ packing

template <PackKind Kind, int Bpp>
inline void PutPixel(uint8_t* d, uint8_t r, uint8_t g, uint8_t b) {
    if (Kind == PACK_RGB || Kind == PACK_BGR) {
        d[0] = Kind == PACK_RGB ? r : b;
        d[1] = g;
        d[2] = Kind == PACK_RGB ? b : r;
    } else {
        const uint8_t v = Kind == PACK_OWN ? r : static_cast<uint8_t>((150 * g + 76 * r + 29 * b) >> 8);
        d[0] = v;
        if (Bpp >= 3) {
            d[1] = v;
            d[2] = v;
        }
    }
    if (Bpp == 4) d[3] = 255;
}

// Packs one output row. With contrast the components go through the
// per-channel tables: double precision in the interior, single precision
// on the first and last cell of the row pair.
template <PackKind Kind, int Bpp, bool FlipH, bool Contrast>
void PackRow(const uint8_t* __restrict r, const uint8_t* __restrict g, const uint8_t* __restrict b,
             uint8_t* __restrict d, int W, const BayerFrame& f) {
    if (FlipH) d += static_cast<size_t>(W - 1) * Bpp;
    constexpr int step = FlipH ? -Bpp : Bpp;
    if (!Contrast) {
        for (int x = 0; x < W; ++x) PutPixel<Kind, Bpp>(d + static_cast<ptrdiff_t>(x) * step, r[x], g[x], b[x]);
        return;
    }
    const uint8_t* cr = f.conD[0];
    const uint8_t* cg = f.conD[1];
    const uint8_t* cb = f.conD[2];
    for (int x = 2; x < W - 2; ++x) {
        PutPixel<Kind, Bpp>(d + static_cast<ptrdiff_t>(x) * step, cr[r[x]], cg[g[x]], cb[b[x]]);
    }
    const int ends[4] = {0, 1, W - 2, W - 1};
    for (int i = 0; i < (W > 2 ? 4 : 2); ++i) {
        const int x = ends[i];
        PutPixel<Kind, Bpp>(d + static_cast<ptrdiff_t>(x) * step, f.conF[0][r[x]], f.conF[1][g[x]], f.conF[2][b[x]]);
    }
}

using PackFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, const BayerFrame&);

template <PackKind Kind, bool FlipH, bool Contrast>
PackFn PickPackBpp(int bpp) {
    if (Kind == PACK_RGB || Kind == PACK_BGR) {
        return bpp == 4 ? PackRow<Kind, 4, FlipH, Contrast> : PackRow<Kind, 3, FlipH, Contrast>;
    }
    return bpp == 4 ? PackRow<Kind, 4, FlipH, Contrast>
                    : (bpp == 3 ? PackRow<Kind, 3, FlipH, Contrast> : PackRow<Kind, 1, FlipH, Contrast>);
}

template <bool FlipH, bool Contrast>
PackFn PickPackKind(PackKind kind, int bpp) {
    switch (kind) {
    case PACK_RGB: return PickPackBpp<PACK_RGB, FlipH, Contrast>(bpp);
    case PACK_BGR: return PickPackBpp<PACK_BGR, FlipH, Contrast>(bpp);
    case PACK_GREY: return PickPackBpp<PACK_GREY, FlipH, Contrast>(bpp);
    default: return PickPackBpp<PACK_OWN, FlipH, Contrast>(bpp);
    }
}

PackFn PickPack(PackKind kind, int bpp, bool flipH, bool contrast) {
    if (flipH) return contrast ? PickPackKind<true, true>(kind, bpp) : PickPackKind<true, false>(kind, bpp);
    return contrast ? PickPackKind<false, true>(kind, bpp) : PickPackKind<false, false>(kind, bpp);
}

// ------------------------------------------------------------ the frame

template <typename T, int Depth>
class BayerPass {
public:
    BayerPass(const BayerFrame& f, T* src, uint8_t* dst, uint8_t* work, PackFn pack, bool flipV, int bpp)
        : m_f(f), m_src(src), m_dst(dst), m_pack(pack), m_flipV(flipV), m_bpp(bpp) {
        const size_t C = static_cast<size_t>(f.C), W = static_cast<size_t>(f.W);
        uint8_t* p = work;
        for (auto& s : m_pre) {
            s = p;
            p += 4 * C;
        }
        for (auto& s : m_sharp) {
            s = p;
            p += 4 * C;
        }
        for (auto& r : m_rows) {
            r = p;
            p += W;
        }
    }

    static size_t WorkSize(const BayerFrame& f) {
        return static_cast<size_t>(f.C) * 4 * 7 + static_cast<size_t>(f.W) * 6;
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
    }

private:
    bool IsMiddle(int q) const { return q >= 1 && q <= m_f.P - 2; }

    Planes PrePlanes(int q) const {
        const uint8_t* s = m_pre[q % 4];
        const size_t C = static_cast<size_t>(m_f.C);
        return {s, s + C, s + 2 * C, s + 3 * C};
    }

    Planes View(int q) const {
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
        if (f.hotPixel && q > 0 && 2 * q < f.H - 2 && W >= 6) {
            HotPixelRow(r0, 2, W - 3, 2, 2 * static_cast<ptrdiff_t>(W), f.maxIn);
            HotPixelRow(r1, 2, W - 3, 2, 2 * static_cast<ptrdiff_t>(W), f.maxIn);
        }
        const int C = f.C;
        uint8_t* s = m_pre[q % 4];
        uint8_t* ge = s;
        uint8_t* ro = s + C;
        uint8_t* be = s + 2 * C;
        uint8_t* go = s + 3 * C;
        SplitRowPair<T, Depth>(r0, r1, ge, ro, be, go, C);
        if (f.colourStep) {
            if (f.offsetOn) {
                for (uint8_t* pl : {ge, ro, be, go}) MapPlane(pl, f.off, C);
            }
            if (f.colourWide) {
                ColourStepPlanesWide(ge, ro, be, go, C, f);
            } else {
                ColourStepPlanes(ge, ro, be, go, C, f);
                if (f.finTable) {
                    MapPlane(ge, f.fin[1], C);
                    MapPlane(ro, f.fin[0], C);
                    MapPlane(be, f.fin[2], C);
                    MapPlane(go, f.fin[1], C);
                }
            }
        } else if (f.preTable) {
            MapPlane(ge, f.pre[1], C);
            MapPlane(ro, f.pre[0], C);
            MapPlane(be, f.pre[2], C);
            MapPlane(go, f.pre[1], C);
        }
    }

    void Sharpen(int q) {
        const Planes u = PrePlanes(q - 1), c = PrePlanes(q), d = PrePlanes(q + 1);
        uint8_t* s = m_sharp[q % 3];
        const int C = m_f.C;
        const int k = m_f.sharpK;
        // (v - S / 9) * k stays within 16 bits while k <= 128.
        const auto sharpen = k <= 128 ? SharpenPlane<int16_t> : SharpenPlane<int32_t>;
        sharpen(u.ge, c.ge, d.ge, s, C, k);
        sharpen(u.ro, c.ro, d.ro, s + C, C, k);
        sharpen(u.be, c.be, d.be, s + 2 * C, C, k);
        sharpen(u.go, c.go, d.go, s + 3 * C, C, k);
    }

    void Demosaic(int p) {
        const int C = m_f.C;
        uint8_t* rt = m_rows[0];
        uint8_t* gt = m_rows[1];
        uint8_t* bt = m_rows[2];
        uint8_t* rb = m_rows[3];
        uint8_t* gb = m_rows[4];
        uint8_t* bb = m_rows[5];
        const Planes c = View(p);
        if (p == 0 || p == m_f.P - 1) {
            for (int j = 0; j < C; ++j) CellMethod(c, j, rt, gt, bt, rb, gb, bb);
        } else {
            CellMethod(c, 0, rt, gt, bt, rb, gb, bb);
            if (C > 1) CellMethod(c, C - 1, rt, gt, bt, rb, gb, bb);
            DemosaicInner(View(p - 1), c, View(p + 1), C, rt, gt, bt, rb, gb, bb);
        }
        Emit(2 * p, rt, gt, bt);
        Emit(2 * p + 1, rb, gb, bb);
    }

    void Emit(int y, const uint8_t* r, const uint8_t* g, const uint8_t* b) {
        const int oy = m_flipV ? m_f.H - 1 - y : y;
        m_pack(r, g, b, m_dst + static_cast<size_t>(oy) * m_f.W * m_bpp, m_f.W, m_f);
    }

    const BayerFrame& m_f;
    T* m_src;
    uint8_t* m_dst;
    PackFn m_pack;
    bool m_flipV;
    int m_bpp;
    uint8_t* m_pre[4];
    uint8_t* m_sharp[3];
    uint8_t* m_rows[6];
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
            pp[static_cast<size_t>(y) * W + x] = f.pre[ch0][Reduce8<T, Depth>(r0[x])];
            pp[static_cast<size_t>(y + 1) * W + x] = f.pre[ch1][Reduce8<T, Depth>(r1[x])];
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
        pack(rows, rows, rows, dst + static_cast<size_t>(oy) * W * bpp, W, f);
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
    f.sharpK = fs.sharpK;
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
    f.colourStep = !f.monoSensor && !neutralGains;
    bool wide = gainR < 0 || gainG < 0 || gainB < 0 || gainR > 32767 || gainG > 32767 || gainB > 32767;
    for (int i = 0; i < 9; ++i) wide = wide || f.m[i] > 32767 || f.m[i] < -32768;
    f.colourWide = wide;
    f.finTable = f.lutUse || f.compensation > 100;

    for (int v = 0; v < 256; ++v) {
        const int o = Clamp(v - f.blackOffset, 0, 255);
        f.off[v] = static_cast<uint8_t>(o);
        int comp = f.compensation > 100 ? f.compensation * v / 100 : v;
        comp = Clamp(comp, 0, 255);
        for (int c = 0; c < 3; ++c) {
            f.pre[c][v] = static_cast<uint8_t>(LutMap(f, c, o));
            f.fin[c][v] = static_cast<uint8_t>(LutMap(f, c, comp));
        }
    }
    f.preTable = f.offsetOn || f.lutUse;

    const int pivots[3] = {m_meanR, m_greenMean, m_meanB};
    const float contrastFF = static_cast<float>(2 * a.contrast) / 100.0f;
    if (f.contrastOn) {
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 256; ++v) {
                f.conD[c][v] = static_cast<uint8_t>(ContrastDouble(v, pivots[c], fs.contrastF, 255));
                f.conF[c][v] = static_cast<uint8_t>(ContrastFloat(v, pivots[c], contrastFF, 255));
            }
        }
    }

    PackKind kind;
    if (f.monoSensor) {
        kind = PACK_OWN;
    } else if (!colourOut) {
        kind = PACK_GREY;
    } else {
        kind = fs.format.kind == 0x14 ? PACK_RGB : PACK_BGR;
    }
    // The monochrome-sensor path applies its own contrast (pivots by position).
    const PackFn pack = PickPack(kind, bpp, a.flipH != 0, f.contrastOn && !f.monoSensor);
    const bool flipV = a.flipV != 0;

    if (f.monoSensor) {
        const size_t n = static_cast<size_t>(f.W) * f.H;
        int32_t* work = WorkInts(2 * n + static_cast<size_t>(f.W) / 4 + 1);
        if (depth == 8) {
            MonoSensorFrame<uint8_t, 8>(f, src, dst, work, pack, flipV, bpp, m_meanR, m_greenMean, m_meanB,
                                        fs.contrastF, contrastFF);
        } else if (depth == 12) {
            MonoSensorFrame<uint16_t, 12>(f, reinterpret_cast<uint16_t*>(src), dst, work, pack, flipV, bpp, m_meanR,
                                          m_greenMean, m_meanB, fs.contrastF, contrastFF);
        } else {
            MonoSensorFrame<uint16_t, 16>(f, reinterpret_cast<uint16_t*>(src), dst, work, pack, flipV, bpp, m_meanR,
                                          m_greenMean, m_meanB, fs.contrastF, contrastFF);
        }
        return CAMERA_STATUS_OK;
    }

    uint8_t* work = WorkBytes(BayerPass<uint8_t, 8>::WorkSize(f));
    if (depth == 8) {
        BayerPass<uint8_t, 8>(f, src, dst, work, pack, flipV, bpp).Run();
    } else if (depth == 12) {
        BayerPass<uint16_t, 12>(f, reinterpret_cast<uint16_t*>(src), dst, work, pack, flipV, bpp).Run();
    } else {
        BayerPass<uint16_t, 16>(f, reinterpret_cast<uint16_t*>(src), dst, work, pack, flipV, bpp).Run();
    }
    return CAMERA_STATUS_OK;
}
