/*
 * Drives the IMX225 at bus address 0x34, writing its own HMAX, VMAX, shutter and gain rather than
 * going through the IMX183 family. Initialize resets, picks the input clock by FPGA type and
 * depth, sets the FPGA data mode and trigger, writes the set-up and a mode table per preset, then
 * frame speed, window, the FPGA image set-up, gain and exposure. SetFrameSpeed and SetGain share
 * m_FrSel, the speed owning its rate bits and the gain its HCG bit. On FPGA type 8, SetExposure
 * goes through SetExposureLong, which may swap to the 1 MHz clock and stretch HMAX, keeping the
 * unstretched HMAX in m_SavedHMax; RecomputeTiming follows every change of clock or HMAX so
 * line-time conversions stay current.
 */
#include "IMX225.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "MediaType.h"

namespace {

constexpr uint8_t kBusAddress = 0x34;

constexpr uint16_t kRegFrSel = 0x3009;  // frame-rate select in bits 0-1, HCG in bit 4
constexpr uint8_t kFrSelHcg = 0x10;     // high conversion gain: +6 dB
constexpr uint16_t kRegBlackLow = 0x300A;
constexpr uint16_t kRegBlackHigh = 0x300B;
constexpr uint16_t kRegGainLow = 0x3014;  // 0.1 dB steps, bits 8-9 in 0x3015
constexpr uint16_t kRegGainHigh = 0x3015;

// One address, three widths: the shutter helper uses the 24-bit field and SetFrameSpeed the 17-bit
// one; HMAX is 14 bits, whose top is kMaxHmaxStretch.
constexpr SensorReg kRegVmax = RegField(0x3018, 24);
constexpr SensorReg kRegVmaxSpeed = RegField(0x3018, 17);
constexpr SensorReg kRegHmax = RegField(0x301B, 14);
constexpr uint32_t kMaxHmaxStretch = 0x3FFF;

// Frame n + 3 with the shutter at 2 (SHS counts to VMAX - 1); from 0x1FFFD
// on the frame is the register's 0x1FFFF, an exposure of 131068 lines.
constexpr StretchedShutter kShutter = {
    kRegVmax, RegField(0x3018, 24), RegField(0x3020, 17), 3, 1, 0x1FFFC, 0x1FFFD, 0x1FFFF, false,
};
constexpr uint32_t kStretchLines = 131068;
constexpr uint32_t kStretchDivisor = 131056;  // lines a stretched line length aims at
constexpr double kSlowClockAboveUs = 20e6;    // 20 s
constexpr double kLongMaxExposureUs = 2e9;    // 2000 s on FPGA type 8

constexpr RegVal kSetup[] = {
    {0x3000, 0x01}, {0x3001, 0x00}, {kRegWaitMs, 10}, {0x300F, 0x00}, {0x3012, 0x2C}, {0x3013, 0x01},
    {0x3016, 0x09}, {0x301D, 0xC2}, {0x3054, 0x67}, {0x3070, 0x02}, {0x3071, 0x01}, {0x309E, 0x22},
    {0x30A5, 0xFB}, {0x30A6, 0x02}, {0x30B3, 0xFF}, {0x30B4, 0x01}, {0x30B5, 0x42}, {0x30B8, 0x10},
    {0x30C2, 0x01}, {0x310F, 0x0F}, {0x3110, 0x0E}, {0x3111, 0xE7}, {0x3112, 0x9C}, {0x3113, 0x83},
    {0x3114, 0x10}, {0x3115, 0x42}, {0x3128, 0x1E}, {0x31ED, 0x38}, {0x320C, 0xCF}, {0x324C, 0x40},
    {0x324D, 0x03}, {0x3261, 0xE0}, {0x3262, 0x02}, {0x326E, 0x2F}, {0x326F, 0x30}, {0x3270, 0x03},
    {0x3298, 0x00}, {0x329A, 0x12}, {0x329B, 0xF1}, {0x329C, 0x0C},
};
static_assert(IsValidTable(kSetup) && sizeof(kSetup) / sizeof(RegVal) == 40, "table");

// kInck16 goes with 16-bit depth, after which the stored input clock is halved; kInck serves other
// depths; kInckSlow only the switch to the 1 MHz clock.
constexpr RegVal kInck16[] = {{0x305C, 0x10}, {0x305D, 0x10}, {0x305E, 0x10}, {0x305F, 0x10}};
constexpr RegVal kInck[] = {{0x305C, 0x20}, {0x305D, 0x10}, {0x305E, 0x20}, {0x305F, 0x10}};
constexpr RegVal kInckSlow[] = {{0x305C, 0x08}, {0x305D, 0x10}, {0x305E, 0x08}, {0x305F, 0x10}};
static_assert(IsValidTable(kInck16) && IsValidTable(kInck) && IsValidTable(kInckSlow), "table");

// kAdc12 is written when m_TenBit is 0, kAdc10 otherwise.
constexpr RegVal kAdc12[] = {{0x3044, 0xE1}, {0x3005, 0x01}};
constexpr RegVal kAdc10[] = {{0x3044, 0xE0}, {0x3005, 0x00}};
static_assert(IsValidTable(kAdc12) && IsValidTable(kAdc10), "table");

// Written after the ADC table, so at the 640 x 480 preset its 0x3005 value is the one left.
constexpr RegVal kMode640x480[] = {{0x3005, 0x00}, {0x3006, 0x22}, {0x3007, 0x00}};
constexpr RegVal kMode720p[] = {{0x3006, 0x00}, {0x3007, 0x10}};
constexpr RegVal kModeCrop[] = {{0x3006, 0x00}, {0x3007, 0x40}};
static_assert(IsValidTable(kMode640x480) && IsValidTable(kMode720p) && IsValidTable(kModeCrop), "table");

constexpr RegVal kBlackInit[] = {{0x300A, 0x00}, {0x300B, 0x00}};
constexpr RegVal kGainShutterInit[] = {{0x30E8, 0x00}, {0x30E9, 0x00}, {0x3058, 0xF6}, {0x3059, 0x0D}, {0x305A, 0x00}};
static_assert(IsValidTable(kBlackInit) && IsValidTable(kGainShutterInit), "table");

// FPGA type 100 has no lane bits; each board waits 20 ms after its clock.
constexpr SensorFpgaRecord kBoards[] = {
    {8, ResetByGpio(23), 4, 0, 20},
    {100, ResetByGpio(28), 0, 0, 20},
    {201, kResetByFpgaReg, 4, 0, 20},
};

// Type 100 takes one clock for any depth; type 201 picks by ADC width; type 8 has no clock call
// and a fixed 96 MHz.
constexpr SensorClockSet kClock100 = {{27, 1, 1, 1, 10, 13, 13, 6}, 148500000};
constexpr SensorClockSet kClock201Adc12 = {{18, 1, 1, 1, 48, 12, 5, 27}, 148500000};
constexpr SensorClockSet kClock201Adc10 = {{18, 1, 2, 2, 48, 12, 5, 27}, 148500000};
constexpr uint32_t kInput8 = 96000000;   // fixed on FPGA type 8
constexpr uint32_t kInputSlow = 1000000;  // the very long exposures

// iIndex values; any other preset takes the crop mode.
constexpr int kPreset640x480 = 1;
constexpr int kPreset720p = 4;

}  // namespace

