/*
 * Drives the SC130GS over the board's register bus. ResetSensor pulses the board's reset line and
 * selects the bus; Initialize then sets up the board clock and FPGA data mode, writes the standby
 * and init tables, the read-out window and output image, and SetFrameSpeed's timing, leaving
 * exposure and gain at defaults. The board facts come from the kBoards row for m_FpgaType; a board
 * without a row fails Initialize and SetFrameSpeed and gets no FPGA data-mode or trigger writes.
 */
#include "SC130GS.h"

#include <algorithm>
#include <cassert>

#include "MediaType.h"

namespace {

constexpr uint8_t kBusAddress = 0x60;
constexpr uint8_t kBusWidth = 0x12;  // 16-bit address, 8-bit data
constexpr uint16_t kRegStream = 0x0100;
constexpr uint16_t kRegExposureHigh = 0x3E01;  // exposure in eighths of a line, high byte
constexpr uint16_t kRegExposureLow = 0x3E02;
constexpr uint16_t kRegCoarseGain = 0x3E08;
constexpr uint16_t kRegFineGain = 0x3E09;
constexpr uint16_t kRegTriggerMode = 0x3234;
// The two 8-bit exposure registers hold at most 0xFFFF eighths, just under 8192 lines.
constexpr uint32_t kMaxExposureEighths = 0xFFFF;

// Stops streaming with register 0x0100 at 0 and waits 10 ms before the init table goes out.
constexpr RegVal kStandby[] = {{0x0100, 0x00}, {kRegWaitMs, 10}};
static_assert(IsValidTable(kStandby), "table");

constexpr RegVal kInit[] = {
    {0x3000, 0x00}, {0x3001, 0x00}, {0x3018, 0x70}, {0x3019, 0x00}, {0x3022, 0x10}, {0x302B, 0x80},
    {0x3030, 0x04}, {0x3031, 0x0A}, {0x3034, 0x01}, {0x3035, 0xD2}, {0x3038, 0x44}, {0x3039, 0x14},
    {0x303A, 0x32}, {0x303B, 0x02}, {0x303C, 0x04}, {0x303F, 0x11}, {0x3202, 0x00}, {0x3203, 0x00},
    {0x3205, 0x8B}, {0x3206, 0x02}, {0x3207, 0x04}, {0x3300, 0x20}, {0x3302, 0x0C}, {0x3306, 0x48},
    {0x3308, 0x50}, {0x330A, 0x01}, {0x330B, 0x20}, {0x330E, 0x1A}, {0x3310, 0xF0}, {0x3311, 0x10},
    {0x3319, 0xE8}, {0x3333, 0x90}, {0x3334, 0x30}, {0x3348, 0x02}, {0x3349, 0xEE}, {0x334A, 0x02},
    {0x334B, 0xE8}, {0x335D, 0x00}, {0x3380, 0xFF}, {0x3382, 0xE0}, {0x3383, 0x0A}, {0x3384, 0xE4},
    {0x3400, 0x53}, {0x3416, 0x31}, {0x3518, 0x07}, {0x3519, 0xC8}, {0x3620, 0x23}, {0x3621, 0x08},
    {0x3622, 0x06}, {0x3623, 0x14}, {0x3624, 0x20}, {0x3625, 0x00}, {0x3627, 0x01}, {0x3630, 0x63},
    {0x3632, 0x74}, {0x3633, 0x62}, {0x3634, 0xFF}, {0x3635, 0x44}, {0x3638, 0x82}, {0x3639, 0x74},
    {0x363A, 0x24}, {0x363B, 0x00}, {0x3640, 0x03}, {0x3658, 0x9A}, {0x3663, 0x88}, {0x3664, 0x07},
    {0x3C00, 0x41}, {0x3D08, 0x00}, {0x3E01, 0x20}, {0x3E02, 0x50}, {0x3E03, 0x0B}, {0x3E08, 0x03},
    {0x3E09, 0x20}, {0x3E0E, 0x00}, {0x3E0F, 0x14}, {0x3E14, 0xB0}, {0x3F08, 0x04}, {0x4501, 0xC0},
    {0x4502, 0x16}, {0x5000, 0x01}, {0x5B00, 0x02}, {0x5B01, 0x03}, {0x5B02, 0x01}, {0x5B03, 0x01},
};
// The count pins the table at 84 writes, so a lost entry stops the build.
static_assert(IsValidTable(kInit) && sizeof(kInit) / sizeof(RegVal) == 84, "table");

// Frame length per speed and its registers 0x320F, 0x320E, 0x320D, 0x320C.
struct SpeedRegs {
    uint32_t frameLength;
    uint8_t regs[4];
};
// Speeds 0, 1 and 2 give frames of 3, 2 and 1 times 1064 lines, so speed 2 is the fastest;
// kSpeeds9 does the same with 1052.
constexpr SpeedRegs kSpeeds100[3] = {
    {3192, {0x3C, 0x06, 0xEE, 0x02}}, {2128, {0x28, 0x04, 0xEE, 0x02}}, {1064, {0x14, 0x02, 0xEE, 0x02}}};
constexpr SpeedRegs kSpeeds9[3] = {
    {3156, {0x2A, 0x06, 0xF0, 0x0A}}, {2104, {0x1C, 0x04, 0xF0, 0x0A}}, {1052, {0x0E, 0x02, 0xF0, 0x0A}}};

// The boards it serves: reset, clock (its result looked at or not) and the
// pause after it, and the line timing the board's clock gives.
struct Sc130Board : SensorFpgaRecord {
    SensorClockSet clock;
    bool clockChecked;
    uint32_t lineLength;
    uint32_t frameLength;
    uint32_t pixelClockHz;
    const SpeedRegs* speeds;
};

// FPGA types 100, 201 and 9; only type 9 goes on after a failed clock set-up.
constexpr Sc130Board kBoards[] = {
    {{100, ResetByGpio(28), 0, 20, 0}, {{24, 1, 2, 2, 13, 13, 13, 8}, 0}, true, 1500, 1064, 47880000, kSpeeds100},
    {{201, kResetByFpgaReg, 0, 10, 0}, {{24, 1, 3, 3, 18, 16, 36, 36}, 0}, true, 1500, 1064, 47880000, kSpeeds100},
    {{9, ResetByGpio(23), 0, 10, 0}, {{9, 16, 32, 0, 0, 0, 0, 0}, 0}, false, 5600, 1052, 201479040, kSpeeds9},
};

const Sc130Board* FindBoard(int fpgaType)
{
    return FindFpgaEntry(kBoards, fpgaType);
}

// Coarse code k and its divisor m: the first row whose limit is above the gain.
struct GainRow {
    double below;
    uint8_t coarse;
    double divisor;
};
constexpr GainRow kGainRows[] = {
    {1.95, 0x03, 1.0},    {3.84, 0x07, 1.95},   {7.04, 0x0F, 3.84},          {14.08, 0x1F, 7.04},
    {28.16, 0x3F, 14.08}, {56.32, 0x7F, 28.16}, {1e300, 0xFF, 56.32},
};

}  // namespace

