// The shipped pipeline against the literal reference: identical bytes and
// results over input depths, output formats, settings, flips and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CameraISP.h"
#include "CameraISPKernels.h"
#include "DeviceTypes.h"
#include "IspReference.h"
#include "MediaType.h"

namespace {

struct Preset {
    const char* name;
    int gains[3];
    int lutMode = 0;
    int gamma = 100;
    int gammaContrast = 100;
    int presetIndex = 0;
    int sharpness = 0;
    int saturation = 128;
    int contrast = 50;
    int monochrome = 0;
    int blackOffset = 0;
    int hotPixel = 0;
    int monoSensor = 0;
    int matrix[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    bool customTables = false;
    int means[4] = {128, 128, 128, 128};
};

std::vector<Preset> Presets() {
    std::vector<Preset> v;
    v.push_back({"neutral", {128, 128, 128}});
    Preset typical{"typical", {180, 128, 210}};
    typical.gamma = 80;
    typical.contrast = 60;
    typical.sharpness = 20;
    typical.saturation = 150;
    typical.hotPixel = 1;
    const int cm[9] = {300, -30, -14, -40, 310, -14, -6, -60, 322};
    std::memcpy(typical.matrix, cm, sizeof cm);
    typical.means[0] = 90;
    typical.means[1] = 101;
    typical.means[2] = 110;
    typical.means[3] = 70;
    v.push_back(typical);
    Preset low{"low-gains", {64, 64, 64}};  // compensation 150
    low.saturation = 200;
    low.gammaContrast = 130;
    std::memcpy(low.matrix, cm, sizeof cm);
    v.push_back(low);
    Preset preset1{"preset-curve", {150, 120, 140}};
    preset1.lutMode = 1;
    preset1.presetIndex = 1;
    preset1.contrast = 37;
    preset1.means[0] = 20;
    preset1.means[3] = 240;
    v.push_back(preset1);
    Preset custom{"custom-tables", {128, 128, 128}};
    custom.lutMode = 2;
    custom.customTables = true;
    custom.sharpness = 55;
    custom.blackOffset = 12;
    v.push_back(custom);
    Preset grey{"monochrome-output", {170, 128, 90}};
    grey.monochrome = 1;
    grey.gamma = 45;
    grey.gammaContrast = 70;
    grey.hotPixel = 1;
    grey.contrast = 75;
    v.push_back(grey);
    Preset sat0{"saturation-0", {128, 140, 128}};
    sat0.saturation = 0;
    sat0.blackOffset = -20;  // a negative offset brightens; samples stay in range
    v.push_back(sat0);
    Preset mono{"mono-sensor", {128, 128, 128}};
    mono.monoSensor = 1;
    mono.hotPixel = 1;
    mono.sharpness = 30;
    mono.contrast = 66;
    mono.gamma = 120;
    mono.means[0] = 60;
    mono.means[3] = 200;
    v.push_back(mono);
    Preset wide{"wide-arithmetic", {-40, 300, 900}};
    const int big[9] = {5000000, -3, 7, 100, -200, 60, 3, 4, -5000000};
    std::memcpy(wide.matrix, big, sizeof big);
    wide.contrast = 99;
    wide.lutMode = 1;
    wide.presetIndex = 2;
    v.push_back(wide);
    // contrast alone, at a factor whose table has no integer form: the
    // demosaic reads the rows as they stand and the tables follow it
    Preset contrastOnly{"contrast-only", {128, 128, 128}};
    contrastOnly.contrast = 55;
    v.push_back(contrastOnly);
    return v;
}

uint16_t CustomEntry(int ch, int i) {
    // a descending curve, a steep one that runs past 4095, a wavy one
    if (ch == 0) return static_cast<uint16_t>(4095 - i);
    if (ch == 1) return static_cast<uint16_t>(i * 3);
    return static_cast<uint16_t>((i * 7) % 4000 + (i & 31));
}

int Depth(uint32_t type) {
    if (type == CAMERA_MEDIA_TYPE_BAYGR8 || type == CAMERA_MEDIA_TYPE_MONO8) return 8;
    if (type == CAMERA_MEDIA_TYPE_BAYGR12 || type == CAMERA_MEDIA_TYPE_MONO12) return 12;
    return 16;
}

// A smooth colour field with noise, a few hot pixels and, for 12-bit
// frames, a few words beyond 12 bits.
std::vector<uint8_t> MakeFrame(uint32_t type, int w, int h, unsigned seed) {
    const int depth = Depth(type);
    const int bytes = depth == 8 ? 1 : 2;
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * bytes);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::uniform_int_distribution<int> pick(0, 40);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v = 40 + (x * 150) / (w + 1) + (y * 50) / (h + 1) + ((x & 1) ? 20 : 0) + noise(rng);
            const int r = pick(rng);
            if (r == 0) v = 250;                  // hot
            if (r == 1) v = 0;
            if (seed & 1) v = (x * 37 + y * 91) % 256;  // rough texture
            v = std::max(0, std::min(255, v));
            const size_t i = static_cast<size_t>(y) * w + x;
            if (depth == 8) {
                f[i] = static_cast<uint8_t>(v);
            } else {
                int s = depth == 12 ? v * 16 + (x & 15) : v * 256 + ((x * 13 + y) & 255);
                if (depth == 12 && r == 2) s = 4096 + 1000 * (x & 3);  // beyond 12 bits
                reinterpret_cast<uint16_t*>(f.data())[i] = static_cast<uint16_t>(s);
            }
        }
    }
    return f;
}

