// Literal model of the pipeline. House rules that the plain description
// leaves open and the library fixes:
// - 12-bit samples above 4095 are read as 4095;
// - after the black offset a sample stays within 0..its maximum;
// - the mono hot-pixel test only looks at neighbours inside the frame;
// - an output a processor would not write is refused (-4);
// - Bayer frames need an even width and height;
// - 12/16-bit colour processing maps its 8-bit samples through the
//   4096-entry channel tables as table[16 v] / 16.
#include "IspReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Pixel format codes the model accepts; ParseOut reads bits 16..23 as bits per pixel.
constexpr uint32_t kMono8 = 0x01080000;
constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kMono16 = 0x01100007;
constexpr uint32_t kGR8 = 0x01080008;
constexpr uint32_t kGR12 = 0x01100010;
constexpr uint32_t kGR16 = 0x0110002E;
constexpr uint32_t kRGB8 = 0x02180014;
constexpr uint32_t kBGR8 = 0x02180015;
constexpr uint32_t kRGBA8 = 0x02200014;
constexpr uint32_t kBGRA8 = 0x02200015;

// bpp is bytes per output pixel; kind is the code's low byte for the colour and Bayer codes, or 0,
// 1, 7 for kMono8, kMono12, kMono16, and stays -1 until ParseOut sets it.
struct OutFormat {
    int bpp = 0;
    int kind = -1;
};

// Bits 0x08, 0x10, 0x18, 0x20 give 1 to 4 bytes, e.g. kRGBA8 has 0x20, so 4 bytes and kind 0x14.
// Any other depth returns false, and f may already hold a bpp when the kind test then fails.
bool ParseOut(uint32_t t, OutFormat* f) {
    const uint32_t bits = (t >> 16) & 0xFF;
    if (bits == 0x08) f->bpp = 1;
    else if (bits == 0x10) f->bpp = 2;
    else if (bits == 0x18) f->bpp = 3;
    else if (bits == 0x20) f->bpp = 4;
    else return false;
    const uint32_t low = t & 0xFF;
    // The low-byte test comes first, so any code with one of these low bytes and an accepted depth
    // parses, not just the named constants.
    if (low == 0x14 || low == 0x15 || low == 0x08 || low == 0x10 || low == 0x2E) f->kind = static_cast<int>(low);
    else if (t == kMono8) f->kind = 0;
    else if (t == kMono12) f->kind = 1;
    else if (t == kMono16) f->kind = 7;
    else return false;
    return true;
}

// Table length by exact code: the listed 8-bit codes get 256 entries, the listed 10/12-bit-width
// codes 1024, and every other code, kMono12, kGR12, kMono16 and kGR16 among them, 4096.
int LutLength(uint32_t t) {
    const uint32_t bits = (t >> 16) & 0xFF;
    (void)bits;
    switch (t) {
    case 0x01080000: case 0x01080002: case 0x01080008: case 0x01080009: case 0x0108000A: case 0x0108000B:
        return 256;
    case 0x01100003: case 0x010C0004: case 0x0110000C: case 0x0110000D: case 0x0110000E: case 0x0110000F:
    case 0x010C0026: case 0x010C0027: case 0x010C0028: case 0x010C0029:
        return 1024;
    default:
        return 4096;
    }
}

struct Tables {
    int n = 256;
    std::vector<int> ch[3];  // red, green, blue
};

// Channel tables for this frame: the applied mode's 4096-entry table
// reduced to the LUT length of the input.
Tables BuildTables(const RefIspSettings& s, uint32_t inType) {
    // Each channel table keeps n entries scaled to the input's range; step is 4096 / n, e.g. 16
    // for a 256-entry table.
    Tables t;
    t.n = LutLength(inType);
    const int step = 4096 / t.n;
    for (int c = 0; c < 3; ++c) {
        std::vector<uint16_t> src;
        // Mode 0 uses the gamma curve, mode 1 a preset 0..2, mode 2 the channel's custom table
        // clamped to 4095; an unknown mode, a preset out of range or an empty custom channel falls
        // back to the identity.
        if (s.lutMode == 0) {
            src = RefGammaCurve(s.gamma, s.gammaContrast);
        } else if (s.lutMode == 1 && s.presetIndex >= 0 && s.presetIndex <= 2) {
            src = RefPresetCurve(s.presetIndex);
        } else if (s.lutMode == 2 && !s.custom[c].empty()) {
            src = s.custom[c];
            for (auto& v : src) v = std::min<uint16_t>(v, 4095);
        } else {
            src.resize(4096);
            for (int i = 0; i < 4096; ++i) src[i] = static_cast<uint16_t>(i);
        }
        t.ch[c].resize(t.n);
        // Every step-th entry divided by step, e.g. n = 256: entry 255 is src[4080] / 16.
        for (int k = 0; k < t.n; ++k) t.ch[c][k] = src[k * step] / step;
    }
    return t;
}

// Tables are applied only when enabled and not set to mode 0 with gamma 100 and contrast 100.
bool LutUse(const RefIspSettings& s) {
    return s.lutEnable != 0 && !(s.lutMode == 0 && s.gamma == 100 && s.gammaContrast == 100);
}

