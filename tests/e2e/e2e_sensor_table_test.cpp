// Every simulated (sensor type, FPGA type) camera through the shipped
// library, one table row each: enumerate, open, the camera properties, raw
// frames of the full size and of a smaller region byte for byte against the
// camera's pattern, exposure and gain set and read back at their limits,
// close. A driver issue adds one row per sensor type it brings.
//
// Expected values are worked out by hand from the driver, register-map and
// FPGA-type descriptions. An exposure never reads back above the maximum of
// its caps: a rounded read beyond it answers that maximum. IMX290 (line time = HMAX x 10^9 / (4 x input
// clock), opened at frame speed 2 with 8-bit samples, full 1920 x 1080):
//   FPGA 9:            36 MHz input, HMAX 4400                 30555.556 ns
//   FPGA 4, 5, 304:    36705882 Hz, HMAX 4400                  29967.949 ns
//   FPGA 106:          36705882 Hz, HMAX 4400 (four channels)  29967.949 ns
//   FPGA 102, 105:     36705882 Hz, HMAX 4400 / 4 = 1100        7491.987 ns
//   FPGA 108:          36.4 MHz, HMAX 1100                      7554.945 ns
// The exposure range is 1 to 8640 lines (types 14, 37) or 1 to the lines of
// 2000 s (types 13, 36), shown truncated to whole microseconds; a request
// becomes floor(us x 1000 / line time + 0.5) lines, at least 2, and reads
// back as lines x line time rounded. Types 13 and 36 switch to their slow
// input clock above 100 s and stretch HMAX to floor(us x 1000 / 262143 /
// ns per clock), at most 0xFFFF, with at most 0x3FFFF lines: on FPGA 9
// and 304 (4 MHz, 62.5 ns per clock) HMAX 65535 gives 262143 x 4095937.5 ns
// = 1073721344 us; on 102 and 4 (2 MHz, 125 ns) HMAX 61035 gives 262143 x
// 7629375 ns = 1999987251 us; on 108 (4333333 Hz) HMAX 65535 gives
// 262143 x 3780865.675 ns = 991127471 us.
// Gain: 0 to 72000 milli-dB, shown in hundredths (0 to 720); 72 dB writes
// code (72 - 6) x 10 / 3 = 220 to 0x3014.
//
// Sony drivers at full size, frame speed 2, 8-bit samples (10-bit read-out
// where the sensor has one). Exposure caps = lines min and max x line time,
// truncated; read back = the driver's lines x line time, rounded. Gain in
// milli-dB or in gain x 1000 is shown divided by 100.
//   IMX585 (type 58) on 109: 24 MHz, HMAX 3856 x 226 / 3856 = 226:
//     9416.667 ns; lines 2 to 2000 s (212389380). An exposure whose frame
//     (lines + 8) reaches VMAX 2220 is stored as that frame: the maximum,
//     212389388 x 9.416667 us, reads back as the caps'. Gain 65 dB: HCG on,
//     (65000 - 15000) / 300 = 166 to 0x306C. Types 55 and 57 have no FPGA
//     image for 109: they run on the GigE board 201 only.
//   IMX464 (type 56) on 109: HMAX 162: 6750 ns; lines 2 to 2000 s
//     (296296296); the long frame is lines + 3. Gain 65 dB: HCG on,
//     (65000 - 8300) / 300 = 189 to 0x30E8.
//   IMX335 on 100: 74.25 MHz, HMAX 418: 5629.630 ns; lines 1 to 15552, the
//     driver takes at least 2. Gain x 1000, 1000 to 30000: at 30 (x 30)
//     trunc(20 log10(30) x 10 / 3) = 98 to 0x30E8.
//   IMX225 on 100: 148.5 MHz, HMAX 1125: 7575.758 ns; lines 1 to 7680. Gain
//     72 dB: HCG on, (72000 - 6000) / 100 = 660: 0x3014 = 0x94, 0x3015 = 2.
//   IMX178 on 104: 10-bit clock of 54 MHz, HMAX 604: 11185.185 ns; lines 1
//     to 16384. Gain x 30: trunc(20 log10(30) x 10) = 295: 0x301F = 39,
//     0x3020 = 1.
//   IMX294 on 107: 24 MHz, HMAX 874: 36416.667 ns; lines 4 to 2000 s
//     (54919908). Gain 57 dB: HCG, digital 3, analog 27 dB:
//     round(2048 - 2048 x 10^(-27/20)) = 1957: 0x300A = 0xA5, 0x300B = 7.
//   IMX533 on 107: 72 MHz, HMAX 1188: 16500 ns; lines 4 to 2000 s
//     (121212121). Gain 60 dB: PGA 32 dB, round(4095 - 4095 x 10^(-1.6)) =
//     3992 (0x0031 = 0x0F, 0x0030 = 0x98), digital 48.
//
// The serial-bus global-shutter sensors on FPGA type 100 (input clock
// 74.25 MHz, line time = HMAX x 10^9 / 74.25 MHz; the limits are read at a
// custom full-size window, 8-bit, speed 2). An exposure request loses the
// sensor's 14 us first: lines = floor((us - 14) x 1000 / line time + 0.5),
// at least 2; the IMX265 reports them with the 14 us added back.
//   IMX296: HMAX 1100, 14814.815 ns, 1 to 8640 lines: caps 14 to 128000,
//           read 2 lines = 30, 8639 lines = 127985
//   IMX297: HMAX 1070, 14410.774 ns, 1 to 69392 lines (one second):
//           caps 14 to 999992, read 29 and 69391 lines = 999978
//   IMX287: HMAX 824, 11097.643 ns, 1 to 4320 lines: caps 11 to 47941,
//           read 22 and 4319 lines = 47931
//   IMX265: HMAX 846, 11393.939 ns, 1 to 12288 lines: caps 11 to 140008,
//           read 2 lines + 14 = 37 and 12287 lines + 14 = 140011, the
//           caps' 140008
//   IMX264: HMAX 996, 13414.141 ns, 1 to 16384 lines: caps 13 to 219777,
//           read 27 and 16383 lines = 219764
// Gain x 1000, 1000 to 30000, shown in hundredths of that (10 to 300);
// 30000 writes 200 x log10(30) = 295 (0x127) to 0x0404/0x0405.
// The FPGA-synced sensors (4 lines at least, 8 frames less 10 lines at
// most; a custom window runs the windowed read-out mode):
//   IMX183 (FPGA 100): 59090909 Hz, HMAX 580, VMAX 2200: 9815.385 ns, 4 to
//           17590 lines: caps 39 to 172652, read 39 and 17590 lines =
//           172653, the caps' 172652
//   IMX226 (FPGA 100): 69333333 Hz, HMAX 780, VMAX 3080: 11250.000 ns, 4 to
//           24630 lines: caps 45 to 277087, read 45 and 277088, the caps'
//           277087
//   IMX206 (FPGA 103, speed 2): 72 MHz, HMAX 1680, VMAX 3575: 23333.333 ns,
//           4 to 28590 lines: caps 93 to 667100, read 93 and 667100
// Gain 1000 to 16000 (10 to 160); 16000 writes the analog gain code
// (1 - 1/16) x 2048 = 1920 (0x780) to 0x000A/0x0009.
//
// EV76C560/570 and PYTHON1300 on FPGA type 100, full sensor, frame speed 2,
// 8-bit samples:
//   EV76C560: a line of 896 clocks of 57 MHz, 15719.298 ns; 1 to the lines
//     of 2 s (127232) = 15 to 1999997 us. 15 us is 1 line (16); 1999997 us
//     is 127232 lines, beyond 65535: divider 0x70 x 127232 / 60000 = 237,
//     60127 units of 237 x 8 clocks = 2000014 us, read as the caps' 1999997.
//   EV76C570: 928 clocks, 16280.702 ns; 1 to 9600 lines = 16 to 156294 us,
//     read back as 16 and 9600 lines = 156295 us, the caps' 156294.
//   PYTHON1300: a 1 us time base (72 clocks of 72 MHz); 1 to 1000000 us,
//     read back as set (beyond 65535 us the time base stretches to 1200
//     clocks for 60000 units).
//   Gain x 1000 in hundredths: EV76 10 to 300, 30x writes 0x91 = 0x0678
//   (analog 8, range 1, fine 56); PYTHON1300 10 to 80, 8x writes analog
//   0x01E4 (1.8) and digital 568 / 128 and reads back 7987 (79).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "SimFpgaTypes.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

