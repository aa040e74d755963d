/*
 * Drives the Sony IMX178 through the CSonySensor helpers, with per-board data looked up by
 * m_FpgaType in kBoards. Initialize must run first. It resets the sensor, picks the 12- or 10-bit
 * clock, sets up the FPGA data mode and trigger, and computes the ROI. It then writes the setup,
 * window, mode and ADC tables, the frame speed, the FPGA image layout and the initial gain and
 * shutter, in that order. Exposure goes through the shared stretched-shutter routine. Start and
 * stop switch the FPGA data mode and the sensor's standby and master registers.
 */
#include "IMX178.h"

#include <algorithm>
#include <cassert>

#include "MediaType.h"

namespace {

constexpr uint8_t kBusAddress = 0x34;

constexpr uint16_t kRegGainLow = 0x301F;  // 0.1 dB steps, bit 8 in 0x3020
constexpr uint16_t kRegGainHigh = 0x3020;
constexpr uint16_t kRegBlackLevel = 0x300A;
constexpr uint16_t kRegStandbyMode = 0x3000;  // 0x07: standby, 0x00: running
constexpr uint16_t kRegMasterStart = 0x3008;  // 0: master mode running

// The frame as written by a speed (bit 16 of VMAX in 0x302E cleared) and by
// an exposure that outgrows it.
constexpr SensorReg kRegVmax = RegField(0x302C, 24);
// Starts at the same register as kRegVmax but is 17 bits wide. kShutter hands both fields to
// SetStretchedExposureLines.
constexpr SensorReg kRegVmaxRestore = RegField(0x302C, 17);
// SetFrameSpeed writes HMAX here from the board's hmax.
constexpr SensorReg kRegHmax = RegField(0x302F, 16);

// Frame n + 8 with the shutter at 8; a frame of 0x20000 lines is written
// as 0x1FFFF, the 17 bits the register holds.
constexpr StretchedShutter kShutter = {
    kRegVmax, kRegVmaxRestore, RegField(0x3034, 17), 8, 0, 0x1FFF8, 0x20000, 0x1FFFF, true,
};

// Written by Initialize after the ROI is set. It first puts the sensor in standby (0x3000 = 0x07,
// as StopSensor does), and its kRegWaitMs entry of 50 pauses the sequence before the remaining
// registers.
constexpr RegVal kSetup[] = {
    {0x3000, 0x07}, {0x3003, 0x40}, {0x3004, 0x01}, {0x3008, 0x01}, {kRegWaitMs, 50}, {0x300D, 0x00},
    {0x300F, 0x00}, {0x3010, 0x00}, {0x310C, 0x01}, {0x33BE, 0x21}, {0x33BF, 0x21}, {0x33C0, 0x2C},
    {0x33C1, 0x2C}, {0x33C2, 0x21}, {0x33C3, 0x2C}, {0x33C4, 0x10}, {0x33C5, 0x01}, {0x311C, 0x1E},
    {0x311D, 0x15}, {0x311E, 0x72}, {0x311F, 0x00}, {0x3120, 0x5C}, {0x3121, 0x00}, {0x3122, 0x72},
    {0x3123, 0x00}, {0x3124, 0xC7}, {0x3125, 0x01}, {0x312D, 0x00}, {0x312E, 0x01}, {0x312F, 0x15},
    {0x3131, 0x10}, {0x3132, 0x00}, {0x3133, 0x72}, {0x3134, 0x00}, {0x3137, 0x38}, {0x3138, 0x00},
    {0x3139, 0x00}, {0x313A, 0x00}, {0x313D, 0x00}, {0x3140, 0x00}, {0x3220, 0x89}, {0x3221, 0x00},
    {0x3222, 0x54}, {0x3223, 0x00}, {0x3226, 0x8D}, {0x3227, 0x00}, {0x32A9, 0x14}, {0x32AA, 0x00},
    {0x32B3, 0x0A}, {0x32B4, 0x00}, {0x33D6, 0x10}, {0x33D7, 0x0F}, {0x33D8, 0x0E}, {0x33D9, 0x0C},
    {0x33DA, 0x06}, {0x3011, 0x00}, {0x3037, 0x08}, {0x3038, 0x00}, {0x3039, 0x00}, {0x30AD, 0x49},
    {0x30AF, 0x54}, {0x30B0, 0x33}, {0x30B3, 0x0A}, {0x30C4, 0x30}, {0x3103, 0x03}, {0x3104, 0x08},
    {0x3107, 0x10}, {0x310F, 0x01}, {0x32E5, 0x06}, {0x32E6, 0x00}, {0x32E7, 0x1F}, {0x32E8, 0x00},
    {0x32E9, 0x00}, {0x32EA, 0x00}, {0x32EB, 0x00}, {0x32EC, 0x00}, {0x32EE, 0x00}, {0x32F2, 0x02},
    {0x32F4, 0x00}, {0x32F5, 0x00}, {0x32F6, 0x00}, {0x32F7, 0x00}, {0x32F8, 0x00}, {0x32FC, 0x02},
    {0x3310, 0x11}, {0x3338, 0x81}, {0x333D, 0x00}, {0x3362, 0x00}, {0x336B, 0x02}, {0x336E, 0x11},
    {0x33B4, 0xFE}, {0x33B5, 0x06}, {0x33B9, 0x00},
};
// The entry count is pinned at 93, so an entry dropped from or added to the table fails to
// compile.
static_assert(IsValidTable(kSetup) && sizeof(kSetup) / sizeof(RegVal) == 93, "table");

// Written only after kSetup succeeds.
constexpr RegVal kSetupTail[] = {{0x3015, 0x00}, {0x3016, 0x00}};
static_assert(IsValidTable(kSetupTail), "table");

// The two mode tables differ only in 0x300E and 0x3066. Initialize picks kModeFullHd only for an
// exact 1920 x 1080 output.
constexpr RegVal kModeFullHd[] = {{0x305B, 0x00}, {0x305C, 0x00}, {0x300E, 0x01},
                                  {0x300F, 0x00}, {0x3010, 0x00}, {0x3066, 0x03}};
constexpr RegVal kModeAllPixel[] = {{0x305B, 0x00}, {0x305C, 0x00}, {0x300E, 0x00},
                                    {0x300F, 0x00}, {0x3010, 0x00}, {0x3066, 0x06}};
static_assert(IsValidTable(kModeFullHd) && IsValidTable(kModeAllPixel), "table");

// The ADC tables differ in 0x300D and 0x3059. kAdc12 is used when m_TenBit is 0.
constexpr RegVal kAdc12[] = {{0x300D, 0x05}, {0x3059, 0x11}, {0x3003, 0x00}, {0x3004, 0x01}, {0x3101, 0x30}};
constexpr RegVal kAdc10[] = {{0x300D, 0x00}, {0x3059, 0x10}, {0x3003, 0x00}, {0x3004, 0x01}, {0x3101, 0x30}};
static_assert(IsValidTable(kAdc12) && IsValidTable(kAdc10), "table");

// Gain 0 and a shutter of 3574 lines until the camera sets its own.
constexpr RegVal kGainShutterInit[] = {{0x301F, 0x00}, {0x3020, 0x00}, {0x3041, 0x00}, {0x3042, 0x00}, {0x3043, 0x00},
                                       {0x3044, 0x00}, {0x3034, 0xF6}, {0x3035, 0x0D}, {0x3036, 0x00}};
static_assert(IsValidTable(kGainShutterInit), "table");

// SensorFpgaRecord plus the board's clock sets for each bit depth, its HMAX and one VMAX per frame
// speed 0..2, indexed directly by the speed.
struct Imx178Board : SensorFpgaRecord {
    SensorClockSet clock12;
    SensorClockSet clock10;
    uint32_t hmax;
    uint32_t vmax[3];  // by frame speed
};

// Boards 201 and 203 are identical. Board 104 resets by GPIO and the others by FPGA register. VMAX
// halves at each speed step, e.g. 9619, 4809, 2405, so at a fixed HMAX speed 2 gives frames about
// a quarter as long as speed 0.
constexpr Imx178Board kBoards[] = {
    {{104, ResetByGpio(28), 0, 0, 20},
     {{27, 1, 1, 1, 10, 26, 13, 6}, 27000000},
     {{27, 1, 1, 1, 10, 13, 13, 6}, 54000000},
     604,
     {11920, 5960, 2980}},
    {{201, kResetByFpgaReg, 0, 0, 20},
     {{18, 1, 1, 1, 12, 12, 4, 27}, 54000000},
     {{18, 1, 2, 2, 12, 12, 4, 27}, 54000000},
     1224,
     {9619, 4809, 2405}},
    {{203, kResetByFpgaReg, 0, 0, 20},
     {{18, 1, 1, 1, 12, 12, 4, 27}, 54000000},
     {{18, 1, 2, 2, 12, 12, 4, 27}, 54000000},
     1224,
     {9619, 4809, 2405}},
};

// Only SENSOR_IMX178M counts as mono. The colour type and any other value give false.
bool IsMono(SensorTypeE type)
{
    return type == SENSOR_IMX178M;
}

}  // namespace