// 76 + 150 + 29 = 255, so gains all at 128 sum to 32640 and give 100; all at 64 sum to 16320 and
// give 150. ColourStep scales only when the result exceeds 100, so it lifts brightness lost to
// gains below 128.
int Compensation(int gR, int gG, int gB) {
    const uint32_t sum = 76u * static_cast<uint32_t>(gR) + 150u * static_cast<uint32_t>(gG) +
                         29u * static_cast<uint32_t>(gB);
    return 100 + static_cast<int>(std::trunc((32640.0 - static_cast<double>(sum)) * 100.0 / 32640.0));
}

// Matrix entries are in 1/256 units. The identity puts 256 on the diagonal; otherwise d =
// saturation - 128 is added on the diagonal and d / 2 taken off the rest, e.g. saturation 160 adds
// 32 and subtracts 16, while 128 leaves the matrix as given.
void AdjustedMatrix(const RefIspSettings& s, bool identity, int* m) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (identity) {
                m[r * 3 + c] = r == c ? 256 : 0;
            } else {
                const int d = s.saturation - 128;
                const int h = d / 2;
                m[r * 3 + c] = s.matrix[r * 3 + c] + (r == c ? d : -h);
            }
        }
    }
}

// Cell colour step on R, Gr, Gb, B.
void ColourStep(int64_t& R, int64_t& Gr, int64_t& Gb, int64_t& B, int gR, int gG, int gB, const int* m, int c,
                int64_t maxv, bool skipNeutral) {
    // With neutral gains and skipNeutral the cell is left as it is, matrix and compensation
    // included.
    if (skipNeutral && gR == 128 && gG == 128 && gB == 128) return;
    // Gains are in 1/128 units: 128 keeps a sample, 256 doubles it.
    int64_t R1 = (static_cast<int64_t>(gR) * R) >> 7;
    int64_t Gr1 = (static_cast<int64_t>(gG) * Gr) >> 7;
    int64_t Gb1 = (static_cast<int64_t>(gG) * Gb) >> 7;
    int64_t B1 = (static_cast<int64_t>(gB) * B) >> 7;
    // Red and blue rows of the matrix use the mean of both greens; each green row uses its own
    // green.
    const int64_t G = std::min<int64_t>((Gr1 + Gb1) >> 1, maxv);
    R1 = std::min(R1, maxv);
    Gr1 = std::min(Gr1, maxv);
    Gb1 = std::min(Gb1, maxv);
    B1 = std::min(B1, maxv);
    int64_t R2 = (m[0] * R1 + m[1] * G + m[2] * B1) >> 8;
    int64_t Gr2 = (m[3] * R1 + m[4] * Gr1 + m[5] * B1) >> 8;
    int64_t Gb2 = (m[3] * R1 + m[4] * Gb1 + m[5] * B1) >> 8;
    int64_t B2 = (m[6] * R1 + m[7] * G + m[8] * B1) >> 8;
    // Compensation only brightens: c = 150 multiplies by 1.5, c of 100 or less does nothing.
    if (c > 100) {
        R2 = c * R2 / 100;
        Gr2 = c * Gr2 / 100;
        Gb2 = c * Gb2 / 100;
        B2 = c * B2 / 100;
    }
    R = std::clamp<int64_t>(R2, 0, maxv);
    Gr = std::clamp<int64_t>(Gr2, 0, maxv);
    Gb = std::clamp<int64_t>(Gb2, 0, maxv);
    B = std::clamp<int64_t>(B2, 0, maxv);
}

// trunc(pivot + (v - pivot) * f) clamped to 0..maxv.
int ContrastD(int v, int pivot, double f, int maxv) {
    // E.g. v 200, pivot 128, f 1.2 gives 214.4, so 214; a result at or above maxv returns maxv.
    const double r = pivot + (v - pivot) * f;
    if (r < 0) return 0;
    if (r >= maxv) return maxv;
    return static_cast<int>(r);
}

// The same formula in float; BayerColour uses it on the first and last cell columns and ContrastD
// elsewhere, so results may differ by one where the product falls near an integer.
int ContrastF(int v, int pivot, float f, int maxv) {
    const float r = static_cast<float>(pivot) + static_cast<float>(v - pivot) * f;
    if (r < 0) return 0;
    if (r >= static_cast<float>(maxv)) return maxv;
    return static_cast<int>(r);
}

// Source sample access by input depth.
struct Frame {
    // Row-major with stride w: one byte per sample at depth 8, a 16-bit word otherwise. Get and
    // Set do no bounds check, so callers keep y and x inside the frame.
    uint8_t* data;
    int w, h, depth;
    int Get(int y, int x) const {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (depth == 8) return data[i];
        int v = reinterpret_cast<uint16_t*>(data)[i];
        // House rule: a 12-bit word above 4095 reads as 4095.
        if (depth == 12) v = std::min(v, 4095);
        return v;
    }
    void Set(int y, int x, int v) const {
        const size_t i = static_cast<size_t>(y) * w + x;
        // Set writes into the caller's source buffer, so hot-pixel corrections change src in place
        // and later tests see them.
        if (depth == 8) data[i] = static_cast<uint8_t>(v);
        else reinterpret_cast<uint16_t*>(data)[i] = static_cast<uint16_t>(v);
    }
};