struct Case {
    uint32_t input;
    uint32_t output;
    int flips;
    int w, h;
};

class IspMatch : public ::testing::TestWithParam<std::tuple<uint32_t, int>> {};

// Sets a pipeline up for a preset and a case's input, output and flips.
void InitIsp(CameraISP& isp, const Preset& p, const Case& c) {
    tCameraSettings s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.aiColorMatrix, p.matrix, sizeof p.matrix);
    s.uIspOutMediaType = c.output;
    s.iSharpness = p.sharpness;
    s.iSaturation = p.saturation;
    s.iContrast = p.contrast;
    s.iLutSource = p.lutMode;
    s.iGamma = p.gamma;
    s.iGammaContrast = p.gammaContrast;
    s.iPresetLut = p.presetIndex;
    s.iMirrorH = c.flips & 1;
    s.iMirrorV = (c.flips >> 1) & 1;
    s.iMonochrome = p.monochrome;
    s.bHotPixel = static_cast<uint8_t>(p.hotPixel);

    if (p.customTables) {
        for (int ch = 0; ch < 3; ++ch) {
            for (int i = 0; i < 4096; ++i) {
                isp.CustomLutTable(ch)[i] = CustomEntry(ch, i);
            }
        }
    }
    ASSERT_EQ(0, isp.CISP_Init(&s, p.monoSensor, 1, c.input));
    isp.CISP_SetBlackOffset(p.blackOffset);
    isp.CISP_SetChannelMeans(static_cast<uint8_t>(p.means[0]), static_cast<uint8_t>(p.means[1]),
                             static_cast<uint8_t>(p.means[2]), static_cast<uint8_t>(p.means[3]));
}

// The pipeline of the cases of one preset, output and flips: shared, as the
// frames of a stream share theirs, so that the table's many sizes do not set
// the same settings up again each. A sanitized build gives every case a
// pipeline of its own instead, whose buffers fit the case (an overrun shows).
#ifdef NBX_TEST_SANITIZED
constexpr bool kPipelinePerCase = true;
#else
constexpr bool kPipelinePerCase = false;
#endif

class SharedIsp {
public:
    CameraISP& For(const Preset& p, const Case& c) {
        if (kPipelinePerCase || !m_isp || m_preset != p.name || m_input != c.input || m_output != c.output ||
            m_flips != c.flips) {
            m_isp = std::make_unique<CameraISP>(nullptr);
            InitIsp(*m_isp, p, c);
            m_preset = p.name;
            m_input = c.input;
            m_output = c.output;
            m_flips = c.flips;
        }
        return *m_isp;
    }

private:
    std::unique_ptr<CameraISP> m_isp;
    std::string m_preset;
    uint32_t m_input = 0, m_output = 0;
    int m_flips = 0;
};

// dstOffset places the output that many bytes into its buffer; with shared,
// the case runs on the shared pipeline of its settings.
void RunCase(const Preset& p, const Case& c, unsigned seed, const std::vector<uint8_t>* frame = nullptr,
             size_t dstOffset = 0, SharedIsp* shared = nullptr) {
    SharedIsp own;
    CameraISP& isp = (shared != nullptr ? shared : &own)->For(p, c);
    if (::testing::Test::HasFatalFailure()) return;

    RefIspSettings ref;
    if (p.customTables) {
        for (int ch = 0; ch < 3; ++ch) {
            ref.custom[ch].resize(4096);
            for (int i = 0; i < 4096; ++i) {
                ref.custom[ch][i] = CustomEntry(ch, i);
            }
        }
    }
    ref.lutMode = p.lutMode;
    ref.gamma = p.gamma;
    ref.gammaContrast = p.gammaContrast;
    ref.presetIndex = p.presetIndex;
    ref.sharpness = p.sharpness;
    ref.saturation = p.saturation;
    ref.contrast = p.contrast;
    ref.outType = c.output;
    ref.flipH = c.flips & 1;
    ref.flipV = (c.flips >> 1) & 1;
    ref.monochrome = p.monochrome;
    ref.blackOffset = p.blackOffset;
    ref.hotPixel = p.hotPixel;
    std::memcpy(ref.matrix, p.matrix, sizeof p.matrix);
    ref.monoSensor = p.monoSensor;
    ref.meanR = p.means[0];
    ref.meanGr = p.means[1];
    ref.meanGb = p.means[2];
    ref.meanB = p.means[3];

    std::vector<uint8_t> srcA = frame != nullptr ? *frame : MakeFrame(c.input, c.w, c.h, seed);
    std::vector<uint8_t> srcB = srcA;
    const size_t outBytes = static_cast<size_t>(c.w) * c.h * 4 + 16 + dstOffset;
    std::vector<uint8_t> dstA(outBytes, 0xA5), dstB(outBytes, 0xA5);
    stImageInfo in{};
    in.iWidth = c.w;
    in.iHeight = c.h;
    in.uMediaType = c.input;
    in.uBytes = static_cast<uint32_t>(srcA.size());
    stImageInfo outA{}, outB{};
    const int ra =
        isp.ISPProcess(&in, srcA.data(), &outA, dstA.data() + dstOffset, p.gains[0], p.gains[1], p.gains[2]);
    const int rb =
        RefIspProcess(ref, in, srcB.data(), &outB, dstB.data() + dstOffset, p.gains[0], p.gains[1], p.gains[2]);
    ASSERT_EQ(rb, ra);
    if (ra != 0) {
        // Refused: nothing written.
        EXPECT_EQ(std::vector<uint8_t>(outBytes, 0xA5), dstA);
        return;
    }
    EXPECT_EQ(outB.uBytes, outA.uBytes);
    EXPECT_EQ(outB.uMediaType, outA.uMediaType);
    ASSERT_EQ(dstB, dstA) << "first difference at byte "
                          << (std::mismatch(dstA.begin(), dstA.end(), dstB.begin()).first - dstA.begin());
    EXPECT_EQ(srcB, srcA) << "hot-pixel corrections of the source differ";
}

