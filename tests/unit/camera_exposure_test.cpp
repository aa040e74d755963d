// Auto exposure: the statistics on small synthetic frames, single steps of
// the loop worked out by hand, the settings, and a model camera whose
// brightness is linear in exposure x gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CameraExposure.h"
#include "MediaType.h"

namespace {

constexpr double kLineTimeUs = 10.0;

SensorCfg Limits()
{
    SensorCfg cfg = {};
    cfg.uAeTargetMin = 20;
    cfg.uAeTargetMax = 235;
    cfg.iGainMin = 0;
    cfg.iGainMax = 24000;  // 24 dB
    cfg.uExposureLinesMin = 1;
    cfg.uExposureLinesMax = 100000;
    return cfg;
}

tCameraSettings Settings()
{
    tCameraSettings s = {};
    s.iAeOn = 1;
    s.iAeTarget = 128;
    s.iAeMode = 0;
    s.dAeExposureMinUs = -1.0;
    s.dAeExposureMaxUs = -1.0;
    s.iAntiFlicker = 0;
    s.iLightFrequency = 1;
    s.aiAeWindow[0] = s.aiAeWindow[1] = 0;
    s.aiAeWindow[2] = s.aiAeWindow[3] = -1;
    return s;
}

// A frame and its image information.
struct Frame {
    stImageInfo info = {};
    std::vector<uint8_t> data;

    Frame(int width, int height, uint32_t mediaType)
    {
        info.iWidth = width;
        info.iHeight = height;
        info.uMediaType = mediaType;
        info.dLineTimeUs = kLineTimeUs;
        data.assign(static_cast<size_t>(width) * height * (MediaTypeBits(mediaType) > 8 ? 2 : 1), 0);
        info.uBytes = static_cast<uint32_t>(data.size());
    }
    void Set(int x, int y, unsigned v)
    {
        size_t i = static_cast<size_t>(y) * info.iWidth + x;
        if (MediaTypeBits(info.uMediaType) > 8) {
            data[2 * i] = static_cast<uint8_t>(v);
            data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            data[i] = static_cast<uint8_t>(v);
        }
    }
    void Fill(unsigned v)
    {
        for (int y = 0; y < info.iHeight; ++y) {
            for (int x = 0; x < info.iWidth; ++x) {
                Set(x, y, v);
            }
        }
    }
    // Bayer GRBG with one value per colour.
    void FillBayer(unsigned g, unsigned r, unsigned b)
    {
        for (int y = 0; y < info.iHeight; ++y) {
            for (int x = 0; x < info.iWidth; ++x) {
                Set(x, y, (y & 1) == 0 ? ((x & 1) == 0 ? g : r) : ((x & 1) == 0 ? b : g));
            }
        }
    }
    void Exposure(uint32_t lines, int gain)
    {
        info.dExposureUs = lines * kLineTimeUs;
        info.iGain = gain;
    }
};

// One step of the loop on a uniform Mono8 frame.
struct StepResult {
    uint32_t lines;
    int32_t gain;
};

StepResult Step(CameraExposure& ae, int value, uint32_t lines, int gain, int statType = AE_STAT_AVERAGE)
{
    Frame f(32, 32, CAMERA_MEDIA_TYPE_MONO8);
    f.Fill(static_cast<unsigned>(value));
    f.Exposure(lines, gain);
    StepResult r = {0xDEAD, -1};
    EXPECT_EQ(ae.CE_AutoExposure(&f.info, f.data.data(), statType, &r.lines, &r.gain), 0);
    return r;
}

class AutoExposure : public ::testing::Test {
protected:
    void Init(const tCameraSettings& s, double frameTimeUs)
    {
        limits = Limits();
        ASSERT_EQ(ae.CE_Init(&limits, &s, 0), 0);
        ASSERT_EQ(ae.CE_CameraSetFrameTime(frameTimeUs), 0);
    }
    SensorCfg limits;
    CameraExposure ae;
};

}  // namespace

// --- statistics ---------------------------------------------------------------

struct StatCase {
    const char* name;
    uint32_t mediaType;
    unsigned g, r, b;  // sample values (Mono: g)
    int type;
    int expected;
};

class AeStatistics : public ::testing::TestWithParam<StatCase> {};

TEST_P(AeStatistics, UniformFrames)
{
    const StatCase& c = GetParam();
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    s.iAeOn = 0;  // the brightness is then the measurement itself
    ASSERT_EQ(ae.CE_Init(&limits, &s, 0), 0);
    Frame f(30, 24, c.mediaType);
    if (MediaTypeBits(c.mediaType) && (c.mediaType & 0xFFFF) >= 8 && (c.mediaType & 0xFFFF) != 5 &&
        (c.mediaType & 0xFFFF) != 7) {
        f.FillBayer(c.g, c.r, c.b);
    } else {
        f.Fill(c.g);
    }
    ASSERT_EQ(ae.AeStatistic(&f.info, f.data.data(), c.type), 0);
    uint8_t v = 0;
    ae.CE_GetBrightness(&v);
    EXPECT_EQ(v, c.expected);
}

