// Host image pipeline: parameters, tables and worked examples with
// hand-computed results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CameraISP.h"
#include "CameraStatus.h"
#include "DeviceTypes.h"
#include "MediaType.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"

namespace {

// Checks CameraISP against hand-computed results, in groups: tone tables, setters, output formats,
// worked examples, integer limits and the standalone table writers. Most tests start from
// NeutralSettings: a colour matrix with 256 on the diagonal, saturation 128, contrast 50 and gamma
// and gamma contrast 100, which together leave a raw frame unchanged. Each test then moves only
// the field under test, calls CISP_Init with the input media type and pushes one frame through
// Process. Setters stage values that are applied only when the next frame is processed, so many
// tests read the getters both before and after a frame. CellFrame builds a Bayer frame from one
// repeated 2x2 cell, so every colour site has a known value.
tCameraSettings NeutralSettings(uint32_t outType) {
    tCameraSettings s;
    std::memset(&s, 0, sizeof s);
    const int id[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    std::memcpy(s.aiColorMatrix, id, sizeof id);
    s.uIspOutMediaType = outType;
    s.iSaturation = 128;
    s.iContrast = 50;
    s.iGamma = 100;
    s.iGammaContrast = 100;
    return s;
}

// Value-initialised, so exposure, gain and every other field not set here start at zero.
stImageInfo Info(int w, int h, uint32_t type) {
    stImageInfo i{};
    i.iWidth = w;
    i.iHeight = h;
    i.uMediaType = type;
    return i;
}

// Runs one frame; answers the result.
template <typename S>
int Process(CameraISP& isp, std::vector<S>& src, int w, int h, uint32_t type, std::vector<uint8_t>& dst,
            int gr = 128, int gg = 128, int gb = 128) {
    stImageInfo in = Info(w, h, type), out{};
    // The byte cast lets 16-bit sample vectors go through the same call. The default gains of 128
    // are unity, since a gain g scales a sample by g / 128 (see HalfGainsCompensateByOneAndAHalf).
    return isp.ISPProcess(&in, reinterpret_cast<uint8_t*>(src.data()), &out, dst.data(), gr, gg, gb);
}

// A Bayer frame made of one repeated cell.
template <typename S>
std::vector<S> CellFrame(int w, int h, int gr, int r, int b, int gb) {
    std::vector<S> f(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Even rows hold gr then r and odd rows b then gb. In a 4-wide raw output, dst[0],
            // dst[1], dst[4] and dst[5] are therefore the gr, r, b and gb sites, which is how the
            // tests below index them.
            const bool top = (y & 1) == 0, left = (x & 1) == 0;
            f[static_cast<size_t>(y) * w + x] = static_cast<S>(top ? (left ? gr : r) : (left ? b : gb));
        }
    }
    return f;
}

// ------------------------------------------------------------ tone tables

TEST(CameraIspTables, GeneratedCurveWorkedValues) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    std::vector<uint16_t> t(4096);
    ASSERT_EQ(0, isp.CISP_CameraGetActiveLut(0, t.data()));
    // Entry 1 of the table shows that truncation is used: sqrt(4095) = 63.99 becomes 63, and
    // sqrt(16380) = 127.98 gives t[4] = 127, not 128.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(i, t[i]) << "gamma 100, contrast 100 is the identity";

    ASSERT_EQ(0, isp.CISP_CameraSetGamma(50));
    ASSERT_EQ(0, isp.CISP_CameraGetActiveLut(0, t.data()));
    // 4095 * sqrt(x / 4095) truncated
    EXPECT_EQ(0, t[0]);
    EXPECT_EQ(63, t[1]);
    EXPECT_EQ(90, t[2]);
    EXPECT_EQ(110, t[3]);
    EXPECT_EQ(127, t[4]);
    EXPECT_EQ(4095, t[4095]);
}

TEST(CameraIspTables, PresetCurves) {
    struct Row {
        int preset;
        int x;
        int expected;
    };
    const Row rows[] = {
        {1, 576, 896}, {1, 3360, 2720}, {1, 4095, 4091}, {2, 768, 1280}, {2, 2880, 2400}, {2, 4095, 4094},
        {0, 0, 0},     {0, 1, 1},       {0, 3, 3},       {0, 2000, 2000}, {0, 4081, 4081}, {0, 4095, 4095},
        {3, 5, 5},     {3, 4095, 4095},
    };
    // A fresh instance is needed for each row because the preset is chosen at CISP_Init. Presets 0
    // and 3 hold their inputs at every sampled point, while 1 and 2 bend the curve.
    for (const Row& r : rows) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
        s.iLutSource = ISP_LUT_PRESET;
        s.iPresetLut = r.preset;
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
        std::vector<uint16_t> t(4096);
        // Channel 1 is read rather than channel 0, so the preset is shown to reach a channel other
        // than the first.
        ASSERT_EQ(0, isp.CISP_CameraGetActiveLut(1, t.data()));
        EXPECT_EQ(r.expected, t[r.x]) << "preset " << r.preset << " at " << r.x;
    }
}