struct Region {
    int x, y, width, height;
};

struct Limits {
    long capsMin, capsMax;  // NBXGetControlCaps
    long readMin, readMax;  // read back after setting capsMin, then capsMax
};

struct Row {
    uint32_t sensorType, fpgaType;  // the table profile sensor<S>-fpga<F>
    const char* product;
    long widthMax, heightMax;
    int colorSensor, bayerOrder, bitDepthMax;
    // Frame columns per column of the sensor's region: the sensors side by
    // side, or two bytes a pixel. Widths and x are given in frame columns.
    int widthFactor;
    Region region;
    Limits exposure;
    Limits gain;
    // Sensor registers (at the sensor's bus address) after the largest gain.
    uint8_t sensorBus;
    std::map<uint16_t, uint16_t> sensorAtGainMax;
    // A driver with a fixed output: the image size of every frame, and the
    // size of the region reported.
    uint32_t fixedWidth = 0, fixedHeight = 0;
    // Frames of the region only: full-size frames too large for the
    // simulator to deliver in time under the sanitizers.
    bool regionFramesOnly = false;
};

const Limits kImx290Gain{0, 720, 0, 720};
const std::map<uint16_t, uint16_t> kImx290GainMax{{0x3014, 220}};
const Limits kImx296Gain{10, 300, 10, 300};
const std::map<uint16_t, uint16_t> kImx296GainMax{{0x0404, 0x27}, {0x0405, 0x01}};
const Limits kImx183Gain{10, 160, 10, 160};
const std::map<uint16_t, uint16_t> kImx183GainMax{{0x000A, 0x07}, {0x0009, 0x80}};
const Region kRegion{100, 50, 640, 480};
const Region kSmallRegion{40, 20, 320, 240};  // within 720 x 540
const Limits kEv76Gain{10, 300, 10, 300};
const std::map<uint16_t, uint16_t> kEv76GainMax{{0x91, 0x0678}};
const Limits kPythonGain{10, 80, 10, 79};
const std::map<uint16_t, uint16_t> kPythonGainMax{{0x00CC, 0x01E4}, {0x00CD, 568}};

