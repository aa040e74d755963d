/*
 * Drives a 640 x 480 colour sensor with 8-bit registers, on a board table that holds only type
 * 303. Initialize first resets the sensor and sets the pixel format. It then derives the window
 * and clears the FPGA data mode. One table follows: a register reset, the window split into high
 * and low bits, and the tuning values. Last come the frame speed and a 10-line exposure. Frame
 * speed selects a fixed clock divider and timing row, and gain maps to a stepped code with
 * per-channel gains below x1. Start and stop switch the FPGA data mode, and stop also resets every
 * sensor register.
 */
#include "OV7725.h"

#include "MediaType.h"

namespace {

constexpr uint8_t kBusAddress = 0x42;
constexpr uint8_t kBusWidth = 0x11;  // 8-bit address, 8-bit data
constexpr uint16_t kRegCom7 = 0x12;  // 0x80: reset of every register
constexpr uint16_t kRegAech = 0x08;  // exposure, high byte
constexpr uint16_t kRegAec = 0x10;   // exposure, low byte
constexpr uint16_t kRegGain = 0x00;
constexpr uint16_t kRegBlue = 0x01;  // channel gains, 0x80 = x1
constexpr uint16_t kRegRed = 0x02;
constexpr uint16_t kRegGreen = 0x03;

// The one board with a reset line: the sensor pair of the 300 series.
constexpr SensorFpgaRecord kBoards[] = {{303, ResetPair300(0), 0, 0, 0}};

// Output set-up, colour matrix and gamma.
constexpr RegVal kTuning[] = {
    {0x42, 0x7F}, {0x4D, 0x09}, {0x63, 0xF0}, {0x64, 0xFF}, {0x65, 0x00}, {0x66, 0x00}, {0x67, 0x02}, {0x13, 0xF0},
    {0x0D, 0x41}, {0x0F, 0xC5}, {0x14, 0x11}, {0x24, 0x40}, {0x25, 0x30}, {0x26, 0xA1}, {0x2B, 0x00}, {0x6B, 0xAA},
    {0x13, 0x00}, {0x90, 0x05}, {0x91, 0x01}, {0x92, 0x05}, {0x93, 0x00}, {0x94, 0x78}, {0x95, 0x64}, {0x96, 0x14},
    {0x97, 0x12}, {0x98, 0x72}, {0x99, 0x84}, {0x9A, 0x1E}, {0x9B, 0x08}, {0x9C, 0x20}, {0x9E, 0x00}, {0x9F, 0x00},
    {0xA6, 0x04}, {0x7E, 0x0C}, {0x7F, 0x16}, {0x80, 0x2A}, {0x81, 0x4E}, {0x82, 0x61}, {0x83, 0x6F}, {0x84, 0x7B},
    {0x85, 0x86}, {0x86, 0x8E}, {0x87, 0x97}, {0x88, 0xA4}, {0x89, 0xAF}, {0x8A, 0xC5}, {0x8B, 0xD7}, {0x8C, 0xE8},
    {0x8D, 0x20},
};
// The count is checked at compile time, so adding or removing a tuning entry needs this number
// changed too.
static_assert(IsValidTable(kTuning) && sizeof(kTuning) / sizeof(RegVal) == 49, "table");

// 784 clocks a line, 510 lines a frame; the clock divider and banding
// filters per speed.
struct SpeedTiming {
    uint16_t clkrc, bdBase, bdMStep;  // 0x11, 0x22, 0x23
    double nsPerClock, lineTimeNs, frameTimeNs, lineTimeUs;
};
// Each row is consistent: line time = 784 * ns per clock (784 * 166 = 130144), frame time = 510 *
// line time (66373440), and line time in microseconds = line time / 1000.
constexpr SpeedTiming kSpeeds[3] = {
    {0x03, 0x3F, 0x07, 166.0, 130144.0, 66373440.0, 130.144},
    {0x01, 0x7F, 0x03, 83.0, 65072.0, 33186720.0, 65.072},
    {0x00, 0xFF, 0x01, 41.0, 32144.0, 16393440.0, 32.144},
};

}  // namespace

COV7725::COV7725(SensorTypeE type, imginf* dev) : COnsemiSensor(type, dev, kRegAec)
{
    m_ReservedValue = 1;
    m_VBlank = 8;
    m_HBlank = 18;
    // The image is reported at two bytes per pixel, so 640 x 480 needs 614400 bytes.
    m_DoubleWidth = true;
    mSensorCfg = MakeSensorCfg({60, 160, 0, 32000, 1, 510, 32, 640, 32, 480, 7, 0, 0});
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

void COV7725::GetCapability(SensorCapability& cap)
{
    // Preset 1, "640X480", only.
    FillCapability(cap, {false, 0, 1, 0x2, 128, 128, 128}, true);
}

int COV7725::Probe()
{
    // Detection requires register 0x0A to read back 0x77.
    return ProbeChipIds({{0x0A, 0x77}});
}

void COV7725::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    m_ColDecimation = m_Decimation;
    // The window start is the ROI offset plus fixed margins of 136 columns and 15 rows.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 136);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 15);
    // Example: a width of 640 gives a line length of 658 clocks, and a height of 480 gives a frame
    // of 488 lines.
    m_dHMax = m_OutWidth + m_HBlank;
    m_VMax = m_OutHeight + m_VBlank;
}

int COV7725::SetRoiOffset(int x, int y)
{
    // Nothing is written to the sensor here; only Initialize writes the recomputed window
    // registers.
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    return CAMERA_STATUS_OK;
}