// An 8-bit frame reads the 4096-entry table as entry k = T[16 k] / 16.
TEST(CameraIspTables, EightBitInputReducesTheTable) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
    s.iGamma = 50;
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    // The output is raw BAYGR8, one byte per pixel, so each dst byte lines up with its source
    // byte. gr = 1, r = 4, b = 0 and gb = 255 reach table entries 16, 64, 0 and 4080. For example,
    // T[64] = trunc(sqrt(262080)) = 511, and 511 / 16 gives 31.
    std::vector<uint8_t> src = CellFrame<uint8_t>(4, 4, 1, 4, 0, 255);
    std::vector<uint8_t> dst(16);
    ASSERT_EQ(0, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    // T[16] = trunc(sqrt(16 * 4095)) = 255 -> 15; T[64] = 511 -> 31; T[4080] = 4087 -> 255
    EXPECT_EQ(15, dst[0]);
    EXPECT_EQ(31, dst[1]);
    EXPECT_EQ(0, dst[4]);
    EXPECT_EQ(255, dst[5]);
}

// ------------------------------------------------------------ setters

TEST(CameraIspSetters, ValuesShowAfterTheNextFrame) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
    s.iSharpness = 1;
    s.iSaturation = 100;
    s.iContrast = 40;
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    ASSERT_EQ(0, isp.CISP_CameraSetGamma(80));
    ASSERT_EQ(0, isp.CISP_CameraSetSharpness(7));
    ASSERT_EQ(0, isp.CISP_CameraSetSaturation(90));
    ASSERT_EQ(0, isp.CISP_CameraSetContrast(70));
    ASSERT_EQ(0, isp.CISP_CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_BGRA8));

    int v = 0;
    // Pointers to members let one loop check all five getters both before and after the frame.
    struct Getter {
        int (CameraISP::*get)(int*);
        int before;
        int after;
    };
    const Getter getters[] = {
        {&CameraISP::CISP_CameraGetGamma, 100, 80},
        {&CameraISP::CISP_CameraGetSharpness, 1, 7},
        {&CameraISP::CISP_CameraGetSaturation, 100, 90},
        {&CameraISP::CISP_CameraGetContrast, 40, 70},
        {&CameraISP::CISP_CameraGetIspOutFormat, static_cast<int>(CAMERA_MEDIA_TYPE_RGB8),
         static_cast<int>(CAMERA_MEDIA_TYPE_BGRA8)},
    };
    for (const auto& g : getters) {
        ASSERT_EQ(0, (isp.*g.get)(&v));
        // Before any frame, each getter still reports the value from CISP_Init (gamma 100 comes
        // from NeutralSettings), not the value just set.
        EXPECT_EQ(g.before, v);
    }
    std::vector<uint8_t> src(64, 50), dst(64 * 4);
    // One frame applies all five pending values at once, including the output format, which is why
    // dst has room for four bytes per pixel.
    ASSERT_EQ(0, Process(isp, src, 8, 8, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    for (const auto& g : getters) {
        ASSERT_EQ(0, (isp.*g.get)(&v));
        EXPECT_EQ(g.after, v);
    }
}

TEST(CameraIspSetters, LutModeChangeTakesAFrame) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    ASSERT_EQ(0, isp.CISP_CameraSetLutSource(ISP_LUT_PRESET));
    // Setters check against the applied LUT source, not the pending one, so a preset index is
    // refused until a frame has moved the source to preset.
    EXPECT_EQ(CAMERA_STATUS_BAD_ARGUMENT, isp.CISP_CameraSetPresetLut(2)) << "applied mode is still 0";
    int mode = -1;
    ASSERT_EQ(0, isp.CISP_CameraGetLutSource(&mode));
    EXPECT_EQ(0, mode);
    std::vector<uint8_t> src(16, 0), dst(16);
    ASSERT_EQ(0, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    ASSERT_EQ(0, isp.CISP_CameraGetLutSource(&mode));
    EXPECT_EQ(1, mode);
    EXPECT_EQ(0, isp.CISP_CameraSetPresetLut(2));
    // Once the preset source is applied, the generated-curve setters are refused in turn.
    EXPECT_EQ(CAMERA_STATUS_BAD_ARGUMENT, isp.CISP_CameraSetGamma(80)) << "gamma needs mode 0";
    int index = -1;
    ASSERT_EQ(0, isp.CISP_CameraGetPresetLut(&index));
    // The accepted preset index is itself only pending: the getter keeps reporting 0 until the
    // next frame.
    EXPECT_EQ(0, index);
    ASSERT_EQ(0, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    ASSERT_EQ(0, isp.CISP_CameraGetPresetLut(&index));
    EXPECT_EQ(2, index);
}

TEST(CameraIspSetters, ArgumentErrors) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
    s.iLutSource = ISP_LUT_CUSTOM;
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    std::vector<uint16_t> t(4096, 1);
    const int bad = CAMERA_STATUS_BAD_ARGUMENT;
    EXPECT_EQ(bad, isp.CISP_CameraSetLutTable(4, t.data()));
    EXPECT_EQ(bad, isp.CISP_CameraSetLutTable(-1, t.data()));
    EXPECT_EQ(bad, isp.CISP_CameraSetLutTable(1, nullptr));
    EXPECT_EQ(bad, isp.CISP_CameraGetLutTable(4, t.data()));
    EXPECT_EQ(bad, isp.CISP_CameraGetLutTable(-1, t.data()));
    EXPECT_EQ(0, isp.CISP_CameraGetLutTable(1, nullptr));
    EXPECT_EQ(bad, isp.CISP_CameraGetActiveLut(1, nullptr));
    EXPECT_EQ(bad, isp.CISP_CameraGetActiveLut(4, t.data()));
    EXPECT_EQ(bad, isp.CISP_CameraSetFlip(2, 1));
    // In custom mode, the gamma, gamma-contrast and preset setters are all refused.
    EXPECT_EQ(bad, isp.CISP_CameraSetGamma(80));
    EXPECT_EQ(bad, isp.CISP_CameraSetGammaContrast(80));
    EXPECT_EQ(bad, isp.CISP_CameraSetPresetLut(1));
    EXPECT_EQ(0, isp.CISP_CameraGetGamma(nullptr));
    EXPECT_EQ(0, isp.CISP_CameraGetPresetLut(nullptr));
    EXPECT_EQ(bad, isp.CISP_Init(nullptr, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));

    CameraISP preset(nullptr);
    s.iLutSource = ISP_LUT_PRESET;
    ASSERT_EQ(0, preset.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    // Preset indices run from 0 to 3, so 4 and -1 are refused and 3 is the last one accepted.
    EXPECT_EQ(bad, preset.CISP_CameraSetPresetLut(4));
    EXPECT_EQ(bad, preset.CISP_CameraSetPresetLut(-1));
    EXPECT_EQ(0, preset.CISP_CameraSetPresetLut(3));
}

TEST(CameraIspSetters, CustomTables) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
    s.iLutSource = ISP_LUT_CUSTOM;
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    std::vector<uint16_t> inverted(4096), big(4096, 60000), out(4096);
    for (int i = 0; i < 4096; ++i) inverted[i] = static_cast<uint16_t>(4095 - i);

    ASSERT_EQ(0, isp.CISP_CameraSetLutTable(0, inverted.data()));
    // Setting channel 0 makes all four channels read back the inverted table, while setting
    // channel 3 below changes only that channel.
    for (int ch : {0, 1, 2, 3}) {
        ASSERT_EQ(0, isp.CISP_CameraGetLutTable(ch, out.data()));
        EXPECT_EQ(inverted, out) << "channel " << ch;
    }
    // Entries stay within 12 bits.
    ASSERT_EQ(0, isp.CISP_CameraSetLutTable(3, big.data()));
    ASSERT_EQ(0, isp.CISP_CameraGetLutTable(3, out.data()));
    EXPECT_EQ(std::vector<uint16_t>(4096, 4095), out);
    // The active table for channel 3 already shows the clamped values right after the set call,
    // with no frame in between.
    ASSERT_EQ(0, isp.CISP_CameraGetActiveLut(3, out.data()));
    EXPECT_EQ(std::vector<uint16_t>(4096, 4095), out);

    // The new tables reach the image at the next frame: red and green are
    // inverted ((4095 - 16 v) / 16 = 255 - v), blue is all 4095 / 16.
    std::vector<uint8_t> src = CellFrame<uint8_t>(4, 4, 10, 20, 30, 40), dst(16);
    ASSERT_EQ(0, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    // gr = 10 reads entry 160: (4095 - 160) / 16 = 245.9, giving 245. Likewise r = 20 gives 235
    // and gb = 40 gives 215. Blue goes through channel 3's all-4095 table, so it becomes 255
    // whatever its value.
    EXPECT_EQ(245, dst[0]);
    EXPECT_EQ(235, dst[1]);
    EXPECT_EQ(255, dst[4]);
    EXPECT_EQ(215, dst[5]);
}

// The parameter-set loader writes the tables directly; CISP_Init keeps
// them within 12 bits and uses them.
TEST(CameraIspSetters, LoadedTablesAreClampedAtInit) {
    CameraISP isp(nullptr);
    for (int ch = 0; ch < 3; ++ch) {
        // Channels 0 to 2 have writable storage; channel 0 gets 65535, outside 12 bits, and the
        // other two get the identity.
        for (int i = 0; i < 4096; ++i) isp.CustomLutTable(ch)[i] = static_cast<uint16_t>(ch == 0 ? 65535 : i);
    }
    // There is no loader storage for channel 3, unlike SetLutTable, which accepts channel 3.
    EXPECT_EQ(nullptr, isp.CustomLutTable(3));
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
    s.iLutSource = ISP_LUT_CUSTOM;
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    EXPECT_EQ(4095, isp.CustomLutTable(0)[7]);
    std::vector<uint8_t> src = CellFrame<uint8_t>(4, 4, 10, 20, 30, 40), dst(16);
    ASSERT_EQ(0, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    // gr = 10 goes through an identity table, 160 / 16 = 10. Red goes through channel 0, which
    // CISP_Init clamped to 4095.
    EXPECT_EQ(10, dst[0]);
    EXPECT_EQ(255, dst[1]) << "red through the all-4095 table";
}

// Setting gamma and gamma contrast before one frame gives the curve of both.
TEST(CameraIspSetters, GammaAndGammaContrastTogether) {
    CameraISP both(nullptr), once(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
    ASSERT_EQ(0, both.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    ASSERT_EQ(0, both.CISP_CameraSetGamma(50));
    ASSERT_EQ(0, both.CISP_CameraSetGammaContrast(150));
    s.iGamma = 50;
    s.iGammaContrast = 150;
    ASSERT_EQ(0, once.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    std::vector<uint16_t> a(4096), b(4096);
    // Both active tables are compared before any frame, so the curve built from the two staged
    // setters matches the one built at CISP_Init.
    ASSERT_EQ(0, both.CISP_CameraGetActiveLut(0, a.data()));
    ASSERT_EQ(0, once.CISP_CameraGetActiveLut(0, b.data()));
    EXPECT_EQ(b, a);
    // c = 150: e = 0.75; at x = 1: y = 63.99, below h, so 2047 - 2047 * ((2047 - 63.99) / 2047)^0.75
    EXPECT_EQ(48, a[1]);

    std::vector<uint8_t> src(64), d1(64), d2(64);
    for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i * 4);
    // Each instance gets its own copy of the source, so both frames start from identical input.
    std::vector<uint8_t> src2 = src;
    ASSERT_EQ(0, Process(both, src, 8, 8, CAMERA_MEDIA_TYPE_BAYGR8, d1));
    ASSERT_EQ(0, Process(once, src2, 8, 8, CAMERA_MEDIA_TYPE_BAYGR8, d2));
    // The two staged values also give the same pixels after a frame as setting both at CISP_Init.
    EXPECT_EQ(d2, d1);
}

// ------------------------------------------------------------ output formats

TEST(CameraIspFormats, OutputsAProcessorDoesNotWriteAreRefused) {
    struct Row {
        uint32_t input;
        uint32_t output;
        int expected;
    };
    const int no = CAMERA_STATUS_UNSUPPORTED;
    const Row rows[] = {
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO12, no},
        {CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO16, no},
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR16, no},
        {CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_BAYGR8, no},
        {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO16, no},
        {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_BAYGR8, no},
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_MONO, no},
        {CAMERA_MEDIA_TYPE_BAYGR8, 0x01080014, no},
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BGRA8, 0},
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR8, 0},
        {CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO8, 0},
        {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_BGRA8, 0},
        {CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO16, 0},
        {CAMERA_MEDIA_TYPE_MONO16, CAMERA_MEDIA_TYPE_MONO8, 0},
    };
    for (const Row& r : rows) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
        // Each row gets a fresh instance initialised with its own input type, because whether an
        // output is accepted depends on the input. For example, BAYGR12 to BAYGR8 is accepted but
        // BAYGR16 to BAYGR8 is not, and MONO12 to MONO16 is accepted but MONO8 to MONO16 is not.
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, r.input));
        EXPECT_EQ(r.expected, isp.CISP_CameraSetIspOutFormat(r.output)) << std::hex << r.input << " -> " << r.output;
    }
}

