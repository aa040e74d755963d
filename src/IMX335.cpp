/*
 * Drives the IMX335, full output 2592 x 1944, at bus address 0x34 on four FPGA board types.
 * Initialize resets the chip and chooses the sensor clock and the 10- or 12-bit conversion by
 * board and depth. It then writes the set-up tables in a fixed order, sets the frame speed, the
 * readout window and the FPGA image set-up, and ends with a starting gain and shutter.
 * SetFrameSpeed sets HMAX and VMAX by board and speed. Exposure goes through the shared
 * stretched-shutter routine described by kShutter, which lengthens the frame once the exposure
 * outgrows it. Start, stop and trigger touch the FPGA only for boards listed in kBoards.
 */
#include "IMX335.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "MediaType.h"

namespace {

constexpr uint8_t kBusAddress = 0x34;

// The gain code is 9 bits wide: its low byte goes here and bit 8 into kRegGainHigh.
constexpr uint16_t kRegGainLow = 0x30E8;  // 0.3 dB steps, bit 8 in 0x30E9
constexpr uint16_t kRegGainHigh = 0x30E9;
constexpr uint16_t kRegBlackLow = 0x3302;
constexpr uint16_t kRegBlackHigh = 0x3303;

constexpr SensorReg kRegVmax = RegField(0x3030, 20);
// Same address as kRegVmax, but 17 bits wide.
constexpr SensorReg kRegVmaxSpeed = RegField(0x3030, 17);  // as the frame speed writes it
constexpr SensorReg kRegHmax = RegField(0x3034, 16);

// Frame n + 9 with the shutter at 9 once the exposure leaves no room.
constexpr StretchedShutter kShutter = {
    kRegVmax, kRegVmax, RegField(0x3058, 20), 9, 0, 0x1FFF8, UINT32_MAX, 0, true,
};

constexpr RegVal kSetup[] = {
    {0x3000, 0x01}, {0x3001, 0x00}, {kRegWaitMs, 10}, {0x304C, 0x14}, {0x304E, 0x00}, {0x304F, 0x00},
    {0x3288, 0x21}, {0x328A, 0x02}, {0x3414, 0x05}, {0x3416, 0x18}, {0x3648, 0x01}, {0x364A, 0x04},
    {0x364C, 0x04}, {0x3678, 0x01}, {0x367C, 0x31}, {0x367E, 0x31}, {0x3706, 0x10}, {0x3708, 0x03},
    {0x3714, 0x02}, {0x3715, 0x02}, {0x3716, 0x01}, {0x3717, 0x03}, {0x371C, 0x3D}, {0x371D, 0x3F},
    {0x372C, 0x00}, {0x372D, 0x00}, {0x372E, 0x46}, {0x372F, 0x00}, {0x3730, 0x89}, {0x3731, 0x00},
    {0x3732, 0x08}, {0x3733, 0x01}, {0x3734, 0xFE}, {0x3735, 0x05}, {0x3740, 0x02}, {0x375D, 0x00},
    {0x375E, 0x00}, {0x375F, 0x11}, {0x3760, 0x01}, {0x3768, 0x1B}, {0x3769, 0x1B}, {0x376A, 0x1B},
    {0x376B, 0x1B}, {0x376C, 0x1A}, {0x376D, 0x17}, {0x376E, 0x0F}, {0x3776, 0x00}, {0x3777, 0x00},
    {0x3778, 0x46}, {0x3779, 0x00}, {0x377A, 0x89}, {0x377B, 0x00}, {0x377C, 0x08}, {0x377D, 0x01},
    {0x377E, 0x23}, {0x377F, 0x02}, {0x3780, 0xD9}, {0x3781, 0x03}, {0x3782, 0xF5}, {0x3783, 0x06},
    {0x3784, 0xA5}, {0x3788, 0x0F}, {0x378A, 0xD9}, {0x378B, 0x03}, {0x378C, 0xEB}, {0x378D, 0x05},
    {0x378E, 0x87}, {0x378F, 0x06}, {0x3790, 0xF5}, {0x3792, 0x43}, {0x3794, 0x7A}, {0x3796, 0xA1},
    {0x37B0, 0x36}, {0x3A18, 0x8F}, {0x3A19, 0x00}, {0x3A1A, 0x4F}, {0x3A1B, 0x00}, {0x3A1C, 0x47},
    {0x3A1D, 0x00}, {0x3A1E, 0x37}, {0x3A1F, 0x01}, {0x3A20, 0x4F}, {0x3A21, 0x00}, {0x3A22, 0x87},
    {0x3A23, 0x00}, {0x3A24, 0x4F}, {0x3A25, 0x00}, {0x3A26, 0x7F}, {0x3A27, 0x00}, {0x3A28, 0x3F},
    {0x3A29, 0x00}, {0x3A01, 0x03},
};
// The pinned counts make an entry that is added or lost fail the build.
static_assert(IsValidTable(kSetup) && sizeof(kSetup) / sizeof(RegVal) == 92, "table");

constexpr RegVal kAnalogSetup[] = {
    {0x3078, 0x01}, {0x3079, 0x02}, {0x307A, 0xFF}, {0x307B, 0x02}, {0x307C, 0x00}, {0x307D, 0x00},
    {0x307E, 0x00}, {0x307F, 0x00}, {0x3080, 0x01}, {0x3081, 0x02}, {0x3082, 0xFF}, {0x3083, 0x02},
    {0x3084, 0x00}, {0x3085, 0x00}, {0x3086, 0x00}, {0x3087, 0x00}, {0x30A4, 0x33}, {0x30A8, 0x10},
    {0x30A9, 0x04}, {0x30AC, 0x00}, {0x30AD, 0x00}, {0x30B0, 0x10}, {0x30B1, 0x08}, {0x30B4, 0x00},
    {0x30B5, 0x00}, {0x30B6, 0x00}, {0x30B7, 0x00}, {0x3112, 0x08}, {0x3113, 0x00}, {0x3116, 0x08},
    {0x3117, 0x00}, {0x3199, 0x00},
};
static_assert(IsValidTable(kAnalogSetup) && sizeof(kAnalogSetup) / sizeof(RegVal) == 32, "table");

// Initialize writes kAdc12 when m_TenBit is 0 and kAdc10 otherwise.
constexpr RegVal kAdc12[] = {{0x3050, 0x01}, {0x319D, 0x01}, {0x341C, 0x47}, {0x341D, 0x00}};
constexpr RegVal kAdc10[] = {{0x3050, 0x00}, {0x319D, 0x00}, {0x341C, 0xFF}, {0x341D, 0x01}};
static_assert(IsValidTable(kAdc12) && IsValidTable(kAdc10), "table");

// Clock-dependent timing of the 18.5625 MHz boards (306, 9) and of the others.
constexpr RegVal kTimingSlowInck[] = {{0x300C, 0x3B}, {0x300D, 0x2A}, {0x314C, 0xC6}, {0x314D, 0x00},
                                      {0x315A, 0x02}, {0x3168, 0xA0}, {0x316A, 0x7E}, {0x319E, 0x01}};
constexpr RegVal kTimingFastInck[] = {{0x300C, 0x42}, {0x300D, 0x2E}, {0x314C, 0xB0}, {0x314D, 0x00},
                                      {0x315A, 0x02}, {0x3168, 0x8F}, {0x316A, 0x7E}, {0x319E, 0x01}};
static_assert(IsValidTable(kTimingSlowInck) && IsValidTable(kTimingFastInck), "table");

constexpr RegVal kBlackInit[] = {{0x3302, 0x00}, {0x3303, 0x00}};
// Gain 0 and a shutter of 3574 lines until the camera sets its own.
constexpr RegVal kGainShutterInit[] = {{0x30E8, 0x00}, {0x30E9, 0x00}, {0x3058, 0xF6}, {0x3059, 0x0D}, {0x305A, 0x00}};
static_assert(IsValidTable(kBlackInit) && IsValidTable(kGainShutterInit), "table");

// Type 100 uses kClock100, type 201 picks one of two sets by conversion width, kClockBinned serves
// only the binned preset on type 9, and kClockSlow serves the other slow-clock cases.
constexpr SensorClockSet kClock100 = {{27, 1, 1, 1, 10, 13, 13, 6}, 74250000};
constexpr SensorClockSet kClock201Adc12 = {{18, 1, 1, 1, 48, 12, 5, 27}, 37125000};
constexpr SensorClockSet kClock201Adc10 = {{18, 1, 2, 2, 48, 12, 5, 27}, 37125000};
constexpr SensorClockSet kClockBinned = {{5, 16, 64, 0, 0, 0, 0, 0}, 46406250};
constexpr SensorClockSet kClockSlow = {{1, 8, 128, 0, 0, 0, 0, 0}, 18562500};

// Looked up by FPGA type. An unlisted type makes ResetSensor return CAMERA_STATUS_UNSUPPORTED and
// IsSupportedFpga false, and Initialize takes its settle pause and lane bits from the matching
// record.
constexpr SensorFpgaRecord kBoards[] = {
    {9, ResetByGpio(23), 4, 0, 20},
    {100, ResetByGpio(28), 0, 0, 20},
    {201, kResetByFpgaReg, 4, 0, 20},
    {306, ResetByGpioPair(23, 71), 4, 0, 20},
};

constexpr int kPresetBinned = 32;  // "1296x972 skip" on FPGA type 9

bool IsMono(SensorTypeE type)
{
    return type == SENSOR_IMX335M;
}

}  // namespace