// Mono 77: the mean is 77; the histogram gives the level of the group that
// holds bin 77 (bins 76-78, level 76). Bayer 77 everywhere: 77 x 255 >> 8 = 76;
// each channel's histogram level is 76, and 76 x 255 >> 8 = 75.
// Bayer G 100, R 200, B 40: (100x150 + 200x76 + 40x29) >> 8 = 31360 >> 8 = 122;
// histogram levels 100, 199, 40: (15000 + 15124 + 1160) >> 8 = 122.
INSTANTIATE_TEST_SUITE_P(
    Frames, AeStatistics,
    ::testing::Values(StatCase{"Mono8Average", CAMERA_MEDIA_TYPE_MONO8, 77, 0, 0, AE_STAT_AVERAGE, 77},
                      StatCase{"Mono8Histogram", CAMERA_MEDIA_TYPE_MONO8, 77, 0, 0, AE_STAT_HISTOGRAM, 76},
                      StatCase{"Mono8Zones", CAMERA_MEDIA_TYPE_MONO8, 77, 0, 0, AE_STAT_ZONES, 77},
                      StatCase{"Mono12Average", CAMERA_MEDIA_TYPE_MONO12, 77 << 4, 0, 0, AE_STAT_AVERAGE, 77},
                      StatCase{"Mono12Histogram", CAMERA_MEDIA_TYPE_MONO12, 77 << 4, 0, 0, AE_STAT_HISTOGRAM, 76},
                      StatCase{"Mono16Zones", CAMERA_MEDIA_TYPE_MONO16, 77 << 8, 0, 0, AE_STAT_ZONES, 77},
                      StatCase{"Mono16Histogram", CAMERA_MEDIA_TYPE_MONO16, 0xFFFF, 0, 0, AE_STAT_HISTOGRAM, 253},
                      StatCase{"BayerGR8Average", CAMERA_MEDIA_TYPE_BAYGR8, 77, 77, 77, AE_STAT_AVERAGE, 76},
                      StatCase{"BayerGR8Histogram", CAMERA_MEDIA_TYPE_BAYGR8, 77, 77, 77, AE_STAT_HISTOGRAM, 75},
                      StatCase{"BayerGR8Zones", CAMERA_MEDIA_TYPE_BAYGR8, 77, 77, 77, AE_STAT_ZONES, 76},
                      StatCase{"BayerGR8Colours", CAMERA_MEDIA_TYPE_BAYGR8, 100, 200, 40, AE_STAT_AVERAGE, 122},
                      StatCase{"BayerGR8ColoursHist", CAMERA_MEDIA_TYPE_BAYGR8, 100, 200, 40, AE_STAT_HISTOGRAM,
                               122},
                      StatCase{"BayerGR12Average", CAMERA_MEDIA_TYPE_BAYGR12, 77 << 4, 77 << 4, 77 << 4,
                               AE_STAT_AVERAGE, 76},
                      StatCase{"BayerGR16Histogram", CAMERA_MEDIA_TYPE_BAYGR16, 77 << 8, 77 << 8, 77 << 8,
                               AE_STAT_HISTOGRAM, 75},
                      StatCase{"OtherTypeAverage", CAMERA_MEDIA_TYPE_RGB8, 77, 0, 0, AE_STAT_AVERAGE, 0},
                      StatCase{"UnknownStatistic", CAMERA_MEDIA_TYPE_MONO8, 77, 0, 0, 7, 0}),
    [](const ::testing::TestParamInfo<StatCase>& info) { return std::string(info.param.name); });

TEST(AeStatistic, HistogramWeighsClustersByTheirShare)
{
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    s.iAeOn = 0;
    ae.CE_Init(&limits, &s, 0);
    uint8_t v = 0;

    // Half 40, half 200: levels 40 and 199, 50 % each: (40x50 + 199x50) / 100 = 119.
    Frame halves(100, 20, CAMERA_MEDIA_TYPE_MONO8);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 100; ++x) {
            halves.Set(x, y, x < 50 ? 40 : 200);
        }
    }
    ASSERT_EQ(ae.AeStatistic(&halves.info, halves.data.data(), AE_STAT_HISTOGRAM), 0);
    ae.CE_GetBrightness(&v);
    EXPECT_EQ(v, 119);

    // 97 % at 100 and 3 % highlights: at 200 (level 199) they are busy groups
    // but under 5 %, so no cluster: 100 x 97 / 100 = 97. At 250 (level 250)
    // their cluster is still open at the top and is kept whatever its size:
    // (100 x 97 + 250 x 3) / 100 = 104.
    struct {
        unsigned highlight;
        int expected;
    } cases[] = {{200, 97}, {250, 104}};
    for (const auto& c : cases) {
        Frame sparse(100, 100, CAMERA_MEDIA_TYPE_MONO8);
        sparse.Fill(100);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 100; ++x) {
                sparse.Set(x, y, c.highlight);
            }
        }
        ASSERT_EQ(ae.AeStatistic(&sparse.info, sparse.data.data(), AE_STAT_HISTOGRAM), 0);
        ae.CE_GetBrightness(&v);
        EXPECT_EQ(v, c.expected) << "highlights at " << c.highlight;
    }
}