// A frame whose input no longer fits the applied output: refused, the
// destination untouched, the pending parameters applied all the same.
TEST(CameraIspFormats, UnwrittenOutputAtProcessTime) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    ASSERT_EQ(0, isp.CISP_CameraSetSharpness(9));
    // The 0xEE fill shows whether the refused call wrote anything to the destination.
    std::vector<uint8_t> src(16, 1), dst(16, 0xEE);
    // The applied output is raw BAYGR8, which a MONO8 input cannot produce, so the frame is
    // refused.
    EXPECT_EQ(CAMERA_STATUS_UNSUPPORTED, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_MONO8, dst));
    EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), dst);
    int v = 0;
    ASSERT_EQ(0, isp.CISP_CameraGetSharpness(&v));
    // The sharpness staged before the refused frame has still been applied.
    EXPECT_EQ(9, v);

    // The stored "Mono" code has no layout of its own.
    CameraISP mono(nullptr);
    s.uIspOutMediaType = CAMERA_MEDIA_TYPE_MONO;
    // CISP_Init accepts the MONO code as the output, and the refusal only comes when a frame is
    // processed.
    ASSERT_EQ(0, mono.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    EXPECT_EQ(CAMERA_STATUS_UNSUPPORTED, Process(mono, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), dst);
}

