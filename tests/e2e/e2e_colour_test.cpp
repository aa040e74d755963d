// The colours of frames through the shipped library: each camera shows the
// simulator's colour chart (tests/sim/SimScene.h) through its sensor's own
// colour filter. Processed (BGR8) frames: every patch keeps its hue and
// every step of the grey ramp stays neutral, for each Bayer order among the
// sensors, with the region moved by a column and by a row, mirrored,
// flipped and binned. Raw (Bayer 8 and 16) frames, read with the Bayer
// order the camera reports: the mean of each colour's sites in a patch
// shows the same, for the same regions, on a camera whose pipeline runs on
// the host (raw frames come out as read, not flipped) and on cameras whose
// colour pipeline runs in the device (raw frames come out flipped). A
// Bayer phase lost on the way (an odd start on the sensor or in the FPGA, a
// flip or a binning that shifts the cells) swaps red, green and blue sites
// and shows as a wrong hue. MONO12 frames of mono cameras whose drivers
// set the upper depth bit at every depth: each patch and grey step shows
// its luminance at 12 bits.
//
// Expected values by hand. The chart lights a patch's channels at 200 and
// leaves the others dark; a grey step s has level (255 s + 3) / 7 in all
// three. A sensor sees channel c at 128 / g_c of the level, g the driver's
// default white-balance gains (at most 253 here), and sends round(v x 128
// / g); the library (or the device) applies the gains again: (g x round(v
// x 128 / g)) >> 7 lies within v - 1 - g / 256 and v + g / 256. Binning by
// n sums n x n equal samples first, which multiplies the level and that
// error by n x n (saturating at the largest sample). So the lit channels of
// a patch stay at least 200 above its dark ones (the test asks for 60), and
// each channel of a grey step lies within 1 + n x n x 253 / 256 of
// min(largest, n x n x level), all on a scale of 8 bits (samples of 12 or
// 16 bits divided by 16 or 256). A swapped site puts a dark level where a
// lit one belongs. A mono sensor sees 0.299 R + 0.587 G + 0.114 B of a spot
// and sends it times 16 at 12 bits, rounded: red 957, green 1878, blue 365,
// cyan 2243, magenta 1322, yellow 2835, grey step s 16 x (255 s + 3) / 7;
// binning by n sums n x n of them (at most 4095).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// A camera and raw output type of the raw rows.
struct RawRow {
    uint32_t sensorType, fpgaType;
    bool inDevice;  // the colour pipeline runs in the device: raw frames come out flipped
    int imageType;  // NBX_IMAGE_BAYER8 or NBX_IMAGE_BAYER16
    // The chart's size and the region read, where smaller than the sensor;
    // 0: the sensor's whole array.
    uint32_t chartWidth = 0, chartHeight = 0;
};

const RawRow kRawRows[] = {
    {14, 9, false, NBX_IMAGE_BAYER8},    // IMX290, the main road
    {14, 9, false, NBX_IMAGE_BAYER16},
    {56, 109, true, NBX_IMAGE_BAYER8},   // IMX464
    {56, 109, true, NBX_IMAGE_BAYER16},
    {58, 109, true, NBX_IMAGE_BAYER8},   // IMX585
    // 16.8 MB frames of the whole array take a sanitizer build longer than
    // the 5 s in which a camera must deliver.
    {58, 109, true, NBX_IMAGE_BAYER16, 1280, 960},
};

// A mono camera that offers 12-bit output.
struct MonoRow {
    uint32_t sensorType, fpgaType;
    const char* name;
    // The chart's size on each sensor and the region read, where smaller
    // than the sensor; 0: the sensor's whole array.
    uint32_t chartWidth = 0, chartHeight = 0;
};

// Cameras whose drivers start the read-out with 0x10, the upper bit of the
// 16-bit depth 0x30, set in the data-mode word at every depth: 12 bits
// read out as 16 would come out white.
const MonoRow kMonoRows[] = {
    {6, 1, "MT9V024M"},
    // Two sensors side by side: 40 MB frames of the whole arrays take a
    // sanitizer build longer than the 5 s in which a camera must deliver.
    {9, 7, "MT9J003M", 1280, 960},
    {25, 100, "EV76C560M"},
    {27, 100, "EV76C570M"},
    {29, 100, "PYTHON1300M"},
};

