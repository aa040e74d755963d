/*
 * Drives an IMX290 that sits behind a companion processor, writing the processor's registers
 * rather than the sensor's. Initialize resets the board, loads the clock set, programs the FPGA
 * data mode and trigger, waits a second for the processor to boot, writes the processor table and
 * fixes the 20 µs line time that exposure conversion relies on. In linear mode an exposure becomes
 * a shutter code from a table of bounds; with WDR on, only the reported exposure changes. SetWdr
 * and SetAeTarget share m_WdrOn and m_AeTarget, so a mode switch moves the stored target into the
 * new mode's register.
 */
#include "IMX290_WDR.h"

#include <algorithm>

#include "MediaType.h"

namespace {

constexpr uint8_t kBusAddress = 0x00;  // the companion processor

constexpr uint16_t kRegWdrMode = 0x8168;   // 3: WDR merging, 0: linear
constexpr uint16_t kRegAeMode = 0x803D;    // 0: fixed shutter code
constexpr uint16_t kRegShutter = 0x803C;   // shutter code
constexpr uint16_t kRegAeTarget = 0x803F;  // linear mode
constexpr uint16_t kRegWdrTarget = 0x8090;
constexpr uint16_t kRegWdrTargetHigh = 0x808E;

// Only inputHz is read directly here: Initialize copies it into m_InputClock after the clock set
// is loaded.
constexpr SensorClockSet kClock201 = {{18, 1, 2, 2, 12, 12, 5, 27}, 24000000};
// Lines convert to time by this factor: 50 lines give 1,000,000 ns, that is 1 ms.
constexpr double kLineTimeNs = 20000.0;  // the processor's output, whatever the speed

// Processor set-up after reset, one write each, in this order.
constexpr RegVal kProcessorInit[] = {
    {0x8168, 0}, {0x803D, 0}, {0x306E, 1}, {0x82C1, 3}, {0x82CA, 255}, {0x82CB, 255}, {0x82CC, 255}, {0x82CD, 255},
    {0x8197, 1}, {0x8198, 10}, {0x819A, 1}, {0x81B0, 1}, {0x81B1, 10}, {0x8307, 1}, {0x8308, 163}, {0x803D, 8},
    {0x803C, 64}, {0x803F, 39}, {0x803D, 8}, {0x806E, 25}, {0x8075, 100}, {0x8076, 100},
};
static_assert(IsValidTable(kProcessorInit) && sizeof(kProcessorInit) / sizeof(RegVal) == 22, "table");

// Shutter codes by exposure: below each bound in ns, the code; longer
// exposures than the last bound get 76.
struct ShutterStep {
    double belowNs;
    uint16_t code;
};
// Searched from the start for the first bound above the exposure, so the bounds must stay
// ascending; 150,000 ns stops at the 200,000 bound and gives code 72.
constexpr ShutterStep kShutterSteps[] = {
    {20000, 74},    {100000, 73},   {200000, 72},   {500000, 71},   {1000000, 70},  {3000000, 69},
    {5000000, 68},  {10000000, 67}, {20000000, 66}, {40000000, 65}, {80000000, 75},
};
constexpr uint16_t kLongestShutter = 76;

}  // namespace

CIMX290_WDR::CIMX290_WDR(SensorTypeE type, imginf* dev) : CSonySensor(type, dev)
{
    m_ReservedValue = 15;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg({1, 100, 1000, 30000, 1, 8640, 32, 1920, 32, 1080, 7, 0, 0});
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

void CIMX290_WDR::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_IMX290C_WDR) {
        return;  // the record stays as the caller preset it
    }
    cap.bMono = 0;
    cap.uCapFlagA = 1;
    cap.uDefaultResolution = 15;  // "1920X1080"
    cap.uResolutionMask = 0x8000;
    cap.iWbGainR = cap.iWbGainG = cap.iWbGainB = 128;
    cap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8};
    cap.bWdr = 1;
    cap.bAeTargetInSensor = 1;
    cap.uDefaultAeTarget = 39;
}

int CIMX290_WDR::ResetSensor()
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(kResetByFpgaReg, kBusAddress);
}

