// The in-device variants of auto exposure and white balance: what they ask
// of the camera and write into it, through a camera object attached to a
// recording fake device with FPGA statistics.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CameraExposureInDevice.h"
#include "CameraWhiteBalanceInDevice.h"
#include "FakeDevice.h"
#include "MediaType.h"
#include "QNCamObject.h"
#include "QNDeviceMgr.h"

using nbxtest::DeviceCall;

namespace {

// A fake device whose FPGA measures the image.
class StatsDevice : public nbxtest::FakeDevice {
public:
    StatsDevice() : FakeDevice("SN-STATS") {}
    FpgaStatistics stats = {};
    // A nonzero value makes GetFpgaStatistics return that code in place of success and leave its
    // output untouched; the tests set -13 to act out a failed read.
    int statsResult = 0;
    stImageInfo image = {};
    int imageResult = 0;

    // The call is logged before anything else, so it shows in Calls() even when it fails. A
    // failure returned by Log, such as one armed with FailAt, takes precedence over statsResult.
    // The output is written only when both are zero.
    int GetFpgaStatistics(FpgaStatistics* out) override
    {
        int ret = Log("GetFpgaStatistics");
        if (ret == 0 && statsResult != 0) {
            ret = statsResult;
        }
        if (ret == 0) {
            *out = stats;
        }
        return ret;
    }
    // Both writes record exactly four values, so tests can compare the gains and the window the
    // device received. They return whatever Log returns, which is how FailAt makes a write fail.
    int SetFpgaWbGains(const uint16_t* g) override { return Log("SetFpgaWbGains", {g[0], g[1], g[2], g[3]}); }
    int SetFpgaWbWindow(const int* w) override { return Log("SetFpgaWbWindow", {w[0], w[1], w[2], w[3]}); }
    // Follows the same pattern as GetFpgaStatistics; imageResult lets a test withhold the image
    // size that white balance uses to fit its window.
    int GetImageInfo(stImageInfo* out) override
    {
        int ret = Log("GetImageInfo");
        if (ret == 0 && imageResult != 0) {
            ret = imageResult;
        }
        if (ret == 0) {
            *out = image;
        }
        return ret;
    }
};

class InDevice : public ::testing::Test {
protected:
    // The 640 x 480 size is set before attaching, and the log is cleared afterwards, so each test
    // sees only the calls made by the code under test.
    void SetUp() override
    {
        dev = std::make_shared<StatsDevice>();
        dev->image.iWidth = 640;
        dev->image.iHeight = 480;
        ASSERT_EQ(cam.Attach(dev), 0);
        dev->ClearLog();
    }
    void TearDown() override { cam.Detach(); }

    // The four means go into the device's positions 0 to 3. For GRBG these are first green, red,
    // blue and second green. Luma is the value exposure reads as brightness.
    void SetStats(uint16_t m0, uint16_t m1, uint16_t m2, uint16_t m3, uint16_t luma)
    {
        dev->stats.auMean[0] = m0;
        dev->stats.auMean[1] = m1;
        dev->stats.auMean[2] = m2;
        dev->stats.auMean[3] = m3;
        dev->stats.uLuma = luma;
    }

    // mgr is declared before cam because cam is built with its address, and members are
    // constructed in declaration order.
    CQNDeviceMgr mgr;
    CQNCamObject cam{&mgr};
    std::shared_ptr<StatsDevice> dev;
};

// Brightness target range 20 to 235 and maximum gain 24000, handed to CE_Init by each exposure
// test.
SensorCfg Limits()
{
    SensorCfg cfg = {};
    cfg.uAeTargetMin = 20;
    cfg.uAeTargetMax = 235;
    cfg.iGainMax = 24000;
    return cfg;
}

// Only iAeOn varies between tests; the target of 128 is what the stepping example in the exposure
// test is computed against.
tCameraSettings AeSettings(int on)
{
    tCameraSettings s = {};
    s.iAeOn = on;
    s.iAeTarget = 128;
    s.dAeExposureMinUs = -1.0;
    s.dAeExposureMaxUs = -1.0;
    s.iLightFrequency = 1;
    return s;
}

// Exposure is derived from lines times line time, so the default 100 lines gives 1000 us. 300
// lines gives 3000 us, which the exposure code reports back as 300 lines.
stImageInfo Frame(uint32_t mediaType, uint32_t lines = 100, int gain = 0)
{
    stImageInfo info = {};
    info.iWidth = 640;
    info.iHeight = 480;
    info.uMediaType = mediaType;
    info.dLineTimeUs = 10.0;
    info.dExposureUs = lines * 10.0;
    info.iGain = gain;
    return info;
}

DeviceCall Call(const char* op, std::vector<int64_t> args = {}) { return DeviceCall{op, std::move(args)}; }

}  // namespace

