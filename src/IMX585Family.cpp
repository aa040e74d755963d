/*
 * Shared driver for the sensors described by an Imx585FamilyModel. Subclasses supply
 * WriteModeTables and WriteWindow. Initialize runs reset, clock, FPGA data mode, ROI, mode tables,
 * window, frame speed, sync timing, image setup, gain and a default exposure, in that order.
 * Exposure switches between a short form, with the shutter set against a fixed m_VMax, and a long
 * form, which stretches the frame and fixes the shutter. In trigger mode 1, OnFrame counts frames
 * on the USB thread and arms a stop timer, and OnStopTimer then stops the stream. DropPendingStop
 * cancels a pending stop under the timer lock before starts, stops, triggers and mode changes.
 */
#include "IMX585Family.h"

#include <algorithm>
#include <cassert>

#include "DebugLog.h"
#include "MediaType.h"
#include "TimerMng.h"

namespace {

constexpr uint8_t kBusAddress = 0x34;
constexpr uint16_t kRegRestart = 0x3004;  // 0x04 then 0x00: restart after standby
constexpr uint16_t kLaneBits = 4;
constexpr uint32_t kFpgaRegFrameLines = 40;
constexpr uint32_t kLineClock109 = 24000000;  // made by the board, no clock call
constexpr SensorClockSet kClock201 = {{18, 1, 2, 2, 18, 16, 4, 27}, 99000000};
constexpr double kEditionMaxExposureUs = 2e9;  // 2000 s
constexpr double kControlPulseAboveUs = 2e6;   // exposure control reset after 2 s exposures
// The stop timer idles at this period; OnFrame sets it to 0 to fire once, and OnStopTimer sets it
// back.
constexpr int kIdlePeriodMs = 0x7FFFFFFF;

}  // namespace

// The line clock is a placeholder until Initialize sets the board's value.
CIMX585Family::CIMX585Family(SensorTypeE type, imginf* dev, const Imx585FamilyModel& model)
    : CFpgaSyncedSensor(type, dev, 109, true), m_Model(model)
{
    m_ReservedValue = model.reservedValue;
    m_LineClock = 74250000;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg(model.limits);
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

CIMX585Family::~CIMX585Family()
{
    // The timer's callback captures this, so it is destroyed before the members go.
    DestroyStopTimer();
}

int CIMX585Family::UnInit()
{
    DestroyStopTimer();
    return CAMERA_STATUS_OK;
}

void CIMX585Family::DestroyStopTimer()
{
    // The exchange leaves exactly one caller with the pointer, so UnInit, OnStreamClosed and the
    // destructor can all call this without a double destroy.
    CTimer* timer = m_StopTimer.exchange(nullptr);
    if (timer != nullptr) {
        CTimerMng::GetInstance()->DestroyTimer(timer);
    }
}

void CIMX585Family::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != m_Model.types[0] && m_SensorType != m_Model.types[1]) {
        assert(false);  // the factory pairs only the class's own types with it
        return;
    }
    cap.bMono = 0;
    cap.uCapFlagA = 1;
    cap.uDefaultResolution = m_Model.defaultResolution;
    cap.uResolutionMask = m_Model.resolutionMask;
    cap.iWbGainR = m_Model.wbR;
    cap.iWbGainG = 128;
    cap.iWbGainB = m_Model.wbB;
    cap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR16};
}