int CIMX290_WDR::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetPixelFormat(param->uMediaType);
    // Cleared before its first use, as the data mode written here and by StartSensor and
    // StopSensor ORs it in.
    m_TenBit = 0;
    ret = SetSensorClock(kClock201);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    m_InputClock = kClock201.inputHz;
    WaitMs(20);
    m_LaneBits = 4;
    ret = SetFpgaDataMode(m_DepthBits | m_TenBit | kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(1000);  // the processor boots
    SetRoi(param);
    ApplyRoi();
    // Entries are written in table order, and a failed write does not stop the rest.
    for (const RegVal& r : kProcessorInit) {
        WriteSensorReg(r.reg, r.val);  // results not looked at
    }
    // Must come before any exposure call: it sets m_LineTimeNs, which SetExposure and
    // SetExposureLines convert with.
    SetFrameSpeed(param->iFrameSpeed);
    WaitMs(10);
    return SetupImage(0, 0, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                      static_cast<uint16_t>(m_RoiWidth), static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                      static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
}

// Any speed is taken; the processor's line time stays.
int CIMX290_WDR::SetFrameSpeed(int speed)
{
    m_FrameSpeed = speed;
    m_LineTimeNs = kLineTimeNs;
    m_LineTimeUs = kLineTimeNs / 1000.0;
    return CAMERA_STATUS_OK;
}

int CIMX290_WDR::SetExposureLines(uint32_t lines)
{
    // Worked case: 50 lines are 1,000,000 ns; that is not below the 1,000,000 bound, so the
    // 3,000,000 bound gives code 69 and m_ExposureUs becomes 1000.
    const double ns = lines * m_LineTimeNs;
    // With WDR on, the processor keeps its own shutter: no register is written and only
    // m_ExposureUs changes.
    if (m_WdrOn == 0) {
        uint16_t code = kLongestShutter;
        for (const ShutterStep& step : kShutterSteps) {
            if (ns < step.belowNs) {
                code = step.code;
                break;
            }
        }
        WriteSensorReg(kRegAeMode, 0);  // results not looked at
        WriteSensorReg(kRegShutter, code);
    }
    m_ExposureUs = ns / 1000.0;
    return CAMERA_STATUS_OK;
}

int CIMX290_WDR::SetExposure(double us)
{
    uint32_t lines = 0;
    // A conversion failure returns its status with nothing written.
    const int ret = ExposureUsToLines(us, m_LineTimeNs, 1, &lines);
    return ret != CAMERA_STATUS_OK ? ret : SetExposureLines(lines);
}

// The processor runs the gain itself: only the value is kept.
int CIMX290_WDR::SetGain(uint32_t gain)
{
    // No register is written; values above 30000 are stored as 30000.
    m_Gain = std::min<uint32_t>(gain, 30000);
    return CAMERA_STATUS_OK;
}

int CIMX290_WDR::SetBlackLevel(int level)
{
    // Only the low byte is kept and no register is written: 300 is stored as 44, -1 as 255.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return CAMERA_STATUS_OK;
}

int CIMX290_WDR::SetWdr(int on)
{
    WriteSensorReg(kRegWdrMode, on != 0 ? 3 : 0);  // result not looked at
    // m_WdrOn must change before the call below, which picks the target register by it.
    m_WdrOn = on != 0 ? 1 : 0;
    // The target lives in another register in each mode.
    SetAeTarget(static_cast<int>(m_AeTarget));
    return CAMERA_STATUS_OK;
}

int CIMX290_WDR::GetWdr(int* on)
{
    if (on != nullptr) {
        *on = static_cast<int>(m_WdrOn);
    }
    return CAMERA_STATUS_OK;
}

int CIMX290_WDR::SetAeTarget(int target)
{
    const uint16_t value = static_cast<uint16_t>(target);
    if (m_WdrOn != 0) {
        CSensorRegTable t;
        // In WDR mode the value goes to the target register, then after a wait of 100 the value
        // plus 16 goes to the high one: a target of 39 writes 39 and 55.
        t.Add(kRegWdrTarget, value).Wait(100).Add(kRegWdrTargetHigh, static_cast<uint16_t>(value + 16));
        WriteTable(t);  // result not looked at
    } else {
        WriteSensorReg(kRegAeTarget, value);
    }
    // Stored whatever the writes returned, so a later SetWdr repeats this target.
    m_AeTarget = static_cast<uint32_t>(target);
    return CAMERA_STATUS_OK;
}

int CIMX290_WDR::StartSensor()
{
    // On any FPGA other than type 201 nothing is written and OK is returned.
    return IsSupportedFpga() ? SetFpgaDataMode(m_DepthBits | m_TenBit | 0x04 | kDataModeStart) : CAMERA_STATUS_OK;
}

int CIMX290_WDR::StopSensor()
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_OK;
    }
    const int ret = SetFpgaDataMode(m_DepthBits | m_TenBit | kDataModeStop);
    if (ret == CAMERA_STATUS_OK) {
        // The 10 ms wait follows only a successful stop.
        WaitMs(10);
    }
    return ret;
}

int CIMX290_WDR::SetTriggerMode(int mode)
{
    return IsSupportedFpga() ? ApplyFpgaTriggerMode(mode, 10, 0xFFFF) : CAMERA_STATUS_OK;
}

int CIMX290_WDR::SoftTrigger()
{
    // Unlike SetTriggerMode, an unsupported FPGA here reports UNSUPPORTED rather than OK.
    return IsSupportedFpga() ? FpgaSoftTrigger() : CAMERA_STATUS_UNSUPPORTED;
}
