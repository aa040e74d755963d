/*
 * Drives the MT9P031 on top of the onsemi base, with a board table keyed by FPGA type. Initialize
 * runs in this order: common start, board clock or GPIO, FPGA data mode and trigger set-up,
 * window, a reset pulse by table, SetFrameSpeed, window registers, output image, then the initial
 * exposure, gain and analog tables. SetFrameSpeed programs the PLL for the speed and derives the
 * line time from the window and blanking. Trigger modes switch read mode 2 between continuous and
 * triggered. A soft trigger goes through the FPGA, or otherwise pulses the restart register.
 */
#include "MT9P031.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "MediaType.h"
#include "Mt9Sensor.h"

namespace {

constexpr uint8_t kBusAddress = 0x90;
constexpr uint8_t kBusWidth = 0x21;
constexpr uint16_t kRegOutputCtl = 0x07;
constexpr uint16_t kRegRestart = 0x0B;
constexpr uint16_t kRegPllCtl = 0x10;
constexpr uint16_t kRegPllConfig1 = 0x11;
constexpr uint16_t kRegPllConfig2 = 0x12;
constexpr uint16_t kRegReadMode2 = 0x1E;
constexpr uint16_t kRegGain = 0x35;
constexpr uint16_t kRegBlackLevel = 0x4B;
constexpr uint32_t kHPad = 300;  // horizontal pad in clocks (m_img_pad_h)

// 0x1F80 is the output-control value that StopSensor and UnInit also write.
constexpr RegVal kResetOn[] = {{0x07, 0x1F80}, {0x0D, 0x0001}};
constexpr RegVal kResetOff[] = {{0x0D, 0x0000}, {kRegWaitMs, 100}, {0x07, 0x1F83}};
static_assert(IsValidTable(kResetOn, 0xFFFF) && IsValidTable(kResetOff, 0xFFFF), "table");

// Shutter delay 0, exposure 100 lines, gain code 8 on every colour channel.
constexpr RegVal kInitialExposure[] = {{0x0C, 0}, {0x0A, 0}, {0x20, 0x0040}, {0x49, 0}, {0x08, 0}, {0x09, 100},
                                       {0x2B, 8}, {0x2C, 8},  {0x2D, 8},      {0x2E, 8}, {0x35, 8}};
static_assert(IsValidTable(kInitialExposure, 0xFFFF), "table");

constexpr RegVal kAnalogSetup[] = {
    {0x29, 0x0481}, {0x3E, 0x0087}, {0x3F, 0x0007}, {0x41, 0x0003}, {0x42, 0x0003}, {0x43, 0x0003},
    {0x4F, 0x0014}, {0x48, 0x0018}, {0x5D, 0x2D13}, {0x5E, 0x41FF}, {0x5F, 0x1C16}, {0x57, 0x0007},
    {0x70, 0x005C}, {0x71, 0x5B00}, {0x72, 0x5900}, {0x73, 0x0200}, {0x74, 0x0200}, {0x75, 0x2800},
    {0x76, 0x3E29}, {0x77, 0x3E29}, {0x78, 0x583F}, {0x79, 0x5B00}, {0x7A, 0x5A00}, {0x7B, 0x5900},
    {0x7C, 0x5900}, {0x7E, 0x5900}, {0x7F, 0x5900}, {0x07, 0x1F82}, {0x1E, 0x4006}, {0x0B, 0x0001},
};
// The count check keeps the 30-entry table from losing or gaining rows unnoticed.
static_assert(IsValidTable(kAnalogSetup, 0xFFFF) && sizeof(kAnalogSetup) / sizeof(RegVal) == 30, "table");

// Mode 0 of SetTriggerMode writes this read mode and then sets the restart register.
constexpr RegVal kContinuous[] = {{0x1E, 0x4012}, {0x0B, 0x0001}};
static_assert(IsValidTable(kContinuous, 0xFFFF), "table");

// The PLL by board and speed: register 0x11, register 0x12 per speed and
// the pixel clock it makes.
struct P031Pll {
    uint16_t config1;
    uint16_t config2[3];
    uint32_t clockHz[3];
};
// Both config2 and clockHz are indexed by speed; for example, kPll1 at speed 2 writes 4 and runs
// at 48 MHz.
constexpr P031Pll kPll100 = {0x1801, {11, 5, 2}, {24000000, 48000000, 96000000}};
constexpr P031Pll kPll1 = {0x1401, {19, 9, 4}, {12000000, 24000000, 48000000}};
constexpr P031Pll kPllOther = {0x1401, {15, 11, 5}, {15000000, 20000000, 40000000}};  // also boards without a record

// Boards with an FPGA clock it and run the trigger modes; the one without
// (type 0) has only its reset. GPIO 65 stays high after the reset.
struct P031Board : SensorFpgaRecord {
    bool fpga;
    uint32_t vblank;
    SensorClockSet clock;
    const P031Pll* pll;
};

constexpr SensorReset kResetPair300 = ResetPair300(1);
constexpr SensorClockSet kClock1 = {{26, 1, 2, 2, 13, 26, 13, 13}, 0};
constexpr SensorClockSet kClock300 = {{12, 1, 11, 8, 23, 23, 23, 23}, 0};
constexpr SensorClockSet kClock200 = {{18, 1, 2, 2, 27, 12, 27, 27}, 0};
constexpr P031Board kBoards[] = {
    {{100, ResetByGpio(28), 0, 0, 0}, true, 10, {{24, 1, 2, 2, 13, 26, 13, 6}, 0}, &kPll100},
    {{1, ResetByGpio(23), 0, 0, 0}, true, 2, kClock1, &kPll1},
    {{2, ResetByGpio(23), 0, 0, 0}, true, 2, kClock1, &kPll1},
    {{3, ResetByGpio(23), 0, 0, 0}, true, 2, kClock1, &kPll1},
    {{300, kResetPair300, 0, 0, 0}, true, 2, kClock300, &kPll1},
    {{301, kResetPair300, 0, 0, 0}, true, 2, kClock300, &kPll1},
    {{302, kResetPair300, 0, 0, 0}, true, 2, kClock300, &kPll1},
    {{305, WithResetLine(ResetByGpio(23), SensorResetLine::AfterPulse, 65, 1), 0, 0, 0}, true, 2, kClock300, &kPll1},
    {{200, kResetByFpgaReg, 0, 0, 0}, true, 2, kClock200, &kPll100},
    {{201, kResetByFpgaReg, 0, 0, 0}, true, 2, kClock200, &kPll100},
    {{203, kResetByFpgaReg, 0, 0, 0}, true, 2, kClock200, &kPll100},
    {{0, ResetBoard0(1, 0), 0, 0, 0}, false, 0, {}, &kPllOther},
};

const P031Board* FindBoard(int fpgaType)
{
    return FindFpgaEntry(kBoards, fpgaType);
}

}  // namespace

