// The Sony global-shutter sensors on the serial sensor bus (address 0): the
// IMX296, IMX297 and IMX287, and the IMX265 and IMX264 built on their design.
// One driver with different constants: each class hands the base its model
// record (tables, clocks, output timing and the few habits that differ).
// The timing counts the sensor's input clock: a line is HMAX input clocks.
// Gain is gain x 1000 (1000 = unity) in 0.1 dB steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SonySensor.h"

// A board the family runs on: its reset wiring and the sensor clock the
// model needs there.
struct Imx296Board {
    int fpgaType;
    SensorReset reset;
    SensorClockSet clock;
};

// Line length, frame length and the picture start handed to SetupImage for
// the full output or a window. hmax 0: the frame speed sets it.
struct Imx296Output {
    uint32_t hmax;
    uint32_t vmax;           // full output
    uint32_t vmaxOverHeight; // window: VMAX = output height + this
    uint16_t pictureX, pictureY;
};

struct Imx296FamilyModel {
    SensorTypeE colourType;
    SensorTypeE monoType;
    uint32_t reservedValue;
    SensorLimits limits;  // the maximum width and height are the full output
    BoardTableRef<Imx296Board> boards;
    uint16_t modeBits8;   // low bits of the data-mode words, 8-bit samples
    uint16_t modeBits12;  // and 12-bit samples
    // Set-up tables in order, each written whole; depth12/depth8 is written
    // after common for the sample depth (count 0: none).
    RegTableRef common[3];  // parts of one table
    RegTableRef depth12;
    RegTableRef depth8;
    RegTableRef second;
    Imx296Output full;
    Imx296Output window;
    uint16_t startXOffset;  // the sensor's window starts this far after the even start
    // HMAX by frame speed on FPGA type 100 and the others (0: the output's);
    // 12-bit samples double it on 100, and on the others when asked.
    uint32_t speedHmax100;
    uint32_t speedHmaxOther;
    bool doubleHmax12Everywhere;
    bool exposureMaxOneSecond;  // the frame speed sets the exposure limit to 1 s
    // Start: standby off, 1 ms, master start, this pause, FPGA start; or the
    // FPGA first and the two registers without pauses.
    uint32_t startPauseMs;
    bool startFpgaFirst;
    bool triggerOffClearsLowLag;    // continuous mode writes the low-lag trigger off too
    double exposureOffsetUs;        // reported beyond the shutter lines
    bool pulseStoresExposure;       // trigger modes keep the exposure they send
    bool triggerTimingOnTrigger;    // trigger modes send the stored exposure at once
    bool exposureOnSoftwareTrigger; // and software trigger sends it again through SetExposure
    bool initialGainAndExposure;    // Initialize ends with unity gain and 2 lines
    bool bayerDefaultForMono;       // the constructor asks the mono type for Bayer GRBG8
    uint32_t defaultResolution;     // preset id, the only one offered
    int wbR, wbB;                   // colour type's white balance (green 128)
};

// Boards of the IMX296 design: GPIO 28 on FPGA type 100, FPGA register 15
// on 201; the sensor clocked at 74.25 MHz and 37.125 MHz.
inline constexpr Imx296Board kImx296DesignBoards[] = {
    {100, ResetByGpio(28), {{27, 1, 1, 1, 10, 13, 13, 6}, 74250000}},
    {201, kResetByFpgaReg, {{18, 1, 2, 2, 24, 12, 6, 27}, 37125000}},
};

// The IMX296 design as the family shares it; a model starts from here and
// sets its types, size, exposure limit, tables, timing and what differs.
constexpr Imx296FamilyModel Imx296Design()
{
    Imx296FamilyModel m{};
    // AE target, gain (x 1000), exposure lines, width, height (the maxima
    // are the model's), decimation, sum-binning and bin-mode masks.
    m.limits = {60, 160, 1000, 30000, 1, 0, 32, 0, 32, 0, 3, 0, 0};
    m.boards = BoardTable(kImx296DesignBoards);
    m.modeBits8 = 1;
    m.modeBits12 = 1;
    m.startPauseMs = 10;
    m.triggerOffClearsLowLag = true;
    m.bayerDefaultForMono = true;
    m.wbR = 184;
    m.wbB = 262;
    return m;
}

class CIMX296Family : public CSonySensor {
public:
    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetExposure(double us) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    void GetCapability(SensorCapability& cap) override;

protected:
    CIMX296Family(SensorTypeE type, imginf* dev, const Imx296FamilyModel& model);

    void ApplyRoi() override;
    const Imx296Board* Board() const;
    bool IsSupportedFpga() const { return Board() != nullptr; }
    bool IsFullOutput() const;
    int WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    int WriteSetupTables();
    // The FPGA's trigger timing from the stored exposure (its result is not looked at).
    void SendTriggerTiming();

    const Imx296FamilyModel& m_Model;
    uint32_t m_GainCode = 0;
    uint8_t m_PulseExposure = 0;  // trigger modes: the exposure is the FPGA's pulse width
    uint16_t m_PictureX = 0;      // picture start handed to SetupImage
    uint16_t m_PictureY = 0;
    // HMAX and VMAX of the output, which the frame speed scales.
    uint32_t m_ModeHMax = 0;
    uint32_t m_ModeVMax = 0;
};