TEST_P(IspMatch, FastPathEqualsReference) {
    const uint32_t input = std::get<0>(GetParam());
    const Preset preset = Presets()[std::get<1>(GetParam())];
    const uint32_t outputs[] = {CAMERA_MEDIA_TYPE_RGB8,    CAMERA_MEDIA_TYPE_BGR8,    CAMERA_MEDIA_TYPE_RGBA8,
                                CAMERA_MEDIA_TYPE_BGRA8,   CAMERA_MEDIA_TYPE_MONO8,   CAMERA_MEDIA_TYPE_BAYGR8,
                                CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO12,
                                CAMERA_MEDIA_TYPE_MONO16,  0x01080014 /* 1-byte red-first: refused */};
    // 36 and 70 wide: whole vector blocks of cells, and a last block
    // taken back over cells already done; 98 and 190: rows walked in an
    // even number of blocks (70 and the large frames walk odd numbers)
    const int sizes[][2] = {{2, 2}, {4, 4}, {6, 8}, {8, 6}, {16, 10}, {30, 22}, {31, 17}, {9, 12}, {1, 5}, {36, 8},
                            {70, 12}, {98, 8}, {190, 6}};
    unsigned seed = 1;
    SharedIsp shared;
    for (uint32_t out : outputs) {
        for (int flips = 0; flips < 4; ++flips) {
            for (const auto& sz : sizes) {
                const Case c{input, out, flips, sz[0], sz[1]};
                SCOPED_TRACE(std::string(preset.name) + " out " + std::to_string(out) + " flips " +
                             std::to_string(flips) + " size " + std::to_string(sz[0]) + "x" + std::to_string(sz[1]));
                RunCase(preset, c, seed++, nullptr, 0, &shared);
                if (HasFatalFailure()) return;
            }
        }
    }
}

std::string InputName(uint32_t in) {
    return in == CAMERA_MEDIA_TYPE_BAYGR8    ? "GR8"
           : in == CAMERA_MEDIA_TYPE_BAYGR12 ? "GR12"
           : in == CAMERA_MEDIA_TYPE_BAYGR16 ? "GR16"
           : in == CAMERA_MEDIA_TYPE_MONO8   ? "Mono8"
           : in == CAMERA_MEDIA_TYPE_MONO12  ? "Mono12"
                                             : "Mono16";
}

std::string CaseName(const ::testing::TestParamInfo<IspMatch::ParamType>& info) {
    std::string name = InputName(std::get<0>(info.param));
    std::string preset = Presets()[std::get<1>(info.param)].name;
    for (auto& ch : preset) {
        if (ch == '-') ch = '_';
    }
    return name + "_" + preset;
}

INSTANTIATE_TEST_SUITE_P(AllInputs, IspMatch,
                         ::testing::Combine(::testing::Values(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12,
                                                              CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO8,
                                                              CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO16),
                                            ::testing::Range(0, 10)),
                         CaseName);

// Every other set of row kernels this build has on this processor (the
// table above runs on the best): every input and output, fewer presets,
// flips and sizes.
class IspMatchKernelSets : public ::testing::TestWithParam<uint32_t> {};

// Forces a set for its lifetime.
struct ForcedKernels {
    explicit ForcedKernels(isp::RowKernelSet s) : previous(isp::ForcedRowKernels()) { isp::ForceRowKernels(s); }
    ~ForcedKernels() { isp::ForceRowKernels(previous); }
    const isp::RowKernelSet previous;
};