const Row kRows[] = {
    {14, 9, "Kivra-C1", 1920, 1080, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {30, 264000, 61, 264000}, kImx290Gain,
     0x34, kImx290GainMax},
    {13, 102, "Kivra-C3", 1920, 1080, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {7, 1999999999, 15, 1999987251},
     kImx290Gain, 0x34, kImx290GainMax},
    {36, 4, "Kivra-M7", 1920, 1080, 0, NBX_BAYER_GRBG, 16, 1, kRegion, {29, 1999999991, 60, 1999987251},
     kImx290Gain, 0x34, kImx290GainMax},
    {37, 5, "Kivra-M8", 1920, 1080, 0, NBX_BAYER_GRBG, 16, 1, kRegion, {29, 258923, 60, 258923}, kImx290Gain,
     0x34, kImx290GainMax},
    {14, 105, "Kivra-C9", 1920, 1080, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {7, 64730, 15, 64730}, kImx290Gain,
     0x34, kImx290GainMax},
    // The multi-channel board offers only Bayer GR8, also for a mono sensor.
    {37, 106, "Kivra-M2", 1920, 1080, 1, NBX_BAYER_GRBG, 8, 4, kRegion, {29, 258923, 60, 258923}, kImx290Gain,
     0x34, kImx290GainMax},
    {36, 108, "Kivra-M4", 1920, 1080, 0, NBX_BAYER_GRBG, 16, 1, kRegion, {7, 1999999994, 15, 991127471},
     kImx290Gain, 0x34, kImx290GainMax},
    {13, 304, "Kivra-C10", 1920, 1080, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {29, 1999999991, 60, 1073721344},
     kImx290Gain, 0x34, kImx290GainMax},
    {58, 109, "Kivra-C58", 3856, 2180, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {18, 1999999994, 19, 1999999994},
     {0, 650, 0, 650}, 0x34, {{0x3030, 1}, {0x306C, 166}, {0x306D, 0}}},
    {56, 109, "Kivra-C56", 2712, 1538, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {13, 1999999998, 14, 1999999998},
     {0, 650, 0, 650}, 0x34, {{0x3019, 1}, {0x30E8, 189}, {0x30E9, 0}}},
    {40, 100, "Kivra-C40", 2592, 1944, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {5, 87552, 11, 87552}, {10, 300, 10, 300},
     0x34, {{0x30E8, 98}, {0x30E9, 0}}},
    {41, 100, "Kivra-M41", 2592, 1944, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {5, 87552, 11, 87552}, {10, 300, 10, 300},
     0x34, {{0x30E8, 98}, {0x30E9, 0}}},
    {51, 100, "Kivra-C51", 1280, 960, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {7, 58181, 15, 58181}, {0, 720, 0, 720},
     0x34, {{0x3014, 0x94}, {0x3015, 2}, {0x3009, 0x10}}},
    {17, 104, "Kivra-C17", 3072, 2048, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {11, 183258, 22, 183258},
     {10, 300, 10, 300}, 0x34, {{0x301F, 39}, {0x3020, 1}}},
    {21, 104, "Kivra-M21", 3072, 2048, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {11, 183258, 22, 183258},
     {10, 300, 10, 300}, 0x34, {{0x301F, 39}, {0x3020, 1}}},
    {39, 107, "Kivra-C39", 4144, 2822, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {145, 1999999982, 146, 1999999982},
     {0, 570, 0, 570}, 0x34, {{0x3092, 1}, {0x300A, 0xA5}, {0x300B, 7}, {0x3012, 3}}},
    {38, 107, "Kivra-C38", 3008, 3008, 1, NBX_BAYER_GRBG, 16, 1, kRegion, {66, 1999999996, 66, 1999999996},
     {0, 600, 0, 600}, 0x81, {{0x0031, 0x0F}, {0x0030, 0x98}, {0x003E, 48}}},
    {48, 100, "Kivra-C48", 1440, 1080, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {14, 128000, 30, 127985},
     kImx296Gain, 0x00, kImx296GainMax},
    {49, 100, "Kivra-M49", 1440, 1080, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {14, 128000, 30, 127985},
     kImx296Gain, 0x00, kImx296GainMax},
    {42, 100, "Kivra-C42", 720, 540, 1, NBX_BAYER_GRBG, 12, 1, kSmallRegion, {14, 999992, 29, 999978},
     kImx296Gain, 0x00, kImx296GainMax},
    {43, 100, "Kivra-M43", 720, 540, 0, NBX_BAYER_GRBG, 12, 1, kSmallRegion, {14, 999992, 29, 999978},
     kImx296Gain, 0x00, kImx296GainMax},
    {46, 100, "Kivra-C46", 720, 540, 1, NBX_BAYER_GRBG, 12, 1, kSmallRegion, {11, 47941, 22, 47931},
     kImx296Gain, 0x00, kImx296GainMax},
    {47, 100, "Kivra-M47", 720, 540, 0, NBX_BAYER_GRBG, 12, 1, kSmallRegion, {11, 47941, 22, 47931},
     kImx296Gain, 0x00, kImx296GainMax},
    {34, 100, "Kivra-C34", 2048, 1536, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {11, 140008, 37, 140008},
     kImx296Gain, 0x00, kImx296GainMax},
    {35, 100, "Kivra-M35", 2048, 1536, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {11, 140008, 37, 140008},
     kImx296Gain, 0x00, kImx296GainMax},
    {32, 100, "Kivra-C32", 2448, 2048, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {13, 219777, 27, 219764},
     kImx296Gain, 0x00, kImx296GainMax},
    {33, 100, "Kivra-M33", 2448, 2048, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {13, 219777, 27, 219764},
     kImx296Gain, 0x00, kImx296GainMax},
    {22, 100, "Kivra-C22", 5472, 3648, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {39, 172652, 39, 172652},
     kImx183Gain, 0x81, kImx183GainMax},
    {23, 100, "Kivra-M23", 5472, 3648, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {39, 172652, 39, 172652},
     kImx183Gain, 0x81, kImx183GainMax},
    {30, 100, "Kivra-C30", 4000, 3000, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {45, 277087, 45, 277087},
     kImx183Gain, 0x81, kImx183GainMax},
    {31, 100, "Kivra-M31", 4000, 3000, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {45, 277087, 45, 277087},
     kImx183Gain, 0x81, kImx183GainMax},
    {16, 103, "Kivra-C16", 4608, 3456, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {93, 667100, 93, 667100},
     kImx183Gain, 0x81, kImx183GainMax},

    // onsemi, Aptina and SmartSens sensors, opened at speed 2 with 8-bit
    // samples at full size; gain x 1000 shown in hundredths.
    // MT9T001 on FPGA 1: 2048 + 10 + 369 clocks at 48 MHz, 50562.5 ns;
    // 32000 is code 0x78.
    {1, 1, "Kivra-T1", 2048, 1536, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {50, 621312, 51, 621312}, {10, 320, 10, 320},
     0xBA, {{0x35, 0x78}}},
    // AR0130 on FPGA 2: 1280 + 20 raised to 1430 clocks at 48 MHz; 10000
    // is column gain 0x30 with the fine step.
    {2, 2, "Kivra-A2", 1280, 960, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {29, 228799, 30, 228799}, {10, 100, 10, 100},
     0x20, {{0x30B0, 0x30}, {0x3EE4, 0xD308}}},
    // MT9P031: 2 x clock x max(2592 / 2 + 300 + 1, 486) = 2 x 1597 clocks at
    // 96 MHz (FPGA 100) or 48 MHz (FPGA 3); the exposure reads back without
    // 426 clocks of shutter delay. 8000 is code 96.
    {3, 100, "Kivra-P3", 2592, 1944, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {33, 517427, 29, 517424}, {10, 80, 10, 80},
     0x90, {{0x35, 96}}},
    {4, 3, "Kivra-P4", 2592, 1944, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {66, 1034855, 58, 1034847}, {10, 80, 10, 80},
     0x90, {{0x35, 96}}},
    // MT9V024: 752 + 94 clocks at 48 MHz, 17625 ns; 4000 is code 64.
    {5, 3, "Kivra-V5", 752, 480, 1, NBX_BAYER_GRBG, 12, 1, {64, 40, 320, 240}, {17, 135360, 18, 135360},
     {10, 40, 10, 40}, 0xB8, {{0x35, 64}}},
    {6, 1, "Kivra-V6", 752, 480, 0, NBX_BAYER_GRBG, 12, 1, {64, 40, 320, 240}, {17, 135360, 18, 135360},
     {10, 40, 10, 40}, 0xB8, {{0x35, 64}}},
    // MT9M001: 1280 + 10 + 225 clocks at 48 MHz, 31562.5 ns, 180 clocks of
    // shutter overhead added before rounding; 8000 is code 96. Type 12 is
    // the colour edition.
    {7, 3, "Kivra-M7M", 1280, 1024, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {31, 258560, 32, 258560}, {10, 80, 10, 80},
     0xBA, {{0x35, 96}}},
    {12, 1, "Kivra-M12", 1280, 1024, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {31, 258560, 32, 258560},
     {10, 80, 10, 80}, 0xBA, {{0x35, 96}}},
    // MT9J003: line length 3664 + (3664 + 20) + 100 = 7448, half of it at
    // 80 MHz on FPGA 100; on FPGA 7 two sensors side by side, 3664 + 3964 +
    // 100 = 7728, half of it at 48 MHz, twice (the slower read-out of two
    // sensors). 8000 is code 0x1CC0.
    {8, 100, "Kivra-J8", 3664, 2748, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {46, 512049, 47, 512049}, {10, 80, 10, 80},
     0x20, {{0x305E, 0x1CC0}}},
    {9, 7, "Kivra-J9", 3664, 2748, 0, NBX_BAYER_GRBG, 12, 2, kRegion, {161, 1771000, 161, 1771000},
     {10, 80, 10, 80}, 0x20, {{0x305E, 0x1CC0}}, 0, 0, true},
    // AR0134: 1280 + 10 raised to 1430 clocks at 54 MHz (FPGA 1) or 74.25
    // MHz (FPGA 100); 10000 is digital gain 0x28 with column gain 0x30.
    {10, 1, "Kivra-A10", 1280, 960, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {26, 203377, 26, 203377}, {10, 100, 10, 100},
     0x20, {{0x305E, 0x28}}},
    {11, 100, "Kivra-A11", 1280, 960, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {19, 147911, 19, 147911},
     {10, 100, 10, 100}, 0x20, {{0x305E, 0x28}}},
    // AR0234: max(1920 + 528, 2448) clocks, a quarter each, at 22.5 MHz with
    // four sensors (FPGA 106, 8-bit only) or 69.6 MHz with one (FPGA 100);
    // 10000 is code 1280.
    {19, 106, "Kivra-A19", 1920, 1200, 0, NBX_BAYER_GRBG, 8, 4, kRegion, {27, 261120, 27, 261120},
     {10, 100, 10, 100}, 0x20, {{0x305E, 1280}}},
    {20, 100, "Kivra-A20", 1920, 1200, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {8, 84413, 9, 84413}, {10, 100, 10, 100},
     0x20, {{0x305E, 1280}}},
    // SC130GS: 5600 clocks at 201479040 Hz (FPGA 9) or 1500 at 47.88 MHz
    // (FPGA 100); exposure in eighths of a line, the top at 0xFFFF eighths.
    // 10000 is coarse 0x1F, fine trunc(10 / 7.04 x 32) = 45, read back 9900.
    {53, 9, "Kivra-S53", 1280, 1024, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {27, 227692, 28, 227689},
     {10, 100, 10, 99}, 0x60, {{0x3E08, 0x1F}, {0x3E09, 45}}},
    {54, 100, "Kivra-S54", 1280, 1024, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {31, 256641, 31, 256638},
     {10, 100, 10, 99}, 0x60, {{0x3E08, 0x1F}, {0x3E09, 45}}},
    // OV7725 on FPGA 303, which stores what the sensor sends: two bytes a
    // pixel, two frame columns per pixel; its region 640 x 240 is 1280 x 240
    // in frame columns. FPGA types 0 and
    // 303 open at speed 1 (the kind of their device information): fixed
    // 65.072 us a line, 1 to 510 lines; 32000 is code 0xF0.
    {18, 303, "Kivra-O18", 640, 480, 1, NBX_BAYER_GRBG, 8, 2, {0, 120, 640, 240}, {65, 33186, 65, 33186},
     {0, 320, 0, 320}, 0x42, {{0x00, 0xF0}}},
    // The OV5640 placeholder on FPGA 0 delivers 1280 x 720 whatever the
    // region, and reports that region: 1280 + 300 clocks of 20 ns, 31.6 us a
    // line, 1 to 15552 lines; no register is written.
    {15, 0, "Kivra-O15", 2592, 1944, 1, NBX_BAYER_GRBG, 8, 1, kRegion, {31, 491443, 32, 491443}, {10, 80, 10, 80},
     0, {}, 1280, 720},

    // EV76C560/570 and PYTHON1300 (worked out at the top).
    {24, 100, "Kivra-G1", 1280, 1024, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {15, 1999997, 16, 1999997}, kEv76Gain,
     0x86, kEv76GainMax},
    {25, 100, "Kivra-G2", 1280, 1024, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {15, 1999997, 16, 1999997}, kEv76Gain,
     0x86, kEv76GainMax},
    {26, 100, "Kivra-G3", 1600, 1200, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {16, 156294, 16, 156294}, kEv76Gain, 0x86,
     kEv76GainMax},
    {27, 100, "Kivra-G4", 1600, 1200, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {16, 156294, 16, 156294}, kEv76Gain, 0x86,
     kEv76GainMax},
    {28, 100, "Kivra-G5", 1280, 1024, 1, NBX_BAYER_GRBG, 12, 1, kRegion, {1, 1000000, 1, 1000000}, kPythonGain,
     0x00, kPythonGainMax},
    {29, 100, "Kivra-G6", 1280, 1024, 0, NBX_BAYER_GRBG, 12, 1, kRegion, {1, 1000000, 1, 1000000}, kPythonGain,
     0x00, kPythonGainMax},
};

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    return "sensor" + std::to_string(info.param.sensorType) + "_fpga" + std::to_string(info.param.fpgaType);
}

