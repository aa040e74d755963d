/*
 * Drives every sensor of the IMX296 family with one set of routines; what differs comes from the
 * model record each subclass passes in. Initialize resets the chip, sets the board's clock and
 * writes the set-up tables. It then picks full output or a window and stores that output's line
 * and frame lengths in m_ModeHMax and m_ModeVMax. SetFrameSpeed scales these into m_dHMax and
 * m_VMax, and SetExposureLines measures its shutter against m_VMax. Trigger modes switch the
 * exposure from shutter lines to an FPGA pulse width; m_PulseExposure records this and SetExposure
 * reads it. Each board-dependent step first looks the FPGA type up in the model's board list.
 */
#include "IMX296Family.h"

#include <algorithm>
#include <cassert>

#include "DebugLog.h"
#include "MediaType.h"

namespace {

// ---------------------------------------------------------------------------
// Registers (serial-bus addresses; 8-bit values, wider ones low byte first)

constexpr uint8_t kBusAddress = 0;

constexpr uint16_t kRegStandbyMode = 0x0200;  // 1: standby
constexpr uint16_t kRegMasterStart = 0x020A;    // 0: master mode running
constexpr uint16_t kRegTrigEn = 0x020B;   // 1: exposure by trigger pulse
constexpr uint16_t kRegLowLagTrg = 0x02AE;
constexpr uint16_t kRegRoiOn = 0x0500;     // 0x03: window on, 0x00: full output
constexpr SensorReg kRegVmax = RegField(0x0210, 20);
constexpr SensorReg kRegHmax = RegField(0x0214, 16);
constexpr SensorReg kRegShs = RegField(0x028D, 20);  // shutter, lines from the frame end
constexpr SensorReg kRegGain = RegField(0x0404, 9);  // 0.1 dB steps
constexpr SensorReg kRegBlkLevel = RegField(0x0454, 16);
// Window: the high registers take value >> 8, so that 2048 and wider fit.
constexpr SensorReg kRegRoiX = RegField(0x0510, 16);
constexpr SensorReg kRegRoiY = RegField(0x0512, 16);
constexpr SensorReg kRegRoiW = RegField(0x0514, 16);
constexpr SensorReg kRegRoiH = RegField(0x0516, 16);

// 2^20 - 1 = 1048575, minus the 8-line margin, gives 1048567, so n + kShutterMargin written to
// VMAX still fits 20 bits.
constexpr uint32_t kMaxExposureLines = 1048567;  // the 20-bit frame holds them plus the margin
constexpr uint32_t kShutterMargin = 8;           // lines the shutter keeps from the frame end
constexpr double kDeadTimeUs = 14.0;             // exposed beyond the trigger pulse or the shutter lines
// Indexed by the speed 0..2 that SetFrameSpeed has already range-checked. Speed 0 triples the
// output's frame length, 1 doubles it and 2 keeps it, so VMAX 1118 becomes 3354 at speed 0.
constexpr uint32_t kVmaxFactor[3] = {3, 2, 1};   // by frame speed

bool Is12Bit(uint16_t depthBits)
{
    return depthBits == kDepthBits12;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and capability

CIMX296Family::CIMX296Family(SensorTypeE type, imginf* dev, const Imx296FamilyModel& model)
    : CSonySensor(type, dev), m_Model(model)
{
    m_ReservedValue = model.reservedValue;
    m_InputClock = 74250000;
    m_LineClock = m_InputClock;
    m_FrameSpeed = 2;
    mSensorCfg = MakeSensorCfg(model.limits);
    // The mono format is used only for the mono type when the model does not ask for Bayer. The
    // IMX296 model sets bayerDefaultForMono, so both of its types start as BAYGR8 until Initialize
    // applies the caller's media type.
    const bool mono = type == model.monoType && !model.bayerDefaultForMono;
    SetPixelFormat(mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8);
}

const Imx296Board* CIMX296Family::Board() const
{
    // Null for an FPGA type that is not in the model's board list; IsSupportedFpga and ResetSensor
    // both decide on that.
    return FindFpgaEntry(m_Model.boards, m_FpgaType);
}

void CIMX296Family::GetCapability(SensorCapability& cap)
{
    const bool mono = m_SensorType == m_Model.monoType;
    if (!mono && m_SensorType != m_Model.colourType) {
        assert(false);  // the factory pairs only the class's own types with it
        return;
    }
    FillColourOrMono12(cap, mono, IsSupportedFpga(), m_Model.wbR, m_Model.wbB);
    cap.uDefaultResolution = m_Model.defaultResolution;
    // Only the default preset's bit is offered, so preset 30 gives the mask 1 << 30.
    cap.uResolutionMask = uint64_t{1} << m_Model.defaultResolution;
}

// ---------------------------------------------------------------------------
// Reset and initialisation

int CIMX296Family::ResetSensor()
{
    const Imx296Board* board = Board();
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(board->reset, kBusAddress);
}

void CIMX296Family::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    // The sensor's window begins startXOffset columns after the ROI start the base worked out; the
    // Y start is used as it is.
    m_StartX = static_cast<uint16_t>(m_RoiX + m_Model.startXOffset);
    m_StartY = m_RoiY;
}

bool CIMX296Family::IsFullOutput() const
{
    // Full output means the output size equals the model's maximum width and height exactly; any
    // smaller size goes through the window registers.
    return m_OutWidth == static_cast<uint32_t>(m_Model.limits.widthMax) &&
           m_OutHeight == static_cast<uint32_t>(m_Model.limits.heightMax);
}

int CIMX296Family::WriteWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    CSensorRegTable t;
    // The window is switched on ahead of its coordinates, and all five go out in one table write.
    t.Add(kRegRoiOn, 0x03).Add(kRegRoiX, x).Add(kRegRoiW, w).Add(kRegRoiY, y).Add(kRegRoiH, h);
    return WriteTable(t);
}