TEST_P(IspMatchKernelSets, ReducedTableEqualsReference) {
    if (isp::ForcedRowKernels() != isp::RowKernelSet::kBest) {
        GTEST_SKIP() << "a run with a set forced matches that set alone";
    }
    const uint32_t input = GetParam();
    const std::vector<Preset> presets = Presets();
    const std::vector<isp::RowKernelSet> sets = isp::RowKernelSets();
    ASSERT_FALSE(sets.empty());
    const uint32_t outputs[] = {CAMERA_MEDIA_TYPE_RGB8,    CAMERA_MEDIA_TYPE_BGR8,    CAMERA_MEDIA_TYPE_RGBA8,
                                CAMERA_MEDIA_TYPE_BGRA8,   CAMERA_MEDIA_TYPE_MONO8,   CAMERA_MEDIA_TYPE_BAYGR8,
                                CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO12,
                                CAMERA_MEDIA_TYPE_MONO16};
    const int sizes[][2] = {{70, 12}, {30, 22}, {8, 6}};
    for (size_t k = 1; k < sets.size(); ++k) {
        const ForcedKernels forced(sets[k]);
        unsigned seed = 1;
        for (const char* name : {"neutral", "typical", "custom-tables", "contrast-only"}) {
            const Preset& preset = *std::find_if(presets.begin(), presets.end(),
                                                 [&](const Preset& p) { return std::string(p.name) == name; });
            for (uint32_t out : outputs) {
                for (int flips : {0, 3}) {
                    for (const auto& sz : sizes) {
                        SCOPED_TRACE(std::string(isp::RowKernelSetName(sets[k])) + " " + name + " out " +
                                     std::to_string(out) + " flips " + std::to_string(flips) + " size " +
                                     std::to_string(sz[0]) + "x" + std::to_string(sz[1]));
                        RunCase(preset, Case{input, out, flips, sz[0], sz[1]}, seed++);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllInputs, IspMatchKernelSets,
                         ::testing::Values(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12,
                                           CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO8,
                                           CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO16),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return InputName(info.param); });

// Every sharpness whose strength (128 s / 25) the row kernels take in 16-bit
// lanes: strengths below 100 and from 100 up, and the multiples of 25, for
// which no single multiplier gives every quotient; rows long enough for
// whole blocks between the ends.
TEST(IspMatchSharpness, EveryStrengthEqualsReference) {
    const std::vector<Preset> presets = Presets();
    Preset p = presets[1];
    ASSERT_STREQ("typical", p.name);
    unsigned seed = 1;
    for (int sharpness = 1; sharpness <= 25; ++sharpness) {
        p.sharpness = sharpness;
        for (const Case& c : {Case{CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_RGB8, 0, 70, 12},
                              Case{CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO8, 3, 102, 8}}) {
            SCOPED_TRACE("sharpness " + std::to_string(sharpness) + " input " + std::to_string(c.input));
            RunCase(p, c, seed++);
            if (HasFatalFailure()) return;
        }
    }
}

// A larger frame through the typical settings, both flips, every colour output.
TEST(IspMatchLarge, TypicalSettingsOnLargeFrames) {
    const Preset typical = Presets()[1];
    for (uint32_t input : {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}) {
        for (uint32_t out : {CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_MONO8}) {
            SCOPED_TRACE(std::to_string(input) + " -> " + std::to_string(out));
            RunCase(typical, Case{input, out, 3, 322, 180}, 7);
        }
    }
}

// Frames of more than a megabyte of output reach memory by streaming
// stores from a staged row: destinations at every alignment (the head and
// tail of a row go the ordinary way), rows that are not whole cache lines,
// both horizontal directions, nothing written outside the frame.
TEST(IspMatchLarge, StreamedRowsAtAnyAlignment) {
    const Preset neutral = Presets()[0];
    struct Big {
        uint32_t out;
        int w, h;
    };
    const Big bigs[] = {{CAMERA_MEDIA_TYPE_MONO8, 1030, 1024},
                        {CAMERA_MEDIA_TYPE_RGB8, 606, 580},
                        {CAMERA_MEDIA_TYPE_BGRA8, 522, 520}};
    for (const Big& b : bigs) {
        for (size_t offset : {size_t{0}, size_t{1}, size_t{13}, size_t{40}}) {
            for (int flips : {0, 1}) {
                SCOPED_TRACE(std::to_string(b.out) + " offset " + std::to_string(offset) + " flips " +
                             std::to_string(flips));
                RunCase(neutral, Case{CAMERA_MEDIA_TYPE_BAYGR8, b.out, flips, b.w, b.h}, 11, nullptr, offset);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Hot-pixel removal runs in blocks along a row: rows whose last block is
// short, with hot pixels packed near the row's end (where a block taken
// back over final samples would show), at every depth.
TEST(IspMatchHotPixelRowEnds, DenseHotPixelsNearTheEndOfLongRows) {
    Preset typical = Presets()[1];
    std::mt19937 rng(5);
    for (uint32_t input : {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR16,
                           CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12}) {
        const int depth = Depth(input);
        for (int w : {262, 300, 518, 776}) {
            for (int contrast : {60, 37}) {
                const int h = 8;
                std::vector<uint8_t> f(static_cast<size_t>(w) * h * (depth == 8 ? 1 : 2));
                for (int i = 0; i < w * h; ++i) {
                    const int x = i % w;
                    int v = 40 + static_cast<int>(rng() % 20);
                    if (x > w - 140 && rng() % 2 == 0) v = 90 + (i % 7) * 25;
                    if (depth == 8) {
                        f[i] = static_cast<uint8_t>(v);
                    } else {
                        const int sv = v * (depth == 12 ? 16 : 256) + static_cast<int>(rng() % 16);
                        reinterpret_cast<uint16_t*>(f.data())[i] = static_cast<uint16_t>(sv);
                    }
                }
                typical.contrast = contrast;
                for (uint32_t out : {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_RGB8}) {
                    SCOPED_TRACE(std::to_string(input) + " -> " + std::to_string(out) + " w " + std::to_string(w) +
                                 " contrast " + std::to_string(contrast));
                    RunCase(typical, Case{input, out, w & 3, w, h}, 0, &f);
                }
            }
        }
    }
}

// A correction lets the sample to its right be corrected in turn: falling
// steps of 30 make chains that run on, placed across the 64-sample words and
// the block boundaries of the row test.
TEST(IspMatchHotPixelChains, CorrectionsRunOnAcrossWordsAndBlocks) {
    Preset typical = Presets()[1];
    for (uint32_t input : {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO8,
                           CAMERA_MEDIA_TYPE_MONO12}) {
        const int depth = Depth(input);
        const bool bayer = input == CAMERA_MEDIA_TYPE_BAYGR8 || input == CAMERA_MEDIA_TYPE_BAYGR12;
        const int d = bayer ? 2 : 1;  // same-colour neighbour
        const int w = 600, h = 10;
        std::vector<int> v(static_cast<size_t>(w) * h, 40);
        for (int y = 2; y < h - 2; ++y) {
            // chains starting a little before a word or block boundary (the
            // row's samples 2..w-3 are tested, in blocks from sample 2)
            for (int start : {58, 62, 63, 120, 250, 255, 256, 257, 380, 500}) {
                const int x0 = start + (y % 3);
                for (int k = 0; k < 6; ++k) {
                    const int x = x0 + k * d;
                    if (x < w - 2) v[static_cast<size_t>(y) * w + x] = 200 - 30 * k;
                }
            }
        }
        std::vector<uint8_t> f(static_cast<size_t>(w) * h * (depth == 8 ? 1 : 2));
        for (size_t i = 0; i < v.size(); ++i) {
            if (depth == 8) {
                f[i] = static_cast<uint8_t>(v[i]);
            } else {
                reinterpret_cast<uint16_t*>(f.data())[i] = static_cast<uint16_t>(v[i] * 16);
            }
        }
        for (uint32_t out : {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_RGB8}) {
            SCOPED_TRACE(std::to_string(input) + " -> " + std::to_string(out));
            RunCase(typical, Case{input, out, 0, w, h}, 0, &f);
        }
    }
}

// The YUV processor, which no dispatch reaches, called directly.
// Rows of deep samples are tested a 64-sample word at a time, the last
// word taken back to end at the row's last sample: rows of exactly one and
// two words and one sample either side of that, with chains of
// corrections crossing the start of that last word, the end of the last
// whole word and the row's end; rising steps just before those edges
// (the last stands above its right neighbour: its correction must not
// let the one before it be tested again), and (12-bit) samples beyond 12
// bits in some of those words, so that a word is tested again with the
// clamps.
TEST(IspMatchHotPixelChains, ChainsAtTheEdgesOfTheLastWord) {
    Preset typical = Presets()[1];
    struct Input {
        uint32_t type;
        int d;      // same-colour neighbour
        int scale;  // 8-bit values to samples
    };
    const Input inputs[] = {{CAMERA_MEDIA_TYPE_BAYGR12, 2, 16},
                            {CAMERA_MEDIA_TYPE_BAYGR16, 2, 256},
                            {CAMERA_MEDIA_TYPE_MONO12, 1, 16}};
    // tested samples 2..w-3: 64, 65, 127, 128, 129 and 192 of them
    for (const Input& in : inputs) {
        for (int w : {68, 69, 131, 132, 133, 196}) {
            const int h = 10, n = w - 4;
            std::vector<int> v(static_cast<size_t>(w) * h, 40 * in.scale);
            const int anchors[] = {w - 3 - 63, 2 + 64 * (n / 64), w - 3};
            for (int y = 2; y < h - 2; ++y) {
                int* row = v.data() + static_cast<size_t>(y) * w;
                for (int a : anchors) {
                    // falling steps of 30 that start a few samples before the edge
                    const int x0 = a - (y % 4) * in.d - (y & 1);
                    for (int k = 0; k < 6; ++k) {
                        const int x = x0 + k * in.d;
                        if (x >= 0 && x < w) row[x] = (200 - 30 * k) * in.scale;
                    }
                    if (y % 3 != 0) continue;
                    // rows apart: the rising steps end left of the falling ones
                    for (int k = 0; k < 6; ++k) {
                        const int x = a - 4 * in.d - 2 - (5 - k) * in.d;
                        if (x >= 0) row[x] = (50 + 30 * k) * in.scale;
                    }
                    if (in.scale == 16 && a + 1 < w) row[a + 1] = 4096 + 900;
                }
            }
            std::vector<uint8_t> f(v.size() * 2);
            auto* samples = reinterpret_cast<uint16_t*>(f.data());
            for (size_t i = 0; i < v.size(); ++i) samples[i] = static_cast<uint16_t>(v[i]);
            for (uint32_t out : {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_RGB8}) {
                SCOPED_TRACE(std::to_string(in.type) + " -> " + std::to_string(out) + " w " + std::to_string(w));
                RunCase(typical, Case{in.type, out, 0, w, h}, 0, &f);
            }
        }
    }
}

TEST(IspMatchYuv, DirectCallEqualsReference) {
    std::mt19937 rng(3);
    for (uint32_t out : {CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_RGBA8,
                         CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12}) {
        for (int mono = 0; mono < 2; ++mono) {
            for (int w : {2, 8, 7}) {
                const int h = 5;
                tCameraSettings s;
                std::memset(&s, 0, sizeof s);
                s.uIspOutMediaType = out;
                s.iMonochrome = mono;
                s.iSaturation = 128;
                s.iContrast = 50;
                s.iGamma = 100;
                s.iGammaContrast = 100;
                CameraISP isp(nullptr);
                ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_YUV422));
                RefIspSettings ref;
                ref.outType = out;
                ref.monochrome = mono;
                std::vector<uint8_t> src(static_cast<size_t>(w) * h * 2);
                for (auto& b : src) b = static_cast<uint8_t>(rng());
                std::vector<uint8_t> a(static_cast<size_t>(w) * h * 4, 7), b(a);
                stImageInfo in{};
                in.iWidth = w;
                in.iHeight = h;
                in.uMediaType = CAMERA_MEDIA_TYPE_YUV422;
                stImageInfo oa{}, ob{};
                const int ra = isp.ISPProcess_YUV422(&in, src.data(), &oa, a.data());
                const int rb = RefIspYuv422(ref, in, src.data(), &ob, b.data());
                SCOPED_TRACE(std::to_string(out) + " mono " + std::to_string(mono) + " w " + std::to_string(w));
                ASSERT_EQ(rb, ra);
                EXPECT_EQ(b, a);
            }
        }
    }
}

TEST(IspMatchHotPixelFilter, EqualsReference) {
    for (int mode : {0, 1}) {
        for (unsigned seed : {1u, 2u}) {
            auto f = MakeFrame(CAMERA_MEDIA_TYPE_BAYGR8, 40, 26, seed);
            auto g = f;
            stImageInfo info{};
            info.iWidth = 40;
            info.iHeight = 26;
            info.uMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
            CameraISP isp(nullptr);
            EXPECT_EQ(0, isp.ISPProcess_HotPixel(f.data(), &info, mode));
            RefHotPixelFilter(g.data(), 40, 26, mode);
            EXPECT_EQ(g, f);
        }
    }
}

// One pipeline object through a run of frames while the camera changes
// things between them, as a capture does: white-balance gains and channel
// means from frame to frame, settings through the setters (they take effect
// at the next frame), the LUT source with the setters each source accepts,
// the input type and size of the stream, the output format. Every frame
// must equal the reference given everything set so far.
TEST(IspSequence, OnePipelineThroughChangingFramesAndSettings) {
    struct Frame {
        uint32_t input;
        int w, h;
        int gains[3];
        int means[4];
    };
    CameraISP isp(nullptr);
    RefIspSettings ref;
    tCameraSettings s;
    std::memset(&s, 0, sizeof s);
    const int cm[9] = {300, -30, -14, -40, 310, -14, -6, -60, 322};
    std::memcpy(s.aiColorMatrix, cm, sizeof cm);
    std::memcpy(ref.matrix, cm, sizeof cm);
    s.uIspOutMediaType = CAMERA_MEDIA_TYPE_BGR8;
    s.iSaturation = 128;
    s.iContrast = 50;
    s.iGamma = 100;
    s.iGammaContrast = 100;
    ref.outType = CAMERA_MEDIA_TYPE_BGR8;
    ASSERT_EQ(0, isp.CISP_Init(&s, 0, 1, CAMERA_MEDIA_TYPE_BAYGR8));

    unsigned seed = 100;
    auto frame = [&](const Frame& f) {
        isp.CISP_SetChannelMeans(static_cast<uint8_t>(f.means[0]), static_cast<uint8_t>(f.means[1]),
                                 static_cast<uint8_t>(f.means[2]), static_cast<uint8_t>(f.means[3]));
        ref.meanR = f.means[0];
        ref.meanGr = f.means[1];
        ref.meanGb = f.means[2];
        ref.meanB = f.means[3];
        std::vector<uint8_t> srcA = MakeFrame(f.input, f.w, f.h, seed++);
        std::vector<uint8_t> srcB = srcA;
        const size_t outBytes = static_cast<size_t>(f.w) * f.h * 4 + 16;
        std::vector<uint8_t> dstA(outBytes, 0xA5), dstB(outBytes, 0xA5);
        stImageInfo in{};
        in.iWidth = f.w;
        in.iHeight = f.h;
        in.uMediaType = f.input;
        in.uBytes = static_cast<uint32_t>(srcA.size());
        stImageInfo outA{}, outB{};
        const int ra = isp.ISPProcess(&in, srcA.data(), &outA, dstA.data(), f.gains[0], f.gains[1], f.gains[2]);
        const int rb = RefIspProcess(ref, in, srcB.data(), &outB, dstB.data(), f.gains[0], f.gains[1], f.gains[2]);
        ASSERT_EQ(rb, ra);
        ASSERT_EQ(0, ra);
        EXPECT_EQ(outB.uMediaType, outA.uMediaType);
        ASSERT_EQ(dstB, dstA) << "first difference at byte "
                              << (std::mismatch(dstA.begin(), dstA.end(), dstB.begin()).first - dstA.begin());
        EXPECT_EQ(srcB, srcA);
    };
    const int neutral[3] = {128, 128, 128};
    const int flat[4] = {128, 128, 128, 128};
    auto make = [](uint32_t input, int w, int h, const int* g, const int* m) {
        return Frame{input, w, h, {g[0], g[1], g[2]}, {m[0], m[1], m[2], m[3]}};
    };
    const int warm[3] = {180, 128, 210};
    const int dim[4] = {90, 101, 110, 70};
    const int low[3] = {64, 64, 64};
    const int mixed[4] = {20, 128, 140, 240};

    struct Step {
        const char* what;
        std::function<void()> change;
        Frame frame;
    };
    std::vector<uint16_t> wavy(4096);
    for (int i = 0; i < 4096; ++i) wavy[i] = CustomEntry(2, i);
    const Step steps[] = {
        {"neutral", [] {}, make(CAMERA_MEDIA_TYPE_BAYGR8, 40, 30, neutral, flat)},
        {"white balance and means", [] {}, make(CAMERA_MEDIA_TYPE_BAYGR8, 40, 30, warm, dim)},
        {"sharpness, saturation, contrast",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetSharpness(20));
             ASSERT_EQ(0, isp.CISP_CameraSetSaturation(150));
             ASSERT_EQ(0, isp.CISP_CameraSetContrast(60));
             ref.sharpness = 20;
             ref.saturation = 150;
             ref.contrast = 60;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR8, 40, 30, warm, dim)},
        {"hot pixels and a flip",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetHotPixel(1));
             ASSERT_EQ(0, isp.CISP_CameraSetFlip(0, 1));
             ref.hotPixel = 1;
             ref.flipH = 1;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR8, 40, 30, warm, dim)},
        {"gamma",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetGamma(80));
             ref.gamma = 80;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR8, 40, 30, warm, mixed)},
        {"the stream turns 12-bit", [] {}, make(CAMERA_MEDIA_TYPE_BAYGR12, 36, 20, warm, mixed)},
        {"four bytes a pixel, other flip",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_RGBA8));
             ASSERT_EQ(0, isp.CISP_CameraSetFlip(1, 1));
             ref.outType = CAMERA_MEDIA_TYPE_RGBA8;
             ref.flipV = 1;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR12, 36, 20, low, mixed)},
        {"black offset, monochrome output",
         [&] {
             ASSERT_EQ(0, isp.CISP_SetBlackOffset(12));
             ASSERT_EQ(0, isp.CISP_CameraSetMonochrome(1));
             ref.blackOffset = 12;
             ref.monochrome = 1;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR12, 36, 20, low, mixed)},
        {"colour again at saturation 0",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetMonochrome(0));
             ASSERT_EQ(0, isp.CISP_CameraSetSaturation(0));
             ref.monochrome = 0;
             ref.saturation = 0;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR12, 36, 20, warm, dim)},
        {"preset curves: the source first",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetSaturation(200));
             ASSERT_EQ(0, isp.CISP_CameraSetLutSource(1));
             // Taken at the next frame: the preset setter refuses until then.
             EXPECT_EQ(-6, isp.CISP_CameraSetPresetLut(2));
             ref.saturation = 200;
             ref.lutMode = 1;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR12, 36, 20, warm, dim)},
        {"then the preset",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetPresetLut(2));
             ref.presetIndex = 2;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR12, 36, 20, warm, dim)},
        {"16-bit stream to grey",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_MONO8));
             ref.outType = CAMERA_MEDIA_TYPE_MONO8;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR16, 32, 18, warm, dim)},
        {"a large frame", [] {}, make(CAMERA_MEDIA_TYPE_BAYGR16, 322, 180, warm, dim)},
        {"mono sensor stream, colour output",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_BGR8));
             ASSERT_EQ(0, isp.CISP_CameraSetSharpness(55));
             ref.outType = CAMERA_MEDIA_TYPE_BGR8;
             ref.sharpness = 55;
         },
         make(CAMERA_MEDIA_TYPE_MONO8, 30, 21, neutral, mixed)},
        {"custom tables: the source first",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetLutSource(2));
             ref.lutMode = 2;
         },
         make(CAMERA_MEDIA_TYPE_MONO12, 30, 21, neutral, mixed)},
        {"then the tables",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetLutTable(0, wavy.data()));
             for (auto& t : ref.custom) t = wavy;
         },
         make(CAMERA_MEDIA_TYPE_MONO12, 30, 21, neutral, mixed)},
        {"back to 8-bit colour, generated curve again",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetLutSource(0));
             ASSERT_EQ(0, isp.CISP_CameraSetFlip(0, 0));
             ASSERT_EQ(0, isp.CISP_CameraSetContrast(37));
             ref.lutMode = 0;
             ref.flipH = 0;
             ref.contrast = 37;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR8, 46, 34, low, dim)},
        {"gamma contrast on the generated curve",
         [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetGammaContrast(130));
             ref.gammaContrast = 130;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR8, 46, 34, warm, dim)},
        {"raw Bayer output", [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_BAYGR8));
             ref.outType = CAMERA_MEDIA_TYPE_BAYGR8;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR8, 46, 34, warm, dim)},
        {"raw 12-bit from 8", [&] {
             ASSERT_EQ(0, isp.CISP_CameraSetIspOutFormat(CAMERA_MEDIA_TYPE_BAYGR12));
             ref.outType = CAMERA_MEDIA_TYPE_BAYGR12;
         },
         make(CAMERA_MEDIA_TYPE_BAYGR8, 46, 34, neutral, flat)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        if (HasFatalFailure()) return;
        frame(step.frame);
        if (HasFatalFailure()) return;
    }
}