CIMX225::CIMX225(SensorTypeE type, imginf* dev) : CSonySensor(type, dev)
{
    // Defaults before Initialize: a 37.125 MHz input that the line clock follows, and frame speed
    // 2.
    m_ReservedValue = 5;
    m_InputClock = 37125000;
    m_LineClock = m_InputClock;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg({60, 160, 0, 72000, 1, 7680, 32, 1280, 32, 960, 3, 1, 0});
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

bool CIMX225::IsSupportedFpga() const
{
    return FindFpgaEntry(kBoards, m_FpgaType) != nullptr;
}

void CIMX225::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_IMX225C) {
        assert(false);  // the factory pairs only the IMX225 type with this class
        return;
    }
    cap.bMono = 0;
    cap.iWbGainR = 213;
    cap.iWbGainG = 128;
    cap.iWbGainB = 240;
    cap.uCapFlagA = 1;
    cap.uDefaultResolution = 5;  // "1280X960"
    // 50 is bits 1, 4 and 5 (2 + 16 + 32), the three preset indices.
    cap.uResolutionMask = 50;    // and "640X480", "1280X720"
    cap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8};
    // 16-bit Bayer is offered only on an FPGA type listed in kBoards.
    if (IsSupportedFpga()) {
        cap.vecMediaTypes.push_back(CAMERA_MEDIA_TYPE_BAYGR16);
    }
}

