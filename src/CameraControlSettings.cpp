// Camera control: image settings. Exposure, gain and auto exposure, white
// balance, measurement windows, the image pipeline's settings, black level
// and the cooler. Each stores its value in the settings block (which the
// parameter-set files carry) and hands it to the device or to the exposure,
// white-balance or pipeline object.
//
// Every operation here holds the camera lock while it reads or stores the
// block: frame processing writes the gains and exposure back into it and
// stream reopening replays it. CameraSetWbOnce waits without it.
#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "CameraControl.h"
#include "CameraExposure.h"
#include "CameraISP.h"
#include "CameraWhiteBalance.h"
#include "DebugLog.h"
#include "MediaType.h"
#include "ParamSetCheck.h"
#include "SettingAccess.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Saturates instead of wrapping: the 64-bit value is held between INT32_MIN and INT32_MAX before
// the cast, so 3000000000 comes out as 2147483647 and -3000000000 as INT32_MIN.
int ClampToInt(int64_t value)
{
    return static_cast<int>(ClampTo<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Holds the value within 0..65535 before the cast, so -5 becomes 0 and 70000 becomes 65535 instead
// of wrapping to 4464. Used for the AE target and the white-balance gains.
uint16_t ClampTo16(int64_t value)
{
    return static_cast<uint16_t>(ClampTo<int64_t>(value, 0, UINT16_MAX));
}

}  // namespace

// Checked in this order: an uninitialised camera reports CAMERA_STATUS_NOT_INITED even if the
// parameters are also invalid. Callers hand this status back unchanged.
int CameraControl::SettingsReady() const
{
    if (!m_initialized) {
        return CAMERA_STATUS_NOT_INITED;
    }
    if (!m_paramsValid) {
        return CAMERA_STATUS_ERROR;
    }
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Device information

int CameraControl::CameraGetCameraInfo(tCameraInfo* info)
{
    // A null destination is accepted as a no-op and returns OK without taking the lock.
    if (info == nullptr) {
        return CAMERA_STATUS_OK;
    }
    Lock lock(m_cameraLock);
    // Zeroing first means any field not copied or set below reaches the caller as zero, not as
    // stale memory.
    std::memset(info, 0, sizeof(*info));
    info->sDevInfo = m_devInfo;
    info->uReserved = 1;
    tCameraSettings& s = info->sSettings;
    // The stored settings are copied whole, then the windows, AE ranges and WB gains below are
    // overwritten with the values as they apply now.
    s = m_block.sSettings;
    int w[4];
    // Windows are stored in the resolution and mirror state they were given in. GetMeasureWindow
    // maps them into the current output image, and turns a -1 size into the full frame.
    GetMeasureWindow(m_block.sSettings.aiAeWindow, m_block.sAeWindowRef, w);
    std::copy_n(w, 4, s.aiAeWindow);
    GetMeasureWindow(m_block.sSettings.aiWbWindow, m_block.sWbWindowRef, w);
    std::copy_n(w, 4, s.aiWbWindow);
    // These getters take m_cameraLock again, which is allowed because it is a recursive mutex. The
    // exposure range getter replaces an unset (-1) end with the sensor's limit times the line
    // time.
    CameraGetAeExposureRange(&s.dAeExposureMinUs, &s.dAeExposureMaxUs);
    CameraGetAeAnalogGainRange(&s.iAeGainMin, &s.iAeGainMax);
    uint16_t gains[3] = {};
    // All three pointers are non-null, so all three gains are written, each cut into 16 bits.
    CameraGetWbGain(&gains[0], &gains[1], &gains[2]);
    std::copy_n(gains, 3, s.aiWbGain);
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Exposure and gain

int CameraControl::CameraSetAeState(int on)
{
    Lock lock(m_cameraLock);
    if (!mExposure) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // Any nonzero request is stored as 1, so the block only ever holds 0 or 1 here.
    on = on != 0 ? 1 : 0;
    mExposure->CE_CameraSetAeState(on);
    m_block.sSettings.iAeOn = on;
    DebugLog("CameraSetAeState  %d\n", on);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetAeState(uint8_t* on)
{
    return CopyOutLocked(m_cameraLock, on, m_block.sSettings.iAeOn, AsFlag{});
}

int CameraControl::CameraSetAeTarget(int target)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const SensorCfg& cfg = m_capability.sSensorCfg;
    // Clamped to the sensor's range first, only then cut to 16 bits.
    const int64_t clamped = ClampTo<int64_t>(target, cfg.uAeTargetMin, cfg.uAeTargetMax);
    // Example: with a sensor range of 20..255, a target of 300 becomes 255 and -10 becomes 20.
    // Only after that is it cut to 16 bits.
    const uint16_t value = ClampTo16(clamped);
    // The target goes to the sensor when the property says the sensor applies it, otherwise to the
    // exposure object. It is stored in both cases, even with no exposure object, so a later replay
    // of the block still carries it.
    if (m_property.iAeTargetInSensor != 0) {
        SetAeTarget(value);
    } else if (mExposure) {
        mExposure->CE_CameraSetAeTarget(value);
    }
    m_block.sSettings.iAeTarget = value;
    DebugLog("CameraSetAeTarget  %d\n", value);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetAeTarget(uint16_t* target)
{
    return CopyOutLocked(m_cameraLock, target, m_block.sSettings.iAeTarget, ClampTo16);
}

int CameraControl::CameraSetAnalogGain(int gain)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const SensorCfg& cfg = m_capability.sSensorCfg;
    // Clamped to the sensor's gain range, then floored at 0 so the uint32_t cast for SetGain
    // cannot turn a negative minimum into a huge value.
    gain = std::max(ClampTo(gain, cfg.iGainMin, cfg.iGainMax), 0);
    tCameraSettings& s = m_block.sSettings;
    // A manual gain is refused while auto exposure is on. Nothing reaches the device and nothing
    // is stored.
    if (s.iAeOn != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // A gain the device did not take is not stored, nor reported as set.
    ret = SetGain(static_cast<uint32_t>(gain));
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The device may round the request, so the value read back is what gets stored. If the read
    // fails, the requested value is stored instead.
    int actual = gain;
    if (GetGain(&actual) != CAMERA_STATUS_OK) {
        actual = gain;
    }
    s.iAnalogGain = actual;
    // After a manual gain change the exposure object is restarted, if it exists.
    if (mExposure) {
        mExposure->CE_Restart();
    }
    DebugLog("CameraSetAnalogGain:%d\n", actual);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetAnalogGain(int* gain)
{
    if (gain == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    // The live device value is preferred. The stored value is only a fallback, so the call returns
    // OK whenever the pointer is given.
    if (GetGain(gain) != CAMERA_STATUS_OK) {
        *gain = m_block.sSettings.iAnalogGain;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetExposureTime(double us)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    tCameraSettings& s = m_block.sSettings;
    // Rejected while AE is on, and also for NaN or infinity, before any clamping or device call.
    if (s.iAeOn != 0 || !std::isfinite(us)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Within the sensor's exposure range before the driver sees it.
    double lineUs = 0.0;
    if (GetLineTime(&lineUs) == CAMERA_STATUS_OK && lineUs > 0.0) {
        const SensorCfg& cfg = m_capability.sSensorCfg;
        us = ClampTo(us, cfg.uExposureLinesMin * lineUs, cfg.uExposureLinesMax * lineUs);
    }
    ret = SetExposure(us);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The read-back exposure is stored, because it may differ from the request; the requested
    // value is the fallback if the read fails.
    double actual = us;
    if (GetExposure(&actual) != CAMERA_STATUS_OK) {
        actual = us;
    }
    s.dExposureUs = actual;
    if (mExposure) {
        mExposure->CE_Restart();
    }
    // The log shows the clamped request, not the read-back value that was stored.
    DebugLog("CameraSetExposureTime:%f\n", us);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetExposureTime(double* us)
{
    if (us == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    if (GetExposure(us) != CAMERA_STATUS_OK) {
        *us = m_block.sSettings.dExposureUs;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetLineTime(double* us)
{
    // A null pointer gives CAMERA_STATUS_ERROR here. The line time comes straight from the device,
    // without the camera lock.
    if (us == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    return GetLineTime(us);
}

int CameraControl::CameraGetFramePeriod(double* us)
{
    Lock lock(m_cameraLock);
    double period = 0.0;
    // Only a period that was actually read is passed on, both to the caller and to the processing
    // side.
    const int ret = GetFramePeriod(&period);
    if (ret != CAMERA_STATUS_OK) {
        return ret;  // a period never read is not handed on
    }
    // The destination may be null: the processing frame time is still updated.
    PutIfGiven(us, period);
    ProcessingSetFrameTime(period);
    DebugLog("==CameraGetFrame==%f\n", period);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetFramePeriod(double us)
{
    Lock lock(m_cameraLock);
    // Imaging is disabled while the period changes. The stored exposure and gain are then
    // re-applied before imaging resumes.
    Img_Disable();
    const int ret = SetFramePeriod(us);
    // The results of these re-applies are ignored; the call's result is only that of
    // SetFramePeriod.
    SetExposure(m_block.sSettings.dExposureUs);
    SetGain(static_cast<uint32_t>(std::max(m_block.sSettings.iAnalogGain, 0)));
    Img_Enable();
    double period = 0.0;
    // The processing frame time follows the period read back from the device, even when
    // SetFramePeriod reported a failure.
    if (GetFramePeriod(&period) == CAMERA_STATUS_OK) {
        ProcessingSetFrameTime(period);
    }
    return ret;
}

int CameraControl::CameraGetImageSize(int* width, int* height)
{
    // If both outputs are null the device is not queried. If only one is null, it is still queried
    // and the other output is filled.
    if (width == nullptr && height == nullptr) {
        return CAMERA_STATUS_OK;
    }
    stImageInfo info = {};
    const int ret = GetImageInfo(&info);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    PutIfGiven(width, info.iWidth);
    PutIfGiven(height, info.iHeight);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetImageWidthFactor(uint32_t* factor)
{
    return CopyOutLocked(m_cameraLock, factor, m_imageWidthFactor);
}

int CameraControl::CameraGetAeBrightness(uint8_t* brightness)
{
    Lock lock(m_cameraLock);
    if (!mExposure) {
        return CAMERA_STATUS_NOT_INITED;
    }
    return mExposure->CE_GetBrightness(brightness);
}

int CameraControl::CameraGetFrameHead(stImageInfo* info, int width, int height)
{
    // The assert only guards debug builds. The info is filled from the device, then overridden
    // when a size is given.
    assert(info != nullptr && "pImgInfo");
    const int ret = GetImageInfo(info);
    // Both sizes must be nonzero to override. uBytes is then one byte per pixel, with negatives
    // counted as 0: 1920x1080 gives 2073600.
    if (width != 0 && height != 0) {
        info->iWidth = width;
        info->iHeight = height;
        // The product is computed in 64 bits and cut to 32 bits for uBytes. The returned status is
        // GetImageInfo's, even when the size was overridden.
        info->uBytes = static_cast<uint32_t>(static_cast<uint64_t>(std::max(width, 0)) *
                                             static_cast<uint64_t>(std::max(height, 0)));
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Auto exposure

int CameraControl::CameraSetAeExposureMode(int mode)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The mode is only accepted while AE is on and an exposure object exists. The mode value
    // itself is not range-checked.
    if (m_block.sSettings.iAeOn == 0 || !mExposure) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    mExposure->CE_CameraSetAeExposureMode(mode);
    m_block.sSettings.iAeMode = mode;
    DebugLog("CameraSetAeExposureMode  mode:%d\n", mode);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetAeExposureMode(int* mode)
{
    return CopyOutLocked(m_cameraLock, mode, m_block.sSettings.iAeMode);
}

int CameraControl::CameraSetAeExposureRange(double minUs, double maxUs)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    tCameraSettings& s = m_block.sSettings;
    // !(minUs <= maxUs) rejects a reversed range and also any NaN end, since every comparison with
    // NaN is false.
    if (s.iAeOn == 0 || !(minUs <= maxUs) || !mExposure) {  // also NaN
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    double lineUs = 0.0;
    ret = GetLineTime(&lineUs);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    const SensorCfg& cfg = m_capability.sSensorCfg;
    auto truncated = [](double v) { return std::trunc(ClampTo(v, 0.0, static_cast<double>(UINT32_MAX))); };
    const double lo = truncated(cfg.uExposureLinesMin * lineUs);
    const double hi = truncated(cfg.uExposureLinesMax * lineUs);
    // A request lying entirely below lo or entirely above hi is rejected, with nothing stored or
    // sent to the exposure object.
    if (maxUs < lo || minUs > hi) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    double rangeMin = minUs;
    double rangeMax = maxUs;
    if (maxUs > hi) {
        rangeMax = hi;
    } else if (minUs < lo) {
        rangeMin = lo;
    }
    mExposure->CE_CameraSetAeExposureRange(rangeMin, rangeMax);
    s.dAeExposureMinUs = rangeMin;
    s.dAeExposureMaxUs = rangeMax;
    DebugLog("CameraSetAeExposureRange  min:%f,max:%f\n", rangeMin, rangeMax);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetAeExposureRange(double* minUs, double* maxUs)
{
    Lock lock(m_cameraLock);
    const tCameraSettings& s = m_block.sSettings;
    stImageInfo info = {};
    // The line time comes from the frame header for the current resize size. That call's status is
    // not checked.
    CameraGetFrameHead(&info, m_curResolution.iResizeWidth, m_curResolution.iResizeHeight);
    const double lineUs = info.dLineTimeUs;
    const SensorCfg& cfg = m_capability.sSensorCfg;
    double rangeMin = s.dAeExposureMinUs;
    double rangeMax = s.dAeExposureMaxUs;
    // -1 marks an unset end. It is reported as the sensor's exposure limit in lines times the line
    // time, but the stored -1 itself is kept.
    if (rangeMin == -1.0) {
        rangeMin = cfg.uExposureLinesMin * lineUs;
    }
    if (rangeMax == -1.0) {
        rangeMax = cfg.uExposureLinesMax * lineUs;
    }
    if (s.iAeMode == 1) {
        // The longest exposure is the frame.
        rangeMin = lineUs;
        double period = 0.0;
        // In mode 1 the range becomes one line up to the frame period. If the period cannot be
        // read, the maximum stays 0.
        GetFramePeriod(&period);
        rangeMax = period;
    }
    PutIfGiven(minUs, rangeMin);
    PutIfGiven(maxUs, rangeMax);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetAeAnalogGainRange(int min, int max)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Only a reversed request is rejected here; the ends are clamped to the sensor's gain limits
    // afterwards.
    if (max < min) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Stored as the loop takes it: within the sensor's gain limits at both ends.
    const SensorCfg& cfg = m_capability.sSensorCfg;
    const int rangeMin = std::max(min, cfg.iGainMin);
    const int rangeMax = std::min(max, cfg.iGainMax);
    tCameraSettings& s = m_block.sSettings;
    if (s.iAeOn == 0 || !mExposure) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The exposure object gets both ends floored at 0 for its unsigned arguments, while the block
    // stores the clamped values without the floor.
    mExposure->CE_CameraSetAeAnalogGainRange(static_cast<uint32_t>(std::max(rangeMin, 0)),
                                             static_cast<uint32_t>(std::max(rangeMax, 0)));
    s.iAeGainMin = rangeMin;
    s.iAeGainMax = rangeMax;
    DebugLog("CameraSetAeAnalogGainRange  min:%d,max:%d\n", rangeMin, rangeMax);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetAeAnalogGainRange(int* min, int* max)
{
    Lock lock(m_cameraLock);
    PutIfGiven(min, m_block.sSettings.iAeGainMin);
    PutIfGiven(max, m_block.sSettings.iAeGainMax);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetAntiFlick(int on)
{
    Lock lock(m_cameraLock);
    if (!mExposure) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // Stored as 0 or 1, in the same way as the AE state.
    on = on != 0 ? 1 : 0;
    mExposure->CE_CameraSetAntiFlicker(on);
    m_block.sSettings.iAntiFlicker = on;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetAntiFlick(uint8_t* on)
{
    return CopyOutLocked(m_cameraLock, on, m_block.sSettings.iAntiFlicker, AsFlag{});
}

int CameraControl::CameraSetLightFrequency(int frequency)
{
    Lock lock(m_cameraLock);
    if (!mExposure) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // The frequency is not validated; it is sent and stored as given.
    mExposure->CE_CameraSetMainsFrequency(frequency);
    m_block.sSettings.iLightFrequency = frequency;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetLightFrequency(int* frequency)
{
    return CopyOutLocked(m_cameraLock, frequency, m_block.sSettings.iLightFrequency);
}

// ---------------------------------------------------------------------------
// Measurement windows: given in the current output image, kept with the
// resolution and mirror flags they were given in.

void CameraControl::SetMeasureWindow(int left, int top, int width, int height, int32_t stored[4], tWindowRef* ref,
                                     int out[4])
{
    // The stored window is the raw request in current output coordinates. A non-negative width is
    // rounded down to even (101 becomes 100); the height is not rounded.
    stored[0] = left;
    stored[1] = top;
    stored[2] = width >= 0 ? width & ~1 : width;  // -1 stays "whole image"
    stored[3] = height;
    // The resolution and mirror flags are recorded with the window, so GetMeasureWindow can remap
    // it after either changes.
    ref->sResolution = m_curResolution;
    ref->iMirrorH = m_block.sSettings.iMirrorH;
    ref->iMirrorV = m_block.sSettings.iMirrorV;
    // out receives the window mapped for the exposure or white-balance object, while stored keeps
    // the raw request.
    MapWindow(stored, *ref, ref->sResolution, m_property.sResolutionRange, out);
}

void CameraControl::GetMeasureWindow(const int32_t stored[4], const tWindowRef& ref, int out[4]) const
{
    const int outWidth = m_curResolution.iOutWidth;
    const int outHeight = m_curResolution.iOutHeight;
    // A -1 in either size means the whole image: the result is the full current output frame.
    if (stored[2] == -1 || stored[3] == -1) {
        out[0] = 0;
        out[1] = 0;
        out[2] = outWidth;
        out[3] = outHeight;
        return;
    }
    int mapped[4];
    MapWindow(stored, ref, m_curResolution, m_property.sResolutionRange, mapped);
    // 64-bit coordinates keep left + width and the edge subtractions from overflowing int.
    int64_t left = mapped[0];
    int64_t top = mapped[1];
    const int64_t width = mapped[2];
    const int64_t height = mapped[3];
    // Mirroring moves the window, its size stays.
    if (m_block.sSettings.iMirrorH != 0) {
        left = outWidth - (left + width);
    }
    if (m_block.sSettings.iMirrorV != 0) {
        top = outHeight - (top + height);
    }
    // The window is clipped so it starts inside the image and stops at its edge. Example: left 900
    // with width 200 in a 1000-wide image gives width 100.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    out[0] = ClampToInt(left);
    out[1] = ClampToInt(top);
    out[2] = ClampToInt(std::min<int64_t>(width, outWidth - left));
    out[3] = ClampToInt(std::min<int64_t>(height, outHeight - top));
}

int CameraControl::CopyMeasureWindow(const int32_t stored[4], const tWindowRef& ref, int* left, int* top,
                                     int* width, int* height)
{
    Lock lock(m_cameraLock);
    int w[4];
    // Each null output is skipped; the others are still written.
    GetMeasureWindow(stored, ref, w);
    PutIfGiven(left, w[0]);
    PutIfGiven(top, w[1]);
    PutIfGiven(width, w[2]);
    PutIfGiven(height, w[3]);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetAeWindow(int left, int top, int width, int height)
{
    Lock lock(m_cameraLock);
    if (!mExposure) {
        return CAMERA_STATUS_NOT_INITED;
    }
    int w[4];
    // The loop is given the mapped window; the log below prints the raw request.
    SetMeasureWindow(left, top, width, height, m_block.sSettings.aiAeWindow, &m_block.sAeWindowRef, w);
    // The exposure object always receives the mapped window, including the full-image case.
    mExposure->CE_CameraSetAeWindow(w[0], w[1], w[2], w[3]);
    DebugLog("CameraSetAeWindow  left:%d,top:%d,width:%d,height:%d\n", left, top, width, height);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetAeWindow(int* left, int* top, int* width, int* height)
{
    return CopyMeasureWindow(m_block.sSettings.aiAeWindow, m_block.sAeWindowRef, left, top, width, height);
}

int CameraControl::SetWinVisible(const char* name, int on, uint8_t& stored)
{
    Lock lock(m_cameraLock);
    // Visibility can only be set once the display has been created. The flag is stored in the
    // block and nothing else is applied here.
    if (!m_displayCreated) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Stored as 0 or 1.
    stored = on != 0 ? 1 : 0;
    DebugLog("%s  %d\n", name, on != 0 ? 1 : 0);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetAeWinVisible(int on)
{
    return SetWinVisible("CameraSetAeWinVisible", on, m_block.bAeWinVisible);
}

int CameraControl::CameraGetAeWinVisible(uint8_t* on)
{
    return CopyOutLocked(m_cameraLock, on, m_block.bAeWinVisible);
}

// ---------------------------------------------------------------------------
// White balance

int CameraControl::CameraSetWbMode(int mode)
{
    Lock lock(m_cameraLock);
    if (!mWb) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // Stored as 0 or 1. Manual gains and the one-push balance below both require mode 0.
    mode = mode != 0 ? 1 : 0;
    mWb->CWB_CameraSetWbMode(mode);
    m_block.sSettings.iWbMode = mode;
    DebugLog("CameraSetWbMode  %d\n", mode);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetWbMode(uint8_t* mode)
{
    return CopyOutLocked(m_cameraLock, mode, m_block.sSettings.iWbMode, AsFlag{});
}

int CameraControl::CameraSetWbGain(int red, int green, int blue)
{
    Lock lock(m_cameraLock);
    if (!mWb) {
        return CAMERA_STATUS_NOT_INITED;
    }
    tCameraSettings& s = m_block.sSettings;
    // Manual gains are only accepted in mode 0. In auto mode nothing is stored.
    if (s.iWbMode != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Each channel within its range before anything narrows it.
    const int in[3] = {red, green, blue};
    // Each channel has its own range in asReserved[i]. Example: with a range of 0..400, a red gain
    // of 500 is stored as 400.
    for (int i = 0; i < 3; ++i) {
        const tSdkRange& r = m_capability.asReserved[i];
        s.aiWbGain[i] = ClampTo(in[i], r.iMin, r.iMax);
    }
    // The clamped values that were stored are the ones sent to the white-balance object.
    mWb->CWB_CameraSetGain(s.aiWbGain[0], s.aiWbGain[1], s.aiWbGain[2]);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetWbGain(uint16_t* red, uint16_t* green, uint16_t* blue)
{
    // A null red pointer returns OK without writing green or blue, even when they are given.
    // Otherwise each null channel is skipped.
    if (red == nullptr) {
        return CAMERA_STATUS_OK;
    }
    Lock lock(m_cameraLock);
    uint16_t* outs[3] = {red, green, blue};
    for (int i = 0; i < 3; ++i) {
        if (outs[i] != nullptr) {
            *outs[i] = ClampTo16(m_block.sSettings.aiWbGain[i]);
        }
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetWbOnce()
{
    // Snapshot of the processed-frame count. The wait below ends when it changes.
    uint64_t frames = 0;
    {
        Lock lock(m_cameraLock);
        if (!m_onePushWbAvailable) {
            return CAMERA_STATUS_UNSUPPORTED;
        }
        if (m_block.sSettings.iWbMode != 0) {
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
        if (!mWb) {
            return CAMERA_STATUS_NOT_INITED;
        }
        mWb->CWB_CameraSetWbOnce();
        // No frame is processed while we hold the camera lock: the next
        // count is a frame that saw the request.
        std::lock_guard<std::mutex> wbLock(m_wbOnceMutex);
        // The count is read while the camera lock is still held, and m_wbOnceMutex is taken inside
        // it.
        frames = m_wbFrames;
    }
    // The wait runs after the camera lock is released. It ends when a new frame has been counted,
    // when closing is signalled, or after one second. OK is returned in every one of these cases.
    std::unique_lock<std::mutex> wbLock(m_wbOnceMutex);
    m_wbOnceCond.wait_until(wbLock, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                            [&] { return m_wbFrames != frames || m_closing; });
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetWbWindow(int left, int top, int width, int height)
{
    Lock lock(m_cameraLock);
    if (!mWb) {
        return CAMERA_STATUS_NOT_INITED;
    }
    int w[4];
    SetMeasureWindow(left, top, width, height, m_block.sSettings.aiWbWindow, &m_block.sWbWindowRef, w);
    mWb->CWB_CameraSetWbWindow(w[0], w[1], w[2], w[3]);
    DebugLog("CameraSetWbWindow  left:%d,top:%d,width:%d,height:%d\n", left, top, width, height);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetWbWindow(int* left, int* top, int* width, int* height)
{
    return CopyMeasureWindow(m_block.sSettings.aiWbWindow, m_block.sWbWindowRef, left, top, width, height);
}

int CameraControl::CameraSetWbWinVisible(int on)
{
    return SetWinVisible("CameraSetWbWinVisible", on, m_block.bWbWinVisible);
}

int CameraControl::CameraGetWbWinVisible(uint8_t* on)
{
    return CopyOutLocked(m_cameraLock, on, m_block.bWbWinVisible);
}

// ---------------------------------------------------------------------------
// Image pipeline

int CameraControl::CameraSetLutSource(int source)
{
    Lock lock(m_cameraLock);
    if (!mIsp) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // Generated, preset or custom: a stored source outside these would make
    // the parameter set unloadable at the next open.
    if (source < ISP_LUT_GENERATED || source > ISP_LUT_CUSTOM) {
        // A source outside these values is rejected before the pipeline sees it.
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The return value is whatever StoreIfOk produces from the pipeline's status.
    return StoreIfOk(mIsp->CISP_CameraSetLutSource(source), m_block.sSettings.iLutSource, source);
}

int CameraControl::CameraGetLutSource(int* source)
{
    return CopyOutLocked(m_cameraLock, source, m_block.sSettings.iLutSource);
}

int CameraControl::CameraSetGamma(int gamma)
{
    Lock lock(m_cameraLock);
    if (!mIsp) {
        return CAMERA_STATUS_NOT_INITED;
    }
    const tSdkRange& r = m_capability.sGammaRange;
    // Clamped to the capability's gamma range before it is sent and stored.
    gamma = ClampTo(gamma, r.iMin, r.iMax);
    return StoreIfOk(mIsp->CISP_CameraSetGamma(gamma), m_block.sSettings.iGamma, gamma);
}

int CameraControl::CameraGetGamma(int* gamma)
{
    return CopyOutLocked(m_cameraLock, gamma, m_block.sSettings.iGamma);
}

int CameraControl::CameraSetGammaContrast(int value)
{
    Lock lock(m_cameraLock);
    if (!mIsp) {
        return CAMERA_STATUS_NOT_INITED;
    }
    const tSdkRange& r = m_capability.sGammaContrastRange;
    value = ClampTo(value, r.iMin, r.iMax);
    return StoreIfOk(mIsp->CISP_CameraSetGammaContrast(value), m_block.sSettings.iGammaContrast, value);
}

int CameraControl::CameraGetGammaContrast(int* value)
{
    return CopyOutLocked(m_cameraLock, value, m_block.sSettings.iGammaContrast);
}

int CameraControl::CameraSetPresetLut(int index)
{
    Lock lock(m_cameraLock);
    if (!mIsp) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // The index is passed on without a range check.
    return StoreIfOk(mIsp->CISP_CameraSetPresetLut(index), m_block.sSettings.iPresetLut, index);
}

int CameraControl::CameraGetPresetLut(int* index)
{
    return CopyOutLocked(m_cameraLock, index, m_block.sSettings.iPresetLut);
}

int CameraControl::CameraSetLutTable(int channel, const uint16_t* table)
{
    // A null table is refused before the lock. The channel is passed to the pipeline unchecked.
    if (table == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    Lock lock(m_cameraLock);
    return mIsp ? mIsp->CISP_CameraSetLutTable(channel, table) : CAMERA_STATUS_NOT_INITED;
}

int CameraControl::CameraGetLutTable(int channel, uint16_t* table)
{
    if (table == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    Lock lock(m_cameraLock);
    return mIsp ? mIsp->CISP_CameraGetLutTable(channel, table) : CAMERA_STATUS_NOT_INITED;
}

int CameraControl::CameraGetActiveLut(int channel, uint16_t* table)
{
    if (table == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    Lock lock(m_cameraLock);
    return mIsp ? mIsp->CISP_CameraGetActiveLut(channel, table) : CAMERA_STATUS_NOT_INITED;
}

int CameraControl::SetPipelineLevel(const char* name, int value, const tSdkRange& range,
                                    int (CameraISP::*apply)(int), int32_t& stored)
{
    Lock lock(m_cameraLock);
    // This checks only the parameter validity, not initialisation. Then the value is clamped to
    // the given range.
    if (!m_paramsValid) {
        return CAMERA_STATUS_ERROR;
    }
    if (!mIsp) {
        return CAMERA_STATUS_NOT_INITED;
    }
    value = ClampTo(value, range.iMin, range.iMax);
    (mIsp.get()->*apply)(value);
    // The value is stored whatever the pipeline's member function returned; that result is
    // ignored.
    stored = value;
    DebugLog("%s  %d\n", name, value);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetSharpness(int value)
{
    // One helper serves sharpness, saturation and contrast. Each passes its own capability range,
    // pipeline setter and block field.
    return SetPipelineLevel("CameraSetSharpness", value, m_capability.sSharpnessRange, &CameraISP::CISP_CameraSetSharpness,
                            m_block.sSettings.iSharpness);
}

int CameraControl::CameraGetSharpness(int* value)
{
    return CopyOutLocked(m_cameraLock, value, m_block.sSettings.iSharpness);
}

int CameraControl::CameraSetSaturation(int value)
{
    return SetPipelineLevel("CameraSetSaturation", value, m_capability.sSaturationRange, &CameraISP::CISP_CameraSetSaturation,
                            m_block.sSettings.iSaturation);
}

int CameraControl::CameraGetSaturation(int* value)
{
    return CopyOutLocked(m_cameraLock, value, m_block.sSettings.iSaturation);
}

int CameraControl::CameraSetContrast(int value)
{
    return SetPipelineLevel("CameraSetContrast", value, m_capability.sContrastRange, &CameraISP::CISP_CameraSetContrast,
                            m_block.sSettings.iContrast);
}

int CameraControl::CameraGetContrast(int* value)
{
    return CopyOutLocked(m_cameraLock, value, m_block.sSettings.iContrast);
}

int CameraControl::CameraSetMirror(int direction, int on)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Direction 0 is horizontal and 1 is vertical; any other value is rejected. The stored flags
    // also decide how GetMeasureWindow mirrors the windows.
    if ((direction != 0 && direction != 1) || !mIsp) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    on = on != 0 ? 1 : 0;
    // The pipeline's return is ignored, and the flag is stored as 0 or 1.
    mIsp->CISP_CameraSetFlip(direction, on);
    (direction == 0 ? m_block.sSettings.iMirrorH : m_block.sSettings.iMirrorV) = on;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetMirror(int direction, uint8_t* on)
{
    // The direction is checked before the pointer, so a bad direction is reported even when the
    // output is null.
    if (direction != 0 && direction != 1) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (on == nullptr) {
        return CAMERA_STATUS_OK;
    }
    Lock lock(m_cameraLock);
    *on = (direction == 0 ? m_block.sSettings.iMirrorH : m_block.sSettings.iMirrorV) != 0 ? 1 : 0;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetMonochrome(int on)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (!mIsp) {
        return CAMERA_STATUS_NOT_INITED;
    }
    on = on != 0 ? 1 : 0;
    // The flag is stored before the pipeline is told.
    m_block.sSettings.iMonochrome = on;
    mIsp->CISP_CameraSetMonochrome(on);
    DebugLog("CameraSetMonochrome  %d\n", on);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetMonochrome(uint8_t* on)
{
    return CopyOutLocked(m_cameraLock, on, m_block.sSettings.iMonochrome, AsFlag{});
}

int CameraControl::CameraSetHotPixel(int on)
{
    Lock lock(m_cameraLock);
    if (!mIsp) {
        return CAMERA_STATUS_NOT_INITED;
    }
    // Normalised to 0 or 1 and stored first, then that stored value is sent to the pipeline.
    m_block.sSettings.bHotPixel = on != 0 ? 1 : 0;
    mIsp->CISP_CameraSetHotPixel(m_block.sSettings.bHotPixel);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetHotPixel(uint8_t* on)
{
    return CopyOutLocked(m_cameraLock, on, m_block.sSettings.bHotPixel);
}

int CameraControl::CameraSetIspOutFormat(uint32_t mediaType)
{
    Lock lock(m_cameraLock);
    int ret = SettingsReady();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The generic grey type is the pipeline's 8-bit grey.
    if (mediaType == CAMERA_MEDIA_TYPE_MONO) {
        // After this mapping, the block stores MONO8, never the generic grey type.
        mediaType = CAMERA_MEDIA_TYPE_MONO8;
    }
    // The requested output must be something the pipeline can make from the sensor's media type.
    if (!PipelineMakesOutput(m_block.uSensorMediaType, mediaType) || !mIsp) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // The pipeline may still refuse a format it cannot write: then nothing
    // is stored and frames keep the format they had.
    ret = mIsp->CISP_CameraSetIspOutFormat(mediaType);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_block.sSettings.uIspOutMediaType = mediaType;
    DebugLog("CameraSetIspOutFormat  MediaTypeMode:0X%x\n", mediaType);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetIspOutFormat(uint32_t* mediaType)
{
    return CopyOutLocked(m_cameraLock, mediaType, m_block.sSettings.uIspOutMediaType);
}

int CameraControl::CameraSetIspAuxParamA(int value)
{
    Lock lock(m_cameraLock);
    // Stored only when the pipeline accepts it. The call reports OK regardless, even with no
    // pipeline object.
    if (mIsp && mIsp->CISP_SetAuxParamA(value) == CAMERA_STATUS_OK) {
        m_block.iIspAuxParamA = value;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetIspAuxParamA(int* value)
{
    return CopyOutLocked(m_cameraLock, value, m_block.iIspAuxParamA);
}

int CameraControl::CameraSetIspAuxParamB(int value)
{
    Lock lock(m_cameraLock);
    if (mIsp && mIsp->CISP_SetAuxParamB(value) == CAMERA_STATUS_OK) {
        m_block.iIspAuxParamB = value;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetIspAuxValue(int value)
{
    Lock lock(m_cameraLock);
    if (mIsp) {
        // The value is passed on without being stored in the block.
        mIsp->CISP_SetAuxValue(value);
    }
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Black level and cooler

int CameraControl::CameraSetBlackLevel(int level)
{
    Lock lock(m_cameraLock);
    // As with gain, the value read back from the device is stored, and the request is the fallback
    // if the read fails.
    const int ret = SetBlackLevel(level);
    if (ret != CAMERA_STATUS_OK) {
        return ret;  // not taken by the device: not stored
    }
    int actual = level;
    if (GetBlackLevel(&actual) != CAMERA_STATUS_OK) {
        actual = level;
    }
    m_block.sSettings.iBlackLevel = actual;
    DebugLog("CameraSetBlackLevel  %d\n", actual);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetBlackLevel(int* level)
{
    return CopyOutLocked(m_cameraLock, level, m_block.sSettings.iBlackLevel);
}

int CameraControl::CameraSetCooler(int on)
{
    Lock lock(m_cameraLock);
    // The flag is stored before the device call and kept whatever SetCooler returns.
    m_block.iCoolerOn = static_cast<uint8_t>(on);
    return SetCooler(on);
}

int CameraControl::CameraGetCooler(uint8_t* on)
{
    return CopyOutLocked(m_cameraLock, on, m_block.iCoolerOn, AsFlag{});
}

int CameraControl::CameraSetTargetTemperature(float celsius)
{
    if (!std::isfinite(celsius)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    Lock lock(m_cameraLock);
    // Tenths rounded to nearest: 5.7 is stored as 57, not 56.
    const double tenths = ClampTo<double>(std::round(static_cast<double>(celsius) * 10.0), INT32_MIN, INT32_MAX);
    // The target is stored in tenths of a degree. The clamp before the cast keeps huge values from
    // overflowing int32_t: -12.35 becomes -124.
    m_block.iCoolerTarget = static_cast<int32_t>(tenths);
    return SetTargetTemperature(celsius);
}

int CameraControl::CameraGetTargetTemperature(float* celsius)
{
    // The stored tenths are divided by 10, so 57 reads back as 5.7.
    return CopyOutLocked(m_cameraLock, celsius, m_block.iCoolerTarget,
                         [](int32_t tenths) { return static_cast<float>(tenths / 10.0); });
}

int CameraControl::CameraGetTemperature(float* celsius)
{
    if (celsius == nullptr) {
        // A null output is refused. The temperature is read from the device without the camera
        // lock.
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return GetTemperature(celsius);
}

int CameraControl::CameraGetCoolerPower(int* percent)
{
    if (percent == nullptr) {
        // A null output is refused. The power value comes from the device without the camera lock.
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return GetCoolerPower(percent);
}
