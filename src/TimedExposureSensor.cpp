/*
 * Runs long exposures of FPGA-synced sensors. TakeExposure, MachineWithStart and MachineWithStop
 * create, restart, park or end one timer, and that timer's callback steps a four-state machine.
 * Each tick reads the state and writes the gate register and the FPGA control for that state, then
 * stores the next state and the delay to the next tick. The callback and the park and end paths
 * share m_Parked and m_IdleOwed, so the idle sequence is written at most once after each start, by
 * whichever side takes the flag first.
 */
#include "TimedExposureSensor.h"

#include "DebugLog.h"
#include "MediaType.h"
#include "TimerMng.h"

namespace {

constexpr uint16_t kRegSleep = 0x3000;  // 0x01: the sensor asleep (IMX294)
constexpr int kRestartMs = 100;
constexpr double kMaxExposureUs = 2e9;  // 2000 s

}  // namespace

// m_Gate is a reference, so the gate passed in must outlive the sensor.
CTimedExposureSensor::CTimedExposureSensor(SensorTypeE type, imginf* dev, const ExposureGate& gate)
    : CFpgaSyncedSensor(type, dev, 107, false), m_Gate(gate)
{
}

CTimedExposureSensor::~CTimedExposureSensor()
{
    // The derived drivers release the timer before their own part goes;
    // nothing is left here unless one did not.
    ReleaseTimer();
}

int CTimedExposureSensor::UnInit()
{
    // Ends the machine rather than parking it, so no callback runs after this returns; m_Started
    // is left as it is.
    EndLongExposure();
    return CAMERA_STATUS_OK;
}

void CTimedExposureSensor::OnStreamClosed()
{
    // Goes through MachineWithStop so m_Started is cleared too, and a long exposure set after the
    // close waits for the next start.
    MachineWithStop();
}

void CTimedExposureSensor::ReleaseTimer()
{
    if (m_Timer != nullptr) {
        // Parked before the destroy, so a callback running right now stops at its next guarded
        // step instead of writing more.
        m_Parked = true;
        DestroyMachineTimer(m_Timer);  // waits for a running callback
        m_Timer = nullptr;
    }
}

int CTimedExposureSensor::ResetOnBoard(uint8_t busAddress)
{
    if (m_FpgaType == 107) {
        return ResetAndSelectBus(ResetByGpio(45), busAddress);
    }
    if (m_FpgaType == 201) {
        return ResetAndSelectBus(kResetByFpgaReg, busAddress);
    }
    // Any other FPGA type answers unsupported without touching the sensor.
    return CAMERA_STATUS_UNSUPPORTED;
}

int CTimedExposureSensor::BeginInitialize(CameraInitParam* param)
{
    // Only a reopen on FPGA type 107 skips the reset; a first open, or any open on type 201,
    // resets.
    if (!(m_FpgaType == 107 && param->bReopen)) {
        const int ret = ResetSensor();
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    SetPixelFormat(param->uMediaType);
    SetRoi(param);
    ApplyRoi();
    // The pixel format and window are set even on an unsupported FPGA; only the status reports it.
    return IsSupportedFpga() ? CAMERA_STATUS_OK : CAMERA_STATUS_UNSUPPORTED;
}

int CTimedExposureSensor::StoreSpeedAndLimit(int speed, uint32_t frameMargin)
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Checked after the FPGA check, so an unsupported board answers unsupported even for a bad
    // speed.
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    m_FrameSpeed = speed;
    UpdateTiming();
    // The line time comes from UpdateTiming; when it is not positive the previous maximum is kept
    // and still capped by the margin. For example, 20 µs per line gives 2e9 / 20 = 100,000,000
    // lines.
    if (m_LineTimeUs > 0.0) {
        mSensorCfg.uExposureLinesMax = SaturateToU32(kMaxExposureUs / m_LineTimeUs);
    }
    CapExposureMax(frameMargin);
    return CAMERA_STATUS_OK;
}

void CTimedExposureSensor::FillCapability(SensorCapability& cap, uint32_t defaultResolution, uint64_t resolutionMask)
{
    cap.bMono = 0;
    cap.iWbGainR = 220;
    cap.iWbGainG = 128;
    cap.iWbGainB = 227;
    cap.uCapFlagA = 1;
    cap.uDefaultResolution = defaultResolution;
    cap.uResolutionMask = resolutionMask;
    cap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8};
    if (IsSupportedFpga()) {
        cap.vecMediaTypes.push_back(CAMERA_MEDIA_TYPE_BAYGR16);
    }
}