TEST(CameraIspFormats, InputsOutsideTheDispatch) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    std::vector<uint8_t> src(16, 1), dst(48, 0xEE);
    // YUV422 is refused here because ISPProcess does not take it; it has its own entry point,
    // ISPProcess_YUV422, used in the Yuv422 test.
    for (uint32_t type : {CAMERA_MEDIA_TYPE_BAYRG8, CAMERA_MEDIA_TYPE_YUV422, CAMERA_MEDIA_TYPE_BAYGR10, 0u}) {
        EXPECT_EQ(CAMERA_STATUS_UNSUPPORTED, Process(isp, src, 4, 4, type, dst)) << std::hex << type;
    }
    EXPECT_EQ(std::vector<uint8_t>(48, 0xEE), dst);
    // Odd Bayer sizes have no complete cells.
    EXPECT_EQ(CAMERA_STATUS_UNSUPPORTED, Process(isp, src, 3, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    // Missing image infos give BAD_ARGUMENT, a different code from the UNSUPPORTED returned for
    // inputs that cannot be processed.
    EXPECT_EQ(CAMERA_STATUS_BAD_ARGUMENT, isp.ISPProcess(nullptr, src.data(), nullptr, dst.data(), 128, 128, 128));
}

TEST(CameraIspFormats, OutputInfo) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BGRA8);
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    std::vector<uint8_t> src(6 * 4, 9), dst(6 * 4 * 4);
    stImageInfo in = Info(6, 4, CAMERA_MEDIA_TYPE_BAYGR8), out{};
    in.dExposureUs = 1234.5;
    in.iGain = 77;
    ASSERT_EQ(0, isp.ISPProcess(&in, src.data(), &out, dst.data(), 128, 128, 128));
    EXPECT_EQ(6, out.iWidth);
    EXPECT_EQ(4, out.iHeight);
    // 6 x 4 pixels at four bytes each for BGRA8 gives 96.
    EXPECT_EQ(96u, out.uBytes);
    EXPECT_EQ(CAMERA_MEDIA_TYPE_BGRA8, out.uMediaType);
    // Exposure and gain are carried over unchanged from the input info to the output info.
    EXPECT_EQ(1234.5, out.dExposureUs);
    EXPECT_EQ(77, out.iGain);
}

// ------------------------------------------------------------ worked examples