TEST(AeStatistic, HistogramAppliesBlackOffsetAndWhiteBalance)
{
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    s.iAeOn = 0;
    ae.CE_Init(&limits, &s, 0);
    Frame f(16, 16, CAMERA_MEDIA_TYPE_BAYGR8);
    f.FillBayer(100, 100, 100);
    uint8_t r, g1, g2, b, v;

    // Red x 2 = 200 (level 199), blue x 0.5 = 50 (level 49), green 100 (100):
    // (100x150 + 199x76 + 49x29) >> 8 = 31545 >> 8 = 123.
    ae.CE_SetWbGain(256, 128, 64);
    ASSERT_EQ(ae.AeStatistic(&f.info, f.data.data(), AE_STAT_HISTOGRAM), 0);
    ae.CE_GetChannelMeans(&r, &g1, &g2, &b);
    ae.CE_GetBrightness(&v);
    EXPECT_EQ(r, 199);
    EXPECT_EQ(g1, 100);
    EXPECT_EQ(g2, 100);
    EXPECT_EQ(b, 49);
    EXPECT_EQ(v, 123);

    // The black offset comes off before the gain: 100 - 20 = 80 (level 79);
    // blue 80 x 2 = 160 (level 160); red 80 x 410 = 32800 is 0x8000 or more,
    // so 255 (level 253).
    ae.CE_SetWbGain(410, 128, 256);
    ae.CE_SetBlackOffset(20);
    uint32_t lines;
    int32_t gain;
    f.Exposure(100, 0);
    ae.CE_AutoExposure(&f.info, f.data.data(), AE_STAT_HISTOGRAM, &lines, &gain);  // applies the offset
    ASSERT_EQ(ae.AeStatistic(&f.info, f.data.data(), AE_STAT_HISTOGRAM), 0);
    ae.CE_GetChannelMeans(&r, &g1, &g2, &b);
    EXPECT_EQ(r, 253);
    EXPECT_EQ(g1, 79);
    EXPECT_EQ(g2, 79);
    EXPECT_EQ(b, 160);
}

TEST(AeStatistic, ZonesWeighTheCentreFour)
{
    // 32 x 32: zones of 10 x 10 starting 1 pixel in; the centre zone alone
    // at 160 gives 4 x 160 / 16 = 40.
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    s.iAeOn = 0;
    ae.CE_Init(&limits, &s, 0);
    Frame f(32, 32, CAMERA_MEDIA_TYPE_MONO8);
    for (int y = 11; y < 21; ++y) {
        for (int x = 11; x < 21; ++x) {
            f.Set(x, y, 160);
        }
    }
    ASSERT_EQ(ae.AeStatistic(&f.info, f.data.data(), AE_STAT_ZONES), 0);
    uint8_t v;
    ae.CE_GetBrightness(&v);
    EXPECT_EQ(v, 40);
}

TEST(AeStatistic, WindowCountsOnlyTheSamplesInsideTheFrame)
{
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    s.iAeOn = 0;
    // Left half 200, right half 50; the window reaches past the right edge.
    s.aiAeWindow[0] = 48;
    s.aiAeWindow[1] = 0;
    s.aiAeWindow[2] = 32;
    s.aiAeWindow[3] = 64;
    ae.CE_Init(&limits, &s, 0);
    Frame f(64, 64, CAMERA_MEDIA_TYPE_MONO8);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            f.Set(x, y, x < 32 ? 200 : 50);
        }
    }
    // Columns 48-63 only, all 50 (level 49), and they are 100 % of what was
    // counted.
    ASSERT_EQ(ae.AeStatistic(&f.info, f.data.data(), AE_STAT_HISTOGRAM), 0);
    uint8_t v;
    ae.CE_GetBrightness(&v);
    EXPECT_EQ(v, 49);
}