int CIMX585Family::ResetSensor()
{
    SensorReset reset;
    // Any FPGA type other than 109 or 201 is refused here. Because Initialize calls this first,
    // the clock branch below only ever sees 201 in its else case.
    if (m_FpgaType == 109) {
        reset = ResetByGpio(29);
    } else if (m_FpgaType == 201) {
        reset = kResetByFpgaReg;
    } else {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(reset, kBusAddress);
}

int CIMX585Family::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetPixelFormat(param->uMediaType);
    m_SavedHMax = 0;
    // m_TenBit is 0 for a 16-bit depth and 1 otherwise; WriteModeTables picks the ADC table and
    // HMAX from it.
    m_TenBit = m_DepthBits == kDepthBits16 ? 0 : 1;
    if (m_FpgaType == 109) {
        m_LineClock = kLineClock109;
    } else {
        ret = SetSensorClock(kClock201);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        WaitMs(10);
        m_LineClock = kClock201.inputHz;
    }
    WaitMs(20);
    m_LaneBits = kLaneBits;
    ret = SetDataMode(kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    // The ROI must be applied before WriteModeTables, which reads m_OutHeight for the mode frame
    // length.
    ApplyRoi();
    ret = WriteModeTables();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_dHMax = m_ModeHMax;
    m_VMax = m_ModeVMax;
    m_StartX = 1;
    m_StartY = 0;
    WriteWindow(m_RoiX, m_RoiY, m_OutWidth, m_OutHeight);  // result not looked at
    WaitMs(50);
    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    WaitMs(10);
    // m_VMax here is the value SetFrameSpeed left, capped at MaxFrameLines.
    ret = WriteFpgaReg(kFpgaRegFrameLines, m_VMax);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSyncTiming(m_VMax, m_dHMax, 18);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupImage(m_StartX, m_StartY, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                         static_cast<uint16_t>(m_RoiWidth), static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                         static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
    }
    if (ret == CAMERA_STATUS_OK) {
        // Gain 0 and 2000 exposure lines are the defaults every initialised sensor starts from.
        ret = SetGain(0);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetExposureLines(2000);
    }
    return ret;
}

int CIMX585Family::SetFrameSpeed(int speed)
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t vmax = m_ModeVMax;
    if (m_FpgaType == 109) {
        // Example: a mode frame of 1594 lines becomes 4782 at speed 0, 3188 at speed 1 and 1594 at
        // speed 2.
        vmax = speed == 0 ? 3 * vmax : speed == 1 ? 2 * vmax : vmax;
    } else {
        static constexpr SpeedRule kRules201[3] = {
            {0, 0, VmaxRule::Scale, 20, 0, {}},
            {0, 0, VmaxRule::Scale, 40, 0, {}},
            {0, 0, VmaxRule::Even, 0, 0, {}},
        };
        vmax = ApplySpeedRule(kRules201[speed], m_ModeHMax, m_ModeVMax).vmax;
    }
    // The sync registers get the frame length after this, in Initialize.
    m_VMax = std::min(vmax, MaxFrameLines());
    m_dHMax = m_ModeHMax;
    m_FrameSpeed = speed;
    m_LongExposure = 0;
    UpdateTiming();
    if (IsEdition() && m_LineTimeUs > 0.0) {
        // Example: a 10 µs line gives 2e8 exposure lines, saturated to 32 bits.
        mSensorCfg.uExposureLinesMax = SaturateToU32(kEditionMaxExposureUs / m_LineTimeUs);
    }
    CapExposureMax(m_Model.shutterOffset);
    return CAMERA_STATUS_OK;
}

int CIMX585Family::SetExposureLines(uint32_t lines)
{
    const double previousUs = m_ExposureUs;
    const uint32_t n = lines < 2 ? 2 : lines;
    const uint32_t k = m_Model.shutterOffset;
    m_ExposureLines = n;
    // k is the model's shutter offset. In 64 bits, n + k cannot wrap for any 32-bit n.
    const uint64_t frame = static_cast<uint64_t>(n) + k;
    int ret;
    if (frame < m_VMax) {
        if (m_LongExposure) {
            ret = WriteSyncTiming(m_VMax, m_dHMax, 18);
            if (ret != CAMERA_STATUS_OK) {
                return ret;
            }
            m_LongExposure = 0;
        }
        CSensorRegTable t;
        // Example: with m_VMax 1594 and n 1000, the shutter field gets 594 whenever 1000 + k is
        // below 1594.
        t.Add(kRegRegHold, 0x01).Add(m_Model.shutter, m_VMax - n).Add(kRegRegHold, 0x00);
        ret = WriteTable(t);
    } else {
        // A 16-bit frame register takes no longer frame than its maximum.
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(frame, MaxFrameLines()));
        // In this branch m_ExposureLines holds the frame length, offset included, so the
        // microsecond value below counts it.
        m_ExposureLines = length;
        SensorReg fixed = m_Model.shutter;
        fixed.highFirst = false;
        CSensorRegTable t;
        // The shutter is fixed at k before the longer frame is written; the long flag is set only
        // after both writes succeed.
        t.Add(kRegRegHold, 0x01).Add(fixed, k).Add(kRegRegHold, 0x00);
        ret = WriteTable(t);
        if (ret == CAMERA_STATUS_OK) {
            ret = WriteSyncTiming(length, m_dHMax, 18);
        }
        if (ret == CAMERA_STATUS_OK) {
            m_LongExposure = 1;
        }
    }
    if (ret == CAMERA_STATUS_OK && previousUs > kControlPulseAboveUs) {
        ret = SetFpgaExposureControl(false, false, false, true);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_ExposureUs = m_ExposureLines * m_LineTimeNs / 1000.0;
    DebugLog("explines:%d, exp time %lf\n", static_cast<int>(lines), m_ExposureUs.load());
    return CAMERA_STATUS_OK;
}

// Milli-dB in 0.3 dB steps: code = milli-dB / 300, after the high
// conversion gain's share.
int CIMX585Family::SetGain(uint32_t gain)
{
    const uint32_t g = std::min<uint32_t>(gain, 65000);
    const bool hcg = g > m_Model.hcgAboveMilliDb;
    // Example: with a threshold and a share both at 8300, a gain of 10000 turns kRegHcg-style gain
    // on and gives code (10000 - 8300) / 300 = 5, while 6000 gives 20.
    const uint32_t code = std::min<uint32_t>((hcg ? g - m_Model.hcgMilliDb : g) / 300, 2047);
    CSensorRegTable t;
    t.Add(kRegRegHold, 0x01).Add(m_Model.hcgReg, hcg ? 1 : 0).Add(m_Model.gain, code).Add(kRegRegHold, 0x00);
    const int ret = WriteTable(t);
    if (ret == CAMERA_STATUS_OK) {
        m_Gain = g;
    }
    return ret;
}