CSC130GS::CSC130GS(SensorTypeE type, imginf* dev) : COnsemiSensor(type, dev, 0)
{
    m_ReservedValue = 9;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 10000, 1, 8192, 32, 1280, 32, 1024, 1, 0, 0});
    // Type 54 is mono: the colour format falls back to the list's first entry.
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

void CSC130GS::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_SC130GSC && m_SensorType != SENSOR_SC130GSM) {
        assert(false);  // the factory pairs only types 53 and 54 with this class
        return;
    }
    // Preset 9, "1280X1024", only.
    FillCapability(cap, {m_SensorType == SENSOR_SC130GSM, 1, 9, 0x200, 163, 163, 163}, m_FpgaType == 0);
}

bool CSC130GS::IsServedFpga() const
{
    return FindBoard(m_FpgaType) != nullptr;
}

// Line and frame length stay as SetFrameSpeed made them.
void CSC130GS::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    m_Decimation = 0;
    m_ColDecimation = 0;
    // A ROI at 0,0 writes column start 12 and row start 4.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 12);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 4);
}

int CSC130GS::ResetSensor()
{
    return ResetAndSelectBus(ResetOf(FindBoard(m_FpgaType)), kBusAddress, kBusWidth, 10);
}

int CSC130GS::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const Sc130Board* board = FindBoard(m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    ret = SetSensorClock(board->clock);
    if (ret != CAMERA_STATUS_OK && board->clockChecked) {
        return ret;
    }
    WaitMs(board->clockPauseMs);
    // Set-up mode 0x0D with the sample depth; StartSensor adds 0x80 and StopSensor 0x100 to the
    // same bits.
    ret = SetFpgaDataMode(m_DepthBits | 0x0D);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    ApplyRoi();
    ret = WriteTable(kStandby);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kInit);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const uint32_t w = m_OutWidth;
    const uint32_t h = m_OutHeight;
    // Each start and size goes out as a low byte and three high bits: width 1280 writes 0x00 and
    // 5, height 1024 writes 0x00 and 4.
    WriteTable(CSensorRegTable()  // result not looked at
                   .Add(0x3211, m_ColStart & 0xFF)
                   .Add(0x3210, (m_ColStart >> 8) & 7)
                   .Add(0x3209, w & 0xFF)
                   .Add(0x3208, (w >> 8) & 7)
                   .Add(0x3213, m_RowStart & 0xFF)
                   .Add(0x3212, (m_RowStart >> 8) & 7)
                   .Add(0x320B, h & 0xFF)
                   .Add(0x320A, (h >> 8) & 7));
    ret = SetupOutputImage(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    // Defaults of 100 lines and unity gain; the µs value uses m_LineTimeNs as it stands after
    // SetFrameSpeed.
    m_ExposureLines = 100;
    m_Gain = 1000;
    m_ExposureUs = m_LineTimeNs * 100 / 1000.0;
    m_LineTimeUs = m_LineTimeNs / 1000.0;
    return CAMERA_STATUS_OK;
}