TEST(AeStatistic, FailuresLeaveTheBrightness)
{
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    s.iAeOn = 0;
    s.aiAeWindow[0] = 64;  // starts exactly at the right edge: nothing inside
    s.aiAeWindow[2] = 16;
    s.aiAeWindow[3] = 16;
    ae.CE_Init(&limits, &s, 0);
    Frame f(64, 8, CAMERA_MEDIA_TYPE_MONO8);
    f.Fill(30);
    Frame rgb(8, 8, CAMERA_MEDIA_TYPE_RGB8);
    Frame tiny(2, 2, CAMERA_MEDIA_TYPE_MONO8);

    EXPECT_EQ(ae.AeStatistic(&f.info, nullptr, AE_STAT_AVERAGE), -6);
    EXPECT_EQ(ae.AeStatistic(&f.info, f.data.data(), AE_STAT_HISTOGRAM), -6);
    EXPECT_EQ(ae.AeStatistic(&rgb.info, rgb.data.data(), AE_STAT_HISTOGRAM), -4);
    EXPECT_EQ(ae.AeStatistic(&tiny.info, tiny.data.data(), AE_STAT_ZONES), -6);
    uint8_t v;
    ae.CE_GetBrightness(&v);
    EXPECT_EQ(v, 128);  // as CE_Init left it

    // A window of one row holds no blue and no second green: it fails too.
    Frame bayer(16, 16, CAMERA_MEDIA_TYPE_BAYGR8);
    uint32_t lines;
    int32_t gain;
    ae.CE_CameraSetAeWindow(4, 4, 2, 1);
    ae.CE_AutoExposure(&bayer.info, bayer.data.data(), AE_STAT_HISTOGRAM, &lines, &gain);
    EXPECT_EQ(ae.AeStatistic(&bayer.info, bayer.data.data(), AE_STAT_HISTOGRAM), -6);
}

// --- single steps, worked by hand -------------------------------------------

TEST_F(AutoExposure, BrighterMovesExposureHalfWayFirst)
{
    // Target 128, brightness 60, 100 lines, gain 0, 1000 lines at most:
    // ratio 68 / 60 = 1.13, next lines 100 + 113 = 213, gain unchanged; the
    // first commit goes half way: 100 + 113 / 2 = 156.
    Init(Settings(), 1000 * kLineTimeUs);
    StepResult r = Step(ae, 60, 100, 0);
    EXPECT_EQ(r.lines, 156u);
    EXPECT_EQ(r.gain, 0);
}

TEST_F(AutoExposure, DarkerTakesGainFirst)
{
    // Target 128, brightness 200, gain 6000 at full exposure, gain minimum 0:
    // ratio 72 / 200 = 0.36, next gain 20000 log10(10^0.3 x 0.64) = 2123; the
    // commit goes half way: 6000 + (2123 - 6000) / 2 = 4061.5 -> 4061.
    Init(Settings(), 1000 * kLineTimeUs);
    StepResult r = Step(ae, 200, 1000, 6000);
    EXPECT_EQ(r.gain, 4061);
    EXPECT_EQ(r.lines, 1000u);
}

TEST_F(AutoExposure, BrighterAtFullExposureRaisesGain)
{
    // Brightness 64 at the longest exposure: x = 1, gain + 20 log10(2) dB =
    // 6020 (truncated), half of it in the first commit: 3010.
    Init(Settings(), 1000 * kLineTimeUs);
    StepResult r = Step(ae, 64, 1000, 0);
    EXPECT_EQ(r.lines, 1000u);
    EXPECT_EQ(r.gain, 3010);
}

TEST_F(AutoExposure, DarkerBelowMinimumGainShortensExposure)
{
    // Brightness 255, gain 0 (the minimum): x = 127 / 255 = 0.498; no gain to
    // take, so the exposure goes: 1000 - 498.04 = 501.96 -> 501 lines; half
    // way: 1000 + (501 - 1000) / 2 = 1000 - 249 = 751.
    Init(Settings(), 1000 * kLineTimeUs);
    StepResult r = Step(ae, 255, 1000, 0);
    EXPECT_EQ(r.gain, 0);
    EXPECT_EQ(r.lines, 751u);
}

TEST_F(AutoExposure, GainAboveOneDbMovesIntoExposure)
{
    // In band at 100 lines with 3 dB: t = 100 x (1 + 3) = 400 lines, gain
    // 1000 (1 dB), the lines go there at once.
    Init(Settings(), 1000 * kLineTimeUs);
    StepResult r = Step(ae, 128, 100, 3000);
    EXPECT_EQ(r.lines, 400u);
    EXPECT_EQ(r.gain, 1000);
}

TEST_F(AutoExposure, DeadBandChangesNothing)
{
    struct {
        int brightness;
        bool steps;
    } cases[] = {{118, false}, {128, false}, {138, false}, {117, true}, {139, true}};
    for (const auto& c : cases) {
        CameraExposure fresh;
        SensorCfg limits = Limits();
        tCameraSettings s = Settings();
        fresh.CE_Init(&limits, &s, 0);
        fresh.CE_CameraSetFrameTime(1000 * kLineTimeUs);
        StepResult r = Step(fresh, c.brightness, 500, 0);
        EXPECT_EQ(r.lines != 500u, c.steps) << "brightness " << c.brightness;
        EXPECT_EQ(r.gain, 0);
    }
}