TEST(CameraIspExamples, RawNeutralCopiesTheSource) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    std::vector<uint8_t> src(12 * 8), dst(12 * 8);
    // Multiplying by 7 spreads the values over the byte range, so a copy that drops or shifts any
    // byte would show.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> copy = src;
    ASSERT_EQ(0, Process(isp, src, 12, 8, CAMERA_MEDIA_TYPE_BAYGR8, dst));
    EXPECT_EQ(copy, dst);
}

// Neutral gains skip the colour step in 8 and 16 bits; 12 bits always run it.
TEST(CameraIspExamples, SaturationInTheRawProcessors) {
    {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
        s.iSaturation = 200;
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
        std::vector<uint8_t> src = CellFrame<uint8_t>(4, 4, 80, 100, 60, 80), dst(16);
        const auto copy = src;
        ASSERT_EQ(0, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
        // Saturation 200 leaves the 8-bit raw output equal to its input.
        EXPECT_EQ(copy, dst);
    }
    {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR12);
        s.iSaturation = 200;  // diagonal 328, off-diagonal -36
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR12));
        std::vector<uint16_t> src = CellFrame<uint16_t>(4, 4, 800, 1000, 600, 800);
        std::vector<uint8_t> dst(32);
        ASSERT_EQ(0, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR12, dst));
        // 12-bit raw output keeps two bytes per sample, so dst is read as 16-bit words. o[0],
        // o[1], o[4] and o[5] are the gr, r, b and gb sites. The diagonal 328 is 256 plus 200 -
        // 128, and each off-diagonal entry takes half of that 72 away.
        const uint16_t* o = reinterpret_cast<const uint16_t*>(dst.data());
        EXPECT_EQ(800, o[0]);   // (-36000 + 262400 - 21600) >> 8
        EXPECT_EQ(1084, o[1]);  // (328000 - 28800 - 21600) >> 8
        EXPECT_EQ(515, o[4]);   // (-36000 - 28800 + 196800) >> 8
        EXPECT_EQ(800, o[5]);
    }
}

TEST(CameraIspExamples, HalfGainsCompensateByOneAndAHalf) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
    std::vector<uint8_t> src = CellFrame<uint8_t>(4, 4, 100, 100, 100, 100), dst(16);
    ASSERT_EQ(0, Process(isp, src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst, 64, 64, 64));
    // (64 * 100) >> 7 = 50, times 150 / 100
    EXPECT_EQ(std::vector<uint8_t>(16, 75), dst);
}

TEST(CameraIspExamples, HotPixelTest) {
    struct Row {
        int right;
        int expected;
    };
    // v = 100, left 60, up 70, down 68: a right of 65 gives min(65, 70);
    // a right of 75 is within 30 and the pixel stays.
    for (const Row& r : {Row{65, 65}, Row{75, 100}}) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_BAYGR8);
        s.bHotPixel = 1;
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
        // The centre (4, 4) is compared with the pixels two columns and two rows away, which in a
        // Bayer frame have the same colour as the centre. The background of 10 keeps every other
        // pixel far from the test.
        std::vector<uint8_t> src(64, 10), dst(64);
        src[4 * 8 + 4] = 100;
        src[4 * 8 + 2] = 60;
        src[4 * 8 + 6] = static_cast<uint8_t>(r.right);
        src[2 * 8 + 4] = 70;
        src[6 * 8 + 4] = 68;
        std::vector<uint8_t> expected = src;
        expected[4 * 8 + 4] = static_cast<uint8_t>(r.expected);
        ASSERT_EQ(0, Process(isp, src, 8, 8, CAMERA_MEDIA_TYPE_BAYGR8, dst));
        EXPECT_EQ(expected, dst);
        // The corrected value is written back into the caller's source buffer as well as the
        // output.
        EXPECT_EQ(expected, src) << "the correction is made in the source";
    }
}

TEST(CameraIspExamples, Mono16ToRgbTakesTheTopByte) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
    // The second CISP_Init argument of 1 marks a mono sensor, as in the test below.
    ASSERT_EQ(0, isp.CISP_Init(&s, 1, 1, CAMERA_MEDIA_TYPE_MONO16));
    std::vector<uint16_t> src = {0xABCD, 0x00FF, 0xFF00, 0x1234};
    std::vector<uint8_t> dst(12);
    ASSERT_EQ(0, Process(isp, src, 2, 2, CAMERA_MEDIA_TYPE_MONO16, dst));
    // Each output pixel repeats the top byte of its word three times, so 0x00FF gives 0 and 0xFF00
    // gives 0xFF.
    EXPECT_EQ((std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x12, 0x12, 0x12}), dst);
}

// 12-bit words above 4095 are read as 4095, with and without a tone table.
TEST(CameraIspExamples, Mono12WordsBeyondTwelveBits) {
    for (int gamma : {100, 50}) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_MONO8);
        s.iGamma = gamma;
        ASSERT_EQ(0, isp.CISP_Init(&s, 1, 1, CAMERA_MEDIA_TYPE_MONO12));
        std::vector<uint16_t> src = {5000, 65535, 4095, 16};
        std::vector<uint8_t> dst(4);
        ASSERT_EQ(0, Process(isp, src, 2, 2, CAMERA_MEDIA_TYPE_MONO12, dst));
        // 5000 and 65535 are read as 4095, and 4095 / 16 = 255.9, giving 255.
        EXPECT_EQ(255, dst[0]);
        EXPECT_EQ(255, dst[1]);
        EXPECT_EQ(255, dst[2]);
        EXPECT_EQ(gamma == 100 ? 1 : 15, dst[3]) << "16 or T[16] = 255, over 16";
    }
}