int CIMX225::SetRoi(CameraInitParam* param)
{
    if (param != nullptr) {
        // A null param keeps the last index; Initialize reads it to choose the mode table.
        m_PresetIndex = param->sResolution.iIndex;
    }
    return CSonySensor::SetRoi(param);
}

void CIMX225::ApplyRoi()
{
    CSonySensor::ApplyRoi();
    // The sensor window start sits 8 lines and 24 columns past the ROI offset; WriteWindow takes
    // these.
    m_StartY = static_cast<uint16_t>(m_RoiY + 8);
    m_StartX = static_cast<uint16_t>(m_RoiX + 24);
}

int CIMX225::ResetSensor()
{
    const SensorFpgaRecord* board = FindFpgaEntry(kBoards, m_FpgaType);
    // An unknown FPGA type stops here before the sensor is touched; Initialize relies on this for
    // its board pointer.
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(board->reset, kBusAddress);
}

void CIMX225::RecomputeTiming()
{
    m_LineClock = m_InputClock;
    UpdateTiming();
    // Type 8 only: 2000 s over the line time, e.g. a 30 µs line gives 66,666,666 lines; a zero
    // line time leaves the limit alone.
    if (m_FpgaType == 8 && m_LineTimeUs > 0.0) {
        mSensorCfg.uExposureLinesMax = SaturateToU32(kLongMaxExposureUs / m_LineTimeUs);
    }
}

int CIMX225::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Not null: ResetSensor has just found the same board.
    const SensorFpgaRecord* board = FindFpgaEntry(kBoards, m_FpgaType);
    SetPixelFormat(param->uMediaType);
    m_SavedHMax = 0;
    // 0 selects the 12-bit ADC and its tables, for 16-bit depth or any type 8 board; 1 selects
    // 10-bit.
    m_TenBit = (m_DepthBits == kDepthBits16 || m_FpgaType == 8) ? 0 : 1;
    // Type 8 gets no clock call and starts on the fast clock with the slow bits clear.
    if (m_FpgaType == 8) {
        m_SlowBits = 0;
        m_InputClock = kInput8;
    } else {
        const SensorClockSet& clock =
            m_FpgaType == 100 ? kClock100 : (m_TenBit == 0 ? kClock201Adc12 : kClock201Adc10);
        ret = SetSensorClock(clock);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_InputClock = clock.inputHz;
    }
    WaitMs(board->settleMs);
    m_LaneBits = board->laneBits;
    // The same bit set is rebuilt in StartSensor, StopSensor and the clock switch, with only the
    // last term changing.
    ret = SetFpgaDataMode(m_SlowBits | m_TenBit | m_DepthBits | m_LaneBits | kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // SetRoi records the preset index read below; ApplyRoi sets m_StartX and m_StartY for
    // WriteWindow.
    SetRoi(param);
    ApplyRoi();

    ret = WriteTable(kSetup);
    if (ret == CAMERA_STATUS_OK) {
        ret = m_DepthBits == kDepthBits16 ? WriteTable(kInck16) : WriteTable(kInck);
    }
    if (m_DepthBits == kDepthBits16) {
        // E.g. 148.5 MHz on types 100 and 201 becomes 74.25 MHz; 96 MHz on type 8 becomes 48 MHz.
        m_InputClock /= 2;  // the sensor's own divider for the 16-bit read-out
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = m_TenBit == 0 ? WriteTable(kAdc12) : WriteTable(kAdc10);
    }
    // Picture start in the sensor output for SetupImage, apart from the window start held in
    // m_StartX and m_StartY.
    uint16_t startX, startY;
    if (m_PresetIndex == kPreset640x480) {
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteTable(kMode640x480);
        }
        startX = 9;
        startY = 13;
        m_ModeHMax = 9000;
        m_ModeVMax = 550;
    } else if (m_PresetIndex == kPreset720p) {
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteTable(kMode720p);
        }
        startX = 17;
        startY = 11;
        m_ModeHMax = 4500;
        m_ModeVMax = 750;
    } else {
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteTable(kModeCrop);
        }
        startX = 5;
        startY = 17;
        // Both scale with the output and have floors: 1280 x 960 gives HMAX 4500 and VMAX 1100;
        // 320 x 240 gives 1125 and 275, raised to 2250 and 348.
        m_ModeVMax = std::max(m_OutHeight * 1100u / 960u, 348u);
        m_ModeHMax = std::max(m_OutWidth * 4500u / 1280u, 2250u);
    }
    // Working values start at the mode's; SetFrameSpeed overwrites them next, scaling the mode
    // values only on type 8.
    m_dHMax = m_ModeHMax;
    m_VMax = m_ModeVMax;
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kBlackInit);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetFrameSpeed(param->iFrameSpeed);  // results not looked at
    WriteWindow(m_StartX, m_StartY, m_OutWidth, m_OutHeight);
    WaitMs(10);
    ret = SetupImage(startX, startY, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                     static_cast<uint16_t>(m_RoiWidth), static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                     static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kGainShutterInit);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Gain 0 also clears the HCG bit; the exposure starts at 2000 lines.
    SetGain(0);  // results not looked at
    SetExposureLines(2000);
    return CAMERA_STATUS_OK;
}