TEST_F(AutoExposure, AntiFlickerWholePeriods)
{
    // 50 Hz: 10000 us = 1000 lines of 10 us; 60 Hz: 8333 us = 833.3 lines.
    // In band the exposure is rounded to the nearest whole number of periods
    // when that is shorter.
    struct {
        int mains;
        uint32_t lines;
        uint32_t expected;
    } cases[] = {
        {1, 2350, 2000},  // 2.35 periods -> 2
        {1, 2600, 2600},  // 2.6 -> 3 would be longer: unchanged
        {1, 900, 900},    // under one period: unchanged
        {2, 2000, 1667},  // 2.4 -> 2 x 833.3 + 0.5
    };
    for (const auto& c : cases) {
        CameraExposure fresh;
        SensorCfg limits = Limits();
        tCameraSettings s = Settings();
        s.iAntiFlicker = 1;
        s.iLightFrequency = c.mains;
        fresh.CE_Init(&limits, &s, 0);
        fresh.CE_CameraSetFrameTime(5000 * kLineTimeUs);
        StepResult r = Step(fresh, 128, c.lines, 0);
        EXPECT_EQ(r.lines, c.expected) << "mains " << c.mains << ", " << c.lines << " lines";
    }
}

TEST_F(AutoExposure, AntiFlickerBrighterKeepsWholePeriodsAndUsesGain)
{
    // One period (1000 lines), brightness 80: x = 0.6; 1600 lines would be
    // 1.6 periods, rounded down to 1000, so all of x goes to the gain:
    // 20000 log10(1.6) = 4082, half way 2041.
    tCameraSettings s = Settings();
    s.iAntiFlicker = 1;
    Init(s, 5000 * kLineTimeUs);
    StepResult r = Step(ae, 80, 1000, 0);
    EXPECT_EQ(r.lines, 1000u);
    EXPECT_EQ(r.gain, 2041);
}

TEST_F(AutoExposure, AntiFlickerKeepsWholePeriodsAndGivesTheRemainderToGain)
{
    // 50 Hz (10000 us periods), 25 ms frame, 10 us lines, a flat frame of 40
    // at 1000 lines and gain 0, target 128: x = min(88 / 40, 2) = 2, so 3000
    // lines are wanted; the longest exposure, 2500 lines, holds two whole
    // periods: 2000 lines, and x - x (2000 - 1000) / (3000 - 1000) = 1 goes
    // to the gain: 20000 log10(2) = 6020, half way in the first commit, 3010.
    // (Following the lines half way with no gain, as a literal reading
    // would, leaves 1500 lines: one and a half periods, which flickers.)
    tCameraSettings s = Settings();
    s.iAntiFlicker = 1;
    s.iLightFrequency = 1;
    Init(s, 25000.0);
    StepResult r = Step(ae, 40, 1000, 0);
    EXPECT_EQ(r.lines, 2000u);
    EXPECT_EQ(r.gain, 3010);
}

TEST_F(AutoExposure, ExposureRangeBoundsTheSteps)
{
    // Maximum 300 us = 30 lines: from 20 lines at brightness 40 (x = 2) the
    // step stops at 30 lines and the rest goes to the gain:
    // x' = 2 - 2 x 10 / 40 = 1.5; gain 20000 log10(2.5) = 7958, half 3979.
    // The gain is still on its way, so the lines go all the way.
    tCameraSettings s = Settings();
    s.dAeExposureMaxUs = 300.0;
    Init(s, 1000 * kLineTimeUs);
    StepResult r = Step(ae, 40, 20, 0);
    EXPECT_EQ(r.lines, 30u);
    EXPECT_EQ(r.gain, 3979);

    // Minimum 2000 us = 200 lines: from 250 lines at brightness 255 with no
    // gain left the exposure stops at 200.
    CameraExposure low;
    SensorCfg limits = Limits();
    tCameraSettings m = Settings();
    m.dAeExposureMinUs = 2000.0;
    low.CE_Init(&limits, &m, 0);
    low.CE_CameraSetFrameTime(1000 * kLineTimeUs);
    StepResult d = Step(low, 255, 250, 0);
    EXPECT_EQ(d.lines, 225u);  // half way to 200
}