// --- auto exposure ------------------------------------------------------------

TEST_F(InDevice, ExposureStatisticsComeFromTheDevice)
{
    CameraExposureInDevice ae(&cam);
    SensorCfg limits = Limits();
    tCameraSettings s = AeSettings(1);
    ae.CE_Init(&limits, &s, 0);

    // Positions: first green, red, blue, second green.
    SetStats(90, 50, 70, 110, 100);
    stImageInfo info = Frame(CAMERA_MEDIA_TYPE_BAYGR8);
    ASSERT_EQ(ae.AeStatistic(&info, nullptr, AE_STAT_HISTOGRAM), 0);
    uint8_t v, r, g1, g2, b;
    ae.CE_GetBrightness(&v);
    // In GRBG order red is taken from position 1, the greens from positions 0 and 3, and blue from
    // position 2, as the expected values below show.
    ae.CE_GetChannelMeans(&r, &g1, &g2, &b);
    EXPECT_EQ(v, 100);
    EXPECT_EQ(r, 50);
    EXPECT_EQ(g1, 90);
    EXPECT_EQ(g2, 110);
    EXPECT_EQ(b, 70);

    // The device averages: no running mean even while auto exposure is on.
    SetStats(90, 50, 70, 110, 40);
    ASSERT_EQ(ae.AeStatistic(&info, nullptr, AE_STAT_HISTOGRAM), 0);
    ae.CE_GetBrightness(&v);
    EXPECT_EQ(v, 40);
    // Each AeStatistic call makes exactly one device read and no other device call.
    EXPECT_EQ(dev->Calls(), (std::vector<DeviceCall>{Call("GetFpgaStatistics"), Call("GetFpgaStatistics")}));

    // A failed read is answered and changes nothing.
    dev->statsResult = -13;
    SetStats(1, 1, 1, 1, 1);
    EXPECT_EQ(ae.AeStatistic(&info, nullptr, AE_STAT_HISTOGRAM), -13);
    ae.CE_GetBrightness(&v);
    // Null pointers may be passed for the means the caller does not want.
    ae.CE_GetChannelMeans(&r, nullptr, nullptr, nullptr);
    // The values from the last good read, 40 and 50, survive; the 1s written into the fake never
    // reach the object.
    EXPECT_EQ(v, 40);
    EXPECT_EQ(r, 50);
}

TEST_F(InDevice, ExposureStepsOnDeviceBrightnessAndSendsNothingItself)
{
    CameraExposureInDevice ae(&cam);
    SensorCfg limits = Limits();
    tCameraSettings s = AeSettings(1);
    ae.CE_Init(&limits, &s, 0);
    ae.CE_CameraSetFrameTime(10000.0);  // 1000 lines

    // Brightness 60 at 100 lines: half way to 213 -> 156 (as on the host).
    SetStats(60, 60, 60, 60, 60);
    stImageInfo info = Frame(CAMERA_MEDIA_TYPE_BAYGR8);
    uint32_t lines = 0;
    // Gain starts at -1, so expecting 0 proves the call wrote it.
    int32_t gain = -1;
    ASSERT_EQ(ae.CE_AutoExposure(&info, nullptr, AE_STAT_HISTOGRAM, &lines, &gain), 0);
    EXPECT_EQ(lines, 156u);
    EXPECT_EQ(gain, 0);
    // Lines and gain are the camera's to send.
    EXPECT_EQ(dev->Calls(), std::vector<DeviceCall>{Call("GetFpgaStatistics")});

    // A failed read: the frame's own values, no step.
    dev->ClearLog();
    dev->statsResult = -13;
    ae.CE_AutoExposure(&info, nullptr, AE_STAT_HISTOGRAM, &lines, &gain);  // skipped by the pacing
    // This second call is the one that reads. Its failure falls back to the frame's 100 lines and
    // gain 0. Only one read is logged for both calls.
    ae.CE_AutoExposure(&info, nullptr, AE_STAT_HISTOGRAM, &lines, &gain);
    EXPECT_EQ(lines, 100u);
    EXPECT_EQ(gain, 0);
    EXPECT_EQ(dev->Calls(), std::vector<DeviceCall>{Call("GetFpgaStatistics")});
}