std::string MonoRowName(const ::testing::TestParamInfo<MonoRow>& info)
{
    return std::string(info.param.name) + "_sensor" + std::to_string(info.param.sensorType) + "_fpga" +
           std::to_string(info.param.fpgaType);
}

std::string RawRowName(const ::testing::TestParamInfo<RawRow>& info)
{
    const RawRow& row = info.param;
    return std::string(row.inDevice ? "device" : "host") + "_sensor" + std::to_string(row.sensorType) + "_fpga" +
           std::to_string(row.fpgaType) + (row.imageType == NBX_IMAGE_BAYER16 ? "_bayer16" : "_bayer8");
}

// Mean colour of what a chart spot became, by channel (red, green, blue),
// on a scale of 8 bits.
struct Mean {
    double sum[3] = {0.0, 0.0, 0.0};
    long count[3] = {0, 0, 0};
    void Add(int c, double v)
    {
        sum[c] += v;
        ++count[c];
    }
    double Channel(int c) const { return count[c] == 0 ? 0.0 : sum[c] / count[c]; }
    long Samples() const { return std::min({count[0], count[1], count[2]}); }
};

struct SpotOrder {
    bool operator()(const nbxsim::ChartSpot& a, const nbxsim::ChartSpot& b) const
    {
        return a.patch != b.patch ? a.patch < b.patch : a.greyStep < b.greyStep;
    }
};
using Spots = std::map<nbxsim::ChartSpot, Mean, SpotOrder>;

// Channel (0 red, 1 green, 2 blue) of a raw sample at column x, row y of a
// frame in a reported NBX_BAYER_ORDER.
int SiteChannel(int order, int x, int y)
{
    // By order, then cell position: top left, top right, bottom left,
    // bottom right.
    static const int kSites[4][4] = {
        {0, 1, 1, 2},  // NBX_BAYER_RGGB
        {2, 1, 1, 0},  // NBX_BAYER_BGGR
        {1, 0, 2, 1},  // NBX_BAYER_GRBG
        {1, 2, 0, 1},  // NBX_BAYER_GBRG
    };
    return kSites[order][2 * (y & 1) + (x & 1)];
}

class ChartCameraTest : public nbxsim::ExportedCameraTest {
protected:
    // Opens the camera of the row showing the chart, a colour one unless
    // `mono`; its property in m_prop. A chart size (on each sensor) other
    // than 0 x 0 also sizes the whole region of the cases: on a camera with
    // one sensor the chart lies in the middle of the array, so that a
    // flipped region, which the library moves to the flipped place on the
    // array, still shows it; on cameras with several, at the start of each.
    void OpenChartCamera(uint32_t sensorType, uint32_t fpgaType, bool mono = false, uint32_t chartWidth = 0,
                         uint32_t chartHeight = 0)
    {
        nbxsim::SimProfile profile;
        ASSERT_TRUE(nbxsim::TableProfile(sensorType, fpgaType, "E2E-COLOUR-01", &profile));
        profile.scene = nbxsim::SimScene::Chart;
        const uint32_t sensors = profile.patternWidth / profile.chartWidth;
        if (chartWidth != 0) {
            profile.chartWidth = chartWidth;
            profile.chartHeight = chartHeight;
            if (sensors == 1) {
                // On whole 2 x 2 cells at every binning (2, 3 and 4), so
                // that the cases' start columns and rows keep their
                // parity there too.
                constexpr uint32_t kCell = 24;
                profile.chartX = (profile.patternWidth - chartWidth) / 2 / kCell * kCell;
                profile.chartY = (profile.patternHeight - chartHeight) / 2 / kCell * kCell;
            }
        }
        m_cam = AddCamera(profile);
        ASSERT_NO_FATAL_FAILURE(OpenListedCamera());
        ASSERT_EQ(NBXGetCameraProperty(m_id, &m_prop), NBX_OK);
        ASSERT_EQ(m_prop.ColorSensor, mono ? 0 : 1);
        const bool partChart = chartWidth != 0;  // the chart covers part of each sensor's array
        m_chartOffArray = partChart && sensors > 1;
        m_wholeX = static_cast<int>(profile.chartX);
        m_wholeY = static_cast<int>(profile.chartY);
        m_wholeWidth = partChart ? static_cast<int>(sensors * chartWidth) : static_cast<int>(m_prop.WidthMax);
        m_wholeHeight = partChart ? static_cast<int>(chartHeight) : static_cast<int>(m_prop.HeightMax);
    }

