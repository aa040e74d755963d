// Auto white balance: the white-dot search on synthetic Bayer frames, the
// three-frame smoothing, one-push, the window and the settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "CameraWhiteBalance.h"
#include "MediaType.h"
#include "SyslogCapture.h"

namespace {

// The debug log is read once per process: switch it on before anything logs.
const bool g_logOn = [] { return setenv("SDK_LOG", "on", 1) == 0; }();

constexpr tSdkRange kRanges[3] = {{0, 511}, {0, 511}, {0, 511}};

// A GRBG Bayer frame made of 2 x 2 cells.
struct BayerFrame {
    stImageInfo info = {};
    std::vector<uint8_t> data;

    BayerFrame(int width, int height, uint32_t mediaType = CAMERA_MEDIA_TYPE_BAYGR8)
    {
        info.iWidth = width;
        info.iHeight = height;
        info.uMediaType = mediaType;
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
    void Cell(int cx, int cy, unsigned r, unsigned g, unsigned b)
    {
        Set(2 * cx, 2 * cy, g);
        Set(2 * cx + 1, 2 * cy, r);
        Set(2 * cx, 2 * cy + 1, b);
        Set(2 * cx + 1, 2 * cy + 1, g);
    }
    void Fill(unsigned r, unsigned g, unsigned b)
    {
        for (int cy = 0; cy < info.iHeight / 2; ++cy) {
            for (int cx = 0; cx < info.iWidth / 2; ++cx) {
                Cell(cx, cy, r, g, b);
            }
        }
    }
};

struct Gains {
    uint32_t r = 128, g = 128, b = 128;
    bool operator==(const Gains& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Gains& g)
{
    return out << "{" << g.r << ", " << g.g << ", " << g.b << "}";
}

Gains G(uint32_t r, uint32_t g, uint32_t b)
{
    Gains x;
    x.r = r;
    x.g = g;
    x.b = b;
    return x;
}

void Init(CameraWhiteBalance& wb, int mode, int autoWb = 1, int onePushWb = 1, const tSdkRange* ranges = kRanges,
          int left = 0, int top = 0, int width = 0, int height = 0)
{
    const int32_t params[WB_PARAM_COUNT] = {mode, 128, 128, 128, left, top, width, height};
    ASSERT_EQ(wb.CWB_Init(params, ranges, autoWb, onePushWb), 0);
}

// Runs one frame; answers the camera's gains after it.
Gains Process(CameraWhiteBalance& wb, const BayerFrame& f, Gains& camera, int statFlag = 1)
{
    EXPECT_EQ(wb.CWB_Process(f.data.data(), &f.info, &camera.r, &camera.g, &camera.b, statFlag), 0);
    return camera;
}

}  // namespace

// Greens 100, red 50, blue 80 everywhere. Each cell: Y = (76x50 + 150x100 +
// 29x80) >> 8 = 82; Cb and Cr the same in every cell, so all cells are near
// white. Targets: 100 x 128 / 50 = 256 red, 100 x 128 / 80 = 160 blue.
// The search runs on the fourth frame; the gains then go a third of the way
// (128 + 128 / 3 = 170, 128 + 32 / 3 = 138), two thirds of the rest
// (170 + 86 x 2/3 = 227, 138 + 22 x 2/3 = 152) and the rest (256, 160).
TEST(WhiteBalance, UniformCastBecomesNeutralOverThreeFrames)
{
    CameraWhiteBalance wb;
    Init(wb, 1);
    BayerFrame f(64, 48);
    f.Fill(50, 100, 80);
    Gains camera;
    const Gains expected[] = {G(128, 128, 128), G(128, 128, 128), G(128, 128, 128), G(170, 128, 138),
                              G(227, 128, 152), G(256, 128, 160), G(256, 128, 160), G(256, 128, 160),
                              G(256, 128, 160), G(256, 128, 160)};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        EXPECT_EQ(Process(wb, f, camera), expected[i]) << "frame " << i + 1;
    }
    // Applied to the cast: 50 x 256 / 128 = 100 and 80 x 160 / 128 = 100.
    EXPECT_EQ(50 * camera.r / 128, 100u);
    EXPECT_EQ(100 * camera.g / 128, 100u);
    EXPECT_EQ(80 * camera.b / 128, 100u);
}

TEST(WhiteBalance, SearchOnGreyAndOnDeeperFrames)
{
    struct {
        const char* name;
        uint32_t mediaType;
        int shift;  // sample = 8-bit value << shift
        unsigned r, g, b;
        Gains expected;
    } cases[] = {
        {"grey", CAMERA_MEDIA_TYPE_BAYGR8, 0, 120, 120, 120, G(128, 128, 128)},
        {"cast 12-bit", CAMERA_MEDIA_TYPE_BAYGR12, 4, 50, 100, 80, G(256, 128, 160)},
        {"cast 16-bit", CAMERA_MEDIA_TYPE_BAYGR16, 8, 50, 100, 80, G(256, 128, 160)},
    };
    for (const auto& c : cases) {
        CameraWhiteBalance wb;
        Init(wb, 0);
        BayerFrame f(32, 32, c.mediaType);
        f.Fill(c.r << c.shift, c.g << c.shift, c.b << c.shift);
        Gains camera = G(1, 1, 1);
        wb.CWB_CameraSetWbOnce();
        EXPECT_EQ(Process(wb, f, camera), c.expected) << c.name;
    }
}

TEST(WhiteBalance, TargetsAreClampedToTheRanges)
{
    // Red 10 under greens 100: 12800 / 10 = 1280, clamped to 511. Blue 200:
    // 12800 / 200 = 64, raised to the blue minimum 100. Green stays 128.
    const tSdkRange ranges[3] = {{0, 511}, {0, 511}, {100, 511}};
    CameraWhiteBalance wb;
    Init(wb, 0, 1, 1, ranges);
    BayerFrame f(32, 32);
    f.Fill(10, 100, 200);
    Gains camera;
    wb.CWB_CameraSetWbOnce();
    EXPECT_EQ(Process(wb, f, camera), G(511, 128, 100));
}

TEST(WhiteBalance, OnePushServesOneResult)
{
    CameraWhiteBalance wb;
    Init(wb, 0);
    BayerFrame cast(64, 48), grey(64, 48);
    cast.Fill(50, 100, 80);
    grey.Fill(120, 120, 120);
    Gains camera = G(1, 2, 3);

    // Manual mode: nothing is written until a one-push request.
    EXPECT_EQ(Process(wb, cast, camera), G(1, 2, 3));
    wb.CWB_CameraSetWbOnce();
    EXPECT_EQ(Process(wb, cast, camera), G(256, 128, 160));  // at once, no smoothing
    camera = G(1, 2, 3);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Process(wb, grey, camera), G(1, 2, 3)) << "frame " << i;
    }
    int mode = -1;
    wb.CWB_CameraGetWbMode(&mode);
    EXPECT_EQ(mode, 0);
}