int COV7725::ResetSensor()
{
    return ResetAndSelectBus(ResetOf(FindFpgaEntry(kBoards, m_FpgaType)), kBusAddress, kBusWidth, 0);
}

int COV7725::Initialize(CameraInitParam* param)
{
    // Covers the null parameter check, the reset (whose failure ends here) and the pixel format.
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    ApplyRoi();
    ret = SetFpgaDataMode(0);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Window start and size are split over a main register and low bits
    // gathered in 0x32 (HREF) and 0x2A.
    const uint32_t col = m_ColStart;
    const uint32_t row = m_RowStart;
    const uint32_t line = m_dHMax;
    const uint32_t frame = m_VMax;
    const uint32_t w = m_OutWidth;
    const uint32_t h = m_OutHeight;
    auto byte = [](uint32_t v) { return static_cast<uint16_t>(v & 0xFF); };
    // The register reset comes first because it clears every register; the pause separates it from
    // the writes that follow, and the tuning values go last.
    ret = WriteTable(CSensorRegTable()
                         .Add(kRegCom7, 0x80)
                         .Wait(10)
                         .Add(kRegCom7, 0x03)
                         .Add(0x15, 0x02)
                         .Add(0x0C, 0x00)
                         .Add(0x3D, 0x03)
                         .Add(0x17, byte(col >> 2))
                         .Add(0x18, byte(line >> 2))
                         .Add(0x19, byte(row >> 1))
                         .Add(0x1A, byte(frame >> 1))
                         .Add(0x32, byte(((row & 1) << 6) | ((col & 3) << 4) | ((frame & 1) << 2) | (line & 3)))
                         .Add(0x29, byte(w >> 2))
                         .Add(0x2C, byte(h >> 1))
                         .Add(0x2A, byte(((h & 1) << 2) | (w & 3)))
                         .Add(kTuning));
    if (ret == CAMERA_STATUS_OK) {
        // The frame speed is set only if the whole table was written.
        ret = SetFrameSpeed(param->iFrameSpeed);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetExposureLines(10);  // result not looked at
    return CAMERA_STATUS_OK;
}

int COV7725::SetFrameSpeed(int speed)
{
    // Speed 0 selects the slowest row and speed 2 the fastest; any other value, including
    // out-of-range ones, uses the middle row while the raw value is still stored.
    const SpeedTiming& t = kSpeeds[speed == 0 ? 0 : speed == 2 ? 2 : 1];
    const int ret = WriteTable(CSensorRegTable().Add(0x11, t.clkrc).Add(0x22, t.bdBase).Add(0x23, t.bdMStep));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The timing fields change only after all three registers are written.
    m_NsPerClock = t.nsPerClock;
    m_LineTimeNs = t.lineTimeNs;
    m_FrameTimeNs = t.frameTimeNs;
    m_LineTimeUs = t.lineTimeUs;
    m_FrameSpeed = speed;
    return CAMERA_STATUS_OK;
}

int COV7725::SetExposureLines(uint32_t lines)
{
    m_ExposureLines = lines;
    // The exposure is split into a high byte and a low byte, and bits above 16 are dropped.
    // Example: 300 lines gives 0x01 and 0x2C.
    const int ret = WriteTable(
        CSensorRegTable().Add(kRegAech, static_cast<uint16_t>((lines >> 8) & 0xFF)).Add(kRegAec, lines & 0xFF));
    if (ret == CAMERA_STATUS_OK) {
        // The microsecond value is updated only when both writes succeed, while the line count is
        // stored either way.
        m_ExposureUs = lines * m_LineTimeNs / 1000.0;
    }
    return ret;
}

int COV7725::SetGain(uint32_t gain)
{
    // Each doubling sets one more high bit; sixteenths of the step below.
    auto sixteenths = [gain](uint32_t step) { return static_cast<uint32_t>((gain / static_cast<double>(step) - 1) * 16); };
    uint32_t code;
    uint32_t channel = 0x80;
    if (gain > 32000) {
        code = 0xFF;
    } else if (gain >= 16000) {
        code = 0xF0 | (sixteenths(16000) & 0x0F);
    } else if (gain >= 8000) {
        code = 0x70 | sixteenths(8000);
    } else if (gain >= 4000) {
        code = 0x30 | sixteenths(4000);
    } else if (gain >= 2000) {
        code = 0x10 | sixteenths(2000);
    } else if (gain >= 1000) {
        code = sixteenths(1000);
    } else {
        code = 0;
        // Below x1 the gain code stays 0 and the three channel gains carry the scale: gain 500
        // gives 64.
        channel = gain * 128 / 1000;
    }
    m_GainCode = code;
    const uint16_t c = static_cast<uint16_t>(channel);
    // The write result is ignored, so SetGain always reports success and stores the gain clamped
    // to 32000.
    WriteTable(CSensorRegTable().Add(kRegGain, static_cast<uint16_t>(code)).Add(kRegBlue, c).Add(kRegRed, c).Add(kRegGreen, c));
    m_Gain = gain > 32000 ? 32000 : gain;
    return CAMERA_STATUS_OK;
}

int COV7725::SetBlackLevel(int level)
{
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return CAMERA_STATUS_OK;
}

int COV7725::StartSensor()
{
    // Only the FPGA is switched on; the sensor registers are left as Initialize wrote them.
    return SetFpgaDataMode(0x84);
}

int COV7725::StopSensor()
{
    // The register reset wipes the window and tuning, so after a stop only a new Initialize writes
    // them again.
    WriteUnchecked(kRegCom7, 0x80);
    return SetFpgaDataMode(0x04);
}