TEST_F(InDevice, ExposureOffAsksNothing)
{
    CameraExposureInDevice ae(&cam);
    SensorCfg limits = Limits();
    tCameraSettings s = AeSettings(0);
    ae.CE_Init(&limits, &s, 0);
    // 300 lines at 10 us and gain 2000; with auto exposure off these come straight back on every
    // call, and the device is never asked.
    stImageInfo info = Frame(CAMERA_MEDIA_TYPE_BAYGR8, 300, 2000);
    uint32_t lines = 0;
    int32_t gain = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(ae.CE_AutoExposure(&info, nullptr, AE_STAT_HISTOGRAM, &lines, &gain), 0);
    }
    EXPECT_EQ(lines, 300u);
    EXPECT_EQ(gain, 2000);
    EXPECT_TRUE(dev->Calls().empty());
}

TEST(InDeviceNoCamera, VariantsWithoutACameraFail)
{
    // With no camera, the statistics read and both white balance writes return -1.
    CameraExposureInDevice ae(nullptr);
    stImageInfo info = Frame(CAMERA_MEDIA_TYPE_BAYGR8);
    EXPECT_EQ(ae.AeStatistic(&info, nullptr, 0), -1);
    CameraWhiteBalanceInDevice wb(nullptr);
    EXPECT_EQ(wb.CWB_CameraSetGain(128, 128, 128), -1);
    EXPECT_EQ(wb.CWB_CameraSetWbWindow(0, 0, 10, 10), -1);
}

// --- white balance ------------------------------------------------------------

namespace {

// Every gain is clamped to 0 to 511, which the large ratio case in GainsByBayerOrder relies on.
const tSdkRange kRanges[3] = {{0, 511}, {0, 511}, {0, 511}};

// Parameter order is mode, red, green and blue gain, then the window's left, top, width and
// height. The tests use mode 1 for continuous auto white balance and mode 0 with one-shot
// requests.
void InitWb(CameraWhiteBalance& wb, int mode, int r = 128, int g = 128, int b = 128, int left = 0, int top = 0,
            int width = 0, int height = 0)
{
    const int32_t params[WB_PARAM_COUNT] = {mode, r, g, b, left, top, width, height};
    ASSERT_EQ(wb.CWB_Init(params, kRanges, 1, 1), 0);
}

}  // namespace

TEST_F(InDevice, StartPushesWindowThenGains)
{
    CameraWhiteBalanceInDevice wb(&cam);
    InitWb(wb, 0, 200, 128, 150, 100, 20, 1000, 100);
    // Start reads the image size, sends the window fitted to it, then sends the gains in device
    // positions: green 128, red 200, blue 150, green 128.
    EXPECT_EQ(wb.CWB_Start(), 0);
    // The window is kept inside the 640 x 480 image: width 640 - 100.
    EXPECT_EQ(dev->Calls(), (std::vector<DeviceCall>{Call("GetImageInfo"), Call("SetFpgaWbWindow", {100, 20, 540, 100}),
                                                     Call("SetFpgaWbGains", {128, 200, 150, 128})}));
    EXPECT_EQ(wb.CWB_Stop(), 0);
}

TEST_F(InDevice, WindowIsFittedToTheImage)
{
    // sent is what reaches the device, and stored is what the getter returns afterwards; the two
    // can differ, as the no-window case shows.
    struct {
        int left, top, width, height;
        int imageResult;
        std::vector<int64_t> sent;
        int stored[4];
    } cases[] = {
        {100, 20, 1000, 100, 0, {100, 20, 540, 100}, {100, 20, 540, 100}},
        {700, 500, 50, 60, 0, {0, 0, 50, 60}, {0, 0, 50, 60}},        // origin outside: moved to 0
        {10, 10, 0, 0, 0, {0, 0, 640, 480}, {10, 10, 0, 0}},          // no window: the whole image
        {10, 10, 50, 50, -57, {0, 0, 0, 0}, {0, 0, 0, 0}},            // no image information
    };
    for (const auto& c : cases) {
        CameraWhiteBalanceInDevice wb(&cam);
        InitWb(wb, 0);
        dev->ClearLog();
        dev->imageResult = c.imageResult;
        // The setter returns 0 in every case, even when the image size cannot be read and zeros
        // are sent.
        EXPECT_EQ(wb.CWB_CameraSetWbWindow(c.left, c.top, c.width, c.height), 0);
        auto sent = dev->CallsNamed("SetFpgaWbWindow");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].args, c.sent) << c.left << ", " << c.top << ", " << c.width << ", " << c.height;
        int l, t, w, h;
        wb.CWB_CameraGetWbWindow(&l, &t, &w, &h);
        EXPECT_EQ(l, c.stored[0]);
        EXPECT_EQ(t, c.stored[1]);
        EXPECT_EQ(w, c.stored[2]);
        EXPECT_EQ(h, c.stored[3]);
    }
}

