// The colours of processed frames through the shipped library: each camera
// shows the simulator's colour chart (tests/sim/SimScene.h) through its
// sensor's own colour filter, and every patch of the BGR8 frame keeps its
// hue and every step of the grey ramp stays neutral, for each Bayer order
// among the sensors, with the region moved by a column and by a row,
// mirrored, flipped and binned. A Bayer phase lost on the way (an odd start
// on the sensor or in the FPGA, a flip or a binning that shifts the cells)
// swaps red, green and blue sites and shows as a wrong hue.
//
// Expected values by hand. The chart lights a patch's channels at 200 and
// leaves the others dark; a grey step s has level (255 s + 3) / 7 in all
// three. A sensor sees channel c at 128 / g_c of the level, g the driver's
// default white-balance gains (at most 253 here), and sends round(v x 128
// / g); the library applies the gains again: (g x round(v x 128 / g)) >> 7
// lies within v - 1 - g / 256 and v + g / 256. Binning by n sums n x n
// equal samples first, which multiplies the level and that error by n x n
// (saturating at 255). So the lit channels of a patch stay at least 200
// above its dark ones (the test asks for 60), and each channel of a grey
// step lies within 1 + n x n x 253 / 256 of min(255, n x n x level). A
// swapped site puts a dark level where a lit one belongs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "SimScene.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

// A region as NBXSetROIFormat takes it: start, and the size of the full
// (binned) image less an inset.
struct Case {
    const char* name;
    int x, y;
    int insetWidth, insetHeight;
    int bin;
    int flip;  // NBX_FLIP: 1 mirror, 2 flip, 3 both
};

const Case kCases[] = {
    {"whole", 0, 0, 0, 0, 1, 0},
    {"column 1", 1, 0, 4, 0, 1, 0},
    {"row 1", 0, 1, 0, 4, 1, 0},
    {"mirror", 1, 1, 8, 8, 1, 1},
    {"flip", 1, 1, 8, 8, 1, 2},
    {"mirror and flip", 1, 1, 8, 8, 1, 3},
    {"bin 2", 1, 1, 8, 8, 2, 0},
    {"bin 2 mirror and flip", 3, 3, 8, 8, 2, 3},
    {"bin 3", 1, 1, 8, 8, 3, 0},
};

struct Row {
    uint32_t sensorType, fpgaType;
    const char* order;  // the sensor's own Bayer order (SimScene.cpp)
};

const Row kRows[] = {
    {14, 9, "RGGB"},     // IMX290, the main road: FPGA crop, sensor crop window
    {42, 100, "GRBG"},   // IMX297: sensor window only
    {51, 100, "GBRG"},   // IMX225: sensor window and FPGA crop
    {18, 303, "BGGR"},   // OV7725: sensor window, the board stores what comes
    {56, 109, "RGGB"},   // IMX464: the colour pipeline in the device
};

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    return std::string(info.param.order) + "_sensor" + std::to_string(info.param.sensorType) + "_fpga" +
           std::to_string(info.param.fpgaType);
}

// Mean colour of what a chart spot became.
struct Mean {
    long sum[3] = {0, 0, 0};  // red, green, blue
    long count = 0;
    double Channel(int c) const { return count == 0 ? 0.0 : static_cast<double>(sum[c]) / count; }
};

struct SpotOrder {
    bool operator()(const nbxsim::ChartSpot& a, const nbxsim::ChartSpot& b) const
    {
        return a.patch != b.patch ? a.patch < b.patch : a.greyStep < b.greyStep;
    }
};
using Spots = std::map<nbxsim::ChartSpot, Mean, SpotOrder>;

class ColourTest : public nbxsim::ExportedCameraTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetControl(int type, long value)
    {
        ASSERT_EQ(NBXSetControlValue(m_id, type, value, 0), NBX_OK) << "control " << type << " value " << value;
    }

    // The chart spot whose inside holds the array position (x, y) in every
    // frame, or the surround: `margin` columns and rows around it belong to
    // the same spot however far the chart has moved.
    nbxsim::ChartSpot InsideSpot(const nbxsim::SimSceneGeometry& g, int64_t x, int64_t y, int64_t margin) const
    {
        const int64_t lastShift = static_cast<int64_t>(nbxsim::kChartShifts) - 1;
        const nbxsim::ChartSpot spot = nbxsim::ChartSpotAt(g, x, y, 0);
        for (int64_t dx : {-margin - lastShift, margin}) {
            for (int64_t dy : {-margin, margin}) {
                if (nbxsim::ChartSpotAt(g, x + dx, y + dy, 0) != spot) {
                    return nbxsim::ChartSpot{};
                }
            }
        }
        return spot;
    }

    // One BGR8 frame of the region, its pixels' colours gathered by the
    // chart spot they show.
    Spots CaptureSpots(const Case& c)
    {
        int x = -1, y = -1, width = 0, height = 0, bin = 0;
        EXPECT_EQ(NBXGetROIFormat(m_id, &x, &y, &width, &height, &bin), NBX_OK);
        std::vector<unsigned char> frame(static_cast<size_t>(width) * height * 3);
        // The second frame: the first may have been under way when the
        // region changed.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(NBXGetVideoData(m_id, frame.data(), static_cast<long>(frame.size()), kWorkTimeoutMs), NBX_OK);
        }
        const nbxsim::SimSceneGeometry g = m_cam->SceneGeometry();
        const bool mirrored = (c.flip & 1) != 0;
        const bool flipped = (c.flip & 2) != 0;
        const int n = c.bin;
        // Demosaic and the hot-pixel test read two cells around a pixel; a
        // binned pixel sums n cells of its colour.
        const int64_t margin = static_cast<int64_t>(2 * n + 4) * g.decimation;
        Spots spots;
        for (int oy = 0; oy < height; oy += 3) {
            // Back through the flip and the binning to the frame's row, and
            // on to the sensor's array.
            const int hy = flipped ? height - 1 - oy : oy;
            const uint32_t rawY = static_cast<uint32_t>(2 * n * (hy / 2) + hy % 2 + (n - 1));
            const int64_t ay = nbxsim::ArrayPosition(g.originY, g.decimation, rawY);
            for (int ox = 0; ox < width; ox += 3) {
                const int hx = mirrored ? width - 1 - ox : ox;
                const uint32_t rawX = static_cast<uint32_t>(2 * n * (hx / 2) + hx % 2 + (n - 1));
                const int64_t ax = nbxsim::ArrayPosition(g.originX, g.decimation, rawX);
                const nbxsim::ChartSpot spot = InsideSpot(g, ax, ay, margin);
                if (spot.patch == nbxsim::ChartPatch::Surround) {
                    continue;
                }
                const unsigned char* p = &frame[(static_cast<size_t>(oy) * width + ox) * 3];
                Mean& m = spots[spot];
                m.sum[0] += p[2];
                m.sum[1] += p[1];
                m.sum[2] += p[0];
                ++m.count;
            }
        }
        return spots;
    }

    std::shared_ptr<nbxsim::SimCamera> m_cam;
};

