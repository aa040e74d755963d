/*
 * Shared driver logic for the sequencer-run sensors, steered by the per-class SequencerModel.
 * BringUp runs the first Initialize steps. Start only switches the FPGA data-mode word, while the
 * sequencer's run register is written by SetTriggerMode and StopSensor. Board() also serves as the
 * served-board test: reset and BringUp refuse without it, and start, stop, trigger and soft
 * trigger skip their FPGA steps. m_ModeBits, m_DepthBits and m_LaneBits are ORed into every
 * data-mode word.
 */
#include "SequencerSensor.h"

#include "MediaType.h"

CSequencerSensor::CSequencerSensor(SensorTypeE type, imginf* dev, const SequencerModel& model)
    : CLineTimedSensor(type, dev), m_Model(model)
{
}

int CSequencerSensor::ResetSensor()
{
    const SensorFpgaRecord* board = Board();
    // Without a board record there is no reset wiring to drive, so the reset answers unsupported.
    if (board == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    return ResetAndSelectBus(board->reset, m_Model.busAddress, m_Model.busWidth, 20);
}

int CSequencerSensor::BringUp(CameraInitParam* param)
{
    int ret = ResetSensor();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The pixel format goes first because it sets the depth that BoardClock's choice and every
    // later data-mode word depend on. m_ModeBits = 1 then marks that Initialize ran.
    SetPixelFormat(param->uMediaType);
    m_ModeBits = 1;
    const SensorFpgaRecord* board = Board();
    const SensorClockSet* clock = BoardClock();
    if (board == nullptr || clock == nullptr) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    ret = SetSensorClock(*clock);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(board->clockPauseMs);
    ret = SetDataMode(m_Model.modeSetUp);
    if (ret == CAMERA_STATUS_OK) {
        // Continuous trigger is set only when the set-up word was written; either failure is
        // answered by the check below.
        ret = SetTriggerConfig(0, 0, 1, 0);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SetRoi(param);
    ApplyRoi();
    return CAMERA_STATUS_OK;
}

void CSequencerSensor::ApplyRoi()
{
    CLineTimedSensor::ApplyRoi();
    // The offset is added after the base ApplyRoi fixed m_RoiX and m_RoiY; for example, ROI x 100
    // with offset 4 writes 104.
    m_StartX = static_cast<uint16_t>(m_RoiX + m_Model.startOffset);
    m_StartY = static_cast<uint16_t>(m_RoiY + m_Model.startOffset);
}

int CSequencerSensor::SetDataMode(uint16_t baseBits)
{
    // The model's phase bits are ORed with the stored bits, so the word's low mode bit stays clear
    // until BringUp set m_ModeBits.
    return SetFpgaDataMode(static_cast<uint16_t>(m_ModeBits | m_DepthBits | m_LaneBits | baseBits));
}

void CSequencerSensor::UpdateInputClockTiming()
{
    // The line clock is the input clock itself, so UpdateTiming counts HMAX in input-clock
    // periods; call this again whenever m_InputClock changes.
    m_LineClock = m_InputClock;
    UpdateTiming();
}

int CSequencerSensor::SetExposure(double us)
{
    uint32_t lines = 0;
    // With a minimum of 1, a zero or negative request still exposes one line. An unset line time
    // answers NOT_INITED before SetExposureLines runs.
    const int ret = ExposureUsToLines(us, m_LineTimeNs, 1, &lines);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return SetExposureLines(lines);
}

int CSequencerSensor::SetBlackLevel(int level)
{
    // Kept for the settings only: no register takes it.
    m_BlackLevel = static_cast<uint32_t>(level) & 0xFF;
    return CAMERA_STATUS_OK;
}

// The sequencer keeps running: the FPGA's read-out alone starts.
int CSequencerSensor::StartSensor()
{
    return IsServedBoard() ? SetDataMode(m_Model.modeStart) : CAMERA_STATUS_OK;
}

int CSequencerSensor::StopSensor()
{
    // The sequencer stops first; if that write fails, the FPGA is left streaming and AfterStop is
    // not run.
    int ret = StopSequencer();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (IsServedBoard()) {
        ret = SetDataMode(m_Model.modeStop);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        SetFpgaCaptureEnable(0);  // result not looked at
    }
    return AfterStop();
}

int CSequencerSensor::SetTriggerMode(int mode)
{
    // Modes outside 0..2 are ignored with OK, leaving the sensor and the FPGA as they were.
    if (mode < 0 || mode > 2) {
        return CAMERA_STATUS_OK;
    }
    if (IsServedBoard()) {
        const int ret = ApplyFpgaTriggerMode(mode, m_Model.triggerTimingLow, m_Model.triggerTimingHigh);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    // Mode 0 runs the sequencer freely, while modes 1 and 2 both use the triggered value, written
    // after the FPGA took the model's trigger timing.
    return WriteSensorReg(m_Model.seqReg, mode == 0 ? m_Model.seqFreeRunning : m_Model.seqTriggered);
}

// The sequencer waits for the FPGA's trigger line; nothing to restart here.
int CSequencerSensor::SoftTrigger()
{
    if (IsServedBoard()) {
        FpgaSoftTrigger();  // result not looked at
    }
    return CAMERA_STATUS_OK;
}

void CSequencerSensor::GetCapability(SensorCapability& cap)
{
    const bool mono = IsMono();
    cap.bMono = mono ? 1 : 0;
    cap.uCapFlagA = 1;
    cap.uDefaultResolution = m_Model.resolution;
    // One bit per preset index, so resolution 3 gives mask 0x8; the shift needs a resolution below
    // 64.
    cap.uResolutionMask = uint64_t{1} << m_Model.resolution;
    cap.iWbGainR = cap.iWbGainG = cap.iWbGainB = 128;
    const uint32_t format8 = mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8;
    const uint32_t format12 = mono ? CAMERA_MEDIA_TYPE_MONO12 : CAMERA_MEDIA_TYPE_BAYGR12;
    if (IsServedBoard()) {
        // The 12-bit read-out is offered only on served boards.
        cap.vecMediaTypes = {format8, format12};
    } else {
        cap.vecMediaTypes = {format8};
    }
}
