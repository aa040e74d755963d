// The onsemi/Aptina layer of the drivers, on top of the line-timed base: row
// and column start, the blanking that makes line and frame length from the
// output size, the exposure conversion with its one-line minimum, the reset
// and trigger habits of the family's boards, and the simple operations that
// every member shares (also the OmniVision and SmartSens drivers, which keep
// the same layout).
//
// In this family m_dHMax is the line length in pixel clocks and m_VMax the
// frame length in lines; m_LineClock is the pixel clock.
#pragma once

#include <cstdint>

#include "LineTimedSensor.h"

class COnsemiSensor : public CLineTimedSensor {
public:
    int SetExposureLines(uint32_t lines) override;
    // us to lines (at least one), then SetExposureLines.
    int SetExposure(double us) override;
    int SetBlackLevel(int) override { return CAMERA_STATUS_OK; }
    int GetImageInfo(stImageInfo* info) override;
    int GetImageWidthFactor(uint32_t* factor) override;

protected:
    // exposureReg: the register SetExposureLines writes with the low 16 bits.
    COnsemiSensor(SensorTypeE type, imginf* dev, uint16_t exposureReg);

    // The start of every Initialize: a parameter record, the reset (whose
    // failure ends it) and the pixel format.
    int BeginInitialize(CameraInitParam* param);
    // The FPGA window of the output, channels side by side.
    int SetupOutputImage(const CameraInitParam* param, unsigned channels = 1);

    // What the family's capabilities differ by. Mono sensors offer Mono8
    // and Mono12 with neutral white balance, colour ones Bayer GRBG8 and
    // GRBG12 with the record's gains; eightBitOnly keeps the 8-bit format.
    struct CapabilityRecord {
        bool mono;
        uint32_t capFlagB;
        uint32_t defaultResolution;
        uint64_t resolutionMask;
        int wbR, wbG, wbB;
    };
    static void FillCapability(SensorCapability& cap, const CapabilityRecord& r, bool eightBitOnly);

    // Timing from a pixel clock in Hz and the current line and frame length.
    void SetPixelClock(uint32_t hz);
    // Exposure and line time in microseconds from m_ExposureLines.
    void StoreExposureUs();

    // The trigger line of boards without an FPGA trigger: GPIO 67 high, then
    // low after waitMs (0: at once). A failing first call answers its code.
    int PulseTriggerLine(uint32_t waitMs);
    // A single write whose result the driver does not look at.
    void WriteUnchecked(uint16_t reg, uint16_t val) { (void)WriteSensorReg(reg, val); }
    // Line length, frame length and the window registers of the 16-bit
    // address sensors, in this order: 0x300C, 0x300A, 0x3004, 0x3002, 0x3008
    // (column end), 0x3006 (row end).
    CSensorRegTable& AddWindowRegs(CSensorRegTable& table) const;
    // The same registers one write each, results not looked at.
    void WriteWindowUnchecked();

    uint16_t m_ExposureReg;
    uint16_t m_RowStart = 0;
    uint16_t m_ColStart = 0;
    uint16_t m_ColDecimation = 0;  // decimation of the columns, where it has its own register
    uint32_t m_VBlank = 0;         // lines added to the output height
    uint32_t m_HBlank = 0;         // clocks added to the output width
    uint32_t m_GainCode = 0;       // gain register as last written
    // Two bytes per pixel whatever the media type: the image is twice the
    // output width. Fixed at construction (by FPGA type or sensor).
    bool m_DoubleWidth = false;
};

// Reset wirings of the boards the family shares: the sensor pair of the
// 300-series boards on GPIO 23 and 71 with GPIO 65 driven to level65 (after
// the pulse unless said), and the boards without an FPGA (type 0), whose
// GPIO 66 is held low for 100 ms with GPIO 65 at level65.
constexpr SensorReset ResetPair300(uint8_t level65, SensorResetLine when = SensorResetLine::AfterPulse)
{
    return WithResetLine(ResetByGpioPair(23, 71), when, 65, level65);
}
constexpr SensorReset ResetBoard0(uint8_t level65, uint8_t endWaitMs)
{
    return ResetByGpioHeld(66, 65, level65, endWaitMs);
}

// Registers of the 16-bit address family (AR0130, AR0134, AR0144, AR0234,
// MT9J003).
namespace onsemi {
constexpr uint8_t kBusAddress = 0x20;
constexpr uint8_t kBusWidth = 0x22;  // 16-bit address, 16-bit data
constexpr uint16_t kRegChipId = 0x3000;
constexpr uint16_t kRegRowStart = 0x3002;
constexpr uint16_t kRegColStart = 0x3004;
constexpr uint16_t kRegRowEnd = 0x3006;
constexpr uint16_t kRegColEnd = 0x3008;
constexpr uint16_t kRegFrameLength = 0x300A;
constexpr uint16_t kRegLineLength = 0x300C;
constexpr uint16_t kRegCoarseIntegration = 0x3012;
constexpr uint16_t kRegResetCtrl = 0x301A;  // streaming, standby, trigger input
constexpr uint16_t kResetCtrlStandby = 0x0058;
}  // namespace onsemi
