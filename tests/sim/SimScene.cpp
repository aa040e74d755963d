#include "SimScene.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

namespace nbxsim {
namespace {

// From the driver descriptions: the default picture's start (sensor window
// start where SimSensorBus.h reads it, plus the FPGA's picture start) and
// the default white balance.
const SimSensorColour kSensors[] = {
    {1, false, 32, 20, 161, 128, 161},   // MT9T001: rows from 20, columns from 32
    {2, false, 0, 2, 177, 128, 177},     // AR0130
    {3, false, 12, 52, 186, 128, 200},   // MT9P031
    {4, true, 12, 52, 128, 128, 128},
    {5, false, 1, 5, 175, 128, 202},     // MT9V024
    {6, true, 1, 5, 128, 128, 128},
    {7, true, 24, 16, 128, 128, 128},    // MT9M001
    {8, false, 112, 8, 224, 128, 156},   // MT9J003
    {9, true, 112, 8, 128, 128, 128},
    {10, true, 0, 2, 128, 128, 128},     // AR0134
    {11, false, 0, 2, 177, 128, 177},
    {12, false, 24, 16, 128, 128, 128},
    // IMX290, full output: FPGA picture start column 13, row 28 (row 13 on
    // the boards of group G, below); crop mode: column 1, row 12 after the
    // sensor's window.
    {13, false, 13, 28, 231, 128, 253},
    {14, false, 13, 28, 231, 128, 253},
    {15, false, 0, 0, 128, 128, 128},    // OV5640: the frame as the sensor sends it
    {16, false, 97, 16, 171, 128, 194},  // IMX206: FPGA column 97, row 16
    {17, false, 1, 17, 220, 128, 239},   // IMX178: sensor window, then FPGA column 1, row 17
    {18, false, 272, 15, 128, 128, 128}, // OV7725: row 15, column 136 of two bytes
    {19, true, 8, 8, 128, 128, 128},     // AR0234
    {20, false, 8, 8, 161, 128, 193},
    {21, true, 1, 17, 128, 128, 128},
    {22, false, 97, 18, 273, 128, 222},  // IMX183: FPGA column 97, row 18
    {23, true, 97, 18, 128, 128, 128},
    {24, false, 6, 6, 128, 128, 128},    // EV76C560
    {25, true, 6, 6, 128, 128, 128},
    {26, false, 6, 6, 128, 128, 128},    // EV76C570
    {27, true, 6, 6, 128, 128, 128},
    {28, false, 0, 0, 128, 128, 128},    // PYTHON1300: kernels of 8, then the FPGA's columns
    {29, true, 0, 0, 128, 128, 128},
    {30, false, 133, 58, 261, 128, 225}, // IMX226: FPGA column 133, row 58
    {31, true, 133, 58, 128, 128, 128},
    // IMX264 and IMX265, full output: FPGA column 9, row 15 (a window: one
    // column after the even start, then FPGA row 11).
    {32, false, 9, 15, 244, 128, 234},
    {33, true, 9, 15, 128, 128, 128},
    {34, false, 9, 15, 184, 128, 262},
    {35, true, 9, 15, 128, 128, 128},
    {36, true, 13, 28, 128, 128, 128},
    {37, true, 13, 28, 128, 128, 128},
    {38, false, 1, 33, 220, 128, 227},   // IMX533: sensor row 15, then FPGA column 1, row 18
    {39, false, 49, 0, 220, 128, 227},   // IMX294: FPGA column 49
    {40, false, 12, 8, 220, 128, 239},   // IMX335: FPGA column 12, row 8
    {41, true, 12, 8, 128, 128, 128},
    {42, false, 0, 0, 184, 128, 262},    // IMX297: sensor window only
    {43, true, 0, 0, 128, 128, 128},
    {46, false, 0, 0, 184, 128, 262},    // IMX287
    {47, true, 0, 0, 128, 128, 128},
    {48, false, 0, 0, 184, 128, 262},    // IMX296
    {49, true, 0, 0, 128, 128, 128},
    {50, false, 0, 0, 128, 128, 128},    // IMX290 WDR
    {51, false, 29, 25, 213, 128, 240},  // IMX225: sensor column 24, row 8, then FPGA column 5, row 17
    {52, true, 4, 0, 128, 128, 128},     // AR0144
    {53, false, 12, 4, 163, 163, 163},   // SC130GS
    {54, true, 12, 4, 128, 128, 128},
    // IMX464: sensor column 36, row 60, then FPGA column 1.
    {55, false, 37, 60, 199, 128, 234},
    {56, false, 37, 60, 199, 128, 234},
    // IMX585: sensor column 2, row 4, then FPGA column 1.
    {57, false, 3, 4, 193, 128, 270},
    {58, false, 3, 4, 193, 128, 270},
};

// The IMX290 starts its pictures one row later in the sensor's output on
// the boards of group G (full output at FPGA row 13, a crop at 13), and at
// column 1, row 0 on the MIPI boards 106 and 204.
struct BoardStart {
    uint32_t fpgaType;
    uint16_t startX, startY;
};
const BoardStart kImx290Boards[] = {
    {5, 13, 13}, {102, 13, 13}, {105, 13, 13}, {108, 13, 13}, {201, 13, 13}, {106, 1, 0}, {204, 1, 0},
};

bool IsImx290(uint32_t sensorType)
{
    return sensorType == 13 || sensorType == 14 || sensorType == 36 || sensorType == 37;
}

enum Site { kRed = 0, kGreen = 1, kBlue = 2 };

// The picture from (startX, startY) on is GRBG.
Site SiteAt(const SimSensorColour& sensor, int64_t x, int64_t y)
{
    static const Site kGrbg[4] = {kGreen, kRed, kBlue, kGreen};
    return kGrbg[((x - sensor.startX) & 1) + 2 * ((y - sensor.startY) & 1)];
}

struct Segment {
    int64_t begin;  // first column u of the spot; it lasts to the next segment
    ChartSpot spot;
};
constexpr int kMaxSegments = 2 * kChartGreySteps + 2;

// Row v of the chart as segments over u, the first from minus infinity.
int ChartRow(uint32_t width, uint32_t height, int64_t v, Segment* seg)
{
    const int64_t W = width;
    const int64_t H = height;
    const int64_t gap = std::max<int64_t>(2, std::min(W, H) / 20);
    int n = 0;
    seg[n++] = {INT64_MIN, {}};
    const int64_t band = v * 3 / std::max<int64_t>(H, 1);
    if (v < 0 || v >= H || v < band * H / 3 + gap || v >= (band + 1) * H / 3 - gap)
        return n;
    if (band < 2) {
        static const ChartPatch kPatches[2][3] = {{ChartPatch::Red, ChartPatch::Green, ChartPatch::Blue},
                                                  {ChartPatch::Cyan, ChartPatch::Magenta, ChartPatch::Yellow}};
        for (int c = 0; c < 3; ++c) {
            seg[n++] = {c * W / 3 + gap, {kPatches[band][c], 0}};
            seg[n++] = {(c + 1) * W / 3 - gap, {}};
        }
        return n;
    }
    for (int s = 0; s < kChartGreySteps; ++s)
        seg[n++] = {std::max(gap, s * W / kChartGreySteps), {ChartPatch::Grey, s}};
    seg[n++] = {W - gap, {}};
    return n;
}

int64_t Shift(uint64_t frameNo)
{
    return static_cast<int64_t>(frameNo % kChartShifts);
}

}  // namespace

bool FindSensorColour(uint32_t sensorType, uint32_t fpgaType, SimSensorColour* out)
{
    for (const SimSensorColour& s : kSensors) {
        if (s.sensorType != sensorType)
            continue;
        *out = s;
        for (const BoardStart& b : kImx290Boards) {
            if (IsImx290(sensorType) && b.fpgaType == fpgaType) {
                out->startX = b.startX;
                out->startY = b.startY;
            }
        }
        return true;
    }
    return false;
}

int64_t ArrayPosition(int64_t origin, uint32_t decimation, uint32_t i)
{
    const int64_t d = decimation == 0 ? 1 : decimation;
    return origin + 2 * d * (i / 2) + (i % 2);
}

SimCfa SensorCfa(const SimSensorColour& sensor)
{
    const bool oddColumn = (sensor.startX & 1) != 0;
    if ((sensor.startY & 1) != 0)
        return oddColumn ? SimCfa::GBRG : SimCfa::BGGR;
    return oddColumn ? SimCfa::RGGB : SimCfa::GRBG;
}

ChartSpot ChartSpotAt(const SimSceneGeometry& g, int64_t x, int64_t y, uint64_t frameNo)
{
    Segment seg[kMaxSegments];
    const int n = ChartRow(g.chartWidth, g.chartHeight, y - g.chartY, seg);
    const int64_t u = x - g.chartX - Shift(frameNo);
    int k = 0;
    while (k + 1 < n && seg[k + 1].begin <= u)
        ++k;
    return seg[k].spot;
}

void ChartColour(const ChartSpot& spot, int rgb[3])
{
    const int s = kChartSaturated;
    const int o = kChartUnlit;
    switch (spot.patch) {
    case ChartPatch::Red: rgb[0] = s, rgb[1] = o, rgb[2] = o; return;
    case ChartPatch::Green: rgb[0] = o, rgb[1] = s, rgb[2] = o; return;
    case ChartPatch::Blue: rgb[0] = o, rgb[1] = o, rgb[2] = s; return;
    case ChartPatch::Cyan: rgb[0] = o, rgb[1] = s, rgb[2] = s; return;
    case ChartPatch::Magenta: rgb[0] = s, rgb[1] = o, rgb[2] = s; return;
    case ChartPatch::Yellow: rgb[0] = s, rgb[1] = s, rgb[2] = o; return;
    case ChartPatch::Grey: rgb[0] = rgb[1] = rgb[2] = (255 * spot.greyStep + 3) / (kChartGreySteps - 1); return;
    case ChartPatch::Surround: break;
    }
    rgb[0] = rgb[1] = rgb[2] = 24;
}

void RenderChart(const SimSensorColour& sensor, const SimSceneGeometry& g, uint64_t frameNo, uint32_t rowWidth,
                 uint32_t bytesPerSample, const uint16_t* cellGains, uint8_t* out, size_t bytes)
{
    const size_t bps = bytesPerSample == 2 ? 2 : 1;
    const uint32_t bits = bps == 1 ? 8 : std::min<uint32_t>(std::max<uint32_t>(g.sampleBits, 8), 16);
    const double maxSample = static_cast<double>((1u << bits) - 1);
    const uint32_t width = rowWidth == 0 ? 1 : rowWidth;
    const uint32_t channels = std::max<uint32_t>(g.channels, 1);
    const uint32_t channelWidth = g.channelWidth != 0 ? g.channelWidth : width / channels;
    const int64_t shift = g.chartX + Shift(frameNo);
    const double response[3] = {128.0 / std::max<int>(sensor.gainRed, 1), 128.0 / std::max<int>(sensor.gainGreen, 1),
                                128.0 / std::max<int>(sensor.gainBlue, 1)};

    Segment seg[kMaxSegments];
    uint16_t level[kMaxSegments][2];  // by segment and frame column parity
    const size_t rowBytes = static_cast<size_t>(width) * bps;
    for (size_t start = 0, j = 0; start < bytes; start += rowBytes, ++j) {
        const int64_t y = ArrayPosition(g.originY, g.decimation, static_cast<uint32_t>(j));
        const int n = ChartRow(g.chartWidth, g.chartHeight, y - g.chartY, seg);
        for (int k = 0; k < n; ++k) {
            int rgb[3];
            ChartColour(seg[k].spot, rgb);
            for (int p = 0; p < 2; ++p) {
                double v;
                if (sensor.mono) {
                    v = (299.0 * rgb[0] + 587.0 * rgb[1] + 114.0 * rgb[2]) / 1000.0;
                } else {
                    const Site site = SiteAt(sensor, ArrayPosition(g.originX, g.decimation, p), y);
                    v = rgb[site] * response[site];
                }
                v = std::round(v * (1u << (bits - 8)));
                if (cellGains != nullptr)
                    v = std::round(v * cellGains[2 * (j % 2) + p] / 128.0);
                level[k][p] = static_cast<uint16_t>(std::min(v, maxSample));
            }
        }
        uint8_t* row = out + start;
        const size_t avail = std::min(rowBytes, bytes - start);
        const size_t samples = (avail + bps - 1) / bps;
        for (uint32_t c = 0; c < channels; ++c) {
            int k = 0;
            const size_t first = static_cast<size_t>(c) * channelWidth;
            const size_t last = c + 1 == channels ? samples : std::min(samples, first + channelWidth);
            for (size_t i = first; i < last; ++i) {
                const uint32_t ci = static_cast<uint32_t>(i - first);
                const int64_t u = ArrayPosition(g.originX, g.decimation, ci) - shift;
                while (k + 1 < n && seg[k + 1].begin <= u)
                    ++k;
                const uint16_t v = level[k][ci % 2];
                if (bps == 1) {
                    row[i] = static_cast<uint8_t>(v);
                } else {
                    row[2 * i] = static_cast<uint8_t>(v & 0xFF);
                    if (2 * i + 1 < avail)
                        row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
    }
}

}  // namespace nbxsim