CIMX335::CIMX335(SensorTypeE type, imginf* dev) : CSonySensor(type, dev)
{
    m_ReservedValue = 11;
    m_InputClock = 37125000;
    m_LineClock = m_InputClock;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg({60, 160, 1000, 30000, 1, 15552, 32, 2592, 32, 1944, 3, 0, 0});
    // Both types ask for Bayer; the mono type falls back to its own default.
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

bool CIMX335::IsSupportedFpga() const
{
    return FindFpgaEntry(kBoards, m_FpgaType) != nullptr;
}

void CIMX335::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_IMX335C && m_SensorType != SENSOR_IMX335M) {
        assert(false);  // the factory pairs only the IMX335 types with this class
        return;
    }
    FillColourOrMono12(cap, IsMono(m_SensorType), IsSupportedFpga());
    cap.uDefaultResolution = 11;  // "2592X1944"
    // FPGA type 9 also offers preset 32, so 0x100000800 holds bits 32 and 11; every other board
    // offers only bit 11, the default.
    cap.uResolutionMask = m_FpgaType == 9 ? 0x100000800ull : 0x800ull;
}

void CIMX335::ApplyRoi()
{
    CSonySensor::ApplyRoi();
    m_StartY = m_RoiY;
    // The sensor's window starts 48 columns to the right of the ROI start.
    m_StartX = static_cast<uint16_t>(m_RoiX + 48);
}