TEST_F(AutoExposure, NoLineTimeSkipsTheStep)
{
    Init(Settings(), 1000 * kLineTimeUs);
    Frame f(32, 32, CAMERA_MEDIA_TYPE_MONO8);
    f.Fill(10);
    f.Exposure(100, 500);
    f.info.dLineTimeUs = 0.0;
    uint32_t lines = 7;
    int32_t gain = 7;
    EXPECT_EQ(ae.CE_AutoExposure(&f.info, f.data.data(), AE_STAT_AVERAGE, &lines, &gain), 0);
    EXPECT_EQ(lines, 0u);
    EXPECT_EQ(gain, 500);
    // Nothing was counted against the pacing: the next good frame steps.
    f.info.dLineTimeUs = kLineTimeUs;
    ae.CE_AutoExposure(&f.info, f.data.data(), AE_STAT_AVERAGE, &lines, &gain);
    EXPECT_NE(lines, 100u);
}

TEST_F(AutoExposure, PacingAfterStepsRestartAndInBand)
{
    Init(Settings(), 1000 * kLineTimeUs);
    auto changed = [&](int value) {
        StepResult r = Step(ae, value, 100, 0);
        return r.lines != 100u || r.gain != 0;
    };
    // After CE_Init the first frame is evaluated, then every second frame
    // while stepping.
    EXPECT_TRUE(changed(30));
    EXPECT_FALSE(changed(30));
    EXPECT_TRUE(changed(30));
    // After CE_Restart two frames are skipped.
    ae.CE_Restart();
    EXPECT_FALSE(changed(30));
    EXPECT_FALSE(changed(30));
    EXPECT_TRUE(changed(30));
    // In band the next two frames are skipped.
    EXPECT_FALSE(changed(128));  // skipped after the step
    EXPECT_FALSE(changed(128));  // evaluated: in band
    EXPECT_FALSE(changed(30));   // skipped
    EXPECT_FALSE(changed(30));   // skipped
    EXPECT_TRUE(changed(30));
}

TEST_F(AutoExposure, AeOffReportsTheFrameAndChangesNothing)
{
    tCameraSettings s = Settings();
    s.iAeOn = 0;
    Init(s, 1000 * kLineTimeUs);
    StepResult r = Step(ae, 5, 100, 700);
    EXPECT_EQ(r.lines, 100u);
    EXPECT_EQ(r.gain, 700);
    uint16_t gain;
    ae.CE_CameraGetAnalogGain(&gain);
    EXPECT_EQ(gain, 700);
}

// --- settings -------------------------------------------------------------------

TEST_F(AutoExposure, SettersTakeEffectAtTheNextFrame)
{
    tCameraSettings s = Settings();
    s.iAeOn = 0;
    Init(s, 1000 * kLineTimeUs);
    int left, top, width, height;

    ae.CE_CameraSetAeWindow(10, 10, 101, 50);
    ae.CE_CameraSetAeTarget(240);  // above the maximum 235
    ae.CE_CameraSetMainsFrequency(2);
    ae.CE_CameraGetAeWindow(&left, &top, &width, &height);
    EXPECT_EQ(width, -1);  // not yet
    Step(ae, 128, 100, 0);
    ae.CE_CameraGetAeWindow(&left, &top, &width, &height);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(top, 10);
    EXPECT_EQ(width, 100);  // rounded down to even
    EXPECT_EQ(height, 50);
    uint16_t target;
    ae.CE_CameraGetAeTarget(&target);
    EXPECT_EQ(target, 235);
    ae.CE_CameraSetAeTarget(5);
    Step(ae, 128, 100, 0);
    ae.CE_CameraGetAeTarget(&target);
    EXPECT_EQ(target, 20);
    int mains;
    ae.CE_CameraGetMainsFrequency(&mains);
    EXPECT_EQ(mains, 2);

    // Anti-flicker is taken only while auto exposure is on.
    ae.CE_CameraSetAntiFlicker(1);
    Step(ae, 128, 100, 0);
    int flicker;
    ae.CE_CameraGetAntiFlicker(&flicker);
    EXPECT_EQ(flicker, 0);
    ae.CE_CameraSetAeState(1);
    Step(ae, 128, 100, 0);
    ae.CE_CameraSetAntiFlicker(1);
    Step(ae, 128, 100, 0);
    ae.CE_CameraGetAntiFlicker(&flicker);
    EXPECT_EQ(flicker, 1);
}

