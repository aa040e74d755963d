/*
 * Brings the values of a loaded parameter block into the ranges their setters accept, in two
 * passes. CheckParamSet uses only the device-record limits and the camera's defaults: offered bit
 * masks, 0/1 flags, clamped pipeline levels, an output format the pipeline makes, and non-negative
 * trigger and pin values. CheckParamSetSensor runs once the sensor's SensorCfg and line time are
 * known. It clamps AE target, gain and exposure, and reports whether exposure or gain moved so the
 * caller can send them to the device. A value that fails a check takes the default, or a fixed
 * value when the default fails too.
 */
#include "ParamSetCheck.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "MediaType.h"
#include "SettingAccess.h"

namespace {

// The outputs the pipeline can make from each sensor media type.
struct OutFormatRow {
    uint32_t sensor;
    uint32_t outputs[6];
};

// Each row lists up to six outputs. The mono rows pad the last slot with 0, which
// PipelineMakesOutput never matches because it refuses output 0.
constexpr OutFormatRow kOutFormats[] = {
    {CAMERA_MEDIA_TYPE_BAYGR8,
     {CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_RGBA8,
      CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_MONO8}},
    {CAMERA_MEDIA_TYPE_BAYGR12,
     {CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_RGBA8,
      CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO12}},
    {CAMERA_MEDIA_TYPE_BAYGR16,
     {CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_RGBA8,
      CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_MONO16}},
    {CAMERA_MEDIA_TYPE_MONO8,
     {CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_RGBA8,
      CAMERA_MEDIA_TYPE_MONO8, 0}},
    {CAMERA_MEDIA_TYPE_MONO12,
     {CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_RGBA8,
      CAMERA_MEDIA_TYPE_MONO12, 0}},
    {CAMERA_MEDIA_TYPE_MONO16,
     {CAMERA_MEDIA_TYPE_BGR8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_RGBA8,
      CAMERA_MEDIA_TYPE_MONO16, 0}},
};

// Bit N of the mask set means value N is offered. Values outside 0..31 are never offered, so the
// shift always stays within the 32-bit mask.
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
    // An empty mask offers nothing, so the fallback is kept as it is instead of searched for.
    // Example: mask 0b1000, value 1 and fallback 2 both fail, so the loop below returns 3.
    if (Offered(mask, fallback) || mask == 0) {
        return fallback;
    }
    // Reached only with a non-zero mask, so some bit below 32 is set and the loop ends.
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

// An exposure range end: -1 (the sensor's limit) or a time.
bool RangeEndValid(double v)
{
    // -1 is the only negative value accepted; NaN and infinities fail isfinite.
    return v == -1.0 || (std::isfinite(v) && v >= 0.0);
}

}  // namespace

bool PipelineMakesOutput(uint32_t sensor, uint32_t output)
{
    if (sensor == CAMERA_MEDIA_TYPE_MONO) {
        sensor = CAMERA_MEDIA_TYPE_MONO8;
    }
    if (output == CAMERA_MEDIA_TYPE_MONO) {
        output = CAMERA_MEDIA_TYPE_MONO8;
    }
    for (const OutFormatRow& row : kOutFormats) {
        if (row.sensor == sensor) {
            return output != 0 && std::find(std::begin(row.outputs), std::end(row.outputs), output) !=
                                      std::end(row.outputs);
        }
    }
    // A sensor media type with no row makes no output at all.
    return false;
}