    void SetControl(int type, long value)
    {
        ASSERT_EQ(NBXSetControlValue(m_id, type, value, 0), NBX_OK) << "control " << type << " value " << value;
    }

    // Captures with each case's flip and region in turn, those whose
    // binning the camera offers, and checks each with check(case).
    template <typename Check>
    void EachCase(Check check)
    {
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        for (const Case& c : kCases) {
            bool offered = false;
            for (int b : m_prop.BinList) {
                offered = offered || b == c.bin;
            }
            // The library moves a flipped region to the flipped place on
            // the array, off a chart at the start of each sensor's.
            if (!offered || (m_chartOffArray && c.flip != 0)) {
                continue;
            }
            SCOPED_TRACE(c.name);
            SetControl(NBX_FLIP, c.flip);
            const int width = m_wholeWidth / c.bin - c.insetWidth;
            const int height = m_wholeHeight / c.bin - c.insetHeight;
            ASSERT_EQ(NBXSetROIFormat(m_id, m_wholeX / c.bin + c.x, m_wholeY / c.bin + c.y, width, height, c.bin),
                      NBX_OK);
            check(c);
        }
        EXPECT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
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

    // The second frame of the region (the first may have been under way
    // when the region changed), `bytesPerPixel` bytes a pixel; its width and
    // height.
    std::vector<unsigned char> CaptureFrame(int bytesPerPixel, int* width, int* height)
    {
        int x = -1, y = -1, bin = 0;
        *width = 0;
        *height = 0;
        EXPECT_EQ(NBXGetROIFormat(m_id, &x, &y, width, height, &bin), NBX_OK);
        std::vector<unsigned char> frame(static_cast<size_t>(*width) * *height * bytesPerPixel);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(NBXGetVideoData(m_id, frame.data(), static_cast<long>(frame.size()), kWorkTimeoutMs), NBX_OK);
        }
        return frame;
    }

    // Calls visit(x, y, spot) for every third column and row of a width x
    // height frame of case c whose pixel shows the inside of a chart spot:
    // back through the flips when the frame shows them (`flipsShown`) and
    // the binning to the frame's sample, and on to the sensor's array.
    template <typename Visit>
    void ForEachSpotPixel(const Case& c, int width, int height, bool flipsShown, Visit visit) const
    {
        const nbxsim::SimSceneGeometry g = m_cam->SceneGeometry();
        const bool mirrored = flipsShown && (c.flip & 1) != 0;
        const bool flipped = flipsShown && (c.flip & 2) != 0;
        const int n = c.bin;
        // Demosaic and the hot-pixel test read two cells around a pixel; a
        // binned pixel sums n cells of its colour.
        const int64_t margin = static_cast<int64_t>(2 * n + 4) * g.decimation;
        for (int oy = 0; oy < height; oy += 3) {
            const int hy = flipped ? height - 1 - oy : oy;
            const uint32_t rawY = static_cast<uint32_t>(2 * n * (hy / 2) + hy % 2 + (n - 1));
            const int64_t ay = nbxsim::ArrayPosition(g.originY, g.decimation, rawY);
            for (int ox = 0; ox < width; ox += 3) {
                const int hx = mirrored ? width - 1 - ox : ox;
                const uint32_t rawX = static_cast<uint32_t>(2 * n * (hx / 2) + hx % 2 + (n - 1));
                const int64_t ax = nbxsim::ArrayPosition(g.originX, g.decimation, rawX);
                const nbxsim::ChartSpot spot = InsideSpot(g, ax, ay, margin);
                if (spot.patch != nbxsim::ChartPatch::Surround) {
                    visit(ox, oy, spot);
                }
            }
        }
    }