TEST(WhiteBalance, OnePushNeedsTheCapabilityAndManualMode)
{
    BayerFrame cast(64, 48);
    cast.Fill(50, 100, 80);

    // A camera without one-push.
    CameraWhiteBalance noOnePush;
    Init(noOnePush, 0, 1, 0);
    Gains camera = G(1, 2, 3);
    noOnePush.CWB_CameraSetWbOnce();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Process(noOnePush, cast, camera), G(1, 2, 3));
    }

    // In auto mode the request is discarded at the next frame; switching to
    // manual afterwards does not bring it back.
    CameraWhiteBalance wb;
    Init(wb, 1);
    Gains autoGains;
    wb.CWB_CameraSetWbOnce();
    Process(wb, cast, autoGains);
    wb.CWB_CameraSetWbMode(0);
    camera = G(1, 2, 3);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Process(wb, cast, camera), G(1, 2, 3)) << "frame " << i;
    }
}

TEST(WhiteBalance, AutoNeedsTheCapability)
{
    CameraWhiteBalance wb;
    Init(wb, 1, 0);  // auto mode set, but the camera has no auto white balance
    BayerFrame f(64, 48);
    f.Fill(50, 100, 80);
    Gains camera = G(77, 77, 77);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Process(wb, f, camera), G(77, 77, 77));
    }
}

TEST(WhiteBalance, OnlyStatisticsFlagOneSearches)
{
    CameraWhiteBalance wb;
    Init(wb, 1);
    BayerFrame f(64, 48);
    f.Fill(50, 100, 80);
    Gains camera;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Process(wb, f, camera, 0), G(128, 128, 128));
    }
}

TEST(WhiteBalance, NoWhiteKeepsTheGainsAndSaysSo)
{
    ASSERT_TRUE(g_logOn);
    CameraWhiteBalance wb;
    Init(wb, 1);
    BayerFrame cast(64, 48), dark(64, 48);
    cast.Fill(50, 100, 80);
    dark.Fill(10, 10, 10);  // luma 9: under 21, no cell is a candidate
    Gains camera;
    for (int i = 0; i < 6; ++i) {
        Process(wb, cast, camera);
    }
    ASSERT_EQ(camera, G(256, 128, 160));
    nbxtest::ClearSyslog();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Process(wb, dark, camera), G(256, 128, 160)) << "frame " << i;
    }
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] ===NONE WhiteDot====   Dr:0,Db:0,rate:0\n"));
    EXPECT_EQ(nbxtest::SyslogCount("NONE WhiteDot"), 2);  // two searches in eight frames
}