// The hot-pixel test of one sample with neighbours at distance d.
void HotPixelTest(const Frame& f, int y, int x, int d) {
    // A sample is hot when it is at least 30 and at least 30 above each of the four neighbours d
    // away; it becomes min(max(left, right), max(up, down)), e.g. 200 with up 50, down 60, left
    // 40, right 70 becomes min(70, 60) = 60.
    const int v = f.Get(y, x);
    const int up = f.Get(y - d, x), down = f.Get(y + d, x);
    const int left = f.Get(y, x - d), right = f.Get(y, x + d);
    if (v >= 30 && v - up >= 30 && v - down >= 30 && v - left >= 30 && v - right >= 30) {
        f.Set(y, x, std::min(std::max(left, right), std::max(up, down)));
    }
}

// Any code other than the 8- and 12-bit ones counts as 16-bit.
int DepthOf(uint32_t t) {
    if (t == kGR8 || t == kMono8) return 8;
    if (t == kGR12 || t == kMono12) return 12;
    return 16;
}

// ------------------------------------------------------------ Bayer colour

int BayerColour(const RefIspSettings& s, const stImageInfo& in, uint8_t* src, const OutFormat& of, uint8_t* dst,
                int gR, int gG, int gB) {
    // Works in four passes over cells laid out Gr R / B Gb: per cell hot-pixel test, reduction to
    // 8 bits, black offset, colour step and tables; sharpening on the 8-bit plane; demosaicing;
    // then contrast, flip and packing.
    const int W = in.iWidth, H = in.iHeight;
    const int depth = DepthOf(in.uMediaType);
    const Frame fr{src, W, H, depth};
    const Tables tab = BuildTables(s, in.uMediaType);
    const bool lut = LutUse(s);
    const int greenMean = (s.meanGr + s.meanGb) / 2;
    // k is sharpness scaled by 128 / 25, used here as a percentage: sharpness 25 gives 128, 10
    // gives 51; zero or below skips sharpening.
    const int k = s.sharpness * 128 / 25;
    const bool mono = s.monoSensor != 0;
    bool colour;
    int m[9];
    // Colour output needs a Bayer sensor, colour enabled, nonzero saturation and a multi-byte
    // output; otherwise the matrix is the identity and the output grey.
    if (mono) {
        colour = false;
        AdjustedMatrix(s, true, m);
    } else if (s.monochrome != 0 || s.saturation == 0 || of.bpp == 1) {
        colour = false;
        AdjustedMatrix(s, true, m);
    } else {
        colour = true;
        AdjustedMatrix(s, false, m);
    }
    const int comp = Compensation(gR, gG, gB);
    // Same-colour neighbours lie two apart on a Bayer frame and next to each other on a mono
    // sensor.
    const int hd = mono ? 1 : 2;

    // Pre-processing, cell by cell.
    std::vector<int> pp(static_cast<size_t>(W) * H);
    auto PP = [&](int y, int x) -> int& { return pp[static_cast<size_t>(y) * W + x]; };
    for (int i = 0; i < H; i += 2) {
        for (int j = 0; j < W; j += 2) {
            const int ys[4] = {i, i, i + 1, i + 1};
            const int xs[4] = {j, j + 1, j, j + 1};
            // Only cells off the border: with even H, i > 0 and i < H - 2 mean 2 <= i <= H - 4, so
            // neighbours two rows away stay inside; columns likewise.
            if (s.hotPixel && i > 0 && i < H - 2 && j > 0 && j < W - 2) {
                for (int q = 0; q < 4; ++q) HotPixelTest(fr, ys[q], xs[q], hd);
            }
            int64_t v[4];
            for (int q = 0; q < 4; ++q) {
                int a = fr.Get(ys[q], xs[q]);
                // Reduced to 8 bits before the black offset: 12-bit 4095 and 16-bit 65535 both
                // become 255, and the offset is then taken in 8-bit units and clamped to 0..255.
                if (depth == 12) a >>= 4;
                if (depth == 16) a >>= 8;
                a = std::clamp(a - s.blackOffset, 0, 255);
                v[q] = a;
            }
            // v: Gr, R, B, Gb
            if (!mono) ColourStep(v[1], v[0], v[3], v[2], gR, gG, gB, m, comp, 255, true);
            if (lut) {
                // Gr and Gb read the green table, R the red and B the blue.
                const int chan[4] = {1, 0, 2, 1};
                for (int q = 0; q < 4; ++q) {
                    const auto& t = tab.ch[chan[q]];
                    // Longer tables take the 8-bit value scaled up: 4096 entries give t[16 v] /
                    // 16, 1024 entries t[4 v] / 4.
                    v[q] = tab.n == 256 ? t[v[q]] : t[v[q] * (tab.n / 256)] / (tab.n / 256);
                }
            }
            for (int q = 0; q < 4; ++q) PP(ys[q], xs[q]) = static_cast<int>(v[q]);
        }
    }

    // Sharpening of every row pair but the first and the last.
    std::vector<int> sh = pp;
    // Sharpening reads pp and writes sh, so the order of samples does not matter. The 3 × 3
    // same-colour box at step sd includes the centre, e.g. v 100, S / 9 = 90 and k 128 give 100 +
    // 1280 / 100 = 112.
    const int P = H / 2;
    if (k > 0) {
        const int sd = mono ? 1 : 2;
        for (int p = 1; p < P - 1; ++p) {
            for (int y = 2 * p; y <= 2 * p + 1; ++y) {
                for (int x = sd; x <= W - 1 - sd; ++x) {
                    int S = 0;
                    for (int dy = -sd; dy <= sd; dy += sd) {
                        for (int dx = -sd; dx <= sd; dx += sd) S += PP(y + dy, x + dx);
                    }
                    const int v = PP(y, x);
                    sh[static_cast<size_t>(y) * W + x] = std::clamp(v + ((v - S / 9) * k) / 100, 0, 255);
                }
            }
        }
    }
    auto Px = [&](int y, int x) { return sh[static_cast<size_t>(y) * W + x]; };

    // Factor 2 · contrast / 100 in float and contrast / 50 in double: 50 gives 1, 75 gives 1.5.
    const float ff = static_cast<float>(2 * s.contrast) / 100.0f;
    const double fd = s.contrast / 50.0;
    const int C = W / 2;
    for (int p = 0; p < P; ++p) {
        const int r = 2 * p;
        for (int j = 0; j < C; ++j) {
            const int c = 2 * j;
            const bool edgeCell = j == 0 || j == C - 1;
            // Edge columns and the first and last row pairs take the cell's own R and B for all
            // four pixels, its greens at TL and BR and their mean at TR and BL; inner cells
            // interpolate from neighbouring cells.
            const bool cellMethod = edgeCell || p == 0 || p == P - 1;
            int R[4], G[4], B[4];  // TL, TR, BL, BR
            if (mono) {
                const int own[4] = {Px(r, c), Px(r, c + 1), Px(r + 1, c), Px(r + 1, c + 1)};
                for (int q = 0; q < 4; ++q) R[q] = G[q] = B[q] = own[q];
            } else if (cellMethod) {
                const int gr = Px(r, c), rr = Px(r, c + 1), bb = Px(r + 1, c), gb = Px(r + 1, c + 1);
                const int gm = (gr + gb) >> 1;
                const int gs[4] = {gr, gm, gm, gb};
                for (int q = 0; q < 4; ++q) {
                    R[q] = rr;
                    G[q] = gs[q];
                    B[q] = bb;
                }
            } else {
                // top-left, green site
                R[0] = (Px(r, c - 1) + Px(r, c + 1)) >> 1;
                // At a green site green averages itself with its four diagonal greens, e.g. 100,
                // 90, 110, 95, 105 give 500 / 5 = 100.
                G[0] = (Px(r, c) + Px(r - 1, c - 1) + Px(r - 1, c + 1) + Px(r + 1, c - 1) + Px(r + 1, c + 1)) / 5;
                B[0] = (Px(r - 1, c) + Px(r + 1, c)) >> 1;
                // top-right, red site
                R[1] = Px(r, c + 1);
                // Green at a red site averages the horizontal and the vertical pair, each halving
                // truncated by a shift.
                G[1] = (((Px(r, c) + Px(r, c + 2)) >> 1) + ((Px(r - 1, c + 1) + Px(r + 1, c + 1)) >> 1)) >> 1;
                // Blue at a red site is the mean of its four diagonal blues.
                B[1] = (Px(r - 1, c) + Px(r - 1, c + 2) + Px(r + 1, c) + Px(r + 1, c + 2)) >> 2;
                // bottom-left, blue site
                B[2] = Px(r + 1, c);
                // Green at a blue site is built like green at a red site, from the pairs around
                // it.
                G[2] = (((Px(r, c) + Px(r + 2, c)) >> 1) + ((Px(r + 1, c - 1) + Px(r + 1, c + 1)) >> 1)) >> 1;
                R[2] = (Px(r, c - 1) + Px(r, c + 1) + Px(r + 2, c - 1) + Px(r + 2, c + 1)) >> 2;
                // bottom-right, green site
                G[3] = (Px(r + 1, c + 1) + Px(r, c) + Px(r, c + 2) + Px(r + 2, c) + Px(r + 2, c + 2)) / 5;
                // At the second green site red comes from above and below, blue from left and
                // right, the opposite of the first.
                R[3] = (Px(r, c + 1) + Px(r + 2, c + 1)) >> 1;
                B[3] = (Px(r + 1, c) + Px(r + 1, c + 2)) >> 1;
            }
            const int ys[4] = {r, r, r + 1, r + 1};
            const int xs[4] = {c, c + 1, c, c + 1};
            for (int q = 0; q < 4; ++q) {
                if (s.contrast != 50) {
                    // Pivots are meanR, the mean of meanGr and meanGb, and meanB; on a mono sensor
                    // every channel shares one pivot, meanR on edge columns and the Bayer
                    // position's mean elsewhere.
                    int pr = s.meanR, pg = greenMean, pb = s.meanB;
                    if (mono) {
                        const int bayerPivot[4] = {greenMean, s.meanR, s.meanB, greenMean};
                        pr = pg = pb = edgeCell ? s.meanR : bayerPivot[q];
                    }
                    if (edgeCell) {
                        R[q] = ContrastF(R[q], pr, ff, 255);
                        G[q] = ContrastF(G[q], pg, ff, 255);
                        B[q] = ContrastF(B[q], pb, ff, 255);
                    } else {
                        R[q] = ContrastD(R[q], pr, fd, 255);
                        G[q] = ContrastD(G[q], pg, fd, 255);
                        B[q] = ContrastD(B[q], pb, fd, 255);
                    }
                }
                // Flipping moves only the destination; the source is read in its own order.
                const int oy = s.flipV ? H - 1 - ys[q] : ys[q];
                const int ox = s.flipH ? W - 1 - xs[q] : xs[q];
                uint8_t* o = dst + (static_cast<size_t>(oy) * W + ox) * of.bpp;
                if (colour) {
                    // Kind 0x14 puts red first, 0x15 blue first; 4-byte outputs get alpha 255.
                    o[0] = static_cast<uint8_t>(of.kind == 0x14 ? R[q] : B[q]);
                    o[1] = static_cast<uint8_t>(G[q]);
                    o[2] = static_cast<uint8_t>(of.kind == 0x14 ? B[q] : R[q]);
                    if (of.bpp == 4) o[3] = 255;
                } else {
                    // Grey weights sum to 255 before the shift, e.g. all three at 200 give 51000
                    // >> 8 = 199; a mono sensor takes R, equal to G and B.
                    const int grey = mono ? R[q] : (150 * G[q] + 76 * R[q] + 29 * B[q]) >> 8;
                    if (of.bpp == 1) {
                        o[0] = static_cast<uint8_t>(grey);
                    } else {
                        o[0] = o[1] = o[2] = static_cast<uint8_t>(grey);
                        if (of.bpp == 4) o[3] = 255;
                    }
                }
            }
        }
    }
    return 0;
}