    // One BGR8 frame of the region, its pixels' colours gathered by the
    // chart spot they show.
    Spots CaptureSpots(const Case& c)
    {
        int width = 0, height = 0;
        const std::vector<unsigned char> frame = CaptureFrame(3, &width, &height);
        Spots spots;
        ForEachSpotPixel(c, width, height, true, [&](int ox, int oy, const nbxsim::ChartSpot& spot) {
            const unsigned char* p = &frame[(static_cast<size_t>(oy) * width + ox) * 3];
            Mean& m = spots[spot];
            m.Add(0, p[2]);
            m.Add(1, p[1]);
            m.Add(2, p[0]);
        });
        return spots;
    }

    // One raw frame of the region, `bytesPerSample` bytes a sample (two: a
    // uint16 in host order of `sampleBits` bits), each sample gathered as
    // the channel that the Bayer `order` gives its place, by the chart spot
    // it shows.
    Spots CaptureRawSpots(const Case& c, int order, int bytesPerSample, int sampleBits, bool flipsShown)
    {
        int width = 0, height = 0;
        const std::vector<unsigned char> frame = CaptureFrame(bytesPerSample, &width, &height);
        const double scale = 1.0 / (1 << (sampleBits - 8));
        Spots spots;
        ForEachSpotPixel(c, width, height, flipsShown, [&](int ox, int oy, const nbxsim::ChartSpot& spot) {
            const size_t at = (static_cast<size_t>(oy) * width + ox) * bytesPerSample;
            uint16_t sample = frame[at];
            if (bytesPerSample == 2) {
                std::memcpy(&sample, &frame[at], sizeof sample);
            }
            spots[spot].Add(SiteChannel(order, ox, oy), sample * scale);
        });
        return spots;
    }

    std::shared_ptr<nbxsim::SimCamera> m_cam;
    NBX_CAMERA_PROPERTY m_prop{};
    bool m_chartOffArray = false;             // a part chart at each sensor's start, off flipped regions
    int m_wholeX = 0, m_wholeY = 0;           // the region of the case "whole"
    int m_wholeWidth = 0, m_wholeHeight = 0;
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

// A spot's luminance at 12 bits as a mono sensor sends it.
double MonoLevel(const nbxsim::ChartSpot& spot)
{
    int rgb[3];
    nbxsim::ChartColour(spot, rgb);
    return std::round(16.0 * (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000.0);
}

// `largest`: the largest value a sample or a pixel's channel can take, on
// the scale of 8 bits.
void ExpectChartColours(const Spots& spots, int bin, double largest = 255.0)
{
    for (const PatchHue& hue : kHues) {
        SCOPED_TRACE(hue.name);
        const auto it = spots.find(nbxsim::ChartSpot{hue.patch, 0});
        ASSERT_NE(it, spots.end()) << "patch not in view";
        const Mean& m = it->second;
        ASSERT_GE(m.Samples(), kMinSamples);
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
        ASSERT_GE(m.Samples(), kMinSamples);
        const double expected = std::min(largest, static_cast<double>(cells * ((255 * step + 3) / 7)));
        for (int c = 0; c < 3; ++c) {
            EXPECT_LE(std::abs(m.Channel(c) - expected), tolerance)
                << "red " << m.Channel(0) << " green " << m.Channel(1) << " blue " << m.Channel(2);
        }
    }
}

class ColourTest : public ChartCameraTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ColourTest, EveryPatchKeepsItsHue)
{
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenChartCamera(row.sensorType, row.fpgaType));
    EXPECT_EQ(m_prop.BayerOrder, NBX_BAYER_GRBG);
    ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_COLOR24), NBX_OK);
    EachCase([&](const Case& c) { ExpectChartColours(CaptureSpots(c), c.bin); });
}