int CIMX225::WriteWindow(uint16_t x, uint16_t y, uint32_t w, uint32_t h)
{
    CSensorRegTable t;
    // Height at least 304 and width plus 4 at least 372: a 1280-wide window writes 1284, a
    // 200-wide one 372.
    t.Add(0x3036, 0x10)
        .Add(RegField(0x3038, 10), y)
        .Add(RegField(0x303A, 10), h < 304 ? 304 : h)
        .Add(RegField(0x303C, 11), x)
        .Add(RegField(0x303E, 11), w + 4 <= 371 ? 372 : w + 4);
    return WriteTable(t);
}

int CIMX225::SetRoiOffset(int x, int y)
{
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    // ApplyRoi turns the requested offset into the window start, and only the window is rewritten;
    // the call always returns OK.
    ApplyRoi();
    WriteWindow(m_StartX, m_StartY, m_OutWidth, m_OutHeight);  // result not looked at
    return CAMERA_STATUS_OK;
}

int CIMX225::SetFrameSpeed(int speed)
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // The speed is checked after the board, so an unknown board reports unsupported first.
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t hmax, vmax;
    uint8_t frSel;
    if (m_FpgaType == 8) {
        // Type 8 scales the mode: speed 2 halves HMAX, speed 0 doubles VMAX, speed 1 keeps both;
        // FR select is 1 at speed 2 and 2 otherwise.
        hmax = speed == 2 ? m_ModeHMax / 2 : m_ModeHMax;
        vmax = speed == 0 ? 2 * m_ModeVMax : m_ModeVMax;
        frSel = speed == 2 ? 1 : 2;
    } else {
        // Other boards use fixed values: speed 2 on type 201 at 16-bit gives HMAX 1125 and VMAX
        // 1320 x 2 = 2640; FR select runs 2, 1, 0 for speeds 0, 1, 2.
        static constexpr uint32_t kHmax[3] = {4500, 2250, 1125};
        hmax = kHmax[speed];
        vmax = (m_FpgaType == 201 && speed == 2) ? 1320 : 1100;
        frSel = static_cast<uint8_t>(2 - speed);
        if (m_FpgaType == 201 && m_DepthBits == kDepthBits16) {
            vmax *= 2;
        }
    }
    // SetGain ORs the HCG bit back into this value on its next call.
    m_FrSel = frSel;  // the high-conversion-gain bit is cleared
    int ret = WriteSensorReg(kRegFrSel, m_FrSel);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The new VMAX replaces any frame a long exposure had set.
    m_LongExposure = 0;
    ret = WriteTable(CSensorRegTable().Add(kRegVmaxSpeed, vmax).Add(kRegHmax, hmax));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Stored only after both writes succeed, then the line time is recomputed from the new HMAX.
    m_FrameSpeed = speed;
    m_dHMax = hmax;
    m_VMax = vmax;
    RecomputeTiming();
    return CAMERA_STATUS_OK;
}

