/*
 * Drives the MT9T001 through the shared Mt9 base. Initialize picks blanking by trigger type, sets
 * up the board clocks, the window and a reset table, then writes speed, window registers, exposure
 * and gain. The timing model is a line of m_dHMax pixel clocks (output width, horizontal blanking
 * and 369 fixed clocks) and a frame of m_VMax lines (output height plus vertical blanking).
 * SetFramePeriod moves vertical blanking first, then steps the clock divider by one factor of two,
 * and only at the limits widens horizontal blanking through StretchLine. Divider, blanking and
 * line time are state shared by these methods, so SetFrameSpeed puts back the preset divider that
 * SetFramePeriod may have changed.
 */
#include "MT9T001.h"

#include <cassert>
#include <cmath>

#include "MediaType.h"
#include "SettingAccess.h"

namespace {

constexpr uint16_t kRegShutterUpper = 0x08;
constexpr uint16_t kRegShutterLower = 0x09;
constexpr uint16_t kRegPixelClockCtl = 0x0A;
constexpr uint16_t kRegBlackLevel = 0x49;
constexpr uint32_t kMasterClockHz = 48000000;
constexpr uint32_t kLineOverhead = 369;    // clocks of a line beyond width and blanking
constexpr int64_t kMaxVBlank = 2047;
constexpr int64_t kMinVBlank = 3;
constexpr double kMinPeriodUs = 83333;
constexpr double kMaxPeriodUs = 2e9;

// Pulses register 0x0D to 1 and back to 0 with 10 ms waits, then clears the black-level register;
// Initialize also zeroes m_BlackLevel so the cached value matches.
constexpr RegVal kSoftReset[] = {{0x0D, 0x0001}, {kRegWaitMs, 10}, {0x0D, 0x0000}, {kRegWaitMs, 10},
                                 {0x49, 0x0000}};
// Compilation stops if the table fails IsValidTable with the 0xFFFF limit.
static_assert(IsValidTable(kSoftReset, 0xFFFF), "table");

// Fields are positional; 0xBA is the sensor bus address.
constexpr Mt9Traits kTraits = {
    0xBA, BoardTable(kMt9Boards<SensorResetLine::AfterPulse>),
    0x0002, 0x0000, false, 0x8D, 0x1E, 0xC640, 0xC740, false, 1000, 1, kRegBlackLevel, 4, true,
};

// Board clock sets, passed to SetUpBoard in Initialize as its first and third entries.
constexpr SensorClockSet kClock1 = {{26, 1, 2, 2, 13, 13, 13, 11}, 0};
constexpr SensorClockSet kClock200 = {{12, 1, 1, 1, 9, 9, 36, 36}, 0};

// The clock period of a divider: the master clock, or it divided by twice
// the divider.
double PeriodOfDivider(unsigned divider)
{
    // Example: divider 0 gives 1e9 / 48e6 = 20.83 ns; divider 2 gives 48 MHz / 4 = 12 MHz, so
    // 83.33 ns. This matches the clock SetPixelClockDivider records for the same divider.
    return divider == 0 ? 1e9 / kMasterClockHz : 1e9 / (kMasterClockHz / (2.0 * divider));
}

}  // namespace

CMT9T001::CMT9T001(SensorTypeE type, imginf* dev) : CMt9Sensor(type, dev, kRegShutterLower, kTraits)
{
    // These blanking values are only defaults; Initialize replaces them by trigger type before
    // ApplyRoi uses them.
    m_ReservedValue = 7;
    m_VBlank = 100;
    m_HBlank = 255;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 32000, 1, 12288, 32, 2048, 32, 1536, 7, 0, 0});
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

void CMT9T001::GetCapability(SensorCapability& cap)
{
    // In release builds a mismatched type returns with cap untouched.
    if (m_SensorType != SENSOR_MT9T001) {
        assert(false);  // the factory pairs only type 1 with this class
        return;
    }
    // Presets 0-10 and 13.
    FillCapability(cap, {false, 0, 7, 0x27FF, 161, 128, 161}, m_FpgaType == 0);
}

int CMT9T001::Probe()
{
    return ProbeId(0x1621);
}

