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
#include <initializer_list>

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

    static bool IsIn(int value, std::initializer_list<int> list);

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

    // The end of a reset: after a pulse that answered pulseResult (a failure
    // passes through), the sensor bus set up and a pause of waitMs.
    int SelectSensorBus(int pulseResult, uint8_t address, uint8_t width, uint32_t waitMs);
    // A GPIO pin as an output at level.
    int DriveGpio(uint8_t pin, uint8_t level);
    // The reset wiring of FPGA type 0 boards: GPIO 66 and 65 outputs, 66 low
    // and 65 at level65, 100 ms, 66 high, then endWaitMs (0: none).
    int PulseResetBoard0(uint8_t level65, uint32_t endWaitMs);
    // The 300-series boards: the sensor pair on GPIO 23 and 71 pulsed and
    // GPIO 65 driven to level65 before the pulse, after it, or between the
    // pair going high and the closing 10 ms pause.
    enum class Gpio65 : uint8_t { BeforePulse, AfterPulse, BeforePause };
    int PulseResetPair300(uint8_t level65, Gpio65 when);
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

    int m_FpgaType;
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