int CIMX335::ResetSensor()
{
    const SensorFpgaRecord* board = FindFpgaEntry(kBoards, m_FpgaType);
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(board->reset, kBusAddress);
}

int CIMX335::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Not null here, because ResetSensor has already rejected an unlisted FPGA type.
    const SensorFpgaRecord* board = FindFpgaEntry(kBoards, m_FpgaType);
    SetPixelFormat(param->uMediaType);
    const bool slowInck = m_FpgaType == 306 || m_FpgaType == 9;
    // The 10-bit conversion is used only for 8-bit samples on boards 100 and 201; boards 306 and 9
    // always convert 12 bits. The bit also goes into the FPGA data-mode word below.
    m_TenBit = (m_DepthBits == kDepthBits12 || slowInck) ? 0 : 1;

    if (slowInck) {
        // Binning applies only on type 9 with preset 32; it selects the binned clock and sets
        // m_BinBits to 0x1000.
        const bool binned = m_FpgaType == 9 && param->sResolution.iIndex == kPresetBinned;
        const SensorClockSet& clock = binned ? kClockBinned : kClockSlow;
        SetSensorClock(clock);  // result not looked at on these boards
        m_BinBits = binned ? 0x1000 : 0;
        m_InputClock = clock.inputHz;
    } else {
        // Type 100 has a single clock, while 201 chooses by conversion width; a failure here is
        // returned.
        const SensorClockSet& clock =
            m_FpgaType == 100 ? kClock100 : (m_TenBit == 0 ? kClock201Adc12 : kClock201Adc10);
        ret = SetSensorClock(clock);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_InputClock = clock.inputHz;
    }
    m_LineClock = m_InputClock;
    WaitMs(board->settleMs);
    m_LaneBits = board->laneBits;
    ret = SetFpgaDataMode(m_TenBit | m_DepthBits | m_LaneBits | kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    ApplyRoi();

    // The tables go out in this order, and the first failure stops the rest and is returned.
    ret = WriteTable(kSetup);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kAnalogSetup);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = m_TenBit == 0 ? WriteTable(kAdc12) : WriteTable(kAdc10);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = slowInck ? WriteTable(kTimingSlowInck) : WriteTable(kTimingFastInck);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kBlackInit);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetFrameSpeed(param->iFrameSpeed);  // results not looked at
    // The window takes the ROI size, while SetupImage below receives both the output size and the
    // ROI size.
    WriteWindow(m_StartX, m_StartY, m_RoiWidth, m_RoiHeight);
    WaitMs(10);
    ret = SetupImage(12, 8, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                     static_cast<uint16_t>(m_RoiWidth), static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                     static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The gain and exposure members keep what the camera set last.
    return WriteTable(kGainShutterInit);
}