CTimer* CTimedExposureSensor::CreateMachineTimer(int ms)
{
    // The lambda captures this, so the timer must be destroyed before the sensor goes, which the
    // destructor's ReleaseTimer does.
    return CTimerMng::GetInstance()->CreateTimer([this](CTimer* t) { LongExposureTimerCallback(t); }, ms);
}

void CTimedExposureSensor::DestroyMachineTimer(CTimer* timer)
{
    CTimerMng::GetInstance()->DestroyTimer(timer);
}

void CTimedExposureSensor::SetMachinePeriod(CTimer* timer, int ms)
{
    CTimerMng::GetInstance()->SetTimerPeriod(timer, ms);
}

void CTimedExposureSensor::LockMachine()
{
    CTimerMng::GetInstance()->Lock(m_Timer);
}

void CTimedExposureSensor::UnlockMachine()
{
    CTimerMng::GetInstance()->Unlock(m_Timer);
}

void CTimedExposureSensor::StartLongExposureTimer(int ms)
{
    // The fields are set before the timer exists, since its callback reads them once the timer's
    // thread runs.
    if (m_Timer == nullptr) {
        m_LongExpState = kStateStart;
        m_Parked = false;
        m_IdleOwed = true;
        m_Timer = CreateMachineTimer(ms);
        if (m_Timer == nullptr) {
            // Without a timer nothing can run the idle sequence, so nothing is owed.
            m_IdleOwed = false;
            DebugLog("no timer for the long exposure\n");
        }
        return;
    }
    // Restarts an existing timer, which may be parked, under its callback lock, so a tick never
    // sees the fields half set; the new period restarts the count, so the start state runs ms from
    // now.
    LockMachine();
    m_LongExpState = kStateStart;
    m_Parked = false;
    m_IdleOwed = true;
    SetMachinePeriod(m_Timer, ms);
    UnlockMachine();
}

void CTimedExposureSensor::StopLongExposure()
{
    // With no timer, or one already parked, the period is not reset a second time.
    if (m_Timer == nullptr || m_Parked) {
        return;
    }
    m_Parked = true;
    // The idle sequence at the next tick. SetTimerPeriod never waits for a
    // callback.
    SetMachinePeriod(m_Timer, 0);
}

void CTimedExposureSensor::EndLongExposure()
{
    // Parked first: a callback that runs stops before its next device call.
    ReleaseTimer();
    // Once the destroy returns no callback runs. If the parked tick never came, the idle sequence
    // is written here; if it did come, m_IdleOwed is already false.
    RunIdleIfOwed();
}

void CTimedExposureSensor::TakeExposure(double exposureUs)
{
    // The old exposure decides whether a running machine needs parking; the parked timer stays
    // allocated so a later restart can reuse it.
    if (m_ExposureUs >= kLongExposureUs) {
        StopLongExposure();
    }
    m_ExposureUs = exposureUs;
    // For example, going from 1.2 s to 3 s while started parks nothing and starts the machine in
    // 100 ms, while going from 3 s to 1 s only parks it.
    if (m_Started && exposureUs >= kLongExposureUs) {
        StartLongExposureTimer(kRestartMs);
    }
}

int CTimedExposureSensor::MachineWithStart(int result)
{
    // A failed start counts as stopped, so a later long exposure does not start the machine.
    m_Started = result == CAMERA_STATUS_OK;
    if (m_Started && m_ExposureUs >= kLongExposureUs) {
        StartLongExposureTimer(kRestartMs);
    }
    return result;
}

void CTimedExposureSensor::MachineWithStop()
{
    m_Started = false;
    EndLongExposure();
}

bool CTimedExposureSensor::GateWrite(uint16_t value)
{
    if (m_Parked) {
        return false;
    }
    WriteSensorReg(m_Gate.reg, value);  // results are not looked at in the machine
    return true;
}

bool CTimedExposureSensor::Control(bool a, bool b, bool c, bool pulse)
{
    if (m_Parked) {
        return false;
    }
    SetFpgaExposureControl(a, b, c, pulse);
    return true;
}

bool CTimedExposureSensor::Pause(uint32_t ms)
{
    WaitMs(ms);
    // The wait always happens; the answer tells whether a park came during it, so the chain stops
    // before its next write.
    return !m_Parked;
}

void CTimedExposureSensor::RunIdleSequence()
{
    // Writes the idle value, then the same control pattern the close uses: control set, 15 ms,
    // then a pulse.
    WriteSensorReg(m_Gate.reg, m_Gate.idle);
    SetFpgaExposureControl(true, false, false, false);
    WaitMs(15);
    SetFpgaExposureControl(false, false, false, true);
}