int CIMX296Family::WriteSetupTables()
{
    CSensorRegTable common;
    // The common parts are joined into one table so they go out as a single write.
    for (const RegTableRef& part : m_Model.common) {
        common.Add(part);
    }
    int ret = WriteTable(common);
    const RegTableRef& depth = Is12Bit(m_DepthBits) ? m_Model.depth12 : m_Model.depth8;
    // A depth table with count 0 is skipped. The first failure stops the sequence, returns its
    // code and leaves the later tables unwritten.
    if (ret == CAMERA_STATUS_OK && depth.count != 0) {
        ret = WriteTable(CSensorRegTable().Add(depth));
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteTable(CSensorRegTable().Add(m_Model.second));
    }
    return ret;
}

int CIMX296Family::Initialize(CameraInitParam* param)
{
    if (param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Not null here, because ResetSensor has already returned CAMERA_STATUS_UNSUPPORTED for an
    // FPGA type that is not listed.
    const Imx296Board* board = Board();
    SetPixelFormat(param->uMediaType);
    m_ModeBits = Is12Bit(m_DepthBits) ? m_Model.modeBits12 : m_Model.modeBits8;

    ret = SetSensorClock(board->clock);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_InputClock = board->clock.inputHz;
    // The line clock equals the input clock, so one line lasts HMAX clocks at the board's rate.
    m_LineClock = m_InputClock;
    WaitMs(20);

    m_LaneBits = 4;
    ret = SetDataMode(kDataModeBase);
    if (ret == CAMERA_STATUS_OK) {
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The ROI is set before the output choice below, which reads the output size and the window
    // start.
    SetRoi(param);
    ApplyRoi();
    ret = WriteSetupTables();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }

    const Imx296Output* output;
    // Full output turns the window off and takes the model's fixed VMAX. A window takes its height
    // plus vmaxOverHeight: 540 + 30 = 570 with the IMX296 model.
    if (IsFullOutput()) {
        output = &m_Model.full;
        m_ModeVMax = output->vmax;
        ret = WriteSensorReg(kRegRoiOn, 0x00);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    } else {
        output = &m_Model.window;
        m_ModeVMax = m_OutHeight + output->vmaxOverHeight;
        WriteWindow(m_StartX, m_StartY, m_OutWidth, m_OutHeight);  // result not looked at
    }
    // Both paths leave the output's timing in m_ModeHMax and m_ModeVMax. m_dHMax and m_VMax start
    // equal to it until SetFrameSpeed scales them.
    m_ModeHMax = output->hmax;
    m_dHMax = m_ModeHMax;
    m_VMax = m_ModeVMax;
    m_PictureX = output->pictureX;
    m_PictureY = output->pictureY;

    // Runs after the mode timing is stored, because the frame speed scales m_ModeVMax. An
    // out-of-range speed returns before any change.
    SetFrameSpeed(param->iFrameSpeed);  // result not looked at
    WaitMs(10);
    ret = SetupImage(m_PictureX, m_PictureY, static_cast<uint16_t>(m_OutWidth), static_cast<uint16_t>(m_OutHeight),
                     static_cast<uint16_t>(m_RoiWidth), static_cast<uint16_t>(m_RoiHeight), kFpgaDdrBytes,
                     static_cast<uint8_t>(BufModeFromParam(param->iBufferMode)));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (m_Model.initialGainAndExposure) {
        SetGain(1000);  // results not looked at: the camera layer sets its own next
        SetExposureLines(2);
    }
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Timing, exposure and gain

int CIMX296Family::SetFrameSpeed(int speed)
{
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    if (speed < 0 || speed > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // From the output's timing, so that a repeated call does not scale twice.
    uint32_t hmax = m_FpgaType == 100 ? m_Model.speedHmax100 : m_Model.speedHmaxOther;
    // HMAX is the model's per-board speed value, or the output's HMAX when that value is 0. It is
    // doubled for 12-bit samples on FPGA type 100, or on every board when the model asks for it.
    if (hmax == 0) {
        hmax = m_ModeHMax;
    }
    if (Is12Bit(m_DepthBits) && (m_FpgaType == 100 || m_Model.doubleHmax12Everywhere)) {
        hmax *= 2;
    }
    m_dHMax = hmax;
    m_VMax = m_ModeVMax * kVmaxFactor[speed];
    m_FrameSpeed = speed;
    // The VMAX write below replaces any frame that SetExposureLines stretched, so the
    // long-exposure flag is cleared with it.
    m_LongExposure = 0;
    const int ret = WriteTable(CSensorRegTable().Add(kRegVmax, m_VMax).Add(kRegHmax, m_dHMax));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Recomputed only after both registers have taken the new values.
    UpdateTiming();
    // The limit becomes the number of lines in one second; a 14.8 us line gives about 67567 lines.
    // A zero line time leaves the limit as it was.
    if (m_Model.exposureMaxOneSecond && m_LineTimeUs > 0.0) {
        mSensorCfg.uExposureLinesMax = SaturateToU32(1000000.0 / m_LineTimeUs);
    }
    return CAMERA_STATUS_OK;
}

int CIMX296Family::SetExposureLines(uint32_t lines)
{
    DebugLog("explines:%d\n", static_cast<int>(lines));
    // Requests above kMaxExposureLines are clamped, and m_ExposureUs follows the clamped count
    // plus the model's offset.
    const uint32_t n = std::min(lines, kMaxExposureLines);
    m_ExposureLines = n;
    m_ExposureUs = n * m_LineTimeNs / 1000.0 + m_Model.exposureOffsetUs;
    int ret;
    // Fits in the frame: with m_VMax 1118 and 1000 lines, 1008 <= 1118, so SHS = 118 lines from
    // the frame end. If an earlier call stretched the frame, VMAX goes back to m_VMax after the
    // shutter write.
    if (n + kShutterMargin <= m_VMax) {
        const uint32_t shs = m_VMax - n;
        DebugLog("VMax:%d,shs1:%d\n", static_cast<int>(m_VMax), static_cast<int>(shs));
        ret = WriteTable(CSensorRegTable().Add(kRegShs, shs));
        if (ret != CAMERA_STATUS_OK || !m_LongExposure) {
            return ret;
        }
        ret = WriteTable(CSensorRegTable().Add(kRegVmax, m_VMax));
        if (ret == CAMERA_STATUS_OK) {
            m_LongExposure = 0;
        }
        return ret;
    }
    // Longer than the frame: the frame grows to the exposure, m_VMax stays.
    ret = WriteTable(CSensorRegTable().Add(kRegVmax, n + kShutterMargin).Add(kRegShs, kShutterMargin));
    // With 1200 lines against VMAX 1118 the frame becomes 1208 with the shutter at 8.
    // m_LongExposure marks that the chip's VMAX now differs from m_VMax.
    if (ret == CAMERA_STATUS_OK) {
        m_LongExposure = 1;
    }
    return ret;
}

int CIMX296Family::SetExposure(double us)
{
    // NaN and short requests give 0; the trigger timing holds 32 bits.
    double d = us >= kDeadTimeUs ? us - kDeadTimeUs : 0.0;
    // A request of 100 us becomes 86 us once the dead time is taken off.
    d = std::min(d, 4294967295.0);
    if (m_PulseExposure) {
        if (m_Model.pulseStoresExposure) {
            m_ExposureUs = d + m_Model.exposureOffsetUs;
        }
        // The pulse width is split into 16-bit halves: 70000 us gives a low half of 4464 and a
        // high half of 1.
        const uint32_t width = SaturateToU32(d);
        return SetTriggerTiming(static_cast<uint16_t>(width & 0xFFFF), static_cast<uint16_t>(width >> 16));
    }
    return CSonySensor::SetExposure(d);
}

int CIMX296Family::SetGain(uint32_t gain)
{
    // The gain is clamped to the configured maximum. The register is written first, and m_GainCode
    // and m_Gain change only on success, so they keep matching the chip.
    const uint32_t g = std::min<uint32_t>(gain, static_cast<uint32_t>(mSensorCfg.iGainMax));
    const uint32_t code = SonyGainSteps(g, 10.0);  // 0.1 dB steps, 0 at unity and below
    const int ret = WriteTable(CSensorRegTable().Add(kRegGain, code));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_GainCode = code;
    m_Gain = g;
    return CAMERA_STATUS_OK;
}

int CIMX296Family::SetBlackLevel(int level)
{
    // Only the low 8 bits are kept, so 300 becomes 44 and -1 becomes 255.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return WriteTable(CSensorRegTable().Add(kRegBlkLevel, m_BlackLevel));
}

// ---------------------------------------------------------------------------
// Start, stop and trigger

int CIMX296Family::StartSensor()
{
    int ret;
    // On an unsupported FPGA, the FPGA-first branch still starts the sensor, while the other
    // branch skips only its last step.
    if (m_Model.startFpgaFirst) {
        if (IsSupportedFpga()) {
            ret = SetDataMode(kDataModeStart);
            if (ret != CAMERA_STATUS_OK) {
                return ret;
            }
        }
        ret = WriteSensorReg(kRegStandbyMode, 0x00);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        return WriteSensorReg(kRegMasterStart, 0x00);
    }
    ret = WriteSensorReg(kRegStandbyMode, 0x00);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(1);
    ret = WriteSensorReg(kRegMasterStart, 0x00);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(m_Model.startPauseMs);
    return IsSupportedFpga() ? SetDataMode(kDataModeStart) : CAMERA_STATUS_OK;
}

int CIMX296Family::StopSensor()
{
    // With an unsupported FPGA this returns OK without touching the sensor. Otherwise the steps
    // run in order, and the first failure is returned.
    if (!IsSupportedFpga()) {
        return CAMERA_STATUS_OK;
    }
    int ret = SetDataMode(kDataModeStop);
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegStandbyMode, 0x01);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = WriteSensorReg(kRegMasterStart, 0x01);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = SetFpgaCaptureEnable(0);
    }
    return ret;
}

void CIMX296Family::SendTriggerTiming()
{
    // Undoes the offset that SetExposure adds to the stored value, with a floor of 0: a stored 100
    // with an offset of 0 sends 100.
    const uint32_t stored = SaturateToU32(m_ExposureUs);
    const uint32_t offset = static_cast<uint32_t>(m_Model.exposureOffsetUs);
    const uint32_t width = stored > offset ? stored - offset : 0;
    SetTriggerTiming(static_cast<uint16_t>(width & 0xFFFF), static_cast<uint16_t>(width >> 16));
}

int CIMX296Family::SetTriggerMode(int mode)
{
    // Modes outside 0..2 return OK and change nothing. Mode 0 is continuous, and 1 and 2 trigger.
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    const bool triggered = mode != 0;
    int ret;
    if (IsSupportedFpga()) {
        ret = ApplyFpgaTriggerConfig(mode);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        // The FPGA is configured before the sensor registers, and the stored exposure is pushed
        // only where the model asks for it.
        if (triggered && m_Model.triggerTimingOnTrigger) {
            SendTriggerTiming();
        }
    }
    const uint16_t on = triggered ? 0x01 : 0x00;
    // The low-lag register is written when a trigger mode is chosen, and for mode 0 only when the
    // model clears it.
    if (triggered || m_Model.triggerOffClearsLowLag) {
        ret = WriteSensorReg(kRegLowLagTrg, on);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    ret = WriteSensorReg(kRegTrigEn, on);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Set only after both registers are written, so SetExposure's choice of path follows the chip.
    m_PulseExposure = on;
    if (mode == 1 && m_Model.exposureOnSoftwareTrigger) {
        // Goes through SetExposure, so the dead time and the pulse-width split apply.
        SetExposure(m_ExposureUs);  // result not looked at
    }
    return CAMERA_STATUS_OK;
}

int CIMX296Family::SoftTrigger()
{
    if (IsSupportedFpga()) {
        // On an unlisted FPGA nothing is sent, and OK is still returned.
        FpgaSoftTrigger();  // result not looked at
    }
    return CAMERA_STATUS_OK;
}