TEST(WhiteBalance, FailedSearchesLeaveTheGains)
{
    struct {
        const char* name;
        uint32_t mediaType;
        bool nullFrame;
    } cases[] = {{"mono", CAMERA_MEDIA_TYPE_MONO8, false},
                 {"rggb", CAMERA_MEDIA_TYPE_BAYRG8, false},
                 {"null frame", CAMERA_MEDIA_TYPE_BAYGR8, true}};
    for (const auto& c : cases) {
        CameraWhiteBalance wb;
        Init(wb, 0);
        BayerFrame f(32, 32, c.mediaType);
        f.Fill(50, 100, 80);
        Gains camera = G(1, 2, 3);
        wb.CWB_CameraSetWbOnce();
        EXPECT_EQ(wb.CWB_Process(c.nullFrame ? nullptr : f.data.data(), &f.info, &camera.r, &camera.g, &camera.b, 1),
                  0);
        EXPECT_EQ(camera, G(1, 2, 3)) << c.name;
    }
    CameraWhiteBalance wb;
    Init(wb, 1);
    BayerFrame f(32, 32);
    uint32_t x = 0;
    EXPECT_EQ(wb.CWB_Process(f.data.data(), &f.info, nullptr, &x, &x, 1), -6);
}

TEST(WhiteBalance, WindowSettings)
{
    CameraWhiteBalance wb;
    Init(wb, 1, 1, 1, kRanges, 1, 2, 30, 40);
    BayerFrame f(64, 48);
    Gains camera;
    int l, t, w, h;
    wb.CWB_CameraGetWbWindow(&l, &t, &w, &h);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(w, 30);

    wb.CWB_CameraSetWbWindow(10, 12, 5, 7);
    wb.CWB_CameraGetWbWindow(&l, &t, &w, &h);
    EXPECT_EQ(w, 30);  // applied at the next frame
    Process(wb, f, camera);
    wb.CWB_CameraGetWbWindow(&l, &t, &w, &h);
    EXPECT_EQ(l, 10);
    EXPECT_EQ(t, 12);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 6);

    // Width 0 switches the window off and keeps the last rectangle.
    wb.CWB_CameraSetWbWindow(0, 0, 0, 0);
    Process(wb, f, camera);
    wb.CWB_CameraGetWbWindow(&l, &t, &w, &h);
    EXPECT_EQ(w, 4);
}

namespace {

// Outside the window a cast that alone gives {128, 128, 256}; inside, cells
// (50, 100, 100) with 5 % of brighter cells of the same colour (60, 120, 120).
// Inside: luma 84 and 101; Cb 7 and 8, Cr -31 and -37; means 7 and -31; the
// mean deviations 1 and 6 put the references at 8 and -37 with tolerances 3
// and 9: every cell is a candidate. The brightest tenth starts at bin 84, and
// only cells strictly above it count: the bright ones, 120 x 128 / 60 = 256
// red and 120 x 128 / 120 = 128 blue.
BayerFrame WindowScene(bool withHighlights)
{
    BayerFrame f(64, 48);
    f.Fill(100, 100, 50);
    for (int cy = 5; cy < 15; ++cy) {
        for (int cx = 10; cx < 30; ++cx) {
            f.Cell(cx, cy, 50, 100, 100);
        }
    }
    if (withHighlights) {
        for (int cx = 10; cx < 20; ++cx) {
            f.Cell(cx, 5, 60, 120, 120);  // 10 of the 200 cells
        }
    }
    return f;
}

}  // namespace

TEST(WhiteBalance, WindowSearchUsesOnlyTheWindow)
{
    // Window 40 x 20 at (20, 10): cells 10-29 across, 5-14 down.
    CameraWhiteBalance wb;
    Init(wb, 1, 1, 1, kRanges, 20, 10, 40, 20);
    BayerFrame f = WindowScene(true);
    Gains camera;
    for (int i = 0; i < 6; ++i) {
        Process(wb, f, camera);
    }
    EXPECT_EQ(camera, G(256, 128, 128));
}

TEST(WhiteBalance, WindowWithoutCellsAboveTheThresholdKeepsTheGains)
{
    // A uniform window: every candidate sits at the threshold's bin, none is
    // above it, so no white is found (and nothing is divided by zero).
    CameraWhiteBalance wb;
    Init(wb, 1, 1, 1, kRanges, 20, 10, 40, 20);
    BayerFrame f = WindowScene(false);
    Gains camera;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Process(wb, f, camera), G(128, 128, 128)) << "frame " << i;
    }
}

TEST(WhiteBalance, WindowOutsideTheFrameSearchesTheWholeFrame)
{
    struct {
        int left, top, width, height;
    } windows[] = {{70, 0, 20, 20}, {0, 60, 20, 20}, {-10, -10, 4, 4}};
    for (const auto& w : windows) {
        CameraWhiteBalance wb;
        Init(wb, 1, 1, 1, kRanges, w.left, w.top, w.width, w.height);
        BayerFrame f(64, 48);
        f.Fill(50, 100, 80);
        Gains camera;
        for (int i = 0; i < 6; ++i) {
            Process(wb, f, camera);
        }
        EXPECT_EQ(camera, G(256, 128, 160)) << "window at " << w.left << ", " << w.top;
    }
}
