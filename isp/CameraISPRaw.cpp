// Processors that keep a raw layout (Bayer in, Bayer out) and the
// monochrome processors.
#include <algorithm>
#include <cstring>

#include "CameraISP.h"
#include "CameraISPKernels.h"
#include "CameraStatus.h"
#include "MediaType.h"

using namespace isp;

namespace {

// Per-frame constants of the raw Bayer processors.
struct RawFrame {
    int width, height;
    int maxIn;                 // 255, 4095, 65535
    // Red, green and blue gains in 1/128 units: 128 leaves a sample unchanged and 192 multiplies
    // it by 1.5.
    int gains[3];
    // Nine coefficients in 1/256 units: m[0..2] give red, m[3..5] green and m[6..8] blue from the
    // gained red, green and blue, so 256 on the diagonal and 0 elsewhere passes colours through.
    const int* matrix;
    // Percentage scale of the colour-step results, used only when above 100: 125 turns 800 into
    // 1000.
    int compensation;
    const uint16_t* lut[3];    // red, green, blue channel tables
    const int32_t* contrast;   // maxIn + 1 entries
    // Sharpening strength in 1/128 units; zero or less turns raw sharpening off.
    int sharpK;
};

template <typename T>
inline int ReadSample(const T* p, int maxIn) {
    // Clamping keeps every sample a valid index into tables of maxIn + 1 entries: a 12-bit frame
    // held in 16-bit words reads a stray 5000 as 4095.
    return Min<int>(*p, maxIn);
}

// Cell colour step on R, Gr, Gb, B (64-bit, the gain products held, so that
// no gain or stored matrix can overflow it).
template <bool AlwaysRun>
inline void RawColourStep(int64_t* v, const RawFrame& f) {
    // v: Gr, R, B, Gb
    if (!AlwaysRun && f.gains[0] == 128 && f.gains[1] == 128 && f.gains[2] == 128) return;
    const int64_t maxv = f.maxIn;
    const int* m = f.matrix;
    // Each gain product is taken in 64 bits and shifted right by 7: gain 192 on R = 1000 gives
    // 1500.
    int64_t R1 = (static_cast<int64_t>(f.gains[0]) * v[1]) >> 7;
    int64_t Gr1 = (static_cast<int64_t>(f.gains[1]) * v[0]) >> 7;
    int64_t Gb1 = (static_cast<int64_t>(f.gains[1]) * v[3]) >> 7;
    int64_t B1 = (static_cast<int64_t>(f.gains[2]) * v[2]) >> 7;
    // Red and blue outputs mix in the mean of both greens, while each green output keeps its own
    // green sample, so the two green sites of the cell stay distinct.
    const int64_t G = GainProductClamp((Gr1 + Gb1) >> 1, maxv);
    R1 = GainProductClamp(R1, maxv);
    Gr1 = GainProductClamp(Gr1, maxv);
    Gb1 = GainProductClamp(Gb1, maxv);
    B1 = GainProductClamp(B1, maxv);
    // Outputs follow the order of v (Gr, R, B, Gb), so the cell is written back in place; each sum
    // is scaled back by 256.
    int64_t out[4] = {
        (m[3] * R1 + m[4] * Gr1 + m[5] * B1) >> 8,
        (m[0] * R1 + m[1] * G + m[2] * B1) >> 8,
        (m[6] * R1 + m[7] * G + m[8] * B1) >> 8,
        (m[3] * R1 + m[4] * Gb1 + m[5] * B1) >> 8,
    };
    for (int q = 0; q < 4; ++q) {
        // Compensation scales after the matrix and before the clamp, so it can push a result up to
        // maxv but not past it.
        if (f.compensation > 100) out[q] = f.compensation * out[q] / 100;
        v[q] = Clamp<int64_t>(out[q], 0, maxv);
    }
}

// Colour step, LUT, contrast and the store of one row pair whose (hot-pixel
// corrected, sharpened) samples are in v0 (top row) and v1 (bottom row).
template <typename DstT, int DepthIn, int DepthOut, bool Colour, bool Lut, bool Contrast>
void RawFinishRowPair(const int32_t* v0, const int32_t* v1, DstT* d0, DstT* d1, const RawFrame& f) {
    // Each step handles one 2 x 2 GRBG cell, so the width is taken as even: Gr and R on the top
    // row, B and Gb on the bottom row.
    for (int x = 0; x < f.width; x += 2) {
        int64_t v[4] = {v0[x], v0[x + 1], v1[x], v1[x + 1]};
        // AlwaysRun is true for 12-bit input, so the early return for neutral gains in
        // RawColourStep only applies to 8- and 16-bit input.
        if (Colour) RawColourStep<DepthIn == 12>(v, f);
        int r[4];
        for (int q = 0; q < 4; ++q) {
            int s = static_cast<int>(v[q]);
            if (Lut) {
                // q 1 (R) reads the red table, q 2 (B) the blue table, and both greens read the
                // green table.
                const uint16_t* t = f.lut[q == 1 ? 0 : (q == 2 ? 2 : 1)];
                // 16-bit samples look up their top 12 bits and keep the low 4: s = 0x1234 becomes
                // (t[0x123] << 4) + 4; 8- and 12-bit samples index the table directly.
                s = DepthIn == 16 ? (s & 15) + (t[s >> 4] << 4) : t[s];
            }
            // The contrast table is indexed by the value after the colour step and the LUT.
            if (Contrast) s = f.contrast[s];
            if (DepthOut == 8) {
                // 12-bit into 8-bit drops the low 4 bits (4095 gives 255); 8-bit input goes to
                // 8-bit output unchanged.
                r[q] = DepthIn == 12 ? s >> 4 : s;
            } else {
                // 8-bit into 12-bit is scaled by 16 (255 gives 4080); 12- and 16-bit outputs keep
                // their depth.
                r[q] = DepthIn == 8 ? s * 16 : s;
            }
        }
        d0[x] = static_cast<DstT>(r[0]);
        d0[x + 1] = static_cast<DstT>(r[1]);
        d1[x] = static_cast<DstT>(r[2]);
        d1[x + 1] = static_cast<DstT>(r[3]);
    }
}

template <typename DstT, int DepthIn, int DepthOut>
using FinishFn = void (*)(const int32_t*, const int32_t*, DstT*, DstT*, const RawFrame&);

// The flags form a 3-bit index, so the per-sample tests are resolved at compile time: colour and
// contrast without LUT give 4 | 1 = 5.
template <typename DstT, int DepthIn, int DepthOut>
FinishFn<DstT, DepthIn, DepthOut> PickFinish(bool colour, bool lut, bool contrast) {
    const int i = (colour ? 4 : 0) | (lut ? 2 : 0) | (contrast ? 1 : 0);
    // One table is built per template instantiation, on first use.
    static const FinishFn<DstT, DepthIn, DepthOut> fns[8] = {
        RawFinishRowPair<DstT, DepthIn, DepthOut, false, false, false>,
        RawFinishRowPair<DstT, DepthIn, DepthOut, false, false, true>,
        RawFinishRowPair<DstT, DepthIn, DepthOut, false, true, false>,
        RawFinishRowPair<DstT, DepthIn, DepthOut, false, true, true>,
        RawFinishRowPair<DstT, DepthIn, DepthOut, true, false, false>,
        RawFinishRowPair<DstT, DepthIn, DepthOut, true, false, true>,
        RawFinishRowPair<DstT, DepthIn, DepthOut, true, true, false>,
        RawFinishRowPair<DstT, DepthIn, DepthOut, true, true, true>,
    };
    return fns[i];
}

// Raw sharpening of one row y of the pair being processed: the eight
// same-colour neighbours at distance 2, where the samples to the right on
// this row pair are read as they were before this row pair's hot-pixel test
// (the test of later cells has not happened yet when a cell is sharpened).
template <typename SrcT>
void RawSharpenRow(const SrcT* src, const SrcT* origRow, int y, int32_t* v, const RawFrame& f) {
    // Callers pass only rows with two rows above and below them (y >= 2, y <= H - 3) and a width
    // of at least 6, so up and down stay inside the frame.
    const int W = f.width;
    const SrcT* row = src + static_cast<size_t>(y) * W;
    const SrcT* up = row - 2 * W;
    const SrcT* down = row + 2 * W;
    const int k = f.sharpK;
    const int maxv = f.maxIn;
    // The two columns at each edge keep their values, because a neighbour two columns away would
    // fall outside the row.
    for (int x = 2; x <= W - 3; ++x) {
        const int64_t S = static_cast<int64_t>(ReadSample(up + x - 2, maxv)) + ReadSample(up + x, maxv) +
                          ReadSample(up + x + 2, maxv) + ReadSample(row + x - 2, maxv) +
                          ReadSample(origRow + x + 2, maxv) + ReadSample(down + x - 2, maxv) +
                          ReadSample(down + x, maxv) + ReadSample(down + x + 2, maxv);
        // The centre comes from v, which already holds the hot-pixel result, while the neighbours
        // are read from the frame.
        const int64_t c = v[x];
        // k is in 1/128 units and pushes the centre away from the mean of the eight neighbours: k
        // = 64, centre 1000 and mean 800 give 1000 + ((64 * 200) >> 7) = 1100, clamped to
        // 0..maxIn.
        v[x] = static_cast<int32_t>(Clamp<int64_t>(c + ((k * (c - (S >> 3))) >> 7), 0, maxv));
    }
}

template <typename SrcT, typename DstT, int DepthIn, int DepthOut>
void RawFrameLoop(SrcT* src, DstT* dst, const RawFrame& f, bool hotPixel, int hotDistance, bool colour, bool lut,
                  bool contrast, int32_t* work, SrcT* orig) {
    const int W = f.width, H = f.height;
    const auto finish = PickFinish<DstT, DepthIn, DepthOut>(colour, lut, contrast);
    // work holds two int32 rows: v0 for the top row of the pair and v1 for the bottom row.
    int32_t* v0 = work;
    int32_t* v1 = work + W;
    const ptrdiff_t hd = hotDistance;
    // Nothing but the hot-pixel test changes a sample (12-bit input is at
    // least cut to 12 bits): each row pair is tested in place and goes out
    // as it stands; without the test the frame goes out in one copy (as
    // fast as a copy goes: copies of a row pair each are slower).
    if (DepthIn == DepthOut && DepthIn != 12 && f.sharpK <= 0 && !colour && !lut && !contrast) {
        if (!hotPixel) {
            std::memcpy(dst, src, sizeof(SrcT) * static_cast<size_t>(W) * static_cast<size_t>(H));
            return;
        }
        // The test runs on src itself, and the tested pair is then copied out.
        for (int i = 0; i < H; i += 2) {
            SrcT* r0 = src + static_cast<size_t>(i) * W;
            // The first and last row pairs, and frames of width 4 or less, skip the test.
            if (hotPixel && i > 0 && i < H - 2 && W > 4) {
                HotPixelRow(r0, 2, W - 3, hd, hd * W, f.maxIn);
                HotPixelRow(r0 + W, 2, W - 3, hd, hd * W, f.maxIn);
            }
            std::memcpy(dst + static_cast<size_t>(i) * W, r0, sizeof(SrcT) * 2 * W);
        }
        return;
    }
    for (int i = 0; i < H; i += 2) {
        SrcT* r0 = src + static_cast<size_t>(i) * W;
        SrcT* r1 = r0 + W;
        // Sharpening needs rows i - 2 to i + 3: with H = 6 only the pair at i = 2 qualifies, and
        // it reads rows 0 to 5.
        const bool sharpen = f.sharpK > 0 && i >= 2 && i <= H - 4 && W >= 6;
        if (sharpen && hotPixel) {
            // orig keeps the pair as it was before the hot-pixel test, for the right-hand
            // neighbours that RawSharpenRow reads.
            std::memcpy(orig, r0, sizeof(SrcT) * 2 * W);
        }
        if (hotPixel && i > 0 && i < H - 2 && W > 4) {
            HotPixelRow(r0, 2, W - 3, hd, hd * W, f.maxIn);
            HotPixelRow(r1, 2, W - 3, hd, hd * W, f.maxIn);
        }
        // The pair is read after the hot-pixel test, so every later step sees the corrected
        // samples.
        for (int x = 0; x < W; ++x) {
            v0[x] = ReadSample(r0 + x, f.maxIn);
            v1[x] = ReadSample(r1 + x, f.maxIn);
        }
        if (sharpen) {
            // Without the test, the frame rows themselves are the untested copy.
            const SrcT* o0 = hotPixel ? orig : r0;
            const SrcT* o1 = hotPixel ? orig + W : r1;
            // Only cells 2 <= j <= W-4 are sharpened: all columns 2..W-3.
            RawSharpenRow(src, o0, i, v0, f);
            RawSharpenRow(src, o1, i + 1, v1, f);
        }
        // Colour step, LUT, contrast and depth change are applied, and the pair is stored into its
        // two output rows.
        finish(v0, v1, dst + static_cast<size_t>(i) * W, dst + static_cast<size_t>(i + 1) * W, f);
    }
}

// Contrast table of the raw and mono processors: trunc(P + (v - P) f) clamped.
void BuildContrastTable(int32_t* t, int maxv, int pivot, double f) {
    // t needs maxv + 1 entries, one for each possible sample.
    for (int v = 0; v <= maxv; ++v) t[v] = ContrastDouble(v, pivot, f, maxv);
}

}  // namespace

