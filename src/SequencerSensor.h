// Family base of the global-shutter sensors that run their own sequencer
// and take 16-bit register values (PYTHON1300, EV76C560, EV76C570). Their
// Initialize leaves the sequencer stopped; the trigger mode starts it free
// running or triggered and StopSensor stops it again. The base holds what
// their drivers share: the board records (served FPGA types, reset wiring,
// clock pause), reset and sensor bus, the first steps of Initialize, the
// data-mode words, trigger set-up, soft trigger and capability record. A
// driver adds its register tables, clocks, timing, exposure and gain.
//
// Single-thread like every driver; GetImageInfo (USB completion thread)
// reads only the line-timed base's atomics.
#pragma once

#include <cstdint>

#include "LineTimedSensor.h"
#include "SensorBoard.h"

// What the sensors of the family do differently, fixed per class.
struct SequencerModel {
    uint8_t busAddress;
    uint8_t busWidth;
    SensorTypeE monoType;  // the other type of the class is colour
    uint16_t startOffset;  // added to the even window start written to the sensor
    // The sequencer's run register and its three values.
    uint16_t seqReg;
    uint16_t seqStopped;
    uint16_t seqFreeRunning;
    uint16_t seqTriggered;
    uint16_t triggerTimingLow;  // SetTriggerTiming of the triggered modes
    uint16_t triggerTimingHigh;
    // Data-mode base bits while setting up, running and stopping.
    uint16_t modeSetUp;
    uint16_t modeStart;
    uint16_t modeStop;
    uint32_t resolution;  // the one preset offered, also the default
};

class CSequencerSensor : public CLineTimedSensor {
public:
    int ResetSensor() override;
    // Microseconds to the driver's exposure units, at least one.
    int SetExposure(double us) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    void GetCapability(SensorCapability& cap) override;

protected:
    CSequencerSensor(SensorTypeE type, imginf* dev, const SequencerModel& model);

    // The record of the camera's FPGA type; null on a board the sensor is
    // not built for.
    virtual const SensorFpgaRecord* Board() const = 0;
    // The input clock Initialize programs on this board (after the pixel
    // format chose the depth); null where there is none.
    virtual const SensorClockSet* BoardClock() const = 0;

    bool IsServedBoard() const { return Board() != nullptr; }
    bool IsMono() const { return m_SensorType == m_Model.monoType; }

    // Initialize's first steps: reset, pixel format, mode bits, the board's
    // input clock and its pause, the set-up data-mode word, continuous
    // trigger, window step. The first failure answers its code.
    int BringUp(CameraInitParam* param);
    // The window step, with the sensor's start offset.
    void ApplyRoi() override;
    int SetDataMode(uint16_t baseBits);
    int StopSequencer() { return WriteSensorReg(m_Model.seqReg, m_Model.seqStopped); }
    // Runs after the sequencer and the FPGA stopped; its result is StopSensor's.
    virtual int AfterStop() { return CAMERA_STATUS_OK; }
    // Line and frame time counted in input-clock periods: a "line" of
    // m_dHMax clocks, a frame of m_VMax lines.
    void UpdateInputClockTiming();

    const SequencerModel m_Model;
    uint16_t m_StartX = 0;  // window start written to the sensor
    uint16_t m_StartY = 0;
    uint16_t m_ModeBits = 0;  // 1 once Initialize ran
    uint16_t m_LaneBits = 0;
};