int CSC130GS::SetFrameSpeed(int speed)
{
    const Sc130Board* board = FindBoard(m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Stored before the speed is checked, so a bad speed still leaves the board's lengths in
    // place.
    m_dHMax = board->lineLength;
    m_VMax = board->frameLength;
    const uint32_t pixelClock = board->pixelClockHz;
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const SpeedRegs& s = board->speeds[speed];
    m_VMax = s.frameLength;
    uint8_t lineLow = s.regs[2];
    uint8_t lineHigh = s.regs[3];
    if (m_FpgaType == 9 && m_DepthBits == kDepthBits12) {
        // 12-bit read-out takes lines twice as long.
        m_dHMax = 11200;
        lineLow = 0xE0;
        lineHigh = 0x15;
    }
    const int ret = WriteTable(
        CSensorRegTable().Add(0x320F, s.regs[0]).Add(0x320E, s.regs[1]).Add(0x320D, lineLow).Add(0x320C, lineHigh));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The pixel clock changes only once the timing registers took.
    SetPixelClock(pixelClock);
    return CAMERA_STATUS_OK;
}

int CSC130GS::WriteExposureEighths(uint64_t eighths)
{
    // The top of the range (8192 lines) is one eighth more than the
    // registers hold: it saturates instead of wrapping to 0.
    const uint32_t v = static_cast<uint32_t>(std::min<uint64_t>(eighths, kMaxExposureEighths));
    m_ExposureLines = v;
    // Eighths times the line time in ns over 8000 gives µs: 800 eighths is 100 line times.
    m_ExposureUs = v * m_LineTimeNs / 8000.0;
    return WriteTable(CSensorRegTable().Add(kRegExposureHigh, (v >> 8) & 0xFF).Add(kRegExposureLow, v & 0xFF));
}

int CSC130GS::SetExposureLines(uint32_t lines)
{
    return WriteExposureEighths(static_cast<uint64_t>(lines) * 8);
}

int CSC130GS::SetExposure(double us)
{
    uint32_t eighths = 0;
    const int ret = ExposureUsToLines(us, m_LineTimeNs / 8.0, 1, &eighths, LineRounding::Truncate);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return WriteExposureEighths(eighths);
}

int CSC130GS::SetGain(uint32_t gain)
{
    // Gain comes in thousandths, capped at the configured maximum; 1000 is unity.
    const double g = std::min<uint32_t>(gain, static_cast<uint32_t>(mSensorCfg.iGainMax)) / 1000.0;
    const GainRow* row = &kGainRows[0];
    // The first row whose limit is above the gain wins; 1e300 catches the rest. For 5000, g = 5.0
    // passes 1.95 and 3.84 and stops at 7.04: coarse 0x0F, divisor 3.84.
    for (const GainRow& r : kGainRows) {
        row = &r;
        if (g < r.below) {
            break;
        }
    }
    // Fine steps are 1/32 of the divisor: 5.0 / 3.84 * 32 = 41.67, truncated to 41.
    uint32_t fine = static_cast<uint32_t>(g / row->divisor * 32);
    if (fine > 63) {
        fine = 63;
    }
    const int ret = WriteTable(CSensorRegTable().Add(kRegCoarseGain, row->coarse).Add(kRegFineGain, fine));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Stores the gain the registers give: 41 * 3.84 / 32 * 1000 = 4920 for a request of 5000.
    m_Gain = static_cast<uint32_t>(fine * row->divisor * 0.03125 * 1000);
    return CAMERA_STATUS_OK;
}

int CSC130GS::StartSensor()
{
    // Write result not looked at; start always reports success.
    WriteUnchecked(kRegStream, 1);
    if (IsServedFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x8D);
    }
    return CAMERA_STATUS_OK;
}

int CSC130GS::StopSensor()
{
    // The sensor keeps streaming; the FPGA's stop ends the capture.
    const int ret = WriteSensorReg(kRegStream, 1);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (IsServedFpga()) {
        SetFpgaDataMode(m_DepthBits | 0x10D);
    }
    return CAMERA_STATUS_OK;
}

int CSC130GS::SetTriggerMode(int mode)
{
    // Modes outside 0-2 change nothing and report success.
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    if (IsServedFpga()) {
        // A failed FPGA trigger set-up leaves the sensor register unwritten.
        const int ret = ApplyFpgaTriggerMode(mode, 200, 50000);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    return WriteSensorReg(kRegTriggerMode, mode == 0 ? 0x30 : 0xB0);
}

int CSC130GS::SoftTrigger()
{
    // Without a board row no trigger is sent, yet success is reported.
    return IsServedFpga() ? FpgaSoftTrigger() : CAMERA_STATUS_OK;
}