TEST_F(InDevice, SetGainWritesTheCellPositions)
{
    CameraWhiteBalanceInDevice wb(&cam);
    InitWb(wb, 0);
    // Red 300 goes to position 1 and blue 90 to position 2; green 128 fills both green positions 0
    // and 3.
    EXPECT_EQ(wb.CWB_CameraSetGain(300, 128, 90), 0);
    EXPECT_EQ(dev->Calls(), std::vector<DeviceCall>{Call("SetFpgaWbGains", {128, 300, 90, 128})});
    dev->ClearLog();
    dev->FailAt(1, -13);
    // The device's failure code is passed straight through to the caller.
    EXPECT_EQ(wb.CWB_CameraSetGain(130, 128, 120), -13);
}

TEST_F(InDevice, AutoModeReadsEveryFourthFrameAndSetsAtOnce)
{
    // GRBG means: greens 100, red 50, blue 80; luma 82. Position gains:
    // 82 x 128 / 100 = 104, / 50 = 209, / 80 = 131; green mean 104:
    // red round(209 x 128 / 104) = 257, blue round(131 x 128 / 104) = 161.
    CameraWhiteBalanceInDevice wb(&cam);
    InitWb(wb, 1);
    SetStats(100, 50, 80, 100, 82);
    stImageInfo info = Frame(CAMERA_MEDIA_TYPE_BAYGR8);
    // The outputs start at 1, 2 and 3, so any write to them is visible.
    uint32_t r = 1, g = 2, b = 3;
    // In auto mode frames 1 to 3 neither read statistics nor touch the outputs; only the fourth
    // frame reads, computes and writes.
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(wb.CWB_Process(nullptr, &info, &r, &g, &b, 1), 0);
        EXPECT_EQ(r, 1u) << "frame " << frame;
    }
    EXPECT_TRUE(dev->Calls().empty());
    ASSERT_EQ(wb.CWB_Process(nullptr, &info, &r, &g, &b, 1), 0);
    EXPECT_EQ(r, 257u);
    EXPECT_EQ(g, 128u);
    EXPECT_EQ(b, 161u);
    EXPECT_EQ(dev->Calls(),
              (std::vector<DeviceCall>{Call("GetFpgaStatistics"), Call("SetFpgaWbGains", {128, 257, 161, 128})}));

    // The applied gains follow: a restart pushes them.
    dev->ClearLog();
    // Start sends the gains computed in auto mode, not the 128s given at init.
    wb.CWB_Start();
    EXPECT_EQ(dev->CallsNamed("SetFpgaWbGains")[0].args, (std::vector<int64_t>{128, 257, 161, 128}));
}