// 0x09 is also the register holding the low word of the exposure line count.
CMT9P031::CMT9P031(SensorTypeE type, imginf* dev) : COnsemiSensor(type, dev, 0x09)
{
    m_ReservedValue = 11;
    m_VBlank = 10;
    m_HBlank = kHPad;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 8000, 1, 15552, 32, 2592, 32, 1944, 7, 0, 0});
    SetPixelFormat(type == SENSOR_MT9P031M ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

void CMT9P031::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_MT9P031C && m_SensorType != SENSOR_MT9P031M) {
        assert(false);  // the factory pairs only types 3 and 4 with this class
        return;
    }
    // Default "2592X1944"; presets 0 to 11 and 13.
    FillCapability(cap, {m_SensorType == SENSOR_MT9P031M, 0, 11, 0x2FFF, 186, 128, 200}, m_FpgaType == 0);
}

// The reset's result is not looked at: the chip answers or it does not.
int CMT9P031::Probe()
{
    ResetSensor();
    uint16_t id = 0;
    // A failed read is passed on; any ID other than 0x1801 answers no handle.
    const int ret = ReadSensorReg(0x00, &id);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return id == 0x1801 ? CAMERA_STATUS_OK : CAMERA_STATUS_NO_HANDLE;
}

bool CMT9P031::IsTriggerFpga() const
{
    const P031Board* board = FindBoard(m_FpgaType);
    return board != nullptr && board->fpga;
}

