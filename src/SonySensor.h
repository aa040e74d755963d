// The Sony layer of the drivers: the state and register-level habits that the
// Sony IMX drivers share on top of the line-timed base — the picture start
// handed to SetupImage, the long-exposure and line-stretch marks, the data-mode
// word with its lane, 10-bit and binning bits, the standby registers, the
// soft trigger around standby and the frame-speed rules that scale HMAX and
// VMAX.
#pragma once

#include <cstdint>

#include "LineTimedSensor.h"
#include "SensorBoard.h"

// How a frame speed changes the window step's VMAX.
enum class VmaxRule : uint8_t {
    Keep,
    Scale,         // 2 x floor(30 x VMAX / n)
    Even,          // bit 0 cleared
    Scale60of114,  // 2 x floor(60 x VMAX / 114)
};

// One frame speed on one board: frame-rate select, HMAX divided by 2^shift
// and raised to a floor, the VMAX change, and a register table the speed
// brings (lane timing of MIPI boards; empty for none).
struct SpeedRule {
    uint8_t frSel;
    uint8_t hmaxShift;
    VmaxRule vmax;
    uint8_t n;
    uint16_t hmaxFloor;  // 0: none
    RegTableRef table;
};

// Rules for speeds 0, 1 and 2.
using SpeedRules = SpeedRule[3];

struct SpeedTiming {
    uint32_t hmax;
    uint32_t vmax;
};

// Gain register steps for a gain x 1000 (1000 = unity): trunc(20 x
// log10(gain / 1000) x stepsPerDb), never below 0 (a gain of 0 or below
// unity gives 0).
uint32_t SonyGainSteps(uint32_t gainX1000, double stepsPerDb);

// HMAX and VMAX of a speed, always from the window step's timing so that a
// repeated call does not scale twice.
SpeedTiming ApplySpeedRule(const SpeedRule& rule, uint32_t modeHmax, uint32_t modeVmax);

// Exposure of the sensors that hold the frame length (VMAX) and the shutter
// (SHS, counted back from the frame end) themselves: an exposure that does
// not fit the frame stretches the frame to the exposure plus a margin, with
// the shutter at the margin; the next shorter one restores VMAX after its
// shutter.
struct StretchedShutter {
    SensorReg frame;         // frame length as a long exposure writes it
    SensorReg frameRestore;  // VMAX as it is written back
    SensorReg shutter;       // SHS, low byte first
    uint32_t margin;         // long above VMAX - margin; frame = lines + margin
    uint32_t shutterOffset;  // short: SHS = VMAX - offset - lines
    uint32_t maxLines;       // longer requests are cut to it
    uint32_t capFrom;        // frames from here are written as capFrame
    uint32_t capFrame;       // and the exposure is then capFrame - margin
    bool logShutter;         // "VMax:..." and "val:..." lines of the short branch
};

class CSonySensor : public CLineTimedSensor {
public:
    // Lines of us microseconds, at least 2.
    int SetExposure(double us) override;

protected:
    CSonySensor(SensorTypeE type, imginf* dev);

    // The capability of the sensors sold as a colour and a mono type with a
    // 12-bit read-out besides the 8-bit one (offered on the boards the
    // driver serves); the colour type's white balance red and blue around a
    // green of 128, the mono type's 128 for each.
    void FillColourOrMono12(SensorCapability& cap, bool mono, bool twelveBitOffered, int wbR = 220, int wbB = 239);

    // Reset line of the board, then the sensor bus (8-bit data, 16-bit
    // register address); 20 ms for the sensor to wake. The first failure is
    // answered.
    int ResetAndSelectBus(const SensorReset& reset, uint8_t busAddress)
    {
        return SensorInf::ResetAndSelectBus(reset, busAddress, 0x12, 20);
    }
    // Lines of exposure by the rule above; logs "explines:%d" with the request.
    int SetStretchedExposureLines(uint32_t lines, const StretchedShutter& s);
    // The FPGA's trigger modes on the boards a driver serves (0 elsewhere);
    // the triggered modes end with SetTriggerTiming(10, 50000).
    int SetFpgaTriggerOn(bool supported, int mode) { return supported ? ApplyFpgaTriggerMode(mode, 10, 50000) : 0; }

    static constexpr uint16_t kRegStandby = 0x3000;  // 1: standby
    static constexpr uint16_t kRegRegHold = 0x3001;  // 1: hold register updates until cleared
    static constexpr uint16_t kRegXmsta = 0x3002;    // 0: master mode running

    // SetFpgaDataMode(phase | depth | lanes | 10-bit | mode bits); the start
    // word also carries the binning bits.
    int SetDataMode(uint16_t phase);
    // Standby and master-mode registers set (standby) or cleared (running),
    // with an optional pause between the two writes.
    int WriteStandby(bool standby, uint32_t pauseMs = 0);
    // The read-out stopped: data-mode stop word, 10 ms, standby registers.
    virtual int EnterStandby();
    // The sensor is held in standby around the FPGA's trigger and always
    // started again; the first failure is reported, the trigger's own first.
    int SoftTriggerInStandby();

    uint16_t m_StartY = 0;  // start of the picture in the sensor's output, for SetupImage
    uint16_t m_StartX = 0;
    uint8_t m_LongExposure = 0;  // frame length stretched to the exposure
    uint16_t m_LaneBits = 0;     // data-path bits of the FPGA data-mode word
    uint16_t m_TenBit = 0;       // 1: 10-bit read-out, 0: 12-bit
    uint16_t m_BinBits = 0;
    uint32_t m_SavedHMax = 0;  // HMAX before a line-length stretch, 0 when none
    uint16_t m_ModeBits = 0;   // the sensor's own low bits of the data-mode word
};
