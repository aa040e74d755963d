/*
 * Drives the MT9M001 on top of the shared Mt9 base with the traits below. Initialize runs in this
 * order: common start, board clock sets chosen by speed, window, soft reset and set-up tables,
 * SetFrameSpeed, window and blanking registers, optional skip mode, output image, then gain. On
 * type 0, SetFrameSpeed sets the blanking and line length; on other boards it sets only the pixel
 * clock. The exposure setters convert between microseconds and lines using a fixed overhead of 180
 * clocks.
 */
#include "MT9M001.h"

#include <cassert>

#include "MediaType.h"

namespace {

constexpr uint16_t kRegShutterWidth = 0x09;
constexpr uint16_t kRegReadMode = 0x20;
constexpr uint32_t kShutterOverheadClocks = 180;  // the exposure ends this many clocks before the line

constexpr RegVal kSoftReset[] = {{0x0D, 0x0001}, {kRegWaitMs, 10}, {0x0D, 0x0000}, {kRegWaitMs, 20}};
static_assert(IsValidTable(kSoftReset, 0xFFFF), "table");

// Exposure 50 lines.
constexpr RegVal kSetup[] = {{0x62, 0x8498}, {0x07, 0x0000}, {kRegWaitMs, 100}, {0x1E, 0x8000},
                             {0x20, 0x1104}, {0x0C, 0x0000}, {0x09, 0x0032}};
static_assert(IsValidTable(kSetup, 0xFFFF), "table");

constexpr Mt9Traits kTraits = {
    0xBA, BoardTable(kMt9Boards<SensorResetLine::BeforePause>),
    0x0002, 0x0000, true, 0x8D, 0x1E, 0x8600, 0x8700, true, 10, 0, 0x4B, 0, true,
};

// Clock sets by frame speed 0, 1 and any other.
struct ClockBySpeed {
    SensorClockSet set[3];
};
// Indexed by speed; Initialize sends every speed other than 0 and 1 to index 2.
constexpr ClockBySpeed kClock1 = {{{{26, 1, 2, 2, 13, 52, 13, 13}, 0},
                                   {{26, 1, 2, 2, 13, 26, 13, 13}, 0},
                                   {{26, 1, 2, 2, 13, 13, 13, 11}, 0}}};
constexpr ClockBySpeed kClock300 = {{{{12, 1, 11, 8, 47, 23, 23, 23}, 0},
                                     {{12, 1, 11, 8, 23, 23, 23, 23}, 0},
                                     {{12, 1, 11, 8, 11, 23, 23, 23}, 0}}};
constexpr ClockBySpeed kClock200 = {{{{24, 1, 3, 3, 72, 16, 36, 36}, 0},
                                     {{24, 1, 3, 3, 36, 16, 36, 36}, 0},
                                     {{24, 1, 3, 3, 18, 16, 36, 36}, 0}}};

}  // namespace