int CIMX335::WriteWindow(uint16_t x, uint16_t y, uint32_t w, uint32_t h)
{
    // The width is rounded down to a multiple of 24 and then padded. 1000 gives 984 + 24 = 1008,
    // 500 gives 480 + 48 = 528, and anything under 312 gives 360.
    uint32_t width;
    if (w < 312) {
        width = 360;
    } else if (w < 800) {
        width = w / 24 * 24 + 48;
    } else {
        width = w / 24 * 24 + 24;
    }
    uint32_t height, lines;
    // 371 lines or fewer use a fixed 784. For 1944 lines, 2 * 1964 = 3928 (already a multiple of
    // 8), and lines = 1964, half the height with its low byte cut to a multiple of 4.
    if (h <= 371) {
        height = 784;
        lines = 0x188;  // 0x3056 = 136, 0x3057 = 1
    } else {
        height = (2 * (h + 20)) & ~7u;
        lines = ((height / 2) & 0xFC) | (height >> 9) << 8;
    }
    // y is rounded down to a multiple of 4 before the 88-line offset. y = 50 gives 272, which is
    // not far down; y = 52 gives 280 > 274, which switches on the extra 0x30C6/0x30CE values.
    const uint32_t top = 2 * ((y & ~3u) + 88);
    const bool farDown = top > 274;
    // 0x30D8 is capped at 4172: 1944 lines at y = 0 give 3928 + 176 + 208 = 4312, which is cut to
    // 4172.
    CSensorRegTable t;
    t.Add(0x3018, 0x04)
        .Add(RegField(0x302C, 16), x)
        .Add(RegField(0x302E, 16), width)
        .Add(RegField(0x3056, 16), lines)
        .Add(RegField(0x3074, 16), top)
        .Add(RegField(0x3076, 16), height)
        .Add(RegField(0x30D8, 16), std::min(height + top + 208, 4172u))
        .Add(0x30C6, farDown ? 18 : 0)
        .Add(0x30C7, 0x00)
        .Add(0x30CE, farDown ? 100 : 0)
        .Add(0x30CF, 0x00);
    return WriteTable(t);
}

