// The large Sony rolling-shutter sensors that run as slaves of the FPGA: the
// IMX183, IMX226 and IMX206. The FPGA makes the line and frame sync from HMAX
// and VMAX (SetFpgaSyncTiming); the sensor, on the sensor bus at 0x81, holds
// only the mode, shutter, frame count and gain. What differs per sensor —
// clocks, register set-up, mode tables and picture start — is its own; the
// rest is here. Gain is gain x 1000 (1000 = unity), analog gain alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SonySensor.h"

struct Imx183FamilyModel {
    SensorTypeE colourType;
    SensorTypeE monoType;  // SENSOR_NONE: colour only
    uint32_t reservedValue;
    SensorLimits limits;
    BoardTableRef<SensorFpgaRecord> boards;  // reset wiring, lane bits, pause after the clock
    // A shutter of this many lines or fewer before the frame's end moves the
    // exposure into the next frame.
    uint32_t nextFrameShutterMax;
    bool logLinesInHex;
    // Frame speed: VMAX x 3, x 3 / 2 or as it is (else left to the clock);
    // 12-bit samples double it on the GigE boards.
    bool speedScalesVmax;
    bool doubleVmax12OnGige;
    bool twelveBitOnEveryFpga;  // 12-bit offered on every FPGA type but 0
    uint32_t defaultResolution;
    uint64_t resolutionMask;
    int wbR, wbB;  // colour type's white balance (green 128)
};

// Boards of the IMX183 design: GPIO 28 on FPGA type 100, FPGA register 15
// on 201 and 203; 10 ms for the clock to settle.
inline constexpr SensorFpgaRecord kImx183DesignBoards[] = {
    {100, ResetByGpio(28), 0x0C, 0, 10},
    {201, kResetByFpgaReg, 0x0C, 0, 10},
    {203, kResetByFpgaReg, 0x0C, 0, 10},
};

// The IMX183 design as the family shares it; a model starts from here and
// sets its types, size, exposure limit and what differs.
constexpr Imx183FamilyModel Imx183Design()
{
    Imx183FamilyModel m{};
    // AE target, gain (x 1000), exposure lines, width, height (the maxima
    // are the model's), decimation, sum-binning and bin-mode masks.
    m.limits = {10, 160, 1000, 16000, 4, 0, 32, 0, 32, 0, 7, 0, 0};
    m.boards = BoardTable(kImx183DesignBoards);
    m.nextFrameShutterMax = 7;
    m.speedScalesVmax = true;
    return m;
}

class CIMX183Family : public CSonySensor {
public:
    int ResetSensor() override;
    int Initialize(CameraInitParam* param) override;
    int SetExposureLines(uint32_t lines) override;
    int SetFrameSpeed(int speed) override;
    int SetGain(uint32_t gain) override;
    int SetBlackLevel(int level) override;
    int StartSensor() override;
    int StopSensor() override;
    int SetTriggerMode(int mode) override;
    int SoftTrigger() override;
    int SetRoi(CameraInitParam* param) override;
    int SetRoiOffset(int x, int y) override;
    void GetCapability(SensorCapability& cap) override;

protected:
    CIMX183Family(SensorTypeE type, imginf* dev, const Imx183FamilyModel& model);

    // The low bits of the data-mode words for the preset and sample depth.
    virtual uint16_t ModeBits() const = 0;
    // The input clock for the board, sample depth, preset and frame speed;
    // null: no clock call.
    virtual const SensorClockSet* InputClock(int speed) const = 0;
    // The register set-up between the FPGA's trigger set-up and its sync
    // timing; sets the mode's HMAX and VMAX (WriteMode) and the picture start.
    virtual int WriteSensorSetup() = 0;

    const SensorFpgaRecord* Board() const;
    bool IsSupportedFpga() const { return Board() != nullptr; }
    bool Is12Bit() const { return m_DepthBits == kDepthBits12; }
    // A mode table and the HMAX and VMAX of its row, which hold whatever the
    // write answers.
    int WriteMode(const CSensorRegTable& table, uint32_t hmax, uint32_t vmax);
    // The shutter at its reset value and the gain registers cleared, two tables.
    int WriteShutterAndGainInit();
    // The sensor's start from standby with its drive-mode value, then 100 ms.
    int ReleaseStandby(uint16_t driveMode);
    void SetExposureMembers(uint32_t lines);

    static constexpr uint16_t kRegBlkLevel = 0x0045;
    static constexpr SensorReg kRegShr = RegField(0x000B, 16);  // shutter, lines before the frame's end
    static constexpr SensorReg kRegSvr = RegField(0x000D, 16);  // frames the exposure spans

    const Imx183FamilyModel& m_Model;
    int32_t m_PresetId = 0;    // iIndex of the resolution last passed to SetRoi
    uint16_t m_SvrCount = 0;   // frame count last written
    uint32_t m_ModeHMax = 0;   // HMAX and VMAX of the mode, which the speed scales
    uint32_t m_ModeVMax = 0;
};