void CTimedExposureSensor::RunIdleIfOwed()
{
    // exchange clears the flag and returns its old value in one step, so a parked tick and
    // EndLongExposure racing each other write the sequence only once.
    if (m_IdleOwed.exchange(false)) {
        RunIdleSequence();
    }
}

void CTimedExposureSensor::IdleAfterPark(CTimer* timer)
{
    RunIdleIfOwed();
    // The idle period keeps the parked timer from firing again until a restart sets a real period.
    SetMachinePeriod(timer, kIdlePeriodMs);
}

void CTimedExposureSensor::SetNextPeriod(CTimer* timer, int ms)
{
    SetMachinePeriod(timer, ms);
    // Checked after the period is set, so a park that lands between the tick's checks and now is
    // not overwritten by the new period.
    if (m_Parked) {
        SetMachinePeriod(timer, 0);  // parked meanwhile: idle at the next tick
    }
}

uint32_t CTimedExposureSensor::ElapsedMs()
{
    const uint32_t now = static_cast<uint32_t>(GetTickMs());
    // Unsigned subtraction gives the right difference even when the tick count wraps; the first
    // call measures from the initial 0.
    const uint32_t elapsed = now - m_LastTickMs;
    m_LastTickMs = now;
    return elapsed;
}

void CTimedExposureSensor::LongExposureTimerCallback(CTimer* timer)
{
    if (m_Parked) {
        IdleAfterPark(timer);
        return;
    }
    // Read once into a local, so the switch and the log below all see one value.
    const uint32_t state = m_LongExpState;
    // Exposure in whole ms, saturated and masked so it stays a non-negative int period: 3,000,000
    // µs gives 3000 ms.
    const int exposureMs = static_cast<int>(SaturateToU32(m_ExposureUs / 1000.0) & 0x7FFFFFFF);
    uint32_t next = state;
    int period = 0;
    bool ran = true;
    switch (state) {
    case kStateStart:
        // Each step runs only if the previous one returned true, so a park midway stops the chain;
        // ran is then false and the tick goes to IdleAfterPark.
        ran = GateWrite(m_Gate.close) && Control(true, false, false, false) && Pause(15) &&
              Control(true, false, false, true);
        if (ran && m_Gate.logStart) {
            DebugLog("change exposure time\n");
        }
        next = kStateOpen;
        period = kRestartMs;
        break;
    case kStateClose:
        // Cleared at each close, so at kStateAfterTrigger the flag reflects only what happened
        // since this close.
        m_FrameSeen = false;
        ran = m_Gate.controlFirst ? Control(true, false, false, false) && GateWrite(m_Gate.close)
                                  : GateWrite(m_Gate.close) && Control(true, false, false, false);
        ran = ran && Pause(15) && Control(true, false, false, true);
        if (ran) {
            DebugLog("exposure finish, %u\n", ElapsedMs());
        }
        // Trigger modes go to the after-trigger state, which may put the sensor to sleep, and free
        // run reopens; either way the next tick is 100 ms away.
        next = m_TriggerMode != 0 ? kStateAfterTrigger : kStateOpen;
        period = kRestartMs;
        break;
    case kStateOpen:
    case kStateAfterTrigger:
        // The sensor sleeps only in the after-trigger state, only for gates that ask for it, and
        // only once a frame was seen; the state then repeats at the idle period and waits for a
        // restart.
        if (state == kStateAfterTrigger && m_Gate.sleepAfterFrame && m_FrameSeen) {
            ran = GateWrite(m_Gate.open) && Control(true, true, true, false);
            // Parked is checked again because the sleep write is not one of the guarded steps.
            if (ran && !m_Parked) {
                WriteSensorReg(kRegSleep, 0x01);
                DebugLog("sensor goto sleep mode\n");
            }
            next = kStateAfterTrigger;
            period = kIdlePeriodMs;
            break;
        }
        ran = GateWrite(m_Gate.open) && Control(true, true, true, false);
        if (ran) {
            DebugLog(state == kStateOpen ? "acquire frame finish, %u\n" : "not acquire frame, try again, %u\n",
                     ElapsedMs());
        }
        // The exposure stays open for its full length before the close: a 3 s exposure gives a
        // 3000 ms period.
        next = kStateClose;
        period = exposureMs;
        break;
    default:
        // An unknown state returns without setting a period, so the timer keeps its current one.
        return;
    }
    // On a park during the steps the state is left unchanged, and the idle sequence and idle
    // period follow.
    if (!ran) {
        IdleAfterPark(timer);
        return;
    }
    m_LongExpState = next;
    SetNextPeriod(timer, period);
}