int CIMX335::SetFrameSpeed(int speed)
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    m_FrameSpeed = speed;
    // Speed 0 triples VMAX, 1 doubles it and 2 keeps it; SetFrameSpeed has range-checked the speed
    // first.
    const uint32_t factor = speed == 0 ? 3 : speed == 1 ? 2 : 1;
    const bool adc12 = m_DepthBits == kDepthBits12;
    uint32_t hmax, vmax;
    if (m_FpgaType == 100) {
        // Type 100 uses fixed timing whatever the speed and depth.
        hmax = 418;
        vmax = 4500;
    } else if (m_FpgaType == 201) {
        // Scaled from 4024 lines at full height, multiplying before dividing. 1944 output lines at
        // speed 2 give 4024, which 12-bit samples double to 8048.
        const uint32_t v = m_OutHeight * 4024u / 1944u * factor;
        hmax = 418;
        vmax = adc12 ? 2 * v : v;
    } else {
        // The other boards scale the ROI height from 4500 lines, so 972 lines give 2250. For 12
        // bits, type 9 widens the line to 1200 instead of doubling VMAX.
        const uint32_t v = m_RoiHeight * 4500u / 1944u * factor;
        hmax = 550;
        vmax = v;
        if (adc12 && m_FpgaType == 9) {
            hmax = 1200;
        } else if (adc12) {
            vmax = 2 * v;
        }
    }
    // The new VMAX replaces any stretched frame, so the long-exposure flag is cleared.
    m_LongExposure = 0;
    m_dHMax = hmax;
    m_VMax = vmax;
    const int ret = WriteTable(CSensorRegTable().Add(kRegVmaxSpeed, vmax).Add(kRegHmax, hmax));
    if (ret == CAMERA_STATUS_OK) {
        UpdateTiming();
    }
    return ret;
}

int CIMX335::SetExposureLines(uint32_t lines)
{
    // The stretched-shutter routine writes the shutter, or grows VMAX once the lines leave no
    // room, following the fields of kShutter.
    return SetStretchedExposureLines(lines, kShutter);
}

int CIMX335::SetGain(uint32_t gain)
{
    // Clamped to 30000; m_Gain changes only when both byte writes succeed.
    const uint32_t g = std::min<uint32_t>(gain, 30000);
    const uint32_t code = SonyGainSteps(g, 10.0 / 3.0);
    int ret = WriteSensorReg(kRegGainLow, code & 0xFF);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegGainHigh, (code >> 8) & 1);
    }
    if (ret == CAMERA_STATUS_OK) {
        m_Gain = g;
    }
    return ret;
}

int CIMX335::SetBlackLevel(int level)
{
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    // The mono type stores the level but writes no register, and returns OK.
    if (IsMono(m_SensorType)) {
        return CAMERA_STATUS_OK;
    }
    const int ret = WriteSensorReg(kRegBlackLow, static_cast<uint16_t>(m_BlackLevel));
    // The high byte is always 0, because the level has been cut to 8 bits.
    return ret != CAMERA_STATUS_OK ? ret : WriteSensorReg(kRegBlackHigh, 0x00);
}

int CIMX335::StartSensor()
{
    // The FPGA starts before the sensor leaves standby. On an unlisted board only the sensor is
    // started.
    if (IsSupportedFpga()) {
        const int ret = SetDataMode(kDataModeStart);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    return WriteStandby(false, 20);
}

int CIMX335::StopSensor()
{
    // An unlisted board returns OK without touching the sensor.
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_OK;
    }
    int ret = SetDataMode(kDataModeStop);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteStandby(true);
    }
    if (ret == CAMERA_STATUS_OK) {
        SetFpgaCaptureEnable(0);  // result not looked at
    }
    return ret;
}

int CIMX335::SetTriggerMode(int mode)
{
    // The shared routine gets the board-support flag along with the mode.
    return SetFpgaTriggerOn(IsSupportedFpga(), mode);
}

int CIMX335::SoftTrigger()
{
    if (IsSupportedFpga()) {
        // On an unlisted FPGA nothing is sent, and OK is still returned.
        FpgaSoftTrigger();  // result not looked at
    }
    return CAMERA_STATUS_OK;
}
