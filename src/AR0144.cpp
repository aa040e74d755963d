/*
 * Drives the AR0144 on FPGA board 201, the only board whose clock, data mode and trigger these
 * methods set up. Initialize programs the board clock and data mode and takes all four channels.
 * It then pulses the reset-control register, loads the register tables and sets the PLL through
 * SetFrameSpeed, and last writes the window that ApplyRoi computed. StartSensor and StopSensor
 * rebuild the data mode from m_LaneBits and m_DepthBits, so Initialize must have run before them.
 */
#include "AR0144.h"

#include "MediaType.h"

using namespace onsemi;

namespace {

constexpr uint16_t kRegAnalogGain = 0x3060;  // coarse power of two in bits 4-6, sixteenths in bits 0-3
constexpr uint16_t kChipId = 0x0356;
constexpr int kFpga = 201;

constexpr RegVal kDigitalTest[] = {{0x3F4C, 0x003F}, {0x3F4E, 0x0018}, {0x3F50, 0x17DF}};
static_assert(IsValidTable(kDigitalTest, 0xFFFF), "table");

constexpr RegVal kAnalogSetup[] = {
    {0x30B0, 0x0028}, {0x31B0, 0x005A}, {0x31B2, 0x002E}, {0x31B4, 0x2633}, {0x31B6, 0x210E}, {0x31B8, 0x20C7},
    {0x31BA, 0x0105}, {0x31BC, 0x0004},
};
static_assert(IsValidTable(kAnalogSetup, 0xFFFF), "table");

constexpr SensorClockSet kClock201 = {{18, 1, 2, 2, 24, 12, 4, 27}, 0};
// The board's reset; its clock and lanes are set up by Initialize.
constexpr SensorFpgaRecord kBoards[] = {{kFpga, kResetByFpgaReg, 0, 0, 0}};

}  // namespace

CAR0144::CAR0144(SensorTypeE type, imginf* dev) : COnsemiSensor(type, dev, kRegCoarseIntegration)
{
    m_ReservedValue = 31;
    m_VBlank = 27;
    m_HBlank = 208;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 10000, 1, 6400, 32, 1280, 32, 800, 1, 0, 0});
    // Not in the list of a mono sensor: the list's first entry is taken.
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
}

void CAR0144::GetCapability(SensorCapability& cap)
{
    // Preset 31, "1280X800", only.
    FillCapability(cap, {true, 0, 31, 0x80000000ull, 128, 128, 128}, false);
    // Only type SENSOR_AR0144 keeps the media-type list; any other type given to this class
    // reports none.
    if (m_SensorType != SENSOR_AR0144) {
        cap.vecMediaTypes.clear();
    }
}

int CAR0144::Probe()
{
    return ProbeChipIds({{kRegChipId, kChipId}});
}

void CAR0144::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    // The column start sits 4 past the requested X, while rows start at Y itself. The line length
    // is width plus 208 clocks, raised to at least 1430: a 1280-wide window gives 1488 and keeps
    // it, while a 640-wide one gives 848 and becomes 1430. The frame length is height plus 27
    // lines, so 800 gives 827.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 4);
    m_RowStart = m_RoiY;
    m_Decimation = 0;
    m_dHMax = m_OutWidth + m_HBlank;
    if (m_dHMax < 1430) {
        m_dHMax = 1430;
    }
    m_VMax = m_OutHeight + m_VBlank;
}

int CAR0144::SetRoiOffset(int x, int y)
{
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    // The window write is not checked, so the call reports OK even if the sensor bus fails.
    WriteWindowUnchecked();
    return CAMERA_STATUS_OK;
}

int CAR0144::ResetSensor()
{
    return ResetAndSelectBus(ResetOf(FindFpgaEntry(kBoards, m_FpgaType)), kBusAddress, kBusWidth, 20);
}

int CAR0144::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (m_FpgaType != kFpga) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    m_VBlank = 27;
    m_HBlank = 208;
    ret = SetSensorClock(kClock201);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(20);
    // The data mode is set only after the clock and a 20 ms pause. m_LaneBits is kept because
    // StartSensor and StopSensor or it into every later data mode.
    m_LaneBits = 4;
    ret = SetFpgaDataMode(m_DepthBits | m_LaneBits);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The board always reads four sensors, whatever was asked.
    param->uSensorMask = 0xF;
    TakeSensorChannels(param, 0xF);

    SetRoi(param);
    ApplyRoi();
    // Reset-control gets 0x0059, then the standby value after 1 ms, and the tables follow after 10
    // ms. A failed write at either step ends Initialize.
    ret = WriteSensorReg(kRegResetCtrl, 0x0059);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(1);
    ret = WriteSensorReg(kRegResetCtrl, kResetCtrlStandby);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteTable(kDigitalTest);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WriteUnchecked(0x31AE, 0x0202);
    WriteUnchecked(0x31AC, 0x0C0C);
    WriteUnchecked(0x3354, 0x002C);
    // The PLL is programmed before the analog and window tables, and its failure, including a
    // speed outside 0 to 2, ends Initialize.
    ret = SetFrameSpeed(param->iFrameSpeed);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kAnalogSetup);
    }
    if (ret == CAMERA_STATUS_OK) {
        CSensorRegTable window;
        ret = WriteTable(AddWindowRegs(window)
                             .Add(0x306E, 0x9010)
                             .Add(0x30A2, 0x0001)
                             .Add(0x30A6, 0x0001)
                             .Add(0x3082, 0x0003)
                             .Add(0x3040, 0x0000)
                             .Add(0x31D0, 0x0000)
                             .Add(0x311C, 0x033B));
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupOutputImage(param, m_Channels);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // No gain or exposure register is written here.
    m_Gain = 1000;
    StoreExposureUs();
    return CAMERA_STATUS_OK;
}

