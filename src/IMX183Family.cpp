#include "IMX183Family.h"

#include <algorithm>
#include <cassert>

#include "DebugLog.h"
#include "MediaType.h"

namespace {

// ---------------------------------------------------------------------------
// Registers (8-bit values; wider ones low byte first)

constexpr uint8_t kBusAddress = 0x81;

constexpr uint16_t kRegLogicStandby = 0x0000;     // 0x02: logic held in standby, 0x00: released
constexpr uint16_t kRegDriveMode = 0x0001;   // written once the standby is released
constexpr uint16_t kRegDriveStart = 0x0002;
constexpr uint16_t kRegResetCtrl = 0x0003;
constexpr uint16_t kRegDgain = 0x0011;       // digital gain, kept at 0
// Analog gain code PGC (11 bits): gain = 2048 / (2048 - PGC); high byte first.
constexpr SensorReg kRegPgc = RegField(0x0009, 16, true);
// The shutter as the frame-spanning exposure writes it, high byte first.
constexpr SensorReg kRegShrHighFirst = RegField(0x000B, 16, true);

constexpr RegVal kShutterInit[] = {{0x000B, 0x11}, {0x000C, 0x0D}};
constexpr RegVal kGainInit[] = {{0x0011, 0x00}, {0x0009, 0x00}, {0x000A, 0x00}};
static_assert(IsValidTable(kShutterInit) && IsValidTable(kGainInit), "table");

constexpr uint32_t kMinExposureLines = 4;
constexpr uint8_t kSyncWidth = 18;  // the FPGA's sync pulse, in clocks
constexpr uint32_t kMaxFrameCount = 0xFFFF;

}  // namespace

// ---------------------------------------------------------------------------
// Construction and capability

CIMX183Family::CIMX183Family(SensorTypeE type, imginf* dev, const Imx183FamilyModel& model)
    : CSonySensor(type, dev), m_Model(model)
{
    m_ReservedValue = model.reservedValue;
    m_InputClock = 72000000;
    m_LineClock = m_InputClock;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg(model.limits);
    SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);  // the mono types fall back to Mono8
}

const SensorFpgaRecord* CIMX183Family::Board() const
{
    return FindFpgaEntry(m_Model.boards, m_FpgaType);
}

void CIMX183Family::GetCapability(SensorCapability& cap)
{
    const bool mono = m_Model.monoType != SENSOR_NONE && m_SensorType == m_Model.monoType;
    if (!mono && m_SensorType != m_Model.colourType) {
        assert(false);  // the factory pairs only the class's own types with it
        return;
    }
    const bool twelveBit = m_Model.twelveBitOnEveryFpga ? m_FpgaType != 0 : IsSupportedFpga();
    FillColourOrMono12(cap, mono, twelveBit, m_Model.wbR, m_Model.wbB);
    cap.uDefaultResolution = m_Model.defaultResolution;
    cap.uResolutionMask = m_Model.resolutionMask;
}

int CIMX183Family::SetRoi(CameraInitParam* param)
{
    if (param != nullptr) {
        m_PresetId = param->sResolution.iIndex;
    }
    return CLineTimedSensor::SetRoi(param);
}

// The new start takes effect at the next Initialize.
int CIMX183Family::SetRoiOffset(int x, int y)
{
    m_ReqRoiX = static_cast<uint32_t>(x);
    m_ReqRoiY = static_cast<uint32_t>(y);
    ApplyRoi();
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Reset and initialisation

int CIMX183Family::ResetSensor()
{
    const SensorFpgaRecord* board = Board();
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(board->reset, kBusAddress);
}

int CIMX183Family::WriteMode(const CSensorRegTable& table, uint32_t hmax, uint32_t vmax)
{
    m_ModeHMax = hmax;
    m_ModeVMax = vmax;
    m_dHMax = hmax;
    m_VMax = vmax;
    return WriteTable(table);
}

int CIMX183Family::WriteShutterAndGainInit()
{
    const int ret = WriteTable(kShutterInit);
    return ret != CAMERA_STATUS_OK ? ret : WriteTable(kGainInit);
}

int CIMX183Family::ReleaseStandby(uint16_t driveMode)
{
    int ret = WriteSensorReg(kRegResetCtrl, 0x00);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegLogicStandby, 0x02);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(1);
    ret = WriteSensorReg(kRegLogicStandby, 0x00);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegDriveMode, driveMode);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegDriveStart, 0x01);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(100);
    return CAMERA_STATUS_OK;
}

