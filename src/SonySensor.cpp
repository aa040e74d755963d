/*
 * Helpers of the Sony layer: speed rules that derive HMAX and VMAX from the window step's timing,
 * gain steps in dB, exposure in lines, the FPGA data-mode word, standby sequencing and the
 * stretched-shutter exposure. SetStretchedExposureLines keeps m_ExposureLines, m_ExposureUs and
 * m_LongExposure in step with what the registers hold, so the next short exposure knows whether
 * VMAX must be restored.
 */
#include "SonySensor.h"

#include <cmath>

#include "DebugLog.h"
#include "MediaType.h"

SpeedTiming ApplySpeedRule(const SpeedRule& rule, uint32_t modeHmax, uint32_t modeVmax)
{
    // Example: HMAX 1100 with shift 1 gives 550, which a floor of 600 would raise; a floor of 0
    // never applies.
    uint32_t hmax = modeHmax >> rule.hmaxShift;
    if (hmax < rule.hmaxFloor) {
        hmax = rule.hmaxFloor;
    }
    uint32_t vmax = modeVmax;
    switch (rule.vmax) {
    case VmaxRule::Keep:
        break;
    case VmaxRule::Scale:
        // Example: n 60 and VMAX 1125 give 30 x 1125 / 60 = 562, doubled to 1124, so the result is
        // always even. An n of 0 keeps VMAX instead of dividing by zero.
        vmax = rule.n == 0 ? modeVmax : static_cast<uint32_t>(2 * (30ull * modeVmax / rule.n));
        break;
    case VmaxRule::Even:
        vmax = modeVmax & ~1u;
        break;
    case VmaxRule::Scale60of114:
        vmax = static_cast<uint32_t>(2 * (60ull * modeVmax / 114));
        break;
    }
    return SpeedTiming{hmax, vmax};
}

uint32_t SonyGainSteps(uint32_t gainX1000, double stepsPerDb)
{
    if (gainX1000 <= 1000) {
        return 0;
    }
    // Example: gain 2000 is 6.02 dB, which at 10 steps per dB truncates to 60 steps.
    return SaturateToU32(20.0 * std::log10(gainX1000 / 1000.0) * stepsPerDb);
}

CSonySensor::CSonySensor(SensorTypeE type, imginf* dev) : CLineTimedSensor(type, dev) {}

int CSonySensor::SetExposure(double us)
{
    uint32_t lines = 0;
    const int ret = ExposureUsToLines(us, m_LineTimeNs, 2, &lines);
    return ret != CAMERA_STATUS_OK ? ret : SetExposureLines(lines);
}

void CSonySensor::FillColourOrMono12(SensorCapability& cap, bool mono, bool twelveBitOffered, int wbR, int wbB)
{
    cap.bMono = mono ? 1 : 0;
    cap.iWbGainR = mono ? 128 : wbR;
    cap.iWbGainG = 128;
    cap.iWbGainB = mono ? 128 : wbB;
    cap.uCapFlagA = 1;
    cap.vecMediaTypes = {mono ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_BAYGR8};
    if (twelveBitOffered) {
        cap.vecMediaTypes.push_back(mono ? CAMERA_MEDIA_TYPE_MONO12 : CAMERA_MEDIA_TYPE_BAYGR12);
    }
}

int CSonySensor::SetDataMode(uint16_t phase)
{
    uint16_t word = phase | m_DepthBits | m_LaneBits | m_TenBit | m_ModeBits;
    // Binning bits go only with the start word, so the stop and set-up words never carry them.
    if (phase == kDataModeStart) {
        word |= m_BinBits;
    }
    return SetFpgaDataMode(word);
}

int CSonySensor::WriteStandby(bool standby, uint32_t pauseMs)
{
    const uint16_t value = standby ? 0x01 : 0x00;
    int ret = WriteSensorReg(kRegStandby, value);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // With a pause of 0, both registers are written back to back.
    if (pauseMs != 0) {
        WaitMs(pauseMs);
    }
    return WriteSensorReg(kRegXmsta, value);
}

int CSonySensor::EnterStandby()
{
    int ret = SetDataMode(kDataModeStop);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    WaitMs(10);
    return WriteStandby(true);
}

int CSonySensor::SoftTriggerInStandby()
{
    // All three steps run even when one fails, so the sensor is always restarted. The trigger's
    // failure outranks standby's, which outranks start's.
    const int standby = EnterStandby();
    const int trigger = FpgaSoftTrigger();
    const int start = StartSensor();
    if (trigger != CAMERA_STATUS_OK) {
        return trigger;
    }
    return standby != CAMERA_STATUS_OK ? standby : start;
}

int CSonySensor::SetStretchedExposureLines(uint32_t lines, const StretchedShutter& s)
{
    DebugLog("explines:%d\n", static_cast<int>(lines));
    // n is the request cut to maxLines, and the stored exposure follows n, not the request.
    uint32_t n = lines > s.maxLines ? s.maxLines : lines;
    m_ExposureLines = n;
    m_ExposureUs = n * m_LineTimeNs / 1000.0;
    int ret;
    // The uncut request is summed in 64 bits so a huge request cannot wrap. Example: with VMAX
    // 1125 and margin 8, 1118 lines takes the long branch and 1117 the short one.
    if (static_cast<uint64_t>(lines) + s.margin > m_VMax) {
        uint32_t frame = n + s.margin;
        // A frame at or above capFrom is pinned to capFrame, and the stored exposure shrinks to
        // match what is written.
        if (frame >= s.capFrom) {
            frame = s.capFrame;
            m_ExposureLines = frame - s.margin;
            m_ExposureUs = m_ExposureLines * m_LineTimeNs / 1000.0;
        }
        // The shutter sits at margin - shutterOffset lines within the stretched frame. The long
        // mark is set only on success, so a failed write does not trigger a later restore.
        ret = WriteTable(CSensorRegTable().Add(s.frame, frame).Add(s.shutter, s.margin - s.shutterOffset));
        if (ret == CAMERA_STATUS_OK) {
            m_LongExposure = 1;
        }
        return ret;
    }
    // Example: VMAX 1125, offset 1 and 100 lines give an SHS of 1024.
    const uint32_t shs = m_VMax - s.shutterOffset - n;
    if (s.logShutter) {
        DebugLog("VMax:%d,shs1:%x\n", static_cast<int>(m_VMax), shs);
        DebugLog("val:%x,%x,%x\n", (shs >> 16) & 1u, (shs >> 8) & 0xFFu, shs & 0xFFu);
    }
    ret = WriteTable(CSensorRegTable().Add(s.shutter, shs));
    // VMAX is written back only after a long exposure, and only after the new shutter. The mark
    // clears only when that write succeeds, so a failure is retried on the next short call.
    if (ret != CAMERA_STATUS_OK || !m_LongExposure) {
        return ret;
    }
    ret = WriteTable(CSensorRegTable().Add(s.frameRestore, m_VMax));
    if (ret == CAMERA_STATUS_OK) {
        m_LongExposure = 0;
    }
    return ret;
}