// ------------------------------------------------------------ Bayer raw

int BayerRaw(const RefIspSettings& s, const stImageInfo& in, uint8_t* src, uint32_t outType, uint8_t* dst,
             int gR, int gG, int gB) {
    // Keeps the Bayer layout without demosaicing: per cell hot-pixel test, sharpening, colour
    // step, tables and contrast at the input depth, then conversion to the output depth.
    const int W = in.iWidth, H = in.iHeight;
    const int depthIn = DepthOf(in.uMediaType);
    const int depthOut = outType == kGR8 ? 8 : (outType == kGR12 ? 12 : 16);
    const Frame fr{src, W, H, depthIn};
    // The hot-pixel test is skipped only for 8-bit input written as 12-bit.
    const bool hotTest = !(depthIn == 8 && depthOut == 12);
    // maxv is the input range and pivot its middle, used as the contrast pivot.
    const int maxv = depthIn == 8 ? 255 : (depthIn == 12 ? 4095 : 65535);
    const int pivot = depthIn == 8 ? 128 : (depthIn == 12 ? 2048 : 32768);
    const Tables tab = BuildTables(s, in.uMediaType);
    const bool lut = LutUse(s);
    const int k = s.sharpness * 128 / 25;
    int m[9];
    AdjustedMatrix(s, s.monoSensor != 0 || s.monochrome != 0 || s.saturation == 0, m);
    const int comp = Compensation(gR, gG, gB);
    const int hd = s.monoSensor ? 1 : 2;
    const double f = s.contrast / 50.0;

    for (int i = 0; i < H; i += 2) {
        for (int j = 0; j < W; j += 2) {
            const int ys[4] = {i, i, i + 1, i + 1};
            const int xs[4] = {j, j + 1, j, j + 1};
            if (hotTest && s.hotPixel && i > 0 && i < H - 2 && j > 0 && j < W - 2) {
                for (int q = 0; q < 4; ++q) HotPixelTest(fr, ys[q], xs[q], hd);
            }
            int64_t v[4];
            // Read after the hot-pixel step, which has already written its corrections into src.
            for (int q = 0; q < 4; ++q) v[q] = fr.Get(ys[q], xs[q]);
            // Only cells two samples off every border are sharpened, so ±2 neighbours stay inside.
            // Here k is in 1/128 units and S >> 3 is the mean of the eight neighbours, e.g. v 100,
            // mean 90, k 128 give 110. Neighbours come from src, so they are never sharpened
            // values.
            if (k > 0 && i >= 2 && i <= H - 4 && j >= 2 && j <= W - 4) {
                for (int q = 0; q < 4; ++q) {
                    int64_t S = 0;
                    for (int dy = -2; dy <= 2; dy += 2) {
                        for (int dx = -2; dx <= 2; dx += 2) {
                            if (dy != 0 || dx != 0) S += fr.Get(ys[q] + dy, xs[q] + dx);
                        }
                    }
                    const int64_t nv = v[q] + ((k * (v[q] - (S >> 3))) >> 7);
                    v[q] = std::clamp<int64_t>(nv, 0, maxv);
                }
            }
            // 12-bit input runs the colour step even with neutral gains, so its matrix and
            // compensation still apply.
            ColourStep(v[1], v[0], v[3], v[2], gR, gG, gB, m, comp, maxv, depthIn != 12);
            if (lut) {
                const int chan[4] = {1, 0, 2, 1};
                for (int q = 0; q < 4; ++q) {
                    const auto& t = tab.ch[chan[q]];
                    // 16-bit samples index the table by their top 12 bits and keep the low four,
                    // e.g. 0x1234 gives (t[0x123] << 4) + 4.
                    if (depthIn == 16) v[q] = (v[q] & 15) + (t[v[q] >> 4] << 4);
                    else v[q] = t[v[q]];
                }
            }
            for (int q = 0; q < 4; ++q) {
                int x = static_cast<int>(v[q]);
                if (s.contrast != 50) x = ContrastD(x, pivot, f, maxv);
                const size_t o = static_cast<size_t>(ys[q]) * W + xs[q];
                if (depthOut == 8) {
                    // To 8 bits, 12-bit values lose four bits and 8-bit ones pass through; 8-bit
                    // input into a wider output is multiplied by 16, so 255 becomes 4080.
                    dst[o] = static_cast<uint8_t>(depthIn == 12 ? x >> 4 : x);
                } else {
                    const int w = depthIn == 8 ? x * 16 : x;
                    reinterpret_cast<uint16_t*>(dst)[o] = static_cast<uint16_t>(w);
                }
            }
        }
    }
    return 0;
}