// The kernels that have x86 forms, by name, with the form that runs on a
// processor with AVX2 and no AVX-512: the fastest as measured.
struct KernelCase {
    isp::RowKernel kernel;
    const char* name;
    const char* avx2Processor;
};
const KernelCase kKernels[] = {
    {isp::RowKernel::kHotPixel, "hot pixels", "avx2"}, {isp::RowKernel::kReduce, "reduce", "avx2"},
    {isp::RowKernel::kSplit, "split", "avx2"},         {isp::RowKernel::kLookup, "lookup", "avx2"},
    {isp::RowKernel::kColourStep, "colour", "avx2"},   {isp::RowKernel::kSharpen, "sharpen", "avx2"},
    {isp::RowKernel::kDemosaic, "demosaic", "avx2"},   {isp::RowKernel::kGrey, "grey", "avx2"},
    {isp::RowKernel::kCellRow, "cell rows", "avx2"},   {isp::RowKernel::kPack, "pack", "avx2"},
    {isp::RowKernel::kPack4, "pack four-byte pixels", "portable"}};

// A run with a set forced (NBX_ISP_KERNELS) that this build and processor
// lack would repeat the plain run: its tests are skipped.
class ForcedSetEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const isp::RowKernelSet forced = isp::ForcedRowKernels();
        const std::vector<isp::RowKernelSet> sets = isp::RowKernelSets();
        if (forced != isp::RowKernelSet::kBest && std::find(sets.begin(), sets.end(), forced) == sets.end()) {
            GTEST_SKIP() << "no " << isp::RowKernelSetName(forced) << " kernels here";
        }
    }
};
::testing::Environment* const kForcedSetEnvironment = ::testing::AddGlobalTestEnvironment(new ForcedSetEnvironment);

