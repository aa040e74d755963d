// The scene a simulated camera can show instead of its byte pattern: a
// colour chart on the sensor's pixel array, seen through the sensor's own
// colour filter with the response a sensor has in daylight. Written from
// the sensor-driver descriptions, without the library's headers.
//
// The chart: six saturated patches (red, green, blue above cyan, magenta,
// yellow) over the top two thirds of the array, a grey ramp of eight steps
// from black to white below them, a dark grey surround. It moves one column
// to the right with every frame, back after eight.
#ifndef NBX_TESTS_SIM_SIM_SCENE_H
#define NBX_TESTS_SIM_SIM_SCENE_H

#include <cstddef>
#include <cstdint>

namespace nbxsim {

// Colour order of a Bayer sensor, named by its cell at array column 0, row 0.
enum class SimCfa { GRBG, RGGB, GBRG, BGGR };

// How a sensor sees colour and where it sees the chart.
struct SimSensorColour {
    uint32_t sensorType;
    bool mono;  // no colour filter: every pixel sees the luminance
    // Where the driver's default picture starts on the array as the
    // simulator sees it (the sensor window it reads plus the FPGA's crop).
    // The camera delivers that picture as Bayer GRBG, which fixes the
    // sensor's own order; the chart lies there.
    uint16_t startX, startY;
    // The driver's default white-balance gains (1/128). A grey lights the
    // red, green and blue sites at 128 / gain of its level, so that these
    // gains make it neutral again.
    uint16_t gainRed, gainGreen, gainBlue;
};

// The sensor of `sensorType` on FPGA type `fpgaType`; false for a type
// without a sensor.
bool FindSensorColour(uint32_t sensorType, uint32_t fpgaType, SimSensorColour* out);
// Its own Bayer order: a GRBG picture that starts at an odd column puts a
// red cell first on the array, at an odd row a blue one, at both a green
// one of a blue row.
SimCfa SensorCfa(const SimSensorColour& sensor);

enum class ChartPatch { Surround, Red, Green, Blue, Cyan, Magenta, Yellow, Grey };

struct ChartSpot {
    ChartPatch patch = ChartPatch::Surround;
    int greyStep = 0;  // Grey: 0 black to kChartGreySteps - 1 white
    bool operator==(const ChartSpot& o) const { return patch == o.patch && greyStep == o.greyStep; }
    bool operator!=(const ChartSpot& o) const { return !(*this == o); }
};

constexpr int kChartGreySteps = 8;
constexpr uint64_t kChartShifts = 8;  // frame n shows the chart n % 8 columns to the right
constexpr int kChartSaturated = 200;  // level of the lit channels of a patch
constexpr int kChartUnlit = 0;        // level of the others

// Where a frame lies on the sensor's array and how it samples it.
struct SimSceneGeometry {
    int64_t originX = 0, originY = 0;  // array position of the frame's first sample
    uint32_t decimation = 1;           // a frame cell of 2 x 2 samples is every n-th array cell
    uint32_t channels = 1;             // sensors side by side, each with its own chart
    uint32_t channelWidth = 0;         // frame columns of each sensor
    int64_t chartX = 0, chartY = 0;    // array position of the chart's top left
    uint32_t chartWidth = 1920, chartHeight = 1080;
    uint32_t sampleBits = 8;           // 8, 12 or 16
};

// Array column (or row) of frame column (or row) `i`: decimation skips
// whole cells and keeps the colour order.
int64_t ArrayPosition(int64_t origin, uint32_t decimation, uint32_t i);

// The chart at array position (x, y) in frame `frameNo`.
ChartSpot ChartSpotAt(const SimSceneGeometry& g, int64_t x, int64_t y, uint64_t frameNo);

// Red, green and blue of a spot under white light, 0 to 255.
void ChartColour(const ChartSpot& spot, int rgb[3]);

// Fills `bytes` bytes of frame `frameNo`, row by row with `rowWidth`
// samples a row, one byte a sample or two (16-bit little-endian) when
// `bytesPerSample` is 2. `cellGains`, when not null, are the gains (1/128)
// that the device applies after the sensor by position in the frame's
// cells: top left, top right, bottom left, bottom right.
void RenderChart(const SimSensorColour& sensor, const SimSceneGeometry& g, uint64_t frameNo, uint32_t rowWidth,
                 uint32_t bytesPerSample, const uint16_t* cellGains, uint8_t* out, size_t bytes);

}  // namespace nbxsim

#endif
