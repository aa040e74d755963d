/*
 * Drives the MT9V024 through the shared Mt9 base for colour and mono types, which differ only in
 * pixel format and in the mono flag of the capability. Initialize sets blanking and a fixed pixel
 * clock by trigger type, sets up board clocks and the window, and loads the 151-row register
 * table. It then writes window, read mode, blanking, exposure, gain and output control in that
 * order. A line is output width plus horizontal blanking and a frame is output height plus
 * vertical blanking, with no frame-period control; SetFrameSpeed only reapplies the pixel clock
 * Initialize chose.
 */
#include "MT9V024.h"

#include <cassert>

#include "MediaType.h"

namespace {

constexpr uint16_t kRegCoarseShutter = 0x0B;
constexpr uint16_t kRegReadMode = 0x0D;
constexpr uint16_t kRegRowNoiseCtl = 0x72;

// Register defaults and the analogue set-up, sensor held in reset meanwhile.
constexpr RegVal kInit[] = {
    {0x0C, 0x0003}, {kRegWaitMs, 10}, {0x01, 0x0001}, {0x02, 0x0004}, {0x03, 0x01E0}, {0x04, 0x02F0},
    {0x05, 0x005E}, {0x06, 0x002D}, {0x07, 0x0190}, {0x08, 0x0190}, {0x09, 0x01BD}, {0x0A, 0x0164},
    {0x0B, 0x1278}, {0x0C, 0x0000}, {0x0D, 0x0300}, {0x0E, 0x0000}, {0x0F, 0x0100}, {0x10, 0x0040},
    {0x11, 0x8042}, {0x12, 0x0022}, {0x13, 0x2D2E}, {0x14, 0x0E02}, {0x15, 0x0E32}, {0x16, 0x2802},
    {0x17, 0x3E38}, {0x18, 0x3E38}, {0x19, 0x2802}, {0x1A, 0x0428}, {0x1B, 0x0000}, {0x1C, 0x0302},
    {0x1D, 0x0040}, {0x1E, 0x0000}, {0x1F, 0x0000}, {0x20, 0x03C7}, {0x21, 0x0030}, {0x22, 0x003F},
    {0x23, 0x003C}, {0x24, 0x0010}, {0x25, 0x0004}, {0x26, 0x0004}, {0x27, 0x000C}, {0x28, 0x0010},
    {0x29, 0x0010}, {0x2A, 0x0020}, {0x2B, 0x0000}, {0x2C, 0x0004}, {0x2D, 0x0004}, {0x2E, 0x0007},
    {0x2F, 0x0003}, {0x30, 0x0003}, {0x31, 0x001F}, {0x32, 0x001A}, {0x33, 0x0012}, {0x34, 0x0003},
    {0x35, 0x0020}, {0x36, 0x0010}, {0x37, 0x0000}, {0x38, 0x0000}, {0x39, 0x0025}, {0x3A, 0x0020},
    {0x3B, 0x0003}, {0x3C, 0x0003}, {0x46, 0x231D}, {0x47, 0x0080}, {0x4C, 0x0002}, {0x70, 0x0000},
    {0x71, 0x002A}, {0x72, 0x0000}, {0x7F, 0x0000}, {0x80, 0x04F4}, {0x81, 0x04F4}, {0x82, 0x04F4},
    {0x83, 0x04F4}, {0x84, 0x04F4}, {0x85, 0x04F4}, {0x86, 0x04F4}, {0x87, 0x04F4}, {0x88, 0x04F4},
    {0x89, 0x04F4}, {0x8A, 0x04F4}, {0x8B, 0x04F4}, {0x8C, 0x04F4}, {0x8D, 0x04F4}, {0x8E, 0x04F4},
    {0x8F, 0x04F4}, {0x90, 0x04F4}, {0x91, 0x04F4}, {0x92, 0x04F4}, {0x93, 0x04F4}, {0x94, 0x04F4},
    {0x95, 0x04F4}, {0x96, 0x04F4}, {0x97, 0x04F4}, {0x98, 0x04F4}, {0x99, 0x0000}, {0x9A, 0x0096},
    {0x9B, 0x012C}, {0x9C, 0x01C2}, {0x9D, 0x0258}, {0x9E, 0x02F0}, {0x9F, 0x0000}, {0xA0, 0x0060},
    {0xA1, 0x00C0}, {0xA2, 0x0120}, {0xA3, 0x0180}, {0xA4, 0x01E0}, {0xA5, 0x003A}, {0xA6, 0x0002},
    {0xA8, 0x0000}, {0xA9, 0x0002}, {0xAA, 0x0002}, {0xAB, 0x0040}, {0xAC, 0x0001}, {0xAD, 0x01E0},
    {0xAE, 0x0014}, {0xAF, 0x0000}, {0xB0, 0xABE0}, {0xB1, 0x0002}, {0xB2, 0x0010}, {0xB3, 0x0010},
    {0xB4, 0x0000}, {0xB5, 0x0000}, {0xB6, 0x0000}, {0xB7, 0x0000}, {0xBF, 0x0016}, {0xC0, 0x000A},
    {0xC2, 0x18DA}, {0xC3, 0x007F}, {0xC4, 0x007F}, {0xC5, 0x007F}, {0xC6, 0x0000}, {0xC7, 0x4416},
    {0xC8, 0x4421}, {0xC9, 0x0002}, {0xCA, 0x0004}, {0xCB, 0x01E0}, {0xCC, 0x02EE}, {0xCD, 0x0100},
    {0xCE, 0x0100}, {0xCF, 0x0190}, {0xD0, 0x01BD}, {0xD1, 0x0064}, {0xD2, 0x01C2}, {0xD3, 0x0000},
    {0xD4, 0x0000}, {0xD5, 0x0000}, {0xD6, 0x0000}, {0xD7, 0x0000}, {0xD8, 0x0000}, {0xD9, 0x0000},
    {0x0C, 0x0000},
};
// The row count is checked so that an added or lost row stops compilation.
static_assert(IsValidTable(kInit, 0xFFFF) && sizeof(kInit) / sizeof(RegVal) == 151, "table");

// Fields are positional; 0xB8 is the sensor bus address.
constexpr Mt9Traits kTraits = {
    0xB8, BoardTable(kMt9Boards<SensorResetLine::AfterPulse>),
    0, 0x0190, false, 0x9D, 0x07, 0x0188, 0x0198, false, 10, 1, 0x4B, 0, false,
};

constexpr SensorClockSet kClock1 = {{26, 1, 2, 2, 13, 13, 13, 13}, 0};
constexpr SensorClockSet kClock200 = {{24, 1, 3, 3, 18, 16, 36, 36}, 0};

}  // namespace