void CMT9T001::ApplyRoi()
{
    // The base pass runs first; the lines below then overwrite its start coordinates with the
    // requested ones, unaligned.
    CLineTimedSensor::ApplyRoi();
    // This sensor takes odd starts as they are.
    m_RoiX = static_cast<uint16_t>(m_ReqRoiX);
    m_RoiY = static_cast<uint16_t>(m_ReqRoiY);
    // Fixed offsets from the requested origin: 32 columns and 20 rows.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 32);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 20);
    // Example: width 2048 with blanking 255 gives 2048 + 255 + 369 = 2672 clocks per line; height
    // 1536 with vertical blanking 10 gives 1546 lines.
    m_dHMax = m_OutWidth + m_HBlank + kLineOverhead;
    m_VMax = m_OutHeight + m_VBlank;
}

int CMT9T001::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Blanking must be set before ApplyRoi, which folds it into m_dHMax and m_VMax.
    if (IsTriggerFpga()) {
        m_VBlank = 2;
        m_HBlank = 10;
    } else {
        m_VBlank = 10;
        m_HBlank = 255;
    }
    ret = SetUpBoard({&kClock1, nullptr, &kClock200, 0x0C}, 10);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    ApplyRoi();

    m_BlackLevel = 0;
    ret = WriteTable(kSoftReset);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Any failure here, including a speed outside 0 to 2, is reported as unsupported.
    if (SetFrameSpeed(param->iFrameSpeed) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Gain code 16 maps back to 2000 in SetGain's scale, the value stored as m_Gain at the end.
    m_GainCode = 16;
    m_FrameSpeed = param->iFrameSpeed;
    // Registers 0x08 and 0x09 are the upper and lower shutter halves, here 0x0177 = 375 lines;
    // window height and width are written as size minus one.
    ret = WriteTable(CSensorRegTable()
                         .Add(0x07, 0x0000)
                         .Add(0x08, 0x0000)
                         .Add(0x09, 0x0177)
                         .Add(0x07, 0x0000)
                         .Add(0x1E, 0xC740)
                         .Add(0x07, 0x0000)
                         .Add(0x08, 0x0000)
                         .Add(0x09, 0x0177)
                         .Add(0x35, 0x0010)
                         .Wait(10)
                         .Add(kRegRowStart, m_RowStart)
                         .Add(kRegColStart, m_ColStart)
                         .Add(0x22, m_Decimation)
                         .Add(0x23, m_Decimation)
                         .Add(kRegWindowHeight, static_cast<uint16_t>(m_RoiHeight - 1))
                         .Add(kRegWindowWidth, static_cast<uint16_t>(m_RoiWidth - 1))
                         .Add(0x07, 0x0000));
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupOutputImage(param);
    }
    if (ret == CAMERA_STATUS_OK) {
        // The exposure written here, 0x000A, equals m_ExposureLines so that StoreExposureUs
        // derives the time from the value the sensor holds.
        m_ExposureLines = 10;
        ret = WriteTable(CSensorRegTable().Add(0x08, 0x0000).Add(0x09, 0x000A).Add(0x07, 0x0000).Add(0x1E, 0xC640));
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_Gain = 2000;
    StoreExposureUs();
    return CAMERA_STATUS_OK;
}

int CMT9T001::SetPixelClockDivider(uint8_t divider)
{
    // Only the low seven bits are kept, so 0 to 127 reach the register.
    m_ClockDivider = divider & 0x7F;
    WriteUnchecked(kRegPixelClockCtl, m_ClockDivider);
    WaitMs(10);
    // Divider 0 means the undivided 48 MHz; otherwise it is 48 MHz over twice the divider, e.g. 1
    // gives 24 MHz and 2 gives 12 MHz.
    m_PixelClock = m_ClockDivider != 0 ? kMasterClockHz / (2u * m_ClockDivider) : kMasterClockHz;
    return CAMERA_STATUS_OK;
}