void CMT9P031::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    m_ColDecimation = m_Decimation;
    // For example, a window at 0,0 starts at column 12 and row 52.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 12);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 52);
    // For example, 1944 lines plus an FPGA board's VBlank of 2 gives VMax 1946.
    m_dHMax = m_OutWidth + m_HBlank;
    m_VMax = m_OutHeight + m_VBlank;
}

int CMT9P031::ResetSensor()
{
    return ResetAndSelectBus(ResetOf(FindBoard(m_FpgaType)), kBusAddress, kBusWidth, 20);
}

int CMT9P031::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const P031Board* board = FindBoard(m_FpgaType);
    const bool fpga = board != nullptr && board->fpga;
    m_VBlank = fpga ? board->vblank : 10;
    m_HBlank = kHPad;
    // Boards without a clock of their own drive the trigger line instead.
    ret = fpga ? SetSensorClock(board->clock) : DriveGpio(67, 0);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    // This is done on every board, including type 0.
    ret = SetFpgaDataMode(m_DepthBits | 0x4C);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    // ApplyRoi needs the blanking set above. SetFrameSpeed reads the window and decimation that it
    // fills in.
    ApplyRoi();

    ret = WriteTable(kResetOn);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteTable(kResetOff);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    // Unlike MT9J003, a speed outside 0..2 makes Initialize fail here.
    ret = SetFrameSpeed(param->iFrameSpeed);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteTable(CSensorRegTable()
                         .Add(0x01, m_RowStart)
                         .Add(0x02, m_ColStart)
                         .Add(0x22, m_Decimation)
                         .Add(0x23, m_ColDecimation)
                         .Add(0x03, static_cast<uint16_t>(m_RoiHeight - 1))
                         .Add(0x04, static_cast<uint16_t>(m_RoiWidth - 1))
                         .Add(0x05, static_cast<uint16_t>(m_HBlank))
                         .Add(0x06, static_cast<uint16_t>(m_VBlank)));
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupOutputImage(param);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // These mirror kInitialExposure, with gain code 8, 100 lines and delay 0, so the cached state
    // matches the sensor.
    m_GainCode = 8;
    m_ExposureLines = 100;
    m_ShutterDelay = 0;
    ret = WriteTable(kInitialExposure);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteTable(kAnalogSetup);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    StoreExposureUs();
    m_Gain = Mt9m001GainFromCode(m_GainCode);
    return CAMERA_STATUS_OK;
}

int CMT9P031::UnInit()
{
    WriteUnchecked(kRegOutputCtl, 0x1F80);
    return CAMERA_STATUS_OK;
}

int CMT9P031::SetFrameSpeed(int speed)
{
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    const P031Board* board = FindBoard(m_FpgaType);
    const P031Pll& pll = board != nullptr ? *board->pll : kPllOther;
    m_FrameSpeed = speed;
    // The PLL is loaded while control holds 0x0051, then switched in with 0x0053 after 10 ms.
    int ret = WriteTable(CSensorRegTable()
                             .Add(kRegPllCtl, 0x0051)
                             .Add(kRegPllConfig1, pll.config1)
                             .Add(kRegPllConfig2, pll.config2[speed]));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteSensorReg(kRegPllCtl, 0x0053);  // use the PLL
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_NsPerClock = 1e9 / pll.clockHz[speed];
    // Half the columns of a decimated window are read; a line is never
    // shorter than the sensor's row time for the row decimation.
    const uint32_t q = static_cast<uint32_t>(std::ceil(m_RoiWidth / (2.0 * (m_ColDecimation + 1))));
    // Worked example: a width of 2592 with no column decimation gives q = 1296. The line is then
    // max(1597, 486) = 1597 clocks, which at 48 MHz is 2 x 20.83 x 1597, about 66.54 us. A VMax of
    // 1946 makes the frame about 129.5 ms.
    const uint32_t clocks = std::max<uint32_t>(q + m_HBlank + 1, 346u * (m_Decimation + 1) + 140);
    m_LineTimeNs = 2 * m_NsPerClock * clocks;
    m_FrameTimeNs = m_VMax * m_LineTimeNs;
    m_LineTimeUs = m_LineTimeNs / 1000.0;
    return CAMERA_STATUS_OK;
}