CMT9V024::CMT9V024(SensorTypeE type, imginf* dev) : CMt9Sensor(type, dev, kRegCoarseShutter, kTraits)
{
    // Blanking here is only a default; Initialize replaces it, and the pixel clock, by trigger
    // type before ApplyRoi reads them.
    m_ReservedValue = 12;
    m_VBlank = 50;
    m_HBlank = 500;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 4000, 1, 7680, 32, 752, 32, 480, 1, 0, 0});
    // The mono type gets Mono8 and the colour type Bayer GR 8.
    SetPixelFormat(type == SENSOR_MT9V024M ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

void CMT9V024::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_MT9V024C && m_SensorType != SENSOR_MT9V024M) {
        // In release builds an unknown type leaves cap untouched.
        assert(false);  // the factory pairs only types 5 and 6 with this class
        return;
    }
    // Presets 0, 1, 8 and 12.
    FillCapability(cap, {m_SensorType == SENSOR_MT9V024M, 0, 12, 0x1103, 175, 128, 202}, m_FpgaType == 0);
}

int CMT9V024::Probe()
{
    return ProbeId(0x1324);
}

void CMT9V024::ApplyRoi()
{
    // Unlike the MT9T001 driver, the start coordinates from the base pass are kept, and only
    // sensor offsets of 1 column and 5 rows are added. Example: 752 wide with blanking 330 gives
    // 1082 clocks per line; 480 high with blanking 55 gives 535 lines.
    CLineTimedSensor::ApplyRoi();
    m_ColStart = static_cast<uint16_t>(m_RoiX + 1);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 5);
    m_dHMax = m_OutWidth + m_HBlank;
    m_VMax = m_OutHeight + m_VBlank;
}