// Lit channels of each patch: red, green, blue.
struct PatchHue {
    nbxsim::ChartPatch patch;
    const char* name;
    bool lit[3];
};

const PatchHue kHues[] = {
    {nbxsim::ChartPatch::Red, "red", {true, false, false}},
    {nbxsim::ChartPatch::Green, "green", {false, true, false}},
    {nbxsim::ChartPatch::Blue, "blue", {false, false, true}},
    {nbxsim::ChartPatch::Cyan, "cyan", {false, true, true}},
    {nbxsim::ChartPatch::Magenta, "magenta", {true, false, true}},
    {nbxsim::ChartPatch::Yellow, "yellow", {true, true, false}},
};

constexpr double kHueMargin = 60.0;
constexpr long kMinSamples = 20;

void ExpectChartColours(const Spots& spots, int bin)
{
    for (const PatchHue& hue : kHues) {
        SCOPED_TRACE(hue.name);
        const auto it = spots.find(nbxsim::ChartSpot{hue.patch, 0});
        ASSERT_NE(it, spots.end()) << "patch not in view";
        const Mean& m = it->second;
        ASSERT_GE(m.count, kMinSamples);
        double lowestLit = 255.0;
        double highestUnlit = 0.0;
        for (int c = 0; c < 3; ++c) {
            if (hue.lit[c]) {
                lowestLit = std::min(lowestLit, m.Channel(c));
            } else {
                highestUnlit = std::max(highestUnlit, m.Channel(c));
            }
        }
        EXPECT_GE(lowestLit - highestUnlit, kHueMargin)
            << "red " << m.Channel(0) << " green " << m.Channel(1) << " blue " << m.Channel(2);
    }
    const int cells = bin * bin;
    const double tolerance = 1.0 + cells * 253.0 / 256.0;
    for (int step = 0; step < nbxsim::kChartGreySteps; ++step) {
        SCOPED_TRACE("grey step " + std::to_string(step));
        const auto it = spots.find(nbxsim::ChartSpot{nbxsim::ChartPatch::Grey, step});
        ASSERT_NE(it, spots.end()) << "step not in view";
        const Mean& m = it->second;
        ASSERT_GE(m.count, kMinSamples);
        const double expected = std::min(255, cells * ((255 * step + 3) / 7));
        for (int c = 0; c < 3; ++c) {
            EXPECT_LE(std::abs(m.Channel(c) - expected), tolerance)
                << "red " << m.Channel(0) << " green " << m.Channel(1) << " blue " << m.Channel(2);
        }
    }
}

TEST_P(ColourTest, EveryPatchKeepsItsHue)
{
    const Row& row = GetParam();
    nbxsim::SimProfile profile;
    ASSERT_TRUE(nbxsim::TableProfile(row.sensorType, row.fpgaType, "E2E-COLOUR-01", &profile));
    profile.scene = nbxsim::SimScene::Chart;
    m_cam = AddCamera(profile);
    ASSERT_NO_FATAL_FAILURE(OpenListedCamera());

    NBX_CAMERA_PROPERTY prop{};
    ASSERT_EQ(NBXGetCameraProperty(m_id, &prop), NBX_OK);
    ASSERT_EQ(prop.ColorSensor, 1);
    EXPECT_EQ(prop.BayerOrder, NBX_BAYER_GRBG);
    ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_COLOR24), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    for (const Case& c : kCases) {
        bool offered = false;
        for (int b : prop.BinList) {
            offered = offered || b == c.bin;
        }
        if (!offered) {
            continue;
        }
        SCOPED_TRACE(c.name);
        SetControl(NBX_FLIP, c.flip);
        const int width = static_cast<int>(prop.WidthMax) / c.bin - c.insetWidth;
        const int height = static_cast<int>(prop.HeightMax) / c.bin - c.insetHeight;
        ASSERT_EQ(NBXSetROIFormat(m_id, c.x, c.y, width, height, c.bin), NBX_OK);
        ExpectChartColours(CaptureSpots(c), c.bin);
    }
    EXPECT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
}

INSTANTIATE_TEST_SUITE_P(Sensors, ColourTest, ::testing::ValuesIn(kRows), RowName);

}  // namespace