// ------------------------------------------------------------ mono

int Mono(const RefIspSettings& s, const stImageInfo& in, uint8_t* src, const OutFormat& of, uint8_t* dst) {
    // Works per sample at the input depth: black offset clamped to 0..maxv, tables, 3 × 3
    // sharpening, contrast, flip, then an 8-bit grey or a 16-bit word.
    const int W = in.iWidth, H = in.iHeight;
    const int depth = DepthOf(in.uMediaType);
    const Frame fr{src, W, H, depth};
    const int maxv = depth == 8 ? 255 : (depth == 12 ? 4095 : 65535);
    const int greyShift = depth == 8 ? 0 : (depth == 12 ? 4 : 8);
    const Tables tab = BuildTables(s, in.uMediaType);
    const bool lut = LutUse(s);
    const int greenMean = (s.meanGr + s.meanGb) / 2;
    const int64_t k = s.sharpness * 128 / 25;
    const int d = s.monoSensor ? 1 : 2;
    const double f = s.contrast / 50.0;

    std::vector<int> pp(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // House rule: the test runs only where all four neighbours d away lie inside the
            // frame, so border samples are never changed.
            if (s.hotPixel && y > 0 && y < H - 1 && x > 0 && x < W - 1 && y - d >= 0 && y + d <= H - 1 &&
                x - d >= 0 && x + d <= W - 1) {
                HotPixelTest(fr, y, x, d);
            }
            int v = std::clamp(fr.Get(y, x) - s.blackOffset, 0, maxv);
            if (lut) {
                const auto& t = tab.ch[0];
                // 8-bit samples index a 256-entry table and 12-bit ones a 4096-entry table
                // directly; 16-bit ones use their top 12 bits and keep the low four.
                v = depth == 16 ? (v & 15) + (t[v >> 4] << 4) : t[v];
            }
            pp[static_cast<size_t>(y) * W + x] = v;
        }
    }
    std::vector<int> sh = pp;
    if (k > 0) {
        // The box includes the centre and k is a percentage, as in BayerColour; the border samples
        // keep their unsharpened value.
        for (int y = 1; y < H - 1; ++y) {
            for (int x = 1; x < W - 1; ++x) {
                int64_t S = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) S += pp[static_cast<size_t>(y + dy) * W + x + dx];
                }
                const int64_t v = pp[static_cast<size_t>(y) * W + x];
                sh[static_cast<size_t>(y) * W + x] =
                    static_cast<int>(std::clamp<int64_t>(v + ((v - S / 9) * k) / 100, 0, maxv));
            }
        }
    }
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int v = sh[static_cast<size_t>(y) * W + x];
            // The pivot is the green mean as given, whatever the input depth.
            if (s.contrast != 50) v = ContrastD(v, greenMean, f, maxv);
            const int oy = s.flipV ? H - 1 - y : y;
            const int ox = s.flipH ? W - 1 - x : x;
            uint8_t* o = dst + (static_cast<size_t>(oy) * W + ox) * of.bpp;
            // Grey is the sample shifted down to 8 bits, e.g. 12-bit 4095 gives 255.
            const uint8_t grey = static_cast<uint8_t>(v >> greyShift);
            if (of.kind == 0x14 || of.kind == 0x15) {
                o[0] = o[1] = o[2] = grey;
                if (of.bpp == 4) o[3] = 255;
            } else if (of.kind == 0) {
                o[0] = grey;
            } else {
                // kMono12 and kMono16 outputs get the processed value unshifted in a 16-bit word
                // at the pixel's index.
                reinterpret_cast<uint16_t*>(dst)[static_cast<size_t>(oy) * W + ox] = static_cast<uint16_t>(v);
            }
        }
    }
    return 0;
}