// Runs the raw pipeline on a GRBG frame with gains in 1/128 units; each depth combination gets its
// own loop instantiation.
int CameraISP::BayerRaw(int depthIn, int depthOut, bool hotPixelTest, stImageInfo* in, uint8_t* src,
                        stImageInfo* out, uint8_t* dst, int gainR, int gainG, int gainB) {
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    // Any depthIn other than 8 or 12 is handled as 16-bit.
    const uint32_t type = depthIn == 8 ? CAMERA_MEDIA_TYPE_BAYGR8
                                       : (depthIn == 12 ? CAMERA_MEDIA_TYPE_BAYGR12 : CAMERA_MEDIA_TYPE_BAYGR16);
    FrameSetup fs;
    // A failed setup returns its status before any buffer is touched.
    int ret = PrepareFrame(type, in, out, &fs);
    if (ret != CAMERA_STATUS_OK) return ret;

    RawFrame f;
    f.width = fs.width;
    f.height = fs.height;
    f.maxIn = depthIn == 8 ? 255 : (depthIn == 12 ? 4095 : 65535);
    f.gains[0] = gainR;
    f.gains[1] = gainG;
    f.gains[2] = gainB;
    f.matrix = fs.matrix;
    f.compensation = GainCompensation(gainR, gainG, gainB);
    for (int c = 0; c < 3; ++c) f.lut[c] = m_channelLut[c].data();
    f.sharpK = fs.sharpK;

    const size_t W = static_cast<size_t>(fs.width);
    const size_t tableLen = static_cast<size_t>(f.maxIn) + 1;
    // The work area holds the two int32 rows of the pair plus the contrast table of maxIn + 1
    // entries, which is 65536 for 16-bit input.
    int32_t* ints = WorkInts(2 * W + tableLen);
    int32_t* contrastTable = ints + 2 * W;
    if (fs.contrastOn) {
        // The pivot is mid-scale of the input depth.
        const int pivot = depthIn == 8 ? 128 : (depthIn == 12 ? 2048 : 32768);
        BuildContrastTable(contrastTable, f.maxIn, pivot, fs.contrastF);
    }
    // The pointer is set even when contrast is off; it is only read when contrastOn selects a
    // finish with contrast.
    f.contrast = contrastTable;
    const bool hot = hotPixelTest && m_applied.hotPixel != 0;
    // Hot-pixel neighbours are one sample away on a mono sensor and two on a Bayer sensor, where a
    // distance of 2 reaches the same colour.
    const int hd = m_monoSensor ? 1 : 2;
    // 8- and 16-bit skip the colour step for neutral gains; 12-bit always runs it.
    const bool colour = depthIn == 12 || !(gainR == 128 && gainG == 128 && gainB == 128);

    if (depthIn == 8) {
        uint8_t* orig = WorkBytes(2 * W);
        // Any depthOut other than 8 gives 12-bit samples in 16-bit words.
        if (depthOut == 8) {
            RawFrameLoop<uint8_t, uint8_t, 8, 8>(src, dst, f, hot, hd, colour, fs.lutUse, fs.contrastOn, ints, orig);
        } else {
            RawFrameLoop<uint8_t, uint16_t, 8, 12>(src, reinterpret_cast<uint16_t*>(dst), f, hot, hd, colour,
                                                   fs.lutUse, fs.contrastOn, ints, orig);
        }
    } else {
        uint16_t* s16 = reinterpret_cast<uint16_t*>(src);
        // Two rows of 16-bit samples take 4 * W bytes.
        uint16_t* orig = reinterpret_cast<uint16_t*>(WorkBytes(4 * W));
        if (depthIn == 12 && depthOut == 12) {
            RawFrameLoop<uint16_t, uint16_t, 12, 12>(s16, reinterpret_cast<uint16_t*>(dst), f, hot, hd, colour,
                                                     fs.lutUse, fs.contrastOn, ints, orig);
        } else if (depthIn == 12) {
            // 12-bit input with any depthOut other than 12 gives 8-bit output.
            RawFrameLoop<uint16_t, uint8_t, 12, 8>(s16, dst, f, hot, hd, colour, fs.lutUse, fs.contrastOn, ints, orig);
        } else {
            // 16-bit input ignores depthOut and stays 16-bit.
            RawFrameLoop<uint16_t, uint16_t, 16, 16>(s16, reinterpret_cast<uint16_t*>(dst), f, hot, hd, colour,
                                                     fs.lutUse, fs.contrastOn, ints, orig);
        }
    }
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------- mono

namespace {

struct MonoFrame {
    int width, height;
    int maxv;
    // Right shift that maps a sample to 8 bits: 0, 4 or 8 for 8-, 12- and 16-bit input.
    int greyShift;
    // Sharpening strength in percent; zero or less turns it off.
    int sharpK;
    const int32_t* contrast;  // null when off
    int bpp;
    // Output format code from the frame setup; PickMonoEmit combines it with bpp to choose the
    // writer.
    int kind;
    bool flipH;
};

// Sharpened row: 3x3 box around every inner column.
void MonoSharpenRow(const int32_t* up, const int32_t* mid, const int32_t* down, int32_t* out, const MonoFrame& f) {
    const int W = f.width;
    const int64_t k = f.sharpK;
    // The first and last columns lack a full 3 x 3 box and are copied unsharpened.
    out[0] = mid[0];
    for (int x = 1; x < W - 1; ++x) {
        const int64_t S = static_cast<int64_t>(up[x - 1]) + up[x] + up[x + 1] + mid[x - 1] + mid[x] + mid[x + 1] +
                          down[x - 1] + down[x] + down[x + 1];
        const int64_t v = mid[x];
        // The box includes the centre, and k is in percent: k = 50, centre 900 and box mean 600
        // give 900 + (300 * 50) / 100 = 1050, clamped to 0..maxv.
        out[x] = static_cast<int32_t>(Clamp<int64_t>(v + ((v - S / 9) * k) / 100, 0, f.maxv));
    }
    if (W > 1) out[W - 1] = mid[W - 1];
}

template <int Bpp, bool Grey16, bool FlipH>
void MonoEmitRow(const int32_t* v, uint8_t* d, const MonoFrame& f) {
    const int W = f.width;
    for (int x = 0; x < W; ++x) {
        const int s = f.contrast ? f.contrast[v[x]] : v[x];
        // A horizontal flip mirrors the column, so x = 0 is written to W - 1.
        const int ox = FlipH ? W - 1 - x : x;
        if (Grey16) {
            reinterpret_cast<uint16_t*>(d)[ox] = static_cast<uint16_t>(s);
        } else {
            // The shift maps the depth to 8 bits: 4095 >> 4 gives 255.
            const uint8_t g = static_cast<uint8_t>(s >> f.greyShift);
            uint8_t* o = d + static_cast<size_t>(ox) * Bpp;
            o[0] = g;
            if (Bpp >= 3) {
                o[1] = g;
                o[2] = g;
            }
            // The fourth byte is written as opaque 255.
            if (Bpp == 4) o[3] = 255;
        }
    }
}

using MonoEmitFn = void (*)(const int32_t*, uint8_t*, const MonoFrame&);

template <bool FlipH>
MonoEmitFn PickMonoEmit(const MonoFrame& f) {
    // Kinds 1 and 7 write 16-bit grey and kind 0 one byte per pixel; any other kind writes three
    // bytes, or four when bpp is 4.
    if (f.kind == 1 || f.kind == 7) return MonoEmitRow<2, true, FlipH>;
    if (f.kind == 0) return MonoEmitRow<1, false, FlipH>;
    return f.bpp == 4 ? MonoEmitRow<4, false, FlipH> : MonoEmitRow<3, false, FlipH>;
}

}  // namespace

// Mono pipeline: hot-pixel test, black offset and LUT, optional 3 x 3 sharpening, contrast, flips
// and expansion to the output format, streamed row by row through a ring of three rows.
int CameraISP::MonoProcess(int depth, stImageInfo* in, uint8_t* src, stImageInfo* out, uint8_t* dst) {
    if (in == nullptr || src == nullptr || out == nullptr || dst == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    // Any depth other than 8 or 12 is handled as 16-bit.
    const uint32_t type = depth == 8 ? CAMERA_MEDIA_TYPE_MONO8
                                     : (depth == 12 ? CAMERA_MEDIA_TYPE_MONO12 : CAMERA_MEDIA_TYPE_MONO16);
    FrameSetup fs;
    int ret = PrepareFrame(type, in, out, &fs);
    if (ret != CAMERA_STATUS_OK) return ret;

    MonoFrame f;
    f.width = fs.width;
    f.height = fs.height;
    f.maxv = depth == 8 ? 255 : (depth == 12 ? 4095 : 65535);
    f.greyShift = depth == 8 ? 0 : (depth == 12 ? 4 : 8);
    f.sharpK = fs.sharpK;
    f.bpp = fs.format.bytesPerPixel;
    f.kind = fs.format.kind;
    f.flipH = m_applied.flipH != 0;

    const size_t W = static_cast<size_t>(fs.width);
    const int H = fs.height;
    const size_t tableLen = static_cast<size_t>(f.maxv) + 1;
    // Work: pre-processing table, contrast table, 3 ring rows, 1 sharpened row.
    int32_t* ints = WorkInts(2 * tableLen + 4 * W);
    int32_t* preTable = ints;
    int32_t* contrastTable = ints + tableLen;
    int32_t* ring[3] = {ints + 2 * tableLen, ints + 2 * tableLen + W, ints + 2 * tableLen + 2 * W};
    int32_t* sharp = ints + 2 * tableLen + 3 * W;

    // Black offset and LUT folded into one table over the input samples.
    const uint16_t* lut = m_channelLut[0].data();
    const int off = m_applied.blackOffset;
    for (int v = 0; v <= f.maxv; ++v) {
        // The subtraction clamps at zero: with an offset of 16, inputs 0 to 16 all become 0.
        int s = Clamp(v - off, 0, f.maxv);
        // 16-bit samples use the LUT through their top 12 bits, as in the raw path.
        if (fs.lutUse) s = depth == 16 ? (s & 15) + (lut[s >> 4] << 4) : lut[s];
        preTable[v] = s;
    }
    // The contrast pivot here is m_greenMean rather than mid-scale.
    if (fs.contrastOn) BuildContrastTable(contrastTable, f.maxv, m_greenMean, fs.contrastF);
    f.contrast = fs.contrastOn ? contrastTable : nullptr;

    const MonoEmitFn emit = f.flipH ? PickMonoEmit<true>(f) : PickMonoEmit<false>(f);
    const bool flipV = m_applied.flipV != 0;
    // Each output row is W * bpp bytes; a vertical flip only moves the row index.
    const size_t outStride = W * static_cast<size_t>(f.bpp);
    auto emitRow = [&](int y, const int32_t* v) {
        const int oy = flipV ? H - 1 - y : y;
        emit(v, dst + static_cast<size_t>(oy) * outStride, f);
    };

    const bool hot = m_applied.hotPixel != 0;
    const int d = m_monoSensor ? 1 : 2;
    const int Wi = fs.width;
    for (int y = 0; y < H; ++y) {
        // Hot-pixel test on the source, only where all four neighbours exist.
        if (hot && y >= d && y + d <= H - 1 && Wi > 2 * d) {
            if (depth == 8) {
                // The test changes src in place, row by row, so row y sees row y - d already
                // tested.
                HotPixelRow(src + y * W, d, Wi - 1 - d, d, static_cast<ptrdiff_t>(d) * Wi, 255);
            } else {
                HotPixelRow(reinterpret_cast<uint16_t*>(src) + y * W, d, Wi - 1 - d, d,
                            static_cast<ptrdiff_t>(d) * Wi, f.maxv);
            }
        }
        // Three rows suffice, because sharpening row r needs rows r - 1, r and r + 1.
        int32_t* row = ring[y % 3];
        if (depth == 8) {
            const uint8_t* s = src + y * W;
            // preTable applies the offset and the LUT in one lookup per sample.
            for (size_t x = 0; x < W; ++x) row[x] = preTable[s[x]];
        } else {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(src) + y * W;
            // Clamping keeps out-of-range 16-bit words inside the table.
            for (size_t x = 0; x < W; ++x) row[x] = preTable[Min<int>(s[x], f.maxv)];
        }
        // Row y is in: row y-1 now has both neighbours.
        if (y >= 1) {
            const int r = y - 1;
            // Row 0 has no row above it and is emitted unsharpened.
            if (f.sharpK > 0 && r >= 1) {
                MonoSharpenRow(ring[(r - 1) % 3], ring[r % 3], row, sharp, f);
                emitRow(r, sharp);
            } else {
                emitRow(r, ring[r % 3]);
            }
        }
    }
    // The last row has no row below it, so it goes out unsharpened after the loop; with H = 1 it
    // is the only row emitted.
    emitRow(H - 1, ring[(H - 1) % 3]);
    return CAMERA_STATUS_OK;
}