TEST_F(AutoExposure, RangesAndModes)
{
    Init(Settings(), 1000 * kLineTimeUs);
    int max = 0, min = 0;
    ae.CE_CameraGetAeAnalogGainRange(&max, &min);
    EXPECT_EQ(max, 24000);  // the sensor's, from CE_Init
    EXPECT_EQ(min, 0);

    struct {
        uint32_t min, max;
        int expectMin, expectMax;
    } cases[] = {
        {1000, 12000, 1000, 12000},
        {1000, 30000, 1000, 24000},  // above the sensor: its maximum
    };
    for (const auto& c : cases) {
        ae.CE_CameraSetAeAnalogGainRange(c.min, c.max);
        Step(ae, 128, 100, 0);
        ae.CE_CameraGetAeAnalogGainRange(&max, &min);
        EXPECT_EQ(max, c.expectMax);
        EXPECT_EQ(min, c.expectMin);
    }

    ae.CE_CameraSetAeExposureRange(100.0, 5000.0);
    ae.CE_CameraSetAeExposureMode(1);
    double lo = 0, hi = 0;
    int mode = 0;
    ae.CE_CameraGetAeExposureRange(&lo, &hi);
    EXPECT_EQ(hi, -1.0);  // not before the next frame
    Step(ae, 128, 100, 0);
    ae.CE_CameraGetAeExposureRange(&lo, nullptr);
    ae.CE_CameraGetAeExposureRange(nullptr, &hi);
    ae.CE_CameraGetAeExposureMode(&mode);
    EXPECT_EQ(lo, 100.0);
    EXPECT_EQ(hi, 5000.0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(ae.CE_CameraGetAeExposureMode(nullptr), 0);
}

TEST(AutoExposureArgs, NullArgumentsAreRefused)
{
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    EXPECT_EQ(ae.CE_Init(nullptr, &s, 0), -6);
    EXPECT_EQ(ae.CE_Init(&limits, nullptr, 0), -6);
    ASSERT_EQ(ae.CE_Init(&limits, &s, 0), 0);
    Frame f(8, 8, CAMERA_MEDIA_TYPE_MONO8);
    uint32_t lines;
    int32_t gain;
    EXPECT_EQ(ae.CE_AutoExposure(nullptr, f.data.data(), 0, &lines, &gain), -6);
    EXPECT_EQ(ae.CE_AutoExposure(&f.info, f.data.data(), 0, nullptr, &gain), -6);
    EXPECT_EQ(ae.CE_AutoExposure(&f.info, f.data.data(), 0, &lines, nullptr), -6);
    // No data: nothing measured, nothing changes.
    f.Exposure(100, 0);
    EXPECT_EQ(ae.CE_AutoExposure(&f.info, nullptr, 0, &lines, &gain), 0);
    EXPECT_EQ(lines, 100u);
    EXPECT_EQ(ae.CE_GetBrightness(nullptr), -6);
    EXPECT_EQ(ae.CE_CameraGetAeState(nullptr), -6);
}

// --- the model camera -----------------------------------------------------------

namespace {

// A Mono8 camera looking at a flat scene: pixel value = k x exposure (us) x
// 10^(gain / 20000), with a little spread across the frame, clipped to 255.
// Like the camera control, it sends lines and gain only when they differ
// from the frame's; the sensor shows them one frame later.
class ModelCamera {
public:
    ModelCamera(double k, uint32_t lines, int gain)
        : m_k(k), m_lines(lines), m_gain(gain), m_sentLines(lines), m_sentGain(gain),
          m_frame(64, 48, CAMERA_MEDIA_TYPE_MONO8)
    {
    }
    // The scene level at the current settings, before clipping.
    double Level() const { return m_k * m_lines * kLineTimeUs * std::pow(10.0, m_gain / 20000.0); }
    // One frame through auto exposure; noise is added to the scene level.
    void Next(CameraExposure& ae, int noise)
    {
        const double level = Level() + noise;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                double v = level + ((x + y) % 9) - 4;  // +-4 around the level
                m_frame.Set(x, y, static_cast<unsigned>(std::min(std::max(v, 0.0), 255.0)));
            }
        }
        m_frame.Exposure(m_lines, m_gain);
        uint32_t lines = 0;
        int32_t gain = 0;
        ASSERT_EQ(ae.CE_AutoExposure(&m_frame.info, m_frame.data.data(), AE_STAT_HISTOGRAM, &lines, &gain), 0);
        m_lines = m_sentLines;
        m_gain = m_sentGain;
        if (lines != static_cast<uint32_t>(m_frame.info.dExposureUs / kLineTimeUs + 0.5)) {
            m_sentLines = lines;
        }
        if (gain != m_frame.info.iGain) {
            m_sentGain = gain;
        }
        maxLinesSeen = std::max(maxLinesSeen, lines);
        minLinesSeen = std::min(minLinesSeen, lines);
        maxGainSeen = std::max(maxGainSeen, gain);
        minGainSeen = std::min(minGainSeen, gain);
    }
    uint32_t Lines() const { return m_lines; }
    int Gain() const { return m_gain; }

    uint32_t maxLinesSeen = 0, minLinesSeen = UINT32_MAX;
    int maxGainSeen = INT32_MIN, minGainSeen = INT32_MAX;

private:
    double m_k;
    uint32_t m_lines;  // what the frames show
    int m_gain;
    uint32_t m_sentLines;  // what was sent last
    int m_sentGain;
    Frame m_frame;
};

// The band the loop rests in: +-10 around the target, plus the histogram's
// group quantisation (3 levels) on the measurement.
bool InBand(double level) { return level >= 128 - 13 && level <= 128 + 13; }