// A run with a set forced runs every kernel in that set.
TEST(IspRowKernels, TheForcedSetRuns) {
    const isp::RowKernelSet forced = isp::ForcedRowKernels();
    if (forced == isp::RowKernelSet::kBest) {
        GTEST_SKIP() << "no set forced";
    }
    EXPECT_EQ(forced == isp::RowKernelSet::kNeon, isp::RowKernelsNeon());
#if defined(ISP_X86_FORMS)
    for (const KernelCase& k : kKernels) {
        EXPECT_STREQ(isp::RowKernelSetName(forced), isp::RowKernelSetName(isp::KernelForm(k.kernel))) << k.name;
    }
#endif
}

// A run that names the processor it expects (NBX_EXPECT_ROW_KERNELS=avx2:
// the test under an emulated processor with AVX2 and no AVX-512) checks
// that each kernel runs in the form picked for such a processor.
TEST(IspRowKernels, TheExpectedProcessorVersionRuns) {
    const char* expected = std::getenv("NBX_EXPECT_ROW_KERNELS");
    if (expected == nullptr) {
        GTEST_SKIP() << "a run on whatever processor the machine has";
    }
    ASSERT_STREQ("avx2", expected);
    for (const KernelCase& k : kKernels) {
        EXPECT_STREQ(k.avx2Processor, isp::RowKernelSetName(isp::KernelForm(k.kernel))) << k.name;
    }
}