int CIMX225::SetExposureLines(uint32_t lines)
{
    return SetStretchedExposureLines(lines, kShutter);
}

int CIMX225::SetExposure(double us)
{
    // Type 8 takes the long path; elsewhere microseconds become lines with a 2-line floor at the
    // current line time.
    if (m_FpgaType == 8) {
        return SetExposureLong(us);
    }
    uint32_t lines = 0;
    const int ret = ExposureUsToLines(us, m_LineTimeNs, 2, &lines);
    return ret != CAMERA_STATUS_OK ? ret : SetExposureLines(lines);
}

int CIMX225::WriteHMax()
{
    // Writes whatever m_dHMax holds; callers set it first and recompute timing after.
    return WriteTable(CSensorRegTable().Add(kRegHmax, m_dHMax));
}

// The sensor is held in standby while its input clock changes and started
// again on the new one.
int CIMX225::SwitchLongExposureClock(bool slow)
{
    // The data mode is rewritten first with the old slow bits and the base term, before the bits
    // and the clock change.
    int ret = SetFpgaDataMode(m_SlowBits | m_TenBit | m_DepthBits | m_LaneBits | kDataModeBase);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_SlowBits = slow ? 0x1000 : 0;
    m_InputClock = slow ? kInputSlow : kInput8;
    ret = WriteStandby(true, 10);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The slow table has no 16-bit variant and no halving; back on the fast clock a 16-bit depth
    // halves 96 MHz to 48 MHz as in Initialize.
    if (slow) {
        ret = WriteTable(kInckSlow);
    } else if (m_DepthBits == kDepthBits16) {
        ret = WriteTable(kInck16);
        m_InputClock /= 2;
    } else {
        ret = WriteTable(kInck);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Timing is recomputed before the FPGA restarts, so the new line time is in place when
    // SetExposureLong converts the exposure.
    RecomputeTiming();
    ret = SetFpgaDataMode(m_SlowBits | m_TenBit | m_DepthBits | m_LaneBits | kDataModeStart);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Only the return to the fast clock waits 10 ms before leaving standby.
    if (!slow) {
        WaitMs(10);
    }
    return WriteStandby(false, 20);
}

// FPGA type 8: above 20 s on the 1 MHz clock, and beyond the frame-length
// register with a stretched line.
int CIMX225::SetExposureLong(double us)
{
    // Needs a line time from earlier timing; zero, negative or NaN gives NOT_INITED.
    if (!(m_LineTimeNs > 0.0)) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // 20e6 µs is 20 s; a switch happens only when the wanted clock differs from the one flagged in
    // m_SlowBits.
    const bool wantSlow = us > kSlowClockAboveUs;
    const bool switched = wantSlow != (m_SlowBits != 0);
    int ret;
    if (switched) {
        ret = SwitchLongExposureClock(wantSlow);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    // After a switch neither the 2-line floor nor the unchanged-lines shortcut applies.
    const uint32_t minLines = switched ? 0 : 2;
    uint32_t lines = 0;
    ExposureUsToLines(us, m_LineTimeNs, minLines, &lines);
    if (!switched && lines == m_ExposureLines) {
        return CAMERA_STATUS_OK;
    }
    // Line length in clocks is floor(µs x 1000 / divisor / ns per clock), capped at 0x3FFF; e.g.
    // 1000 s with divisor 131056 and 1000 ns per clock gives 7630. The line count is then
    // recomputed at the new line time.
    auto stretch = [&](uint32_t divisor) -> int {
        const double clocks = std::floor((us * 1000.0 / divisor) / m_NsPerClock);
        m_dHMax = std::min<uint32_t>(SaturateToU32(clocks), kMaxHmaxStretch);
        int r = WriteHMax();
        if (r == CAMERA_STATUS_OK) {
            RecomputeTiming();
            r = ExposureUsToLines(us, m_LineTimeNs, minLines, &lines);
        }
        return r;
    };
    // At or above the register limit: the unstretched HMAX is saved once, so repeated stretches
    // still restore to it, and the stretch aims at 131056 lines to land below the limit.
    if (lines >= kStretchLines) {
        if (m_SavedHMax == 0) {
            m_SavedHMax = m_dHMax;
        }
        ret = stretch(kStretchDivisor);
    } else if (m_SavedHMax != 0) {
        m_dHMax = m_SavedHMax;
        m_SavedHMax = 0;
        ret = WriteHMax();
        if (ret == CAMERA_STATUS_OK) {
            RecomputeTiming();
            ret = ExposureUsToLines(us, m_LineTimeNs, minLines, &lines);
        }
        if (ret == CAMERA_STATUS_OK && lines > kStretchLines) {
            if (m_SavedHMax == 0) {
                m_SavedHMax = m_dHMax;
            }
            ret = stretch(kStretchLines);
        }
    } else {
        ret = CAMERA_STATUS_OK;
    }
    // Every path ends in the shared shutter writer with the final line count.
    return ret != CAMERA_STATUS_OK ? ret : SetExposureLines(lines);
}

// Milli-dB in 0.1 dB steps; above 6 dB the high conversion gain gives 6 dB.
int CIMX225::SetGain(uint32_t gain)
{
    // Clamped to 72 dB. Worked: 10000 takes HCG, code (10000 - 6000) / 100 = 40; 72000 gives code
    // 660, 0x94 low and 2 high; 5000 gives code 50 with HCG cleared.
    const uint32_t g = std::min<uint32_t>(gain, 72000);
    const bool hcg = g > 6000;
    const uint32_t code = (hcg ? g - 6000 : g) / 100;
    const uint8_t frSel = static_cast<uint8_t>(hcg ? (m_FrSel | kFrSelHcg) : (m_FrSel & ~kFrSelHcg));
    int ret = WriteSensorReg(kRegGainLow, code & 0xFF);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegGainHigh, (code >> 8) & 0x03);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegFrSel, frSel);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Cached only after all three writes succeed, so a failure leaves m_FrSel and m_Gain
    // unchanged.
    m_FrSel = frSel;
    m_Gain = g;
    return CAMERA_STATUS_OK;
}