int CIMX585Family::SetBlackLevel(int level)
{
    // The level is always stored, but only the edition has the register to write it to.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    if (!IsEdition()) {
        return CAMERA_STATUS_OK;
    }
    CSensorRegTable t;
    t.Add(kRegRegHold, 0x01).Add(m_Model.blackLevel, m_BlackLevel).Add(kRegRegHold, 0x00);
    return WriteTable(t);
}

int CIMX585Family::StartStreaming()
{
    const int ret = WriteSensorReg(kRegStandby, 0x00);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(20);
    // The FPGA is told to start only after the sensor has left standby and 20 ms have passed.
    return IsSupportedFpga() ? SetDataMode(kDataModeStart) : CAMERA_STATUS_OK;
}

int CIMX585Family::StopStreaming()
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_OK;
    }
    // The FPGA stops first, then the sensor goes to standby and the restart register is pulsed.
    int ret = SetDataMode(kDataModeStop);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteSensorReg(kRegStandby, 0x01);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegRestart, 0x04);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegRestart, 0x00);
    }
    return ret;
}

// In software-trigger mode the read-out waits for a trigger.
int CIMX585Family::StartSensor()
{
    DropPendingStop();
    // In mode 1 no stream starts here; SoftTrigger starts one for each trigger.
    if (m_TriggerMode == 0 || m_TriggerMode == 2) {
        StartStreaming();  // result not looked at
    }
    return CAMERA_STATUS_OK;
}

int CIMX585Family::StopSensor()
{
    DropPendingStop();
    return StopStreaming();
}

int CIMX585Family::SetTriggerMode(int mode)
{
    // The timer first: without it no trigger's read-out would stop, and the
    // FPGA stays in the mode it had.
    if (mode == 1 && m_StopTimer.load() == nullptr) {
        CTimer* timer = CreateStopTimer();
        if (timer == nullptr) {
            DebugLog("no timer for the read-out stop\n");
            return CAMERA_STATUS_ERROR;
        }
        m_StopTimer = timer;
    }
    if (IsSupportedFpga()) {
        // The timer is already in place when the FPGA switches, so a mode-1 trigger can always be
        // stopped.
        const int ret = ApplyFpgaTriggerMode(mode, 10, 0xFFFF);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    m_TriggerMode = mode;
    // A stop armed under the previous mode cannot fire under the new one.
    DropPendingStop();
    return CAMERA_STATUS_OK;
}

CTimer* CIMX585Family::CreateStopTimer()
{
    // The lambda captures this, which is why every owner path destroys the timer first.
    return CTimerMng::GetInstance()->CreateTimer([this](CTimer* t) { OnStopTimer(t); }, kIdlePeriodMs);
}

// Under the stop timer's lock: a stop already running ends first, and none
// from before follows. Another camera's timer is not waited for.
void CIMX585Family::DropPendingStop()
{
    CTimerMng* timers = CTimerMng::GetInstance();
    CTimer* timer = m_StopTimer;
    timers->Lock(timer);
    m_StopPending = false;
    m_FrameCounter = 0;
    timers->Unlock(timer);
}

int CIMX585Family::SoftTrigger()
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // A stop still due from the last trigger must not end this one.
    DropPendingStop();
    const int ret = StartStreaming();
    return ret != CAMERA_STATUS_OK ? ret : FpgaSoftTrigger();
}

// USB completion thread: counts only.
void CIMX585Family::OnFrame(CFrameBufferShared&)
{
    if (m_TriggerMode != 1) {
        return;
    }
    // fetch_add returns the count before this frame. Example: with 3 frames per trigger, the first
    // two return and the third resets the count and arms the stop.
    if (m_FrameCounter.fetch_add(1) + 1 < m_FramesPerTrigger) {
        return;
    }
    m_FrameCounter = 0;
    CTimer* timer = m_StopTimer;
    if (timer != nullptr) {
        m_StopPending = true;
        CTimerMng::GetInstance()->SetTimerPeriod(timer, 0);  // the next tick
    }
}

void CIMX585Family::OnStreamClosed()
{
    m_StopPending = false;
    DestroyStopTimer();  // waits for a stop that runs
}

void CIMX585Family::OnStopTimer(CTimer* timer)
{
    // The period goes back to idle first, so the timer fires once for each arming.
    CTimerMng::GetInstance()->SetTimerPeriod(timer, kIdlePeriodMs);
    // The exchange consumes the request, so a DropPendingStop that ran in between cancels it.
    if (m_StopPending.exchange(false)) {
        StopStreaming();  // nobody to tell of a failure; the next trigger starts again
    }
}