// A colour sensor's mono hot-pixel test reaches two rows and columns away:
// a 3x3 frame has no pixel with all four of those neighbours.
TEST(CameraIspExamples, MonoHotPixelStaysInsideTheFrame) {
    CameraISP isp(nullptr);
    tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_MONO8);
    s.bHotPixel = 1;
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_MONO8));
    std::vector<uint8_t> src = {0, 0, 0, 0, 200, 0, 0, 0, 0}, dst(9);
    ASSERT_EQ(0, Process(isp, src, 3, 3, CAMERA_MEDIA_TYPE_MONO8, dst));
    EXPECT_EQ(200, dst[4]);

    CameraISP monoSensor(nullptr);
    ASSERT_EQ(0, monoSensor.CISP_Init(&s, 1, 1, CAMERA_MEDIA_TYPE_MONO8));
    // On a mono sensor the neighbours are one pixel away, so the centre 200 is compared with four
    // zeros and replaced by 0.
    ASSERT_EQ(0, Process(monoSensor, src, 3, 3, CAMERA_MEDIA_TYPE_MONO8, dst));
    EXPECT_EQ(0, dst[4]) << "distance 1: min(max(0, 0), max(0, 0))";
}

TEST(CameraIspExamples, HotPixelFilterModes) {
    for (int mode : {0, 1}) {
        CameraISP isp(nullptr);
        std::vector<uint8_t> f(100, 118);
        f[5 * 10 + 5] = 120;
        stImageInfo info = Info(10, 10, CAMERA_MEDIA_TYPE_BAYGR8);
        // The filter is called directly on the buffer. A centre only 2 above its uniform 118
        // surroundings is replaced in mode 0 and left as it is in mode 1.
        ASSERT_EQ(0, isp.ISPProcess_HotPixel(f.data(), &info, mode));
        EXPECT_EQ(mode == 0 ? 118 : 120, f[55]);
    }
}

TEST(CameraIspExamples, UniformGreyFrame) {
    for (uint32_t out : {CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8}) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(out);
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
        const int bpp = out == CAMERA_MEDIA_TYPE_RGB8 ? 3 : 4;
        std::vector<uint8_t> src(16 * 12, 100), dst(16 * 12 * bpp);
        ASSERT_EQ(0, Process(isp, src, 16, 12, CAMERA_MEDIA_TYPE_BAYGR8, dst));
        // A uniform Bayer frame gives 100 in every colour byte. Only the fourth byte of each BGRA8
        // pixel differs, holding 255.
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ((bpp == 4 && i % 4 == 3) ? 255 : 100, dst[i]) << i;
    }
}

// Grey output: (150 G + 76 R + 29 B) >> 8 in all three bytes, alpha 255.
TEST(CameraIspExamples, GreyOutputs) {
    struct Row {
        int saturation;
        int monochrome;
        uint32_t out;
    };
    // The same grey comes from four settings: saturation 0, the monochrome flag with RGB8 or RGBA8
    // output, or MONO8 output.
    const Row rows[] = {{0, 0, CAMERA_MEDIA_TYPE_RGB8},
                        {128, 1, CAMERA_MEDIA_TYPE_RGB8},
                        {128, 1, CAMERA_MEDIA_TYPE_RGBA8},
                        {128, 0, CAMERA_MEDIA_TYPE_MONO8}};
    for (const Row& r : rows) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(r.out);
        s.iSaturation = r.saturation;
        s.iMonochrome = r.monochrome;
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
        // Bytes per pixel: three for RGB8, one for MONO8 and four for RGBA8.
        const int bpp = r.out == CAMERA_MEDIA_TYPE_RGB8 ? 3 : (r.out == CAMERA_MEDIA_TYPE_MONO8 ? 1 : 4);
        // 4 rows: every cell uses its own values. (15000 + 15200 + 1450) >> 8 = 123
        std::vector<uint8_t> src = CellFrame<uint8_t>(8, 4, 100, 200, 50, 100), dst(32 * bpp);
        ASSERT_EQ(0, Process(isp, src, 8, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst));
        for (size_t i = 0; i < dst.size(); ++i) {
            ASSERT_EQ((bpp == 4 && i % 4 == 3) ? 255 : 123, dst[i]) << "byte " << i << " out " << std::hex << r.out;
        }
    }
}

// Both flips rotate the image by 180 degrees.
TEST(CameraIspExamples, BothFlipsRotate) {
    const int w = 10, h = 8;
    std::vector<uint8_t> base(w * h);
    // Taking (i * 29) % 251 makes neighbouring pixels differ, so a shift by even one pixel would
    // break the match.
    for (int i = 0; i < w * h; ++i) base[i] = static_cast<uint8_t>((i * 29) % 251);
    std::vector<uint8_t> plain(w * h * 3), rotated(w * h * 3);
    for (int flip = 0; flip < 2; ++flip) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
        s.iMirrorH = flip;
        s.iMirrorV = flip;
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
        std::vector<uint8_t> src = base;
        ASSERT_EQ(0, Process(isp, src, w, h, CAMERA_MEDIA_TYPE_BAYGR8, flip ? rotated : plain));
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Pixel (x, y) of the unflipped image must equal pixel (w-1-x, h-1-y) of the
                // flipped one, channel by channel.
                ASSERT_EQ(plain[(y * w + x) * 3 + c], rotated[((h - 1 - y) * w + (w - 1 - x)) * 3 + c]);
            }
        }
    }
}