// Defaults in force until Initialize: a 54 MHz input clock, a line clock equal to it and frame
// speed 2.
CIMX178::CIMX178(SensorTypeE type, imginf* dev) : CSonySensor(type, dev)
{
    m_ReservedValue = 20;
    m_InputClock = 54000000;
    m_LineClock = m_InputClock;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg({60, 160, 1000, 30000, 1, 16384, 32, 3072, 32, 2048, 3, 0, 0});
    // Both types ask for Bayer; the mono type falls back to its own default.
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

// True only for FPGA types listed in kBoards. Elsewhere start, stop and trigger skip their FPGA
// steps, and the capability reports no 12-bit readout.
bool CIMX178::IsSupportedFpga() const
{
    return FindFpgaEntry(kBoards, m_FpgaType) != nullptr;
}

void CIMX178::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_IMX178C && m_SensorType != SENSOR_IMX178M) {
        assert(false);  // the factory pairs only the IMX178 types with this class
        return;
    }
    FillColourOrMono12(cap, IsMono(m_SensorType), IsSupportedFpga());
    cap.uDefaultResolution = 20;     // "3072X2048"
    cap.uResolutionMask = 0x100850;  // and "1280X720", "1920X1280", "2592X1944"
}

// An FPGA type missing from kBoards returns CAMERA_STATUS_UNSUPPORTED. Initialize relies on this,
// so its own lookup afterwards cannot be null.
int CIMX178::ResetSensor()
{
    const Imx178Board* board = FindFpgaEntry(kBoards, m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(board->reset, kBusAddress);
}

int CIMX178::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const Imx178Board* board = FindFpgaEntry(kBoards, m_FpgaType);
    SetPixelFormat(param->uMediaType);
    // Only a 12-bit pixel format selects 12-bit readout. Every other depth uses clock10 and
    // kAdc10.
    m_TenBit = m_DepthBits == kDepthBits12 ? 0 : 1;
    const SensorClockSet& clock = m_TenBit == 0 ? board->clock12 : board->clock10;
    ret = SetSensorClock(clock);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The line clock follows the input clock, so UpdateTiming's line time reflects the clock just
    // set.
    m_InputClock = clock.inputHz;
    m_LineClock = m_InputClock;
    WaitMs(board->settleMs);
    m_LaneBits = board->laneBits;
    ret = SetDataMode(kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // SetRoi and ApplyRoi fill m_RoiX, m_RoiWidth and m_OutWidth etc., which WriteWindow, the mode
    // choice and SetupImage read below.
    SetRoi(param);
    ApplyRoi();

    ret = WriteTable(kSetup);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kSetupTail);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The sensor window is 4 pixels wider and taller than the ROI: a 3072 x 2048 ROI writes 3076 x
    // 2052 into the 12-bit fields.
    WriteWindow(m_RoiX, m_RoiY, m_RoiWidth + 4, m_RoiHeight + 4);  // result not looked at
    // Every other output size, 1280 x 720 included, uses the all-pixel mode.
    const bool fullHd = m_OutWidth == 1920 && m_OutHeight == 1080;
    ret = fullHd ? WriteTable(kModeFullHd) : WriteTable(kModeAllPixel);
    if (ret == CAMERA_STATUS_OK) {
        ret = m_TenBit == 0 ? WriteTable(kAdc12) : WriteTable(kAdc10);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // A speed outside 0..2 is rejected without touching VMAX or HMAX, so the previous frame timing
    // stays.
    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    WaitMs(10);
    m_StartY = 17;
    m_StartX = 1;
    ret = SetupImage(m_StartX, m_StartY, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                     static_cast<uint16_t>(m_RoiWidth), static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                     static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The gain and exposure members keep what the camera set last.
    return WriteTable(kGainShutterInit);
}

// One table of four 12-bit fields (x, width, y, height) plus 0x31A4 and 0x31A5 set to 1, sent in a
// single WriteTable.
int CIMX178::WriteWindow(uint16_t x, uint16_t y, uint32_t w, uint32_t h)
{
    CSensorRegTable t;
    t.Add(RegField(0x319C, 12), x)
        .Add(RegField(0x319E, 12), w)
        .Add(RegField(0x31A0, 12), y)
        .Add(RegField(0x31A2, 12), h)
        .Add(0x31A4, 0x01)
        .Add(0x31A5, 0x01);
    return WriteTable(t);
}

// Writes VMAX as 16 bits and clears 0x302E, then writes HMAX. Timing is recomputed only if the
// write succeeded, so the timing members match the registers. Clearing m_LongExposure drops any
// frame stretched by a long exposure. Example: board 201 at speed 1 gives VMAX 4809 and HMAX 1224.
int CIMX178::SetFrameSpeed(int speed)
{
    const Imx178Board* board = FindFpgaEntry(kBoards, m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    m_FrameSpeed = speed;
    m_LongExposure = 0;
    m_dHMax = board->hmax;
    m_VMax = board->vmax[speed];
    const int ret =
        WriteTable(CSensorRegTable().Add(RegField(0x302C, 16), m_VMax).Add(0x302E, 0x00).Add(kRegHmax, m_dHMax));
    if (ret == CAMERA_STATUS_OK) {
        UpdateTiming();
    }
    return ret;
}

int CIMX178::SetExposureLines(uint32_t lines)
{
    return SetStretchedExposureLines(lines, kShutter);
}

// Requests above 30000 are treated as 30000. The step code's low 8 bits go to 0x301F and bit 8 to
// 0x3020; higher bits are dropped. m_Gain keeps the capped request, not a value read back from the
// code, and changes only if both writes succeed.
int CIMX178::SetGain(uint32_t gain)
{
    const uint32_t g = std::min<uint32_t>(gain, 30000);
    const uint32_t code = SonyGainSteps(g, 10.0);
    int ret = WriteSensorReg(kRegGainLow, code & 0xFF);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegGainHigh, (code >> 8) & 1);
    }
    if (ret == CAMERA_STATUS_OK) {
        m_Gain = g;
    }
    return ret;
}

// Only the low 8 bits are kept, e.g. 300 becomes 44. The mono type stores the value but writes no
// register.
int CIMX178::SetBlackLevel(int level)
{
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return IsMono(m_SensorType) ? CAMERA_STATUS_OK : WriteSensorReg(kRegBlackLevel, static_cast<uint16_t>(m_BlackLevel));
}

// On a supported FPGA the data mode starts before the sensor leaves standby. The two sensor writes
// happen on any FPGA, and master start is skipped if the standby write fails.
int CIMX178::StartSensor()
{
    if (IsSupportedFpga()) {
        const int ret = SetDataMode(kDataModeStart);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    const int ret = WriteSensorReg(kRegStandbyMode, 0x00);
    return ret != CAMERA_STATUS_OK ? ret : WriteSensorReg(kRegMasterStart, 0x00);
}

// The reverse of StartSensor: stop FPGA data, put the sensor in standby, stop master mode, then
// disable FPGA capture. On an unsupported FPGA nothing is written and OK is returned.
int CIMX178::StopSensor()
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_OK;
    }
    int ret = SetDataMode(kDataModeStop);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegStandbyMode, 0x07);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegMasterStart, 0x01);
    }
    if (ret == CAMERA_STATUS_OK) {
        SetFpgaCaptureEnable(0);  // result not looked at
    }
    return ret;
}

int CIMX178::SetTriggerMode(int mode)
{
    return SetFpgaTriggerOn(IsSupportedFpga(), mode);
}

// Always returns OK, even when the FPGA is unsupported and no trigger is sent.
int CIMX178::SoftTrigger()
{
    if (IsSupportedFpga()) {
        FpgaSoftTrigger();  // result not looked at
    }
    return CAMERA_STATUS_OK;
}