int FramesToSettle(CameraExposure& ae, ModelCamera& cam, int limit)
{
    for (int frame = 0; frame < limit; ++frame) {
        cam.Next(ae, 0);
        if (InBand(cam.Level())) {
            // Settled when it stays put for the next few frames.
            uint32_t lines = cam.Lines();
            int gain = cam.Gain();
            bool still = true;
            for (int i = 0; i < 6; ++i) {
                cam.Next(ae, 0);
                still = still && cam.Lines() == lines && cam.Gain() == gain;
            }
            if (still) {
                return frame;
            }
        }
    }
    return -1;
}

}  // namespace

struct SceneCase {
    const char* name;
    uint32_t startLines;
    int startGain;
};

class AeScene : public ::testing::TestWithParam<SceneCase> {};

// The scene gives 128 at 2000 lines (20 ms) and no gain: k = 128 / 20000.
// Exposure up to the frame time, 5000 lines.
TEST_P(AeScene, SettlesInBandAndStaysUnderNoise)
{
    const SceneCase& c = GetParam();
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    ASSERT_EQ(ae.CE_Init(&limits, &s, 0), 0);
    ae.CE_CameraSetFrameTime(5000 * kLineTimeUs);
    ModelCamera cam(128.0 / 20000.0, c.startLines, c.startGain);

    // Dark: the exposure doubles about every second frame from 1 line, 11
    // doublings to 2000; bright: 24 dB of gain and 2.5x of exposure to shed
    // at up to 6 dB per step. 60 frames bound both with room.
    const int settled = FramesToSettle(ae, cam, 60);
    ASSERT_GE(settled, 0) << "level " << cam.Level() << " at " << cam.Lines() << " lines, gain " << cam.Gain();
    EXPECT_TRUE(InBand(cam.Level()));

    // +-3 of noise per frame: it stays in band.
    const int noise[] = {3, -3, 1, 0, -2, 2, -1, 3, -3, 0};
    for (int i = 0; i < 200; ++i) {
        cam.Next(ae, noise[i % 10]);
        ASSERT_TRUE(InBand(cam.Level())) << "frame " << i << ": level " << cam.Level();
    }
    EXPECT_LE(cam.maxLinesSeen, 5000u);
    EXPECT_GE(cam.minGainSeen, 0);
    EXPECT_LE(cam.maxGainSeen, 24000);
}

INSTANTIATE_TEST_SUITE_P(Starts, AeScene,
                         ::testing::Values(SceneCase{"VeryDark", 1, 0}, SceneCase{"VeryBright", 5000, 24000},
                                           SceneCase{"BrightShortExposure", 10, 24000},
                                           SceneCase{"DimWithGain", 100, 6000}),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

TEST(AeSceneLimits, ExposureAndGainRangesHold)
{
    // A dim scene: 128 needs 8000 lines at 0 dB (k = 128 / 80000). Exposure
    // at most 5000 us = 500 lines, gain at most 6000: the best is
    // 500 lines x 10^0.3 = 1.995 -> 128 x 500 / 8000 x 1.995 = 16.0, far
    // under the target, with both at their maximum.
    CameraExposure ae;
    SensorCfg limits = Limits();
    tCameraSettings s = Settings();
    s.dAeExposureMaxUs = 5000.0;
    ae.CE_Init(&limits, &s, 0);
    ae.CE_CameraSetFrameTime(5000 * kLineTimeUs);
    ae.CE_CameraSetAeAnalogGainRange(0, 6000);
    ModelCamera cam(128.0 / 80000.0, 10, 0);
    for (int i = 0; i < 120; ++i) {
        cam.Next(ae, 0);
    }
    EXPECT_EQ(cam.Lines(), 500u);
    EXPECT_EQ(cam.Gain(), 6000);
    EXPECT_LE(cam.maxLinesSeen, 500u);
    EXPECT_LE(cam.maxGainSeen, 6000);
    EXPECT_NEAR(cam.Level(), 16.0, 0.5);

    // A bright scene: 128 needs 50 lines (k = 128 / 500); the exposure may not
    // go below 2000 us = 200 lines, so it rests there with no gain, too bright.
    CameraExposure bright;
    tCameraSettings b = Settings();
    b.dAeExposureMinUs = 2000.0;
    bright.CE_Init(&limits, &b, 0);
    bright.CE_CameraSetFrameTime(5000 * kLineTimeUs);
    ModelCamera hot(128.0 / 500.0, 3000, 3000);
    for (int i = 0; i < 120; ++i) {
        hot.Next(bright, 0);
    }
    EXPECT_EQ(hot.Lines(), 200u);
    EXPECT_EQ(hot.Gain(), 0);
    EXPECT_GE(hot.minLinesSeen, 200u);
}