int CMT9T001::SetFrameSpeed(int speed)
{
    // Indexed by speed: 0 is 12 MHz through divider 2, 1 is 24 MHz through divider 1, 2 is 48 MHz
    // undivided.
    static constexpr uint32_t kClockHz[3] = {12000000, 24000000, 48000000};
    static constexpr uint8_t kDividers[3] = {2, 1, 0};
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    m_FrameSpeed = speed;
    // Rebuilt from the current blanking so the timing matches the new clock; any divider chosen by
    // SetFramePeriod is replaced.
    m_dHMax = m_OutWidth + kLineOverhead + m_HBlank;
    m_VMax = m_OutHeight + m_VBlank;
    SetPixelClock(kClockHz[speed]);
    const int ret = SetPixelClockDivider(kDividers[speed]);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WriteTable(CSensorRegTable().Add(kRegHBlank, static_cast<uint16_t>(m_HBlank)).Add(kRegVBlank,
                                                                                      static_cast<uint16_t>(m_VBlank)));
    // Copies whatever line time the calls above left in m_LineTimeNs.
    m_LineTimeUs = m_LineTimeNs / 1000.0;
    return CAMERA_STATUS_OK;
}

int CMT9T001::GetFramePeriodRange(int* minUs, int* maxUs)
{
    // These are the same bounds SetFramePeriod clamps to; 2e9 still fits an int.
    PutIfGiven(minUs, static_cast<int>(kMinPeriodUs));
    PutIfGiven(maxUs, static_cast<int>(kMaxPeriodUs));
    return CAMERA_STATUS_OK;
}

void CMT9T001::StretchLine(int64_t lines, int64_t frameLines)
{
    // Integer nanoseconds of a clock; 64 bits: a period of many seconds
    // overflows 32.
    const int64_t p = static_cast<int64_t>(m_NsPerClock);
    // With p truncated to whole nanoseconds, the product is divided by frameLines and then by p,
    // giving about lines * m_dHMax / frameLines clocks, from which the width and fixed overhead
    // are removed. A zero p or frameLines yields 0, which the clamp raises to 21.
    int64_t f = p > 0 && frameLines > 0
                    ? (lines * static_cast<int64_t>(m_dHMax) * p / frameLines) / p - m_OutWidth - kLineOverhead
                    : 0;
    if (f < 21) {
        f = 21;
    } else if (f > 2047) {
        f = 2047;
    }
    m_HBlank = static_cast<uint32_t>(f);
    // The line length follows the new blanking so callers can recompute line time from it.
    m_dHMax = m_OutWidth + m_HBlank + kLineOverhead;
}