TEST_F(InDevice, GainsByBayerOrder)
{
    // Means 40, 80, 160, 200 with luma 100: position gains 320, 160, 80, 64.
    struct {
        const char* name;
        uint32_t mediaType;
        uint16_t means[4];
        uint16_t luma;
        uint32_t out[3];  // red, green, blue; 0 0 0: not written
        std::vector<int64_t> sent;
    } cases[] = {
        // green mean (320 + 64) / 2 = 192: round(160 x 128 / 192) = 107, round(80 x 128 / 192) = 53.
        {"GRBG", CAMERA_MEDIA_TYPE_BAYGR8, {40, 80, 160, 200}, 100, {107, 128, 53}, {128, 107, 53, 128}},
        {"RGGB", CAMERA_MEDIA_TYPE_BAYRG12, {40, 80, 160, 200}, 100, {320, 120, 64}, {320, 120, 120, 64}},
        {"GBRG", CAMERA_MEDIA_TYPE_BAYGB10_PACKED, {40, 80, 160, 200}, 100, {80, 192, 160}, {192, 160, 80, 192}},
        {"BGGR", CAMERA_MEDIA_TYPE_BAYBG16, {40, 80, 160, 200}, 100, {64, 120, 320}, {320, 120, 120, 64}},
        {"other", CAMERA_MEDIA_TYPE_RGB8, {40, 80, 160, 200}, 100, {0, 0, 0}, {320, 160, 80, 64}},
        // A zero mean gives 128: green mean (128 + 64) / 2 = 96, round(160 x 128 / 96) = 213,
        // round(80 x 128 / 96) = 107.
        {"zero mean", CAMERA_MEDIA_TYPE_BAYGR8, {0, 80, 160, 200}, 100, {213, 128, 107}, {128, 213, 107, 128}},
        // 1024 x 128 / 2 = 65536: limited to 511 (not wrapped to 0 in 16 bits).
        {"large ratio", CAMERA_MEDIA_TYPE_BAYRG8, {2, 512, 512, 512}, 1024, {511, 256, 256}, {511, 256, 256, 256}},
    };
    for (const auto& c : cases) {
        // A fresh object per case, with a one-shot request, isolates each Bayer order.
        CameraWhiteBalanceInDevice wb(&cam);
        InitWb(wb, 0);
        SetStats(c.means[0], c.means[1], c.means[2], c.means[3], c.luma);
        dev->ClearLog();
        stImageInfo info = Frame(c.mediaType);
        uint32_t r = 0, g = 0, b = 0;
        wb.CWB_CameraSetWbOnce();
        ASSERT_EQ(wb.CWB_Process(nullptr, &info, &r, &g, &b, 1), 0);
        EXPECT_EQ(r, c.out[0]) << c.name;
        EXPECT_EQ(g, c.out[1]) << c.name;
        EXPECT_EQ(b, c.out[2]) << c.name;
        // The device always receives gains in its four position order, whatever the Bayer order of
        // the frame.
        EXPECT_EQ(dev->Calls(), (std::vector<DeviceCall>{Call("GetFpgaStatistics"), Call("SetFpgaWbGains", c.sent)}))
            << c.name;
        // Served once.
        dev->ClearLog();
        // The one-shot request is used up, so a second frame makes no device call.
        ASSERT_EQ(wb.CWB_Process(nullptr, &info, &r, &g, &b, 1), 0);
        EXPECT_TRUE(dev->Calls().empty()) << c.name;
    }
}

TEST_F(InDevice, MonochromeGetsUnityGains)
{
    for (uint32_t mono : {CAMERA_MEDIA_TYPE_MONO, CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12,
                          CAMERA_MEDIA_TYPE_MONO16, CAMERA_MEDIA_TYPE_MONO14}) {
        CameraWhiteBalanceInDevice wb(&cam);
        InitWb(wb, 0, 200, 128, 90);
        dev->ClearLog();
        stImageInfo info = Frame(mono);
        uint32_t r = 0, g = 0, b = 0;
        wb.CWB_CameraSetWbOnce();
        // For every monochrome type no statistics are read, and unity gains of 128 replace the
        // 200, 128, 90 given at init.
        ASSERT_EQ(wb.CWB_Process(nullptr, &info, &r, &g, &b, 1), 0);
        EXPECT_EQ(r, 128u);
        EXPECT_EQ(g, 128u);
        EXPECT_EQ(b, 128u);
        EXPECT_EQ(dev->Calls(), std::vector<DeviceCall>{Call("SetFpgaWbGains", {128, 128, 128, 128})}) << mono;
    }
}

TEST_F(InDevice, FailedStatisticsChangeNothing)
{
    CameraWhiteBalanceInDevice wb(&cam);
    InitWb(wb, 0);
    dev->statsResult = -13;
    stImageInfo info = Frame(CAMERA_MEDIA_TYPE_BAYGR8);
    uint32_t r = 7, g = 7, b = 7;
    wb.CWB_CameraSetWbOnce();
    // A failed read still returns 0 from Process, but it leaves the outputs at 7 and writes no
    // gains.
    EXPECT_EQ(wb.CWB_Process(nullptr, &info, &r, &g, &b, 1), 0);
    EXPECT_EQ(r, 7u);
    EXPECT_EQ(dev->Calls(), std::vector<DeviceCall>{Call("GetFpgaStatistics")});
    // A null red output makes Process return -6.
    EXPECT_EQ(wb.CWB_Process(nullptr, &info, nullptr, &g, &b, 1), -6);
}