int CIMX183Family::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const SensorFpgaRecord* board = Board();
    SetPixelFormat(param->uMediaType);
    SetRoi(param);
    ApplyRoi();
    m_ModeBits = ModeBits();
    m_LaneBits = board->laneBits;

    const SensorClockSet* clock = InputClock(param->iFrameSpeed);
    if (clock != nullptr) {
        ret = SetSensorClock(*clock);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_InputClock = clock->inputHz;
    }
    m_LineClock = m_InputClock;  // HMAX counts the input clock
    WaitMs(board->settleMs);

    ret = SetDataMode(kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorSetup();
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_SvrCount = 0;
    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    ret = SetFpgaSyncTiming(m_VMax, m_dHMax, kSyncWidth);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const uint16_t width = static_cast<uint16_t>(m_OutWidth);
    const uint16_t height = static_cast<uint16_t>(m_OutHeight);
    ret = SetupImage(m_StartX, m_StartY, width, height, width, height, kFpgaDdrBytes,
                     static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetGain(1000);  // results not looked at: the camera layer sets its own next
    SetExposureLines(2);
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Timing, exposure and gain

int CIMX183Family::SetFrameSpeed(int speed)
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // From the mode's VMAX, so that a repeated call does not scale twice. No
    // register is written: the FPGA takes the frame at the next Initialize.
    uint32_t vmax = m_ModeVMax;
    if (m_Model.speedScalesVmax) {
        if (speed == 0) {
            vmax *= 3;
        } else if (speed == 1) {
            vmax = vmax * 3 / 2;
        }
        if (m_Model.doubleVmax12OnGige && Is12Bit() && (m_FpgaType == 201 || m_FpgaType == 203)) {
            vmax *= 2;
        }
    }
    m_VMax = vmax;
    m_FrameSpeed = speed;
    // Eight frames of exposure, 10 lines short of the last; none before a mode.
    mSensorCfg.uExposureLinesMax = vmax * 8 > 10 ? vmax * 8 - 10 : 0;
    UpdateTiming();
    return CAMERA_STATUS_OK;
}

void CIMX183Family::SetExposureMembers(uint32_t lines)
{
    m_ExposureLines = lines;
    m_ExposureUs = lines * m_LineTimeNs / 1000.0;
}

// A long exposure spans several FPGA frames: the frame count, then the
// shutter counted back from the end of the last frame.
int CIMX183Family::SetExposureLines(uint32_t lines)
{
    DebugLog(m_Model.logLinesInHex ? "explines:%x\n" : "explines:%d\n", lines);
    if (m_VMax == 0) {
        return CAMERA_STATUS_NOT_INITED;  // no mode yet: nothing to count frames by
    }
    const uint64_t vmax = m_VMax;
    const uint64_t threshold = m_Model.nextFrameShutterMax;
    // The most the 16-bit frame count holds, the next-frame step included.
    const uint64_t most = std::min<uint64_t>(vmax * (kMaxFrameCount + 1) - threshold - 1, UINT32_MAX);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(std::max(lines, kMinExposureLines), most));
    SetExposureMembers(n);

    uint64_t frames = n / vmax;
    uint64_t shutter = vmax * (frames + 1) - n;
    if (shutter <= threshold) {
        ++frames;
        shutter += vmax;
    }
    int ret;
    if (frames != m_SvrCount) {
        ret = WriteTable(CSensorRegTable().Add(kRegSvr, static_cast<uint32_t>(frames)));
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_SvrCount = static_cast<uint16_t>(frames);
    }
    return WriteTable(CSensorRegTable().Add(kRegShrHighFirst, static_cast<uint32_t>(shutter)));
}

int CIMX183Family::SetGain(uint32_t gain)
{
    const double x = std::min<uint32_t>(gain, static_cast<uint32_t>(mSensorCfg.iGainMax)) / 1000.0;
    // Below unity (and 0) the code is 0: no division by a zero gain.
    const uint32_t pgc = x > 1.0 ? static_cast<uint16_t>((1.0 - 1.0 / x) * 2048.0) : 0;
    const int ret = WriteTable(CSensorRegTable().Add(kRegDgain, 0x00).Add(kRegPgc, pgc));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_Gain = static_cast<uint32_t>(2048000.0 / (2048 - pgc));
    return CAMERA_STATUS_OK;
}

int CIMX183Family::SetBlackLevel(int level)
{
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Start, stop and trigger

int CIMX183Family::StartSensor()
{
    return IsSupportedFpga() ? SetDataMode(kDataModeStart) : CAMERA_STATUS_OK;
}

int CIMX183Family::StopSensor()
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_OK;
    }
    const int ret = SetDataMode(kDataModeStop);
    return ret != CAMERA_STATUS_OK ? ret : SetFpgaCaptureEnable(0);
}

int CIMX183Family::SetTriggerMode(int mode)
{
    return SetFpgaTriggerOn(IsSupportedFpga(), mode);
}

int CIMX183Family::SoftTrigger()
{
    return IsSupportedFpga() ? FpgaSoftTrigger() : CAMERA_STATUS_UNSUPPORTED;
}