// Lists the input and output pairs the model produces; RefIspProcess refuses the rest with -4.
// Colour needs kind 0x14 or 0x15 with three or four bytes; Bayer raw pairs are 8 and 12 bits both
// ways and 16 to 16.
bool Writes(uint32_t inType, uint32_t outType, const OutFormat& f) {
    const bool colour = (f.kind == 0x14 || f.kind == 0x15) && f.bpp >= 3;
    const bool grey8 = f.kind == 0;
    switch (inType) {
    case kMono8: return colour || grey8;
    case kMono12: case kMono16: return colour || grey8 || f.kind == 1 || f.kind == 7;
    case kGR8: return outType == kGR8 || outType == kGR12 || colour || grey8;
    case kGR12: return outType == kGR12 || outType == kGR8 || colour || grey8;
    case kGR16: return outType == kGR16 || colour || grey8;
    default: return false;
    }
}

}  // namespace

// y = 4095 (x / 4095)^(g / 100), then for c other than 100 an S-curve around 2047 with exponent e:
// c above 100 gives e below 1 and pushes values away from the middle (c 200 gives 0.5), below 100
// gives e above 1 and pulls them in (c 50 gives 1.5). Results are truncated and clamped to
// 0..4095.
std::vector<uint16_t> RefGammaCurve(int g, int c) {
    // The match tables ask for the same curve hundreds of times in a row, and
    // pow is slow under qemu-user: the last curve is kept.
    thread_local int lastG = -1, lastC = -1;
    thread_local std::vector<uint16_t> last;
    // The cache is per thread and returns a copy, so threads never share it.
    if (g == lastG && c == lastC) return last;
    std::vector<uint16_t> t(4096);
    for (int x = 0; x < 4096; ++x) {
        double y = 4095.0 * std::pow(x / 4095.0, g / 100.0);
        if (y > 4095) y = 4095;
        if (c != 100) {
            const double e = c > 100 ? 1.5 - c / 200.0 : 2.0 - c / 100.0;
            const double h = 2047;
            if (y > h) y = h + h * std::pow((y - h) / h, e);
            else y = h - h * std::pow((h - y) / h, e);
        }
        t[x] = y > 4095 ? 4095 : (y < 0 ? 0 : static_cast<uint16_t>(static_cast<int>(y)));
    }
    lastG = g;
    lastC = c;
    last = t;
    return t;
}