int CIMX225::SetBlackLevel(int level)
{
    // Only the low byte is kept and the high register is zeroed, so 300 writes 44.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    const int ret = WriteSensorReg(kRegBlackLow, static_cast<uint16_t>(m_BlackLevel));
    return ret != CAMERA_STATUS_OK ? ret : WriteSensorReg(kRegBlackHigh, 0x00);
}

int CIMX225::StartSensor()
{
    if (IsSupportedFpga()) {
        // An unknown board skips the FPGA and only leaves standby.
        const int ret = SetFpgaDataMode(m_DepthBits | m_LaneBits | m_SlowBits | m_TenBit | kDataModeStart);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    return WriteStandby(false, 20);
}

int CIMX225::StopSensor()
{
    // An unknown board reports OK without touching the sensor.
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_OK;
    }
    const int ret = SetFpgaDataMode(m_LaneBits | m_SlowBits | m_DepthBits | m_TenBit | kDataModeStop);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The FPGA stops 10 ms before the sensor goes to standby, the reverse of StartSensor's order.
    WaitMs(10);
    return WriteStandby(true, 20);
}

int CIMX225::SetTriggerMode(int mode)
{
    // The helper is told whether the board is known.
    return SetFpgaTriggerOn(IsSupportedFpga(), mode);
}

int CIMX225::SoftTrigger()
{
    if (IsSupportedFpga()) {
        // Returns OK in every case, also on an unknown board.
        FpgaSoftTrigger();  // result not looked at
    }
    return CAMERA_STATUS_OK;
}