int CAR0144::UnInit()
{
    WriteUnchecked(kRegResetCtrl, kResetCtrlStandby);
    return CAMERA_STATUS_OK;
}

int CAR0144::SetFrameSpeed(int speed)
{
    if (m_FpgaType != kFpga) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The divider is 4 >> speed, so speeds 0, 1 and 2 give 4, 2 and 1. A single sensor runs from
    // 74.25 MHz, so speed 0 gives a pixel clock of 18562500 Hz. With more than one channel the
    // base is 16.875 MHz, and speed 0 gives 4218750 Hz.
    const bool shared = m_Channels > 1;  // the sensors share a slower clock
    const uint32_t baseHz = shared ? 16875000 : 74250000;
    const uint16_t preDiv = shared ? 8 : 4;
    const uint16_t multiplier = shared ? 30 : 66;
    const uint16_t divider = static_cast<uint16_t>(4 >> speed);
    m_FrameSpeed = speed;
    const int ret = WriteTable(CSensorRegTable()
                                   .Add(0x302C, divider)
                                   .Add(0x302A, 0x0006)
                                   .Add(0x302E, preDiv)
                                   .Add(0x3030, multiplier)
                                   .Add(0x3036, 0x000C)
                                   .Add(0x3038, divider));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetPixelClock(baseHz / divider);
    return CAMERA_STATUS_OK;
}

int CAR0144::SetGain(uint32_t gain)
{
    uint32_t n = 0;
    // n is the largest power of two up to 7 with 1000·2^n at or below gain, and fine is the
    // remainder in truncated sixteenths. Gain 3000 gives n = 1, ratio 0.5, fine 8, register 0x18
    // and m_Gain 3000. Gains below 1000 give n = 0 and fine 0, stored as 1000.
    while (n < 7 && 1000ull << (n + 1) <= gain) {
        ++n;
    }
    const double ratio = static_cast<double>(gain) / (1000.0 * (1u << n)) - 1.0;
    // The fine sixteenths stay within their four bits: above the top coarse
    // step a larger value would spill into the coarse field.
    uint32_t fine = ratio > 0.0 ? static_cast<uint32_t>(ratio * 16.0) : 0;
    if (fine > 15) {
        fine = 15;
    }
    // m_Gain holds what the register really gives: a request of 300000 stops at n = 7 and fine 15,
    // and is stored as 248000.
    m_Gain = static_cast<uint32_t>((((fine + 16) << n) * 1000) >> 4);
    return WriteSensorReg(kRegAnalogGain, static_cast<uint16_t>(fine | n << 4));
}

int CAR0144::StartSensor()
{
    if (m_FpgaType != kFpga) {
        return CAMERA_STATUS_OK;
    }
    return SetFpgaDataMode(m_LaneBits | m_DepthBits | kDataModeStart);
}

int CAR0144::StopSensor()
{
    // Standby is written unchecked on every board before the FPGA stop. The capture enable is
    // cleared only once the stop data mode is accepted.
    WriteUnchecked(kRegResetCtrl, kResetCtrlStandby);
    if (m_FpgaType != kFpga) {
        return CAMERA_STATUS_OK;
    }
    const int ret = SetFpgaDataMode(m_LaneBits | m_DepthBits | kDataModeStop);
    if (ret == CAMERA_STATUS_OK) {
        SetFpgaCaptureEnable(0);
    }
    return ret;
}

int CAR0144::SetTriggerMode(int mode)
{
    // Modes outside 0 to 2 are ignored with success. On board 201 the FPGA part runs first,
    // passing 1 instead of 2000 for mode 1, and its failure skips the sensor write. Mode 0 writes
    // 0x005C and modes 1 and 2 write 0x0058.
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    if (m_FpgaType == kFpga) {
        const int ret = ApplyFpgaTriggerMode(mode, mode == 1 ? 1 : 2000, 50000);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    return WriteSensorReg(kRegResetCtrl, mode == 0 ? 0x005C : 0x0058);
}

int CAR0144::SoftTrigger()
{
    return m_FpgaType == kFpga ? FpgaSoftTrigger() : CAMERA_STATUS_OK;
}