void CheckParamSet(tCameraParamBlock* block, const tCameraParamBlock& defaults, const ParamSetLimits& limits)
{
    tCameraSettings& s = block->sSettings;
    const tCameraSettings& d = defaults.sSettings;

    // Stream settings the camera offers.
    s.iFrameSpeed = OfferedOr(limits.frameSpeedBits, s.iFrameSpeed, d.iFrameSpeed);
    // Like the frame speed above: an unoffered trigger mode takes the default, or the lowest
    // offered mode.
    s.iTriggerMode = OfferedOr(limits.triggerModeBits, s.iTriggerMode, d.iTriggerMode);

    // On/off settings are stored as 0 or 1.
    s.iAeOn = Flag(s.iAeOn);
    s.iAntiFlicker = Flag(s.iAntiFlicker);
    s.iWbMode = Flag(s.iWbMode);
    s.iMirrorH = Flag(s.iMirrorH);
    s.iMirrorV = Flag(s.iMirrorV);
    s.iMonochrome = Flag(s.iMonochrome);

    // Pipeline levels within the capability's ranges, as their setters clamp.
    s.iSharpness = ClampRange(s.iSharpness, limits.sharpness);
    s.iSaturation = ClampRange(s.iSaturation, limits.saturation);
    s.iContrast = ClampRange(s.iContrast, limits.contrast);
    s.iGamma = ClampRange(s.iGamma, limits.gamma);
    s.iGammaContrast = ClampRange(s.iGammaContrast, limits.gammaContrast);
    // One range per white-balance channel, three channels in all.
    for (int i = 0; i < 3; ++i) {
        s.aiWbGain[i] = ClampRange(s.aiWbGain[i], limits.wbGain[i]);
    }

    // An output format the pipeline makes from the stream's.
    auto taken = [&](uint32_t output) {
        // Without a callback nothing counts as made, so the output falls through to BGR8 even when
        // the default is Mono8.
        return limits.outFormatTaken && limits.outFormatTaken(block->uSensorMediaType, output);
    };
    // The generic grey type is stored as Mono8, the form the table rows list.
    if (s.uIspOutMediaType == CAMERA_MEDIA_TYPE_MONO) {
        s.uIspOutMediaType = CAMERA_MEDIA_TYPE_MONO8;
    }
    if (!taken(s.uIspOutMediaType)) {
        // BGR8 is the last resort when neither the file's output nor the default is made; every
        // table row lists it.
        s.uIspOutMediaType = taken(d.uIspOutMediaType) ? d.uIspOutMediaType : CAMERA_MEDIA_TYPE_BGR8;
    }

    // Exposure and gain reach the driver before the sensor's limits are known.
    if (!std::isfinite(s.dExposureUs) || s.dExposureUs < 0.0) {
        // A non-finite or negative default gives 0 µs.
        s.dExposureUs = std::isfinite(d.dExposureUs) && d.dExposureUs >= 0.0 ? d.dExposureUs : 0.0;
    }
    if (s.iAnalogGain < 0) {
        s.iAnalogGain = NotNegative(d.iAnalogGain, 0);
    }
    auto rangeValid = [](double lo, double hi) {
        // An end of -1 skips the order test. Example: (-1, 50) passes; (200, 100) fails, and both
        // ends then take the default pair, or both become -1.
        return RangeEndValid(lo) && RangeEndValid(hi) && (lo == -1.0 || hi == -1.0 || lo <= hi);
    };
    if (!rangeValid(s.dAeExposureMinUs, s.dAeExposureMaxUs)) {
        const bool useDefault = rangeValid(d.dAeExposureMinUs, d.dAeExposureMaxUs);
        s.dAeExposureMinUs = useDefault ? d.dAeExposureMinUs : -1.0;
        s.dAeExposureMaxUs = useDefault ? d.dAeExposureMaxUs : -1.0;
    }

    // Trigger and output-pin values the setters refuse when negative.
    block->iFramesPerTrigger = NotNegative(block->iFramesPerTrigger, defaults.iFramesPerTrigger);
    block->iTriggerDelay = NotNegative(block->iTriggerDelay, defaults.iTriggerDelay);
    for (int i = 0; i < 2; ++i) {
        tTriggerInput& in = block->asTriggerInputs[i];
        in.iInputParam = NotNegative(in.iInputParam, defaults.asTriggerInputs[i].iInputParam);
    }
    // A PWM pair is valid when the width is not negative and the period is at least the width;
    // width 5 with period 3 fails. An invalid pair takes the default pair whole, or 0 and 0.
    auto pwmValid = [](const tOutputPin& p) { return p.iPwmWidth >= 0 && p.iPwmPeriod >= p.iPwmWidth; };
    for (int i = 0; i < 4; ++i) {
        tOutputPin& p = block->asOutputPins[i];
        const tOutputPin& dp = defaults.asOutputPins[i];
        // Delay and duration are only clamped at 0; they take no defaults.
        p.iDelay = std::max(p.iDelay, 0);
        p.iDuration = std::max(p.iDuration, 0);
        if (!pwmValid(p)) {
            p.iPwmWidth = pwmValid(dp) ? dp.iPwmWidth : 0;
            p.iPwmPeriod = pwmValid(dp) ? dp.iPwmPeriod : 0;
        }
    }
}

SensorSettingsChanged CheckParamSetSensor(tCameraSettings* s, const SensorCfg& cfg, double lineUs)
{
    SensorSettingsChanged changed;
    // Clamped to the sensor's range first, only then cut to 16 bits.
    s->iAeTarget = static_cast<int32_t>(
        ClampTo<int64_t>(ClampTo<int64_t>(s->iAeTarget, cfg.uAeTargetMin, cfg.uAeTargetMax), 0, UINT16_MAX));
    // Gain is clamped to the sensor range and then at 0, so a range with a negative minimum still
    // stores 0 or more. changed.gain is set whenever the stored value differed.
    const int gain = std::max(ClampTo(s->iAnalogGain, cfg.iGainMin, cfg.iGainMax), 0);
    changed.gain = gain != s->iAnalogGain;
    s->iAnalogGain = gain;
    // With lineUs 0 (line time unknown), exposure and the AE range stay as CheckParamSet left
    // them, and changed.exposure stays false.
    if (lineUs > 0.0) {
        const double lo = cfg.uExposureLinesMin * lineUs;
        const double hi = cfg.uExposureLinesMax * lineUs;
        const double exposure = ClampTo(s->dExposureUs, lo, hi);
        changed.exposure = exposure != s->dExposureUs;
        s->dExposureUs = exposure;
        // The AE range ends take the truncated limits; with the numbers above that is 14..14500.
        // An end of -1 still means the sensor's own limit and is left alone.
        for (double* end : {&s->dAeExposureMinUs, &s->dAeExposureMaxUs}) {
            if (*end != -1.0) {
                *end = ClampTo(*end, std::trunc(lo), std::trunc(hi));
            }
        }
    }
    return changed;
}