// Index of the first byte that differs from the camera's 8-bit pattern, or
// `size` when all match. The pattern's first byte is the frame number
// modulo 256, which is all the 8-bit pattern depends on.
size_t FirstPatternMismatch(const std::vector<unsigned char>& data, size_t size, uint32_t width)
{
    for (size_t k = 0; k < size; ++k) {
        if (data[k] != nbxsim::SimCamera::PatternByte(data[0], k, width, 1)) {
            return k;
        }
    }
    return size;
}

class SensorTableTest : public nbxsim::ExportedCameraTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetControl(int type, long value)
    {
        ASSERT_EQ(NBXSetControlValue(m_id, type, value, 0), NBX_OK) << "control " << type << " value " << value;
    }
    long GetControl(int type)
    {
        long value = -1;
        int isAuto = -1;
        EXPECT_EQ(NBXGetControlValue(m_id, type, &value, &isAuto), NBX_OK) << "control " << type;
        return value;
    }
    NBX_CONTROL_CAPS Caps(int type)
    {
        int count = 0;
        EXPECT_EQ(NBXGetNumOfControls(m_id, &count), NBX_OK);
        for (int i = 0; i < count; ++i) {
            NBX_CONTROL_CAPS caps{};
            EXPECT_EQ(NBXGetControlCaps(m_id, i, &caps), NBX_OK);
            if (caps.Control == type) {
                return caps;
            }
        }
        ADD_FAILURE() << "no control " << type;
        return NBX_CONTROL_CAPS{};
    }
    // Frames of `width` x `height` bytes, `width` being the row width the
    // FPGA was programmed for; each matches the camera's pattern.
    void ExpectFrames(uint32_t width, uint32_t height)
    {
        const size_t bytes = static_cast<size_t>(width) * height;
        const nbxsim::SimFpgaType* fpga = nbxsim::FindFpgaType(GetParam().fpgaType);
        ASSERT_NE(fpga, nullptr);
        if (!fpga->framesWithoutRegisters) {
            EXPECT_EQ(static_cast<uint32_t>(m_cam->FpgaRegister(fpga->frameBytesHi)) << 16 |
                          m_cam->FpgaRegister(fpga->frameBytesLo),
                      bytes);
        }
        std::vector<unsigned char> buf(bytes + 16, 0xA5);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(NBXGetVideoData(m_id, buf.data(), static_cast<long>(bytes), kWorkTimeoutMs), NBX_OK);
            EXPECT_EQ(FirstPatternMismatch(buf, bytes, width), bytes) << "frame " << i;
            EXPECT_EQ(std::vector<unsigned char>(buf.begin() + bytes, buf.end()), std::vector<unsigned char>(16, 0xA5));
        }
    }
    // The region as NBXGetROIFormat reports it: x, y, width, height, bin.
    std::vector<int> ReportedRegion()
    {
        int x = -1, y = -1, width = -1, height = -1, bin = -1;
        EXPECT_EQ(NBXGetROIFormat(m_id, &x, &y, &width, &height, &bin), NBX_OK);
        return {x, y, width, height, bin};
    }
    void ExpectLimits(int type, const Limits& limits)
    {
        SCOPED_TRACE(type == NBX_GAIN ? "gain" : "exposure");
        const NBX_CONTROL_CAPS caps = Caps(type);
        EXPECT_EQ(caps.MinValue, limits.capsMin);
        EXPECT_EQ(caps.MaxValue, limits.capsMax);
        SetControl(type, caps.MinValue);
        EXPECT_EQ(GetControl(type), limits.readMin);
        SetControl(type, caps.MaxValue);
        EXPECT_EQ(GetControl(type), limits.readMax);
    }

    std::shared_ptr<nbxsim::SimCamera> m_cam;
};

