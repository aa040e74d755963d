// FPGA-synced Sony sensors whose exposures of 1.5 s or more are run by a
// state machine on the process-wide timer service: it opens and closes the
// exposure through a sensor register and the FPGA's exposure control
// (register 39 of FPGA type 107), and the FPGA reads the frame out after
// each close. The IMX294 and IMX533 drivers share it with their own
// registers (ExposureGate).
//
// The machine runs only while the sensor reads out. A capture stop leaves
// the sensor running, so the machine goes on until the stream closes.
//
// The machine's callback runs in its timer's own thread while that timer's
// callback lock is held, and makes device calls, which wait for the
// device's transfer mutex. Another camera's timer neither waits for it nor
// delays it. So the machine is stopped in two ways:
//  - parked, by code that may run while that mutex is held (Initialize
//    inside a stream opening sets the exposure): an atomic flag that the
//    callback checks before each device call; the callback then runs the
//    idle sequence and sets its own period to the idle period. Parking
//    waits for nothing.
//  - ended, by StopSensor, the stream's close (OnStreamClosed) and UnInit,
//    which the camera and the device call outside the transfer mutex as the
//    stream closes (a close, a reopening, a lost device): the timer is
//    destroyed, which waits for a callback that runs, and the idle
//    sequence, when still owed, is written right there. Once they return
//    nothing of the machine runs or writes.
// Starting again creates a timer, or takes the timer's lock to restart it,
// from the camera's own operations only. The destructors only destroy the
// timer: the device may be going too.
#pragma once

#include <atomic>
#include <cstdint>

#include "FpgaSyncedSensor.h"

class CTimer;

struct ExposureGate {
    uint16_t reg;          // the sensor register that gates the exposure
    uint16_t open;         // exposure running
    uint16_t close;        // exposure closed
    uint16_t idle;         // the machine stopped
    bool controlFirst;     // closing writes the FPGA control before the register
    bool sleepAfterFrame;  // trigger modes: the sensor sleeps once a frame arrived
    bool logStart;         // "change exposure time" at the start
};

class CTimedExposureSensor : public CFpgaSyncedSensor {
public:
    ~CTimedExposureSensor() override;
    int UnInit() override;
    void OnStreamClosed() override;

    enum : uint32_t { kStateStart = 0, kStateClose = 1, kStateOpen = 2, kStateAfterTrigger = 3 };
    static constexpr double kLongExposureUs = 1500000.0;  // from here on the timer runs the exposure
    static constexpr int kIdlePeriodMs = 0x7FFFFFFF;

protected:
    CTimedExposureSensor(SensorTypeE type, imginf* dev, const ExposureGate& gate);

    bool IsSupportedFpga() const { return m_FpgaType == 107 || m_FpgaType == 201; }
    // GPIO 45 on FPGA type 107, bit 0x10000 of FPGA register 15 on 201, then
    // the sensor bus; -4 on other boards.
    int ResetOnBoard(uint8_t busAddress);
    // Initialize's first steps: the reset (skipped when FPGA type 107
    // reopens the stream: the sensor keeps running), the pixel format and
    // the window.
    int BeginInitialize(CameraInitParam* param);
    // Speeds 0 to 2 are only stored: the timing follows HMAX and VMAX; the
    // exposure maximum is 2000 s of lines, within the board's frame register.
    int StoreSpeedAndLimit(int speed, uint32_t frameMargin);
    // The colour capability the two sensors share.
    void FillCapability(SensorCapability& cap, uint32_t defaultResolution, uint64_t resolutionMask);

    // The machine from its start state after ms; creates the timer or
    // restarts it under the timer's lock.
    void StartLongExposureTimer(int ms);
    // Parks the machine; waits for nothing.
    void StopLongExposure();
    // Ends the machine: waits for a running callback, destroys the timer,
    // then writes the idle sequence when it is still owed. Never while the
    // device's transfer mutex is held.
    void EndLongExposure();
    // Destructors: the timer only, no device call of its own (a callback
    // that runs finishes with the idle sequence).
    void ReleaseTimer();
    // A new exposure, once its registers are written: the machine of the
    // long one before it parks; a long one starts it while the sensor runs
    // (a long exposure set while it is stopped waits for its start).
    void TakeExposure(double exposureUs);
    // StartSensor's end with its result: a stored long exposure starts the
    // machine when the start succeeded. Answers result.
    int MachineWithStart(int result);
    // StopSensor's beginning: the machine ends.
    void MachineWithStop();
    bool LongExposureRunning() const { return m_Timer != nullptr && !m_Parked; }
    // The timer's callback.
    void LongExposureTimerCallback(CTimer* timer);

    // The timer service; tests step the machine through a fake.
    virtual CTimer* CreateMachineTimer(int ms);
    virtual void DestroyMachineTimer(CTimer* timer);
    virtual void SetMachinePeriod(CTimer* timer, int ms);
    virtual void LockMachine();
    virtual void UnlockMachine();

    std::atomic<uint32_t> m_LongExpState{kStateClose};
    uint32_t m_LastTickMs = 0;  // its timer's thread only
    std::atomic<bool> m_FrameSeen{false};
    CTimer* m_Timer = nullptr;  // the camera's operations only
    std::atomic<bool> m_Parked{false};
    // Set when the machine starts; cleared by whoever runs the idle
    // sequence after that.
    std::atomic<bool> m_IdleOwed{false};
    bool m_Started = false;  // read-out running; the camera's operations only

private:
    // Callback steps that stop before their device call once the machine is
    // parked; false then.
    bool GateWrite(uint16_t value);
    bool Control(bool a, bool b, bool c, bool pulse);
    bool Pause(uint32_t ms);
    void RunIdleSequence();
    // The idle sequence once after each start of the machine, by whoever
    // comes first: its own parked tick or the end of the machine.
    void RunIdleIfOwed();
    // The parked machine's tick: the idle sequence once, then the idle period.
    void IdleAfterPark(CTimer* timer);
    // The period for the next call, unless the machine was parked meanwhile.
    void SetNextPeriod(CTimer* timer, int ms);
    uint32_t ElapsedMs();

    const ExposureGate& m_Gate;
};