INSTANTIATE_TEST_SUITE_P(Sensors, ColourTest, ::testing::ValuesIn(kRows), RowName);

class RawColourTest : public ChartCameraTest, public ::testing::WithParamInterface<RawRow> {};

// Each raw frame read with the Bayer order the camera reports once the flip
// and the region are set.
TEST_P(RawColourTest, EveryPatchKeepsItsHueInTheReportedOrder)
{
    const RawRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenChartCamera(row.sensorType, row.fpgaType, false, row.chartWidth, row.chartHeight));
    const int* types = m_prop.ImageTypeList;
    ASSERT_NE(std::find(types, types + 8, row.imageType), types + 8) << "image type not offered";
    ASSERT_EQ(NBXSetOutputImageType(m_id, row.imageType), NBX_OK);
    int type = -1;
    ASSERT_EQ(NBXGetOutputImageType(m_id, &type), NBX_OK);
    ASSERT_EQ(type, row.imageType);
    const int bytesPerSample = row.imageType == NBX_IMAGE_BAYER16 ? 2 : 1;
    EachCase([&](const Case& c) {
        NBX_CAMERA_PROPERTY now{};
        ASSERT_EQ(NBXGetCameraProperty(m_id, &now), NBX_OK);
        ASSERT_GE(now.BayerOrder, NBX_BAYER_RGGB);
        ASSERT_LE(now.BayerOrder, NBX_BAYER_GBRG);
        const int sampleBits = bytesPerSample == 2 ? static_cast<int>(m_cam->SceneGeometry().sampleBits) : 8;
        const double largest = bytesPerSample == 2 ? 65535.0 / (1 << (sampleBits - 8)) : 255.0;
        ExpectChartColours(CaptureRawSpots(c, now.BayerOrder, bytesPerSample, sampleBits, row.inDevice), c.bin,
                           largest);
    });
}

INSTANTIATE_TEST_SUITE_P(Sensors, RawColourTest, ::testing::ValuesIn(kRawRows), RawRowName);

class MonoColourTest : public ChartCameraTest, public ::testing::WithParamInterface<MonoRow> {};

// Each patch and grey step of a MONO12 frame at its luminance: a frame read
// out with samples of another depth (16 bits, say) is far off.
TEST_P(MonoColourTest, EverySpotShowsItsLuminanceAt12Bits)
{
    const MonoRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenChartCamera(row.sensorType, row.fpgaType, true, row.chartWidth, row.chartHeight));
    const int* types = m_prop.ImageTypeList;
    ASSERT_NE(std::find(types, types + 8, NBX_IMAGE_MONO12), types + 8) << "MONO12 not offered";
    ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_MONO12), NBX_OK);
    EachCase([&](const Case& c) {
        int width = 0, height = 0;
        const std::vector<unsigned char> frame = CaptureFrame(2, &width, &height);
        Spots spots;
        ForEachSpotPixel(c, width, height, true, [&](int ox, int oy, const nbxsim::ChartSpot& spot) {
            uint16_t sample = 0;
            std::memcpy(&sample, &frame[(static_cast<size_t>(oy) * width + ox) * 2], sizeof sample);
            spots[spot].Add(0, sample);
        });
        const int cells = c.bin * c.bin;
        auto expectLevel = [&](const nbxsim::ChartSpot& spot, const std::string& what) {
            SCOPED_TRACE(what);
            const auto it = spots.find(spot);
            ASSERT_NE(it, spots.end()) << "spot not in view";
            ASSERT_GE(it->second.count[0], kMinSamples);
            EXPECT_NEAR(it->second.Channel(0), std::min(4095.0, cells * MonoLevel(spot)), 0.5 * cells);
        };
        for (const PatchHue& hue : kHues) {
            expectLevel({hue.patch, 0}, hue.name);
        }
        for (int step = 0; step < nbxsim::kChartGreySteps; ++step) {
            expectLevel({nbxsim::ChartPatch::Grey, step}, "grey step " + std::to_string(step));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Sensors, MonoColourTest, ::testing::ValuesIn(kMonoRows), MonoRowName);

}  // namespace