// Rows long enough for whole vector blocks of every kernel (demosaic
// blocks of 64 cells, hot-pixel blocks of 256 samples), through settings
// that reach each kernel, in the forms this processor runs: the part of the
// match tests that runs under an emulated processor.
TEST(IspRowKernels, EveryKernelOnLongRows) {
    const std::vector<Preset> presets = Presets();
    unsigned seed = 3;
    for (const char* name : {"neutral", "typical", "low-gains", "custom-tables", "contrast-only"}) {
        const Preset& preset = *std::find_if(presets.begin(), presets.end(),
                                             [&](const Preset& p) { return std::string(p.name) == name; });
        for (uint32_t input : {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR16,
                               CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO16}) {
            for (uint32_t out : {CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_MONO8}) {
                for (int flips : {0, 1}) {
                    SCOPED_TRACE(std::string(name) + " " + InputName(input) + " out " + std::to_string(out) +
                                 " flips " + std::to_string(flips));
                    RunCase(preset, Case{input, out, flips, 300, 8}, seed++);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// Offsets past the sample range: every one gives the frame of the range's
// edge (0 or the full scale), never an overflowed difference.
TEST(IspBlackOffset, OffsetsBeyondTheSampleRangeGiveTheEdgeFrame) {
    struct Case {
        uint32_t input, output;
        int extreme, edge;
    } cases[] = {
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BGR8, std::numeric_limits<int>::min(), -65536},
        {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_MONO8, std::numeric_limits<int>::max(), 65536},
        {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BGR8, std::numeric_limits<int>::min() + 192, -65536},
        {CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO8, std::numeric_limits<int>::min(), -65536},
        {CAMERA_MEDIA_TYPE_MONO16, CAMERA_MEDIA_TYPE_MONO8, std::numeric_limits<int>::max(), 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extreme);
        auto run = [&](int offset) {
            tCameraSettings s;
            std::memset(&s, 0, sizeof s);
            s.uIspOutMediaType = c.output;
            s.iSaturation = 128;
            s.iGamma = 100;
            s.iGammaContrast = 100;
            CameraISP isp(nullptr);
            EXPECT_EQ(0, isp.CISP_Init(&s, 0, 1, c.input));
            isp.CISP_SetBlackOffset(offset);
            std::vector<uint8_t> src = MakeFrame(c.input, 40, 30, 7);
            std::vector<uint8_t> dst(40 * 30 * 4 + 16, 0xA5);
            stImageInfo in{}, out{};
            in.iWidth = 40;
            in.iHeight = 30;
            in.uMediaType = c.input;
            in.uBytes = static_cast<uint32_t>(src.size());
            EXPECT_EQ(0, isp.ISPProcess(&in, src.data(), &out, dst.data(), 128, 128, 128));
            return dst;
        };
        EXPECT_EQ(run(c.edge), run(c.extreme));
    }
}

}  // namespace