CMT9M001::CMT9M001(SensorTypeE type, imginf* dev) : CMt9Sensor(type, dev, kRegShutterWidth, kTraits)
{
    m_ReservedValue = 12;
    m_VBlank = 60;
    m_HBlank = 280;
    mSensorCfg = MakeSensorCfg({10, 160, 1000, 8000, 1, 8192, 32, 1280, 32, 1024, 1, 0, 0});
    SetPixelFormat(type == SENSOR_MT9M001 ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

void CMT9M001::GetCapability(SensorCapability& cap)
{
    if (m_SensorType != SENSOR_MT9M001 && m_SensorType != SENSOR_MT9M001B) {
        assert(false);  // the factory pairs only types 7 and 12 with this class
        return;
    }
    // Default "1280X1024"; presets 0-5, 8, 9, 12, 13.
    FillCapability(cap, {m_SensorType == SENSOR_MT9M001, 1, 9, 0x333F, 128, 128, 128}, m_FpgaType == 0);
}

int CMT9M001::Probe()
{
    // Each type has its own expected chip ID; any other type expects 0.
    return ProbeId(m_SensorType == SENSOR_MT9M001 ? 0x8431 : m_SensorType == SENSOR_MT9M001B ? 0x8421 : 0);
}

void CMT9M001::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    // For example, a window at Y 0 starts on row 16, and a width of 1280 with HBlank 280 gives
    // dHMax 1280 + 280 + 225 = 1785.
    m_ColStart = static_cast<uint16_t>(m_RoiX + 24);
    m_RowStart = static_cast<uint16_t>(m_RoiY + 16);
    m_dHMax = m_OutWidth + m_HBlank + 225;
    m_VMax = m_OutHeight + m_VBlank;
}

int CMT9M001::Initialize(CameraInitParam* param)
{
    int ret = BeginInitialize(param);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (IsTriggerFpga()) {
        // Boards with a trigger FPGA use 10 for both blanking values, and ApplyRoi then folds them
        // into the line and frame lengths.
        m_VBlank = 10;
        m_HBlank = 10;
    }
    const int speed = param->iFrameSpeed == 0 ? 0 : param->iFrameSpeed == 1 ? 1 : 2;
    ret = SetUpBoard({&kClock1.set[speed], &kClock300.set[speed], &kClock200.set[speed], 0x0D}, 10);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    // ApplyRoi follows the blanking choice so that m_dHMax and m_VMax include it.
    ApplyRoi();

    ret = WriteTable(kSoftReset);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(kSetup);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_ExposureLines = 50;
    // On type 0 this rewrites the blanking and recomputes m_dHMax and m_VMax before the window
    // registers are written.
    ret = SetFrameSpeed(param->iFrameSpeed);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(CSensorRegTable()
                             .Add(kRegRowStart, m_RowStart)
                             .Add(kRegColStart, m_ColStart)
                             .Add(kRegWindowHeight, static_cast<uint16_t>(m_RoiHeight - 1))
                             .Add(kRegWindowWidth, static_cast<uint16_t>(m_RoiWidth - 1))
                             .Add(kRegHBlank, static_cast<uint16_t>(m_HBlank))
                             .Add(kRegVBlank, static_cast<uint16_t>(m_VBlank)));
    }
    // Only decimation 1 selects the skipping mode; other values keep the 0x1104 that kSetup wrote
    // to the same register.
    if (ret == CAMERA_STATUS_OK && m_Decimation == 1) {
        ret = WriteSensorReg(kRegReadMode, 0x111C);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetupOutputImage(param);
    }
    if (ret == CAMERA_STATUS_OK) {
        // The cached code of 16 matches the value written.
        m_GainCode = 16;
        ret = WriteSensorReg(kRegGain, 0x0010);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    m_Gain = 1000;
    StoreExposureUs();
    return CAMERA_STATUS_OK;
}

int CMT9M001::SetFrameSpeed(int speed)
{
    if (m_FpgaType != 0) {
        // The clock of Initialize runs; only the timing follows the speed.
        static constexpr uint32_t kClockHz[3] = {12000000, 24000000, 48000000};
        // Speed 0 gives 12 MHz, speed 1 gives 24 MHz, and any other speed gives 48 MHz.
        SetPixelClock(kClockHz[speed == 0 ? 0 : speed == 1 ? 1 : 2]);
        return CAMERA_STATUS_OK;
    }
    // Speed 0 gives 1840, speed 2 gives 350, and others give 1000. For example, a width of 1280 at
    // speed 2 gives dHMax 1280 + 225 + 350 = 1855.
    m_HBlank = speed == 0 ? 1840 : speed == 2 ? 350 : 1000;
    m_VBlank = 10;
    const int ret =
        WriteTable(CSensorRegTable().Add(kRegHBlank, static_cast<uint16_t>(m_HBlank)).Add(kRegVBlank, 10));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_dHMax = m_OutWidth + 225 + m_HBlank;
    m_VMax = m_OutHeight + m_VBlank;
    SetPixelClock(48000000);
    return CAMERA_STATUS_OK;
}

int CMT9M001::SetExposureLines(uint32_t lines)
{
    m_ExposureLines = lines;
    // Worked example: 50 lines of 40,000 ns at 20.83 ns per clock, minus 3750 ns of overhead,
    // gives 1996.25 us.
    m_ExposureUs = (lines * m_LineTimeNs - kShutterOverheadClocks * m_NsPerClock) / 1000.0;
    return WriteSensorReg(kRegShutterWidth, static_cast<uint16_t>(lines));
}

int CMT9M001::SetExposure(double us)
{
    uint32_t lines = 0;
    // The overhead is added before rounding to lines. The stored microseconds are then the whole
    // lines times the line time.
    const int ret = ExposureUsToLines(us + kShutterOverheadClocks * m_NsPerClock / 1000.0, m_LineTimeNs, 1, &lines);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_ExposureLines = lines;
    m_ExposureUs = lines * m_LineTimeNs / 1000.0;
    return WriteSensorReg(kRegShutterWidth, static_cast<uint16_t>(lines));
}

int CMT9M001::SetGain(uint32_t gain)
{
    // Round-tripping through the code makes m_Gain the gain the register actually gives.
    m_GainCode = Mt9m001GainCode(gain);
    m_Gain = Mt9m001GainFromCode(m_GainCode);
    return WriteSensorReg(kRegGain, static_cast<uint16_t>(m_GainCode));
}