int CMT9P031::SetExposureLines(uint32_t lines)
{
    const uint32_t shutterDelay = m_ShutterDelay + 1u;
    m_ExposureLines = lines;
    // With delay 0 the overhead is 2 x (1 + 212) = 426 clocks, about 8875 ns at 48 MHz. The line
    // count is split into a high word at 0x08 and a low word at 0x09.
    m_ExposureUs = (lines * m_LineTimeNs - 2.0 * (shutterDelay + 306 - 94) * m_NsPerClock) / 1000.0;
    return WriteTable(CSensorRegTable()
                          .Add(0x08, static_cast<uint16_t>(lines >> 16))
                          .Add(0x09, static_cast<uint16_t>(lines & 0xFFFF)));
}

int CMT9P031::SetGain(uint32_t gain)
{
    m_GainCode = Mt9m001GainCode(gain);
    m_Gain = Mt9m001GainFromCode(m_GainCode);
    return WriteSensorReg(kRegGain, static_cast<uint16_t>(m_GainCode));
}

int CMT9P031::SetBlackLevel(int level)
{
    // Only the low 8 bits are kept; 300 becomes 44 and -1 becomes 255. The write is unchecked and
    // the answer is always OK.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    WriteUnchecked(kRegBlackLevel, static_cast<uint16_t>(m_BlackLevel));
    return CAMERA_STATUS_OK;
}

int CMT9P031::StartSensor()
{
    if (IsTriggerFpga()) {
        // The FPGA data mode is switched before sensor output is enabled; if that fails, the
        // sensor stays stopped.
        const int ret = SetFpgaDataMode(m_DepthBits | 0xCC);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    return WriteSensorReg(kRegOutputCtl, 0x1F82);
}

int CMT9P031::StopSensor()
{
    int ret = WriteSensorReg(kRegOutputCtl, 0x1F80);
    // The FPGA is touched only after the sensor output has been turned off successfully.
    if (ret == CAMERA_STATUS_OK && IsTriggerFpga()) {
        ret = SetFpgaDataMode(m_DepthBits | 0x14C);
        if (ret == CAMERA_STATUS_OK) {
            SetFpgaCaptureEnable(0);
        }
    }
    return ret;
}

int CMT9P031::SetTriggerMode(int mode)
{
    if (mode < 0 || mode > 2) {
        // Modes outside 0..2 change nothing and answer OK.
        return CAMERA_STATUS_OK;
    }
    if (IsTriggerFpga()) {
        const int ret = ApplyFpgaTriggerMode(mode, 100, 50000);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    // FPGA boards arm their trigger mode first; every board then sets the sensor's own read mode.
    // Modes 1 and 2 wait 300 ms after switching.
    if (mode == 0) {
        return WriteTable(kContinuous);
    }
    const int ret = WriteSensorReg(kRegReadMode2, 0x4312);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(300);
    return CAMERA_STATUS_OK;
}

int CMT9P031::SoftTrigger()
{
    if (IsTriggerFpga()) {
        return FpgaSoftTrigger();
    }
    // Without an FPGA, a restart pulse of 4 then 0, 1 ms apart, starts the frame.
    const int ret = WriteSensorReg(kRegRestart, 4);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(1);
    return WriteSensorReg(kRegRestart, 0);
}