// Presets 0..2 are power curves in three pieces joined at (x1, y1) and (x2, y2), e.g. preset 1
// maps 576 to 896. Any other index returns the identity without touching the cache.
std::vector<uint16_t> RefPresetCurve(int index) {
    thread_local int lastIndex = -2;
    thread_local std::vector<uint16_t> last;
    if (index == lastIndex) return last;
    std::vector<uint16_t> t(4096);
    struct P { double x1, x2p, e1, e2, e3, y1, y2p; };
    const P presets[3] = {{4080, 4080, 1.0, 1.0, 1.0, 4080, 4080},
                          {576, 3360, 0.8, 1.0, 1.7, 896, 2720},
                          {768, 2880, 0.7, 1.0, 1.2, 1280, 2400}};
    if (index < 0 || index > 2) {
        for (int i = 0; i < 4096; ++i) t[i] = static_cast<uint16_t>(i);
        return t;
    }
    const P& p = presets[index];
    // x2 and y2 are never taken below x1 and y1.
    const double x1 = p.x1, x2 = std::max(p.x1, p.x2p), y1 = p.y1, y2 = std::max(p.y1, p.y2p);
    for (int i = 0; i < 4096; ++i) {
        double y;
        // The later pieces start from the already computed t[x1] and t[x2], so each piece
        // continues the one before it.
        if (i <= x1) y = y1 * std::pow(i / x1, p.e1);
        else if (i <= x2) y = t[static_cast<int>(x1)] + (y2 - y1) * std::pow((i - x1) / (x2 - x1), p.e2);
        else y = t[static_cast<int>(x2)] + (4097 - x2) * ((4096 - y2) / (4096 - x2)) *
                     (p.e3 == 0 ? 0.0 : std::pow((i - x2) / (4097 - x2), p.e3));
        t[i] = y > 4095 ? 4095 : (y < 0 ? 0 : static_cast<uint16_t>(static_cast<int>(y)));
    }
    lastIndex = index;
    last = t;
    return t;
}

// Zero for a code ParseOut refuses.
int RefBytesPerPixel(uint32_t outType) {
    OutFormat f;
    return ParseOut(outType, &f) ? f.bpp : 0;
}

int RefIspProcess(const RefIspSettings& s, const stImageInfo& in, uint8_t* src, stImageInfo* out, uint8_t* dst,
                  int gainR, int gainG, int gainB) {
    // Every check returns -4 before out is written. On success out copies in with the output type
    // and w · h · bpp bytes, e.g. 640 × 480 RGB8 gives 921600, and the work goes to Mono, BayerRaw
    // or BayerColour; hot-pixel correction may change src.
    const uint32_t t = in.uMediaType;
    if (t != kMono8 && t != kMono12 && t != kMono16 && t != kGR8 && t != kGR12 && t != kGR16) return -4;
    OutFormat of;
    if (!ParseOut(s.outType, &of)) return -4;
    if (!Writes(t, s.outType, of)) return -4;
    const bool bayer = t == kGR8 || t == kGR12 || t == kGR16;
    if (in.iWidth <= 0 || in.iHeight <= 0) return -4;
    if (bayer && (in.iWidth % 2 != 0 || in.iHeight % 2 != 0)) return -4;
    *out = in;
    out->uBytes = static_cast<uint32_t>(in.iWidth * in.iHeight * of.bpp);
    out->uMediaType = s.outType;
    if (!bayer) return Mono(s, in, src, of, dst);
    // Raw means a Bayer output of a depth Writes allows for this input.
    const bool raw = (t == kGR8 && (s.outType == kGR8 || s.outType == kGR12)) ||
                     (t == kGR12 && (s.outType == kGR12 || s.outType == kGR8)) ||
                     (t == kGR16 && s.outType == kGR16);
    if (raw) return BayerRaw(s, in, src, s.outType, dst, gainR, gainG, gainB);
    return BayerColour(s, in, src, of, dst, gainR, gainG, gainB);
}

