// Camera control: the values of a loaded parameter-set file through the same
// checks and clamps as their setters. A file is outside data: a value no
// setter would take is replaced by the default (the file gets the clean set
// at the next save), so nothing the setters keep out reaches the device, the
// pipeline or the getters by way of a file.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "CameraControl.h"
#include "MediaType.h"
#include "SettingAccess.h"

namespace {

bool Offered(uint32_t mask, int value)
{
    return value >= 0 && value < 32 && ((mask >> value) & 1u) != 0;
}

// The value when the camera offers it, else the default when it does, else
// the first it offers.
int OfferedOr(uint32_t mask, int value, int fallback)
{
    if (Offered(mask, value)) {
        return value;
    }
    if (Offered(mask, fallback) || mask == 0) {
        return fallback;
    }
    int bit = 0;
    while (!Offered(mask, bit)) {
        ++bit;
    }
    return bit;
}

int32_t Flag(int32_t v)
{
    return v != 0 ? 1 : 0;
}

int32_t NotNegative(int32_t v, int32_t fallback)
{
    return v >= 0 ? v : std::max(fallback, 0);
}

int32_t ClampRange(int32_t v, const tSdkRange& r)
{
    return ClampTo(v, r.iMin, r.iMax);
}

// An exposure range end: -1 (the sensor's limit) or a finite time.
bool RangeEndValid(double v)
{
    return v == -1.0 || (std::isfinite(v) && v >= 0.0);
}

}  // namespace

void CameraControl::CheckLoadedSettings()
{
    tCameraSettings& s = m_block.sSettings;
    const tCameraSettings& d = m_defaultBlock.sSettings;

    // Stream settings the camera offers.
    s.iFrameSpeed = OfferedOr(m_property.uFrameSpeedBits, s.iFrameSpeed, d.iFrameSpeed);
    s.iTriggerMode = OfferedOr(m_property.uTriggerOptionBits, s.iTriggerMode, d.iTriggerMode);

    // On/off settings are stored as 0 or 1.
    s.iAeOn = Flag(s.iAeOn);
    s.iAntiFlicker = Flag(s.iAntiFlicker);
    s.iWbMode = Flag(s.iWbMode);
    s.iMirrorH = Flag(s.iMirrorH);
    s.iMirrorV = Flag(s.iMirrorV);
    s.iMonochrome = Flag(s.iMonochrome);

    // Pipeline levels within the capability's ranges, as their setters clamp.
    s.iSharpness = ClampRange(s.iSharpness, m_capability.sSharpnessRange);
    s.iSaturation = ClampRange(s.iSaturation, m_capability.sSaturationRange);
    s.iContrast = ClampRange(s.iContrast, m_capability.sContrastRange);
    s.iGamma = ClampRange(s.iGamma, m_capability.sGammaRange);
    s.iGammaContrast = ClampRange(s.iGammaContrast, m_capability.sGammaContrastRange);
    for (int i = 0; i < 3; ++i) {
        s.aiWbGain[i] = ClampRange(s.aiWbGain[i], m_capability.asReserved[i]);
    }

    // An output format the pipeline makes from the stream's.
    if (s.uIspOutMediaType == CAMERA_MEDIA_TYPE_MONO) {
        s.uIspOutMediaType = CAMERA_MEDIA_TYPE_MONO8;
    }
    if (!OutFormatTaken(s.uIspOutMediaType)) {
        s.uIspOutMediaType = OutFormatTaken(d.uIspOutMediaType) ? d.uIspOutMediaType : CAMERA_MEDIA_TYPE_BGR8;
    }

    // Exposure and gain the driver can be sent before the sensor's limits are
    // known; they are clamped to those limits once the stream is open.
    if (!std::isfinite(s.dExposureUs) || s.dExposureUs < 0.0) {
        s.dExposureUs = d.dExposureUs;
    }
    if (s.iAnalogGain < 0) {
        s.iAnalogGain = NotNegative(d.iAnalogGain, 0);
    }
    if (!RangeEndValid(s.dAeExposureMinUs) || !RangeEndValid(s.dAeExposureMaxUs) ||
        (s.dAeExposureMinUs != -1.0 && s.dAeExposureMaxUs != -1.0 && s.dAeExposureMinUs > s.dAeExposureMaxUs)) {
        s.dAeExposureMinUs = d.dAeExposureMinUs;
        s.dAeExposureMaxUs = d.dAeExposureMaxUs;
    }

    // Trigger and output-pin values the setters refuse when negative.
    m_block.iFramesPerTrigger = NotNegative(m_block.iFramesPerTrigger, m_defaultBlock.iFramesPerTrigger);
    m_block.iTriggerDelay = NotNegative(m_block.iTriggerDelay, m_defaultBlock.iTriggerDelay);
    for (int i = 0; i < 2; ++i) {
        tTriggerInput& in = m_block.asTriggerInputs[i];
        in.iInputParam = NotNegative(in.iInputParam, m_defaultBlock.asTriggerInputs[i].iInputParam);
    }
    for (int i = 0; i < 4; ++i) {
        tOutputPin& p = m_block.asOutputPins[i];
        const tOutputPin& dp = m_defaultBlock.asOutputPins[i];
        p.iDelay = std::max(p.iDelay, 0);
        p.iDuration = std::max(p.iDuration, 0);
        if (p.iPwmWidth < 0 || p.iPwmPeriod < p.iPwmWidth) {
            p.iPwmWidth = dp.iPwmWidth >= 0 && dp.iPwmPeriod >= dp.iPwmWidth ? dp.iPwmWidth : 0;
            p.iPwmPeriod = dp.iPwmWidth >= 0 && dp.iPwmPeriod >= dp.iPwmWidth ? dp.iPwmPeriod : 0;
        }
    }
}

void CameraControl::CheckLoadedSensorSettings()
{
    tCameraSettings& s = m_block.sSettings;
    const SensorCfg& cfg = m_capability.sSensorCfg;
    s.iAeTarget = static_cast<int32_t>(
        ClampTo<int64_t>(ClampTo<int64_t>(s.iAeTarget, cfg.uAeTargetMin, cfg.uAeTargetMax), 0, UINT16_MAX));

    // The stream opened with the loaded exposure and gain: the device gets
    // them again when the sensor's limits changed them.
    const int gain = std::max(ClampTo(s.iAnalogGain, cfg.iGainMin, cfg.iGainMax), 0);
    if (gain != s.iAnalogGain) {
        s.iAnalogGain = gain;
        SetGain(static_cast<uint32_t>(gain));
    }
    double lineUs = 0.0;
    if (GetLineTime(&lineUs) == CAMERA_STATUS_OK && lineUs > 0.0) {
        const double lo = cfg.uExposureLinesMin * lineUs;
        const double hi = cfg.uExposureLinesMax * lineUs;
        const double exposure = ClampTo(s.dExposureUs, lo, hi);
        if (exposure != s.dExposureUs) {
            s.dExposureUs = exposure;
            SetExposure(exposure);
        }
        for (double* end : {&s.dAeExposureMinUs, &s.dAeExposureMaxUs}) {
            if (*end != -1.0) {
                *end = ClampTo(*end, std::trunc(lo), std::trunc(hi));
            }
        }
    }
    // The black level as the device took it.
    int level = s.iBlackLevel;
    if (GetBlackLevel(&level) == CAMERA_STATUS_OK) {
        s.iBlackLevel = level;
    }
}