int CMT9T001::SetFramePeriod(double us)
{
    // Written negated so a NaN line time is also refused.
    if (!(m_LineTimeNs > 0.0)) {
        return CAMERA_STATUS_NOT_INITED;  // no timing yet: nothing to divide by
    }
    double target;  // ns
    // Written negated so NaN clamps to the minimum; requests out of range are clamped, not
    // rejected.
    if (!(us >= kMinPeriodUs)) {
        target = kMinPeriodUs * 1000.0;
    } else if (us > kMaxPeriodUs) {
        target = kMaxPeriodUs * 1000.0;
    } else {
        target = us * 1000.0;
    }
    const int64_t height = m_OutHeight;
    // Lines per frame, rounded to nearest. Example: at divider 0 a 2672-clock line is 55667 ns;
    // 100000 us is 1e8 ns, or 1796.4 lines, so f = 1796 and, for height 1536, vb = 260.
    const int64_t f = static_cast<int64_t>(target / m_LineTimeNs + 0.5);
    const int64_t vb = f - height;
    const unsigned c = m_ClockDivider;
    unsigned divider = c;
    bool newClock = false;
    // Lengthening: vertical blanking first; beyond 2047 the clock is halved by doubling the
    // divider (0 becomes 1), for dividers up to 31; past that, blanking stays at 2047 and lines
    // are widened.
    if (f > static_cast<int64_t>(m_VMax)) {
        if (vb <= kMaxVBlank) {
            // In the example, 1796 > 1546 and 260 <= 2047, so VBlank becomes 260 and VMax 1796.
            m_VBlank = static_cast<uint32_t>(vb);
            m_VMax = static_cast<uint32_t>(f);
        } else if (2 * c <= 63) {
            divider = c == 0 ? 1 : 2 * c;
            newClock = true;
        } else {
            m_VBlank = kMaxVBlank;
            m_VMax = static_cast<uint32_t>(height + kMaxVBlank);
            StretchLine(vb - kMaxVBlank, height + kMaxVBlank);
            m_LineTimeNs = m_dHMax * m_NsPerClock;
        }
    } else if (vb > 2) {
        m_VBlank = static_cast<uint32_t>(vb);
        m_VMax = static_cast<uint32_t>(height + vb);
    } else if (c == 0) {
        m_VBlank = kMinVBlank;
        m_VMax = static_cast<uint32_t>(height + kMinVBlank);
        StretchLine(kMinVBlank - vb, height + kMinVBlank);
        m_LineTimeNs = std::trunc(m_NsPerClock) * m_dHMax;
    } else {
        divider = c / 2;
        newClock = true;
    }
    // At most one factor-of-two divider step happens per call; the frame is then refitted with the
    // new line time, truncating rather than rounding, under the same clamps as above.
    if (newClock) {
        const double period = PeriodOfDivider(divider);
        m_NsPerClock = period;
        m_LineTimeNs = m_dHMax * period;
        const int64_t vb2 = static_cast<int64_t>(target / m_LineTimeNs) - height;
        if (vb2 >= kMinVBlank && vb2 <= kMaxVBlank) {
            m_VBlank = static_cast<uint32_t>(vb2);
            m_VMax = static_cast<uint32_t>(height + vb2);
        } else if (vb2 > kMaxVBlank) {
            m_VBlank = kMaxVBlank;
            m_VMax = static_cast<uint32_t>(height + kMaxVBlank);
            StretchLine(vb2 - kMaxVBlank, height + kMaxVBlank);
            m_LineTimeNs = m_dHMax * period;
        } else {
            m_VBlank = kMinVBlank;
            m_VMax = static_cast<uint32_t>(height + kMinVBlank);
            StretchLine(kMinVBlank - vb2, height + kMinVBlank);
            m_LineTimeNs = std::trunc(period) * m_dHMax;
        }
    }
    // Registers are written only after all state is settled; m_LineTimeUs is refreshed only when
    // the blanking write succeeds.
    m_FrameTimeNs = m_VMax * m_LineTimeNs;
    SetPixelClockDivider(static_cast<uint8_t>(divider));
    const int ret = WriteTable(
        CSensorRegTable().Add(kRegHBlank, static_cast<uint16_t>(m_HBlank)).Add(kRegVBlank, static_cast<uint16_t>(m_VBlank)));
    if (ret == CAMERA_STATUS_OK) {
        m_LineTimeUs = m_LineTimeNs / 1000.0;
    }
    return ret;
}

int CMT9T001::SetExposureLines(uint32_t lines)
{
    m_ExposureLines = lines;
    // The exposure time follows the line time in effect at this call.
    m_ExposureUs = lines * m_LineTimeNs / 1000.0;
    // The count is split over two 16-bit registers: 70000 lines writes 1 to the upper and 4464 to
    // the lower.
    return WriteTable(CSensorRegTable()
                          .Add(kRegShutterUpper, static_cast<uint16_t>(lines >> 16))
                          .Add(kRegShutterLower, static_cast<uint16_t>(lines & 0xFFFF)));
}

int CMT9T001::SetGain(uint32_t gain)
{
    // Gain is in thousandths, with three code ranges. Up to 4249 the code is gain * 8 / 1000 (2000
    // gives 16). Up to 8000 it is gain * 4 / 1000 + 0x40 (4250 gives 81, 8000 gives 96). Above
    // that it rises one step per 1000 from 0x60 (9000 gives 97).
    uint32_t code;
    if (gain <= 4249) {
        code = static_cast<uint32_t>(gain * 8ull / 1000);
    } else if (gain <= 8000) {
        code = gain * 4 / 1000 + 0x40;
    } else {
        code = (gain - 8000) / 1000 + 0x60;
    }
    code &= 0xFFFF;
    m_GainCode = code;
    // m_Gain is recomputed from the code, so it records the gain applied: 2100 gives code 16 and
    // reads back 2000; code 81 gives (81000 - 64000) / 4 = 4250; code 97 gives 9000.
    if (code > 0x5F) {
        m_Gain = code * 1000 - 88000;
    } else if (code > 80) {
        m_Gain = (code * 1000 - 64000) >> 2;
    } else {
        m_Gain = code * 1000 >> 3;
    }
    return WriteSensorReg(kRegGain, static_cast<uint16_t>(code));
}