TEST(CameraIspExamples, ContrastAroundTheChannelMeans) {
    struct Row {
        int value;
        int mean;
        int contrast;
        int interior;
        int ends;
    };
    // The contrast factor is contrast / 50 around each channel's mean, so contrast 100 doubles the
    // distance from the mean and contrast 60 multiplies it by 1.2.
    const Row rows[] = {
        {96, 64, 100, 128, 128},  // 64 + 32 * 2
        {200, 64, 100, 255, 255},  // 64 + 136 * 2, clamped
        // 31 - 25 * 1.2: the double 1.2 lies just below 1.2 and the float
        // just above, so the interior gives 1.000...0036 and the row-pair
        // ends 0.99999...
        {6, 31, 60, 1, 0},
    };
    for (const Row& r : rows) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(CAMERA_MEDIA_TYPE_RGB8);
        s.iContrast = r.contrast;
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));
        const auto m = static_cast<uint8_t>(r.mean);
        // The means are set directly, so the output depends only on the values in the table, not
        // on means measured from the frame.
        isp.CISP_SetChannelMeans(m, m, m, m);
        std::vector<uint8_t> src(8 * 8, static_cast<uint8_t>(r.value)), dst(8 * 8 * 3);
        ASSERT_EQ(0, Process(isp, src, 8, 8, CAMERA_MEDIA_TYPE_BAYGR8, dst));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Columns 0 and 1 and columns 6 and 7 are the row ends, computed separately from
                // the interior. Only the third row shows the difference.
                const bool end = x < 2 || x > 5;
                ASSERT_EQ(end ? r.ends : r.interior, dst[(y * 8 + x) * 3]) << "x " << x << " y " << y;
            }
        }
    }
}

TEST(CameraIspExamples, Yuv422) {
    struct Row {
        uint32_t out;
        int mono;
        std::vector<uint8_t> expected;
    };
    // U 128, Y0 100, V 228, Y1 20: u = 0, v = 100
    const Row rows[] = {
        {CAMERA_MEDIA_TYPE_RGB8, 0, {240, 29, 100, 160, 0, 20}},  // 100 + 140, 100 - 71
        {CAMERA_MEDIA_TYPE_RGBA8, 0, {240, 29, 100, 255, 160, 0, 20, 255}},  // 140.25, 71.44
        {CAMERA_MEDIA_TYPE_BGR8, 1, {100, 100, 100, 20, 20, 20}},
        {CAMERA_MEDIA_TYPE_MONO8, 0, {100, 20}},
    };
    for (const Row& r : rows) {
        CameraISP isp(nullptr);
        tCameraSettings s = NeutralSettings(r.out);
        s.iMonochrome = r.mono;
        // The BGR8 row uses the monochrome flag, so each pixel repeats its Y value. MONO8 output
        // keeps only the two Y bytes.
        ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_YUV422));
        std::vector<uint8_t> src = {128, 100, 228, 20}, dst(r.expected.size());
        stImageInfo in = Info(2, 1, CAMERA_MEDIA_TYPE_YUV422), out{};
        // YUV422 goes through its own entry point, because ISPProcess refuses it.
        ASSERT_EQ(0, isp.ISPProcess_YUV422(&in, src.data(), &out, dst.data()));
        EXPECT_EQ(r.expected, dst);
    }
}

// Settings anywhere in the int range (a camera's stored ranges allow them):
// no arithmetic overflows, and a level past the point where every sample
// saturates gives the same bytes as any other such level.
TEST(CameraIspLimits, SettingsAtTheIntegerLimits)
{
    struct Config {
        uint32_t input;
        uint32_t output;
    };
    const Config configs[] = {
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BGR8},   {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR8},
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_RGBA8}, {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR12},
        {CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO8}, {CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_BAYGR16},
        {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_BGR8},    {CAMERA_MEDIA_TYPE_MONO16, CAMERA_MEDIA_TYPE_MONO16},
    };
    struct Level {
        const char* name;
        int tCameraSettings::*field;
        int extreme;
        int saturating;  // 0: only no overflow is required
    };
    const Level levels[] = {
        // 16000000 x 128 / 25 still fits; both move a 16-bit sample by more than its range.
        {"sharpness", &tCameraSettings::iSharpness, INT32_MAX, 16000000},
        // factor 2 x 10^5: any sample off the pivot goes to 0 or the maximum.
        {"contrast", &tCameraSettings::iContrast, INT32_MAX, 10000000},
        {"contrast", &tCameraSettings::iContrast, INT32_MIN, -10000000},
        {"saturation", &tCameraSettings::iSaturation, INT32_MIN, 0},
        {"saturation", &tCameraSettings::iSaturation, INT32_MAX, 0},
        {"sharpness", &tCameraSettings::iSharpness, INT32_MIN, 0},
    };
    const int w = 16, h = 8;
    for (const Config& c : configs) {
        // Bayer and mono inputs wider than 8 bits travel as two bytes per sample. Samples are
        // masked to 12 or 16 bits according to the input depth.
        const bool wide = MediaTypeBits(c.input) > 8;
        std::vector<uint16_t> samples(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<uint16_t>(wide ? (i * 2654435761u) >> 20 & (MediaTypeBits(c.input) == 12 ? 0xFFF : 0xFFFF)
                                                    : (i * 97) & 0xFF);
        }
        auto run = [&](const Level& l, int value) {
            tCameraSettings s = NeutralSettings(c.output);
            // The pointer to member sets only the one field under test; every other field keeps
            // its NeutralSettings value.
            s.*l.field = value;
            CameraISP isp(nullptr);
            EXPECT_EQ(0, isp.CISP_Init(&s, 0, 1, c.input));
            std::vector<uint8_t> src(samples.size() * (wide ? 2 : 1));
            for (size_t i = 0; i < samples.size(); ++i) {
                if (wide) {
                    std::memcpy(&src[2 * i], &samples[i], 2);
                } else {
                    src[i] = static_cast<uint8_t>(samples[i]);
                }
            }
            // Four bytes per pixel covers the widest output in the configs, RGBA8.
            std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 4, 0);
            // Gains 150, 128 and 90 are not neutral, so the colour step runs for every input.
            EXPECT_EQ(0, Process(isp, src, w, h, c.input, dst, 150, 128, 90)) << l.name << " " << value;
            return dst;
        };
        for (const Level& l : levels) {
            SCOPED_TRACE(testing::Message() << std::hex << c.input << " -> " << c.output << std::dec << " " << l.name);
            const std::vector<uint8_t> extreme = run(l, l.extreme);
            if (l.saturating != 0) {
                // Past the saturating level every sample is already at 0 or the maximum, so the
                // extreme value must give exactly the same bytes.
                EXPECT_EQ(extreme, run(l, l.saturating));
            }
        }
    }
}