int RefIspYuv422(const RefIspSettings& s, const stImageInfo& in, const uint8_t* src, stImageInfo* out,
                 uint8_t* dst) {
    // Packed input holds two pixels in four bytes, U Y0 V Y1, so the width must be even; outputs
    // are Mono8 or one of the four 8-bit RGB layouts.
    const uint32_t o = s.outType;
    if (o != kMono8 && o != kRGB8 && o != kBGR8 && o != kRGBA8 && o != kBGRA8) return -4;
    if (in.iWidth <= 0 || in.iHeight <= 0 || in.iWidth % 2 != 0) return -4;
    OutFormat of;
    // The result is not needed: each of the five codes accepted above parses.
    ParseOut(o, &of);
    *out = in;
    out->uBytes = static_cast<uint32_t>(in.iWidth * in.iHeight * of.bpp);
    out->uMediaType = o;
    const int W = in.iWidth;
    for (int y = 0; y < in.iHeight; ++y) {
        for (int x = 0; x < W; x += 2) {
            // A row is 2W bytes and x is even, so a pair starts at byte 2x.
            const uint8_t* q = src + static_cast<size_t>(y) * 2 * W + 2 * x;
            const int u = q[0] - 128, v = q[2] - 128;
            for (int i = 0; i < 2; ++i) {
                const int Y = q[1 + 2 * i];
                uint8_t* d = dst + (static_cast<size_t>(y) * W + x + i) * of.bpp;
                if (o == kMono8) {
                    d[0] = static_cast<uint8_t>(Y);
                    continue;
                }
                int R, G, B;
                // The monochrome setting writes Y to all three channels.
                if (s.monochrome) {
                    R = G = B = Y;
                } else if (o == kRGB8 || o == kBGRA8) {
                    // Fixed-point coefficients in 1/256, e.g. v 100 gives R = Y + 36000 >> 8 = Y +
                    // 140; a negative product's shift rounds down, while the other branch
                    // truncates toward zero.
                    R = Y + ((v * 360) >> 8);
                    G = Y - ((u * 88) >> 8) - ((v * 184) >> 8);
                    B = Y + ((u * 455) >> 8);
                } else {
                    // kBGR8 and kRGBA8 use decimal coefficients with each term truncated toward
                    // zero.
                    R = Y + static_cast<int>(std::trunc(v * 1.4025));
                    G = Y - static_cast<int>(std::trunc(u * 0.3443)) - static_cast<int>(std::trunc(v * 0.7144));
                    B = Y + static_cast<int>(std::trunc(u * 1.773));
                }
                R = std::clamp(R, 0, 255);
                G = std::clamp(G, 0, 255);
                B = std::clamp(B, 0, 255);
                const bool redFirst = o == kRGB8 || o == kRGBA8;
                d[0] = static_cast<uint8_t>(redFirst ? R : B);
                d[1] = static_cast<uint8_t>(G);
                d[2] = static_cast<uint8_t>(redFirst ? B : R);
                if (of.bpp == 4) d[3] = 255;
            }
        }
    }
    return 0;
}

// Works in place on one 8-bit plane, two samples off each border and only for values 31..199. The
// nine same-colour samples at step 2 include the centre; with mode 0 a value within 4 of their
// median takes the median, and in any mode a lone minimum more than 5 below the next or a lone
// maximum more than 5 above the next does, e.g. 150 with the next highest 120 becomes the median.
// Corrections feed later neighbours.
void RefHotPixelFilter(uint8_t* f, int w, int h, int mode) {
    for (int y = 2; y <= h - 3; ++y) {
        for (int x = 2; x <= w - 3; ++x) {
            const int v = f[y * w + x];
            if (!(v > 30 && v < 200)) continue;
            int n[9], c = 0;
            for (int dy = -2; dy <= 2; dy += 2) {
                for (int dx = -2; dx <= 2; dx += 2) n[c++] = f[(y + dy) * w + x + dx];
            }
            std::sort(n, n + 9);
            const int med = n[4];
            if (std::abs(v - med) <= 4 && mode == 0) f[y * w + x] = static_cast<uint8_t>(med);
            else if (v == n[0] && n[1] - v > 5) f[y * w + x] = static_cast<uint8_t>(med);
            else if (v == n[8] && v - n[7] > 5) f[y * w + x] = static_cast<uint8_t>(med);
        }
    }
}