TEST_P(SensorTableTest, OpensCapturesAndKeepsItsLimits)
{
    const Row& row = GetParam();
    nbxsim::SimProfile profile;
    ASSERT_TRUE(nbxsim::TableProfile(row.sensorType, row.fpgaType, "E2E-TABLE-01", &profile));
    m_cam = AddCamera(profile);

    // Enumerate and open.
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info{};
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_STREQ(info.FriendlyName, row.product);
    EXPECT_STREQ(info.SerialNumber, "E2E-TABLE-01");
    EXPECT_STREQ(info.PortType, profile.speed == nbxsim::SimSpeed::High ? "USB2.0" : "USB3.0");
    ASSERT_NO_FATAL_FAILURE(OpenListedCamera());

    NBX_CAMERA_PROPERTY prop{};
    ASSERT_EQ(NBXGetCameraProperty(m_id, &prop), NBX_OK);
    // Widths are the frame's.
    EXPECT_EQ(prop.WidthMax, row.widthMax * row.widthFactor);
    EXPECT_EQ(prop.HeightMax, row.heightMax);
    EXPECT_EQ(prop.ColorSensor, row.colorSensor);
    EXPECT_EQ(prop.BayerOrder, row.bayerOrder);
    EXPECT_EQ(prop.BitDepthMax, row.bitDepthMax);

    // Raw 8-bit output through a neutral pipeline: the camera's own bytes.
    ASSERT_EQ(NBXSetOutputImageType(m_id, row.colorSensor ? NBX_IMAGE_BAYER8 : NBX_IMAGE_MONO8), NBX_OK);
    SetControl(NBX_WB_R, 128);
    SetControl(NBX_WB_G, 128);
    SetControl(NBX_WB_B, 128);
    SetControl(NBX_GAMMA, 100);
    SetControl(NBX_GAMMA_CONTRAST, 100);
    SetControl(NBX_CONTRAST, 50);
    SetControl(NBX_SHARPNESS, 0);
    SetControl(NBX_EXPOSURE, 10000);

    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    {
        SCOPED_TRACE("full size");
        // The region reported is the frame delivered: a buffer of its size
        // takes every frame.
        const int fullWidth = static_cast<int>(row.widthMax) * row.widthFactor;
        EXPECT_EQ(ReportedRegion(), row.fixedWidth != 0
                                        ? std::vector<int>({0, 0, static_cast<int>(row.fixedWidth),
                                                            static_cast<int>(row.fixedHeight), 1})
                                        : std::vector<int>({0, 0, fullWidth, static_cast<int>(row.heightMax), 1}));
        if (row.regionFramesOnly) {
            // 2 x 3664 x 2748 bytes a frame: the region shows the layout.
        } else if (row.fixedWidth != 0) {
            ExpectFrames(row.fixedWidth, row.fixedHeight);
        } else {
            ExpectFrames(row.widthMax * row.widthFactor, row.heightMax);
        }
    }
    {
        SCOPED_TRACE("region");
        const Region& r = row.region;
        const int frameX = r.x * row.widthFactor;
        const int frameWidth = r.width * row.widthFactor;
        ASSERT_EQ(NBXSetROIFormat(m_id, frameX, r.y, frameWidth, r.height, 1), NBX_OK);
        EXPECT_EQ(ReportedRegion(), row.fixedWidth != 0
                                        ? std::vector<int>({frameX, r.y, static_cast<int>(row.fixedWidth),
                                                            static_cast<int>(row.fixedHeight), 1})
                                        : std::vector<int>({frameX, r.y, frameWidth, r.height, 1}));
        if (row.fixedWidth != 0) {
            ExpectFrames(row.fixedWidth, row.fixedHeight);
        } else {
            ExpectFrames(static_cast<uint32_t>(frameWidth), static_cast<uint32_t>(r.height));
        }
    }
    // The limits at full size with capture stopped: the simulated bus is
    // slow for the many requests of a clock change while frames stream.
    EXPECT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
    ASSERT_EQ(NBXSetROIFormat(m_id, 0, 0, static_cast<int>(row.widthMax) * row.widthFactor, row.heightMax, 1),
              NBX_OK);
    ExpectLimits(NBX_EXPOSURE, row.exposure);
    ExpectLimits(NBX_GAIN, row.gain);
    for (const auto& reg : row.sensorAtGainMax) {
        EXPECT_EQ(m_cam->SensorRegister(row.sensorBus, reg.first), reg.second) << std::hex << "register 0x" << reg.first;
    }
    SetControl(NBX_EXPOSURE, 10000);  // back from the long exposures before closing
    EXPECT_EQ(NBXCloseCamera(m_id), NBX_OK);
    m_open = false;
}

INSTANTIATE_TEST_SUITE_P(Profiles, SensorTableTest, ::testing::ValuesIn(kRows), RowName);

}  // namespace