// The table tools nothing in the library calls.
TEST(IspTableWriters, TableAsCSourceText)
{
    nbxtest::TempWorkDir dir;
    std::vector<uint16_t> table(GAMMA_LEN_MAX);
    for (int i = 0; i < GAMMA_LEN_MAX; ++i) {
        table[i] = static_cast<uint16_t>(4095 - i);
    }
    ASSERT_EQ(CameraISP::CISP_WriteLutText("preset.txt", 2, table.data()), 0);
    std::ifstream in("preset.txt");
    std::stringstream text;
    text << in.rdbuf();
    // 4095..4064 on the first line, 32 values a line, 128 lines.
    std::string expected = "\n\n#include \"CameraTypeDef.h\"\n\n\nconst USHORT PresetLut2[GAMMA_LEN_MAX]={\n";
    // The body starts after the fixed header, which names the table PresetLut2 from the index
    // argument.
    const std::string body = text.str().substr(expected.size());
    EXPECT_EQ(text.str().substr(0, expected.size()), expected);
    EXPECT_EQ(body.substr(0, 10), "4095,4094,");
    const size_t firstLine = body.find('\n');
    // Values of four digits are written without padding. Smaller values are right-aligned to three
    // columns, which gives "  2," and " 31,".
    EXPECT_EQ(firstLine, 32u * 5u);  // 32 four-digit values with commas
    EXPECT_NE(body.find("\n 31, 30, 29,"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 17), "  2,  1,  0,\n};\n\n");
    size_t lines = 0;
    for (char c : body) {
        lines += c == '\n';
    }
    // 4096 values at 32 a line give 128 lines, plus the closing "};" line and the final empty
    // line.
    EXPECT_EQ(lines, 128u + 2u);
    // A path whose directory does not exist makes the writer return -1.
    EXPECT_EQ(CameraISP::CISP_WriteLutText("no/such/dir/preset.txt", 0, table.data()), -1);
}

TEST(IspTableWriters, TableAsRawFile)
{
    nbxtest::TempWorkDir dir;
    std::vector<uint16_t> table(GAMMA_LEN_MAX);
    for (int i = 0; i < GAMMA_LEN_MAX; ++i) {
        table[i] = static_cast<uint16_t>(i * 16 + 1);
    }
    ASSERT_EQ(CameraISP::CISP_WriteLutFile("table.bin", table.data()), 0);
    std::ifstream in("table.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 4096 entries of two bytes each give 8192 bytes.
    ASSERT_EQ(bytes.size(), 8192u);
    // Little-endian words: entry 1 is 17, entry 4095 is 65521 (0xFFF1).
    EXPECT_EQ(static_cast<uint8_t>(bytes[2]), 17);
    EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 0);
    EXPECT_EQ(static_cast<uint8_t>(bytes[8190]), 0xF1);
    EXPECT_EQ(static_cast<uint8_t>(bytes[8191]), 0xFF);
    nbxtest::ClearSyslog();
    EXPECT_EQ(CameraISP::CISP_WriteLutFile("no/such/dir/table.bin", table.data()), -1);
    // The failed write logs exactly one line naming the path.
    EXPECT_EQ(nbxtest::SyslogCount("CreatCfgFile err:no/such/dir/table.bin"), 1);
}

TEST(IspTableWriters, GaussianWeightsToTheDebugLog)
{
    // 3 x 3, sigma 1: corners e^-1, edges e^-0.5 and the centre 1, summing to
    // 4.897640; divided by it 0.075114, 0.123841 and 0.204180.
    nbxtest::ClearSyslog();
    ASSERT_EQ(CameraISP::CISP_LogGaussianWeights(3, 1.0), 0);
    // The corner row appears twice, as the first and last rows of the 3 x 3 grid; the centre row
    // appears once.
    EXPECT_EQ(nbxtest::SyslogCount("0.075114, 0.123841, 0.075114, \n"), 2);
    EXPECT_EQ(nbxtest::SyslogCount("0.123841, 0.204180, 0.123841, \n"), 1);
    EXPECT_EQ(nbxtest::SyslogCount("weightSum=4.897640\n"), 1);
    // Size 0, a size above kGaussianMaxSize and sigma 0 are all refused with -6.
    EXPECT_EQ(CameraISP::CISP_LogGaussianWeights(0, 1.0), -6);
    EXPECT_EQ(CameraISP::CISP_LogGaussianWeights(CameraISP::kGaussianMaxSize + 1, 1.0), -6);
    EXPECT_EQ(CameraISP::CISP_LogGaussianWeights(3, 0.0), -6);
}

}  // namespace