int CMT9V024::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (IsTriggerFpga()) {
        m_VBlank = 45;
        m_HBlank = 94;
        // SetFrameSpeed later applies this clock, so it must be chosen before that call.
        m_PixelClock = 48000000;
    } else {
        m_VBlank = 55;
        m_HBlank = 330;
        m_PixelClock = 24000000;
    }
    ret = SetUpBoard({&kClock1, nullptr, &kClock200, 0x0C}, 20);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    ApplyRoi();

    // Written to the coarse shutter once the window is set, replacing the table's own 0x0B value.
    m_ExposureLines = 400;
    ret = WriteTable(kInit);
    if (ret == CAMERA_STATUS_OK) {
        // Speed is set only after the table, which ends by writing 0 to 0x0C.
        ret = SetFrameSpeed(param->iFrameSpeed);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    ret = WriteTable(CSensorRegTable().Add(kRegRowStart, m_RowStart).Add(kRegColStart, m_ColStart));
    if (ret == CAMERA_STATUS_OK) {
        // Register 0x72 gets 0x0010 only with FPGA type 0 and a decimation other than 1; otherwise
        // it gets 0.
        ret = WriteSensorReg(kRegRowNoiseCtl, m_FpgaType == 0 && m_Decimation != 1 ? 0x0010 : 0x0000);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(CSensorRegTable()
                             .Add(kRegReadMode, static_cast<uint16_t>((m_Decimation | m_Decimation << 2) & 0xFF))
                             .Add(kRegWindowHeight, static_cast<uint16_t>(m_RoiHeight))
                             .Add(kRegWindowWidth, static_cast<uint16_t>(m_RoiWidth))
                             .Add(kRegHBlank, static_cast<uint16_t>(m_HBlank))
                             .Add(kRegVBlank, static_cast<uint16_t>(m_VBlank)));
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupOutputImage(param);
    }
    if (ret == CAMERA_STATUS_OK) {
        // Gain code 16 corresponds to m_Gain 1000 in SetGain's scale, which is stored below.
        m_GainCode = 16;
        ret = WriteTable(
            CSensorRegTable().Add(kRegCoarseShutter, static_cast<uint16_t>(m_ExposureLines)).Add(kRegGain, 0x0010));
    }
    if (ret == CAMERA_STATUS_OK) {
        // Output control is written last, once window, timing, exposure and gain are in place.
        ret = WriteSensorReg(kRegOutputCtl, 0x0188);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    m_Gain = 1000;
    StoreExposureUs();
    return CAMERA_STATUS_OK;
}

// The pixel clock is fixed by the board; the speed does not change it.
int CMT9V024::SetFrameSpeed(int)
{
    // The speed is neither checked nor used, and the call always succeeds.
    SetPixelClock(m_PixelClock);
    return CAMERA_STATUS_OK;
}

int CMT9V024::SetGain(uint32_t gain)
{
    // Gain is in thousandths at 16 steps per unit: 1500 gives code 24, and anything from 4000 up
    // gives 64. m_Gain reads back the applied value, so 1530 also stores 1500.
    const uint32_t code = gain >= 4000 ? 64 : gain * 16 / 1000;
    m_GainCode = code;
    m_Gain = code * 1000 >> 4;
    return WriteSensorReg(kRegGain, static_cast<uint16_t>(code));
}
