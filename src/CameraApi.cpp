/*
 * Exposes the library's flat entry points as free functions that forward to the camera manager
 * (enumeration, opening, network settings by serial) or to the same-named method of the camera
 * object behind a CameraHandle, returning that status unchanged. Forwarded calls, apart from the
 * lost count, run inside a CDeviceCallScope that is built before the call and destroyed only after
 * its return value has been computed. Handle functions reject a null handle with
 * CAMERA_STATUS_BAD_ARGUMENT, or nullptr where they return a pointer, before any scope is opened.
 * On/off arguments are collapsed to 0 or 1 on the way in. One-byte flags read back from the camera
 * are widened to int and reach the caller only when the camera answered OK.
 */
#include "CameraApi.h"

#include <cstring>

#include "CameraControl.h"
#include "CameraStatus.h"
#include "DeviceCallScope.h"
#include "VORavariMgr.h"

// The scope is opened before the manager is reached and closes after the manager's status has been
// taken as the return value; count is handed on unchecked, so any null handling is the manager's.
int GetCameraCount(int* count)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->GetCameraCount(count);
}

// fdCount, fds, ids and paths go to the manager untouched; this wrapper neither checks the
// pointers nor relates fdCount to the arrays.
int GetCameraCountByFd(int* count, int fdCount, const int* fds, const uint32_t* ids, char** paths)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->GetCameraCountByFd(count, fdCount, fds, ids, paths);
}

// Neither index nor record is checked here; whatever status the manager gives, including for a bad
// index, comes back unchanged.
int GetDevListInfo(int index, tDevListInfo* record)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->GetDevListInfo(index, record);
}

// out receives the CameraHandle that the handle functions further down take; out and index are not
// validated at this layer.
int CameraInit(CameraHandle* out, int index)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->CameraInit(out, index);
}

// nameMode and team reach the manager unchanged; no range is enforced here.
int CameraInitEx(CameraHandle* out, int index, int nameMode, int team)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->CameraInitEx(out, index, nameMode, team);
}

// friendlyName is passed as given; a null or empty name is left to the manager.
int CameraInitByName(CameraHandle* out, const char* friendlyName)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->CameraInitByName(out, friendlyName);
}

// Same path as opening by name, keyed by the serial string instead; serial is not checked here.
int CameraInitBySN(CameraHandle* out, const char* serial)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->CameraInitBySN(out, serial);
}

// Closing goes through the manager rather than NBX_CAMERA_CALL, so a null handle is not rejected
// at this layer but reaches the manager.
int CameraDevUnInit(CameraHandle handle)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->CameraDevUnInit(handle);
}

// Works by serial without an open handle; config is filled by the manager and not checked here.
int GetNetworkConfigBySN(const char* serial, NetworkConfig* config)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->GetNetworkConfigBySN(serial, config);
}

// config is passed as a non-const pointer exactly as the manager takes it; serial and config are
// unchecked here.
int SetNetworkConfigBySN(const char* serial, NetworkConfig* config)
{
    CDeviceCallScope scope;
    return GetCameraMgr()->SetNetworkConfigBySN(serial, config);
}

// Needs no camera and no scope, so it works before any camera is opened.
int CameraSdkGetVersion(char* version)
{
    // Only version is checked; the caller must supply at least 32 writable bytes, since index 31
    // is written unconditionally.
    if (version == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // strncpy copies the nine characters and pads with zero bytes up to 31, so bytes 9 to 30 are
    // zero; writing index 31 bounds the result even if the text were ever 31 characters or longer.
    std::strncpy(version, "V1.6.20.0", 31);
    version[31] = '\0';
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Handle operations

// Every camera-layer call is one call on the camera (CDeviceCallScope).
#define NBX_CAMERA_CALL(handle, call)                                               \
    do {                                                                            \
        if ((handle) == nullptr) {                                                  \
            return CAMERA_STATUS_BAD_ARGUMENT;                                      \
        }                                                                           \
        CDeviceCallScope scope;                                                     \
        return (handle)->call;                                                      \
    } while (0)

// NBX_CAMERA_CALL returns from the enclosing function: BAD_ARGUMENT for a null handle before any
// scope exists, otherwise the camera method's status, computed while the scope is still alive. The
// do/while(0) makes it one statement, so it can follow an if without braces.
int CameraStartCapture(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraStartCapture()); }
int CameraStopCapture(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraStopCapture()); }
// Runs through the same macro as capture start and stop; whether it wakes other threads is up to
// the camera method.
int CameraAbortWaits(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraAbortWaits()); }

// frame is checked too because it is dereferenced to bind the reference the camera method takes;
// waitMs goes on unchanged.
int CameraGetFrame(CameraHandle handle, CFrameBufferShared* frame, int waitMs)
{
    if (handle == nullptr || frame == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    CDeviceCallScope scope;
    return handle->CameraGetFrame(*frame, waitMs);
}

// Returns a pointer, so a null handle gives nullptr instead of a status; frame is a reference and
// needs no null check here.
uint8_t* PrepareFrameImage(CameraHandle handle, const CFrameBufferShared& frame, stImageInfo* info)
{
    if (handle == nullptr) {
        return nullptr;
    }
    CDeviceCallScope scope;
    return handle->PrepareFrameImage(frame, info);
}

// info, data and buffer are not checked here; only the handle is.
int ImageProcess(CameraHandle handle, stImageInfo* info, uint8_t* data, uint8_t* buffer)
{
    NBX_CAMERA_CALL(handle, ImageProcess(info, data, buffer));
}

// bufferSize is handed on with the frame and buffer; no size check is made at this layer.
int ProcessFrameInto(CameraHandle handle, const CFrameBufferShared& frame, uint8_t* buffer, int64_t bufferSize,
                     stImageInfo* info)
{
    NBX_CAMERA_CALL(handle, ProcessFrameInto(frame, buffer, bufferSize, info));
}

int ReleaseFrame(CameraHandle handle, const CFrameBufferShared& frame) { NBX_CAMERA_CALL(handle, ReleaseFrame(frame)); }

// frame is a reference; timestamp is passed on without a null check.
int CameraGetFrameTimestamp(CameraHandle handle, const CFrameBufferShared& frame, uint64_t* timestamp)
{
    NBX_CAMERA_CALL(handle, CameraGetFrameTimestamp(frame, timestamp));
}

int CameraGetStatistics(CameraHandle handle, tBucketCounters* counters)
{
    NBX_CAMERA_CALL(handle, CameraGetStatistics(counters));
}

// Both pointers are checked before the handle is used, since count is written here directly.
int CameraGetLostCount(CameraHandle handle, int* count)
{
    if (handle == nullptr || count == nullptr) {
        // Unlike its neighbours, this reads GetLostCount without a call scope and has no failing
        // path after the checks, so OK follows whenever both pointers are set.
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *count = handle->GetLostCount();
    return CAMERA_STATUS_OK;
}

// previous goes to the camera method as given, so a null previous is the camera layer's to handle.
int CameraSetCallbackFunction(CameraHandle handle, CameraFrameCallback callback, void* context,
                              CameraFrameCallback* previous)
{
    NBX_CAMERA_CALL(handle, CameraSetCallbackFunction(callback, context, previous));
}

// buffer and info are unchecked here; waitMs goes on as is.
int CameraGrabImage(CameraHandle handle, uint8_t* buffer, stImageInfo* info, int waitMs)
{
    NBX_CAMERA_CALL(handle, CameraGrabImage(buffer, info, waitMs));
}

// Same as CameraGrabImage with timestamp passed through for the camera to fill.
int CameraGrabImageEx(CameraHandle handle, uint8_t* buffer, stImageInfo* info, int waitMs, uint64_t* timestamp)
{
    NBX_CAMERA_CALL(handle, CameraGrabImageEx(buffer, info, waitMs, timestamp));
}

// A null handle yields nullptr, the only failure this wrapper itself produces; other failures
// depend on what the camera method returns.
uint8_t* CameraGrabRgb(CameraHandle handle, stImageInfo* info, int waitMs)
{
    if (handle == nullptr) {
        return nullptr;
    }
    CDeviceCallScope scope;
    return handle->CameraGrabRgb(info, waitMs);
}

// Same shape as CameraGrabRgb with timestamp added; a null handle still returns nullptr without
// opening a scope.
uint8_t* CameraGrabRgbEx(CameraHandle handle, stImageInfo* info, int waitMs, uint64_t* timestamp)
{
    if (handle == nullptr) {
        return nullptr;
    }
    CDeviceCallScope scope;
    return handle->CameraGrabRgbEx(info, waitMs, timestamp);
}

int CameraSoftTrigger(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraSoftTrigger()); }
int CameraFpgaAuxCommand(CameraHandle handle) { NBX_CAMERA_CALL(handle, FpgaAuxCommand()); }
int CameraResetController(CameraHandle handle) { NBX_CAMERA_CALL(handle, ResetController()); }

int CameraGetCapability(CameraHandle handle, tDevCapability* cap) { NBX_CAMERA_CALL(handle, CameraGetCapability(cap)); }

// Index 0, 1 and 2 are readable; index is checked before the handle, so a bad index gives
// BAD_ARGUMENT even with a valid handle.
int CameraReadSN(CameraHandle handle, char* buffer, int index)
{
    if (index < 0 || index > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Reached only for an index in 0 to 2; buffer itself is not checked here.
    NBX_CAMERA_CALL(handle, CameraReadSN(buffer, index));
}

int CameraGetFirmwareVersion(CameraHandle handle, char* version)
{
    NBX_CAMERA_CALL(handle, CameraGetFirmwareVersion(version));
}

int CameraGetDeviceID(CameraHandle handle, uint32_t* id) { NBX_CAMERA_CALL(handle, CameraGetDeviceID(id)); }
int CameraGetConfigVersion(CameraHandle handle, char* version) { NBX_CAMERA_CALL(handle, CameraGetConfigVersion(version)); }

int CameraSetResolution(CameraHandle handle, int index) { NBX_CAMERA_CALL(handle, CameraSetResolution(index)); }
// Overload by descriptor rather than by index; res is not checked here.
int CameraSetResolution(CameraHandle handle, const ResolutionDesc* res) { NBX_CAMERA_CALL(handle, CameraSetResolution(res)); }

// index and res both go on to the camera method unchecked.
int CameraGetResolution(CameraHandle handle, int index, ResolutionDesc* res)
{
    NBX_CAMERA_CALL(handle, CameraGetResolution(index, res));
}

int CameraGetResolutionMode(CameraHandle handle, int* index) { NBX_CAMERA_CALL(handle, CameraGetResolutionMode(index)); }

int CameraGetCurrentResolution(CameraHandle handle, ResolutionDesc* res)
{
    NBX_CAMERA_CALL(handle, CameraGetCurrentResolution(res));
}

int CameraSetFrameSpeed(CameraHandle handle, int speed) { NBX_CAMERA_CALL(handle, CameraSetFrameSpeed(speed)); }
int CameraGetFrameSpeed(CameraHandle handle, int* speed) { NBX_CAMERA_CALL(handle, CameraGetFrameSpeed(speed)); }
int CameraSetMediaType(CameraHandle handle, uint32_t mediaType) { NBX_CAMERA_CALL(handle, CameraSetMediaType(mediaType)); }
int CameraGetMediaType(CameraHandle handle, uint32_t* mediaType) { NBX_CAMERA_CALL(handle, CameraGetMediaType(mediaType)); }
int CameraSetBufferMode(CameraHandle handle, int mode) { NBX_CAMERA_CALL(handle, CameraSetBufferMode(mode)); }
int CameraGetBufferMode(CameraHandle handle, int* mode) { NBX_CAMERA_CALL(handle, CameraGetBufferMode(mode)); }
int CameraSetPacketSize(CameraHandle handle, int size) { NBX_CAMERA_CALL(handle, CameraSetPacketSize(size)); }
int CameraGetPacketSize(CameraHandle handle, int* size) { NBX_CAMERA_CALL(handle, CameraGetPacketSize(size)); }
int CameraSetPacketDelay(CameraHandle handle, int delay) { NBX_CAMERA_CALL(handle, CameraSetPacketDelay(delay)); }
int CameraGetPacketDelay(CameraHandle handle, int* delay) { NBX_CAMERA_CALL(handle, CameraGetPacketDelay(delay)); }

int CameraSetSensorOption(CameraHandle handle, int type, uint32_t value)
{
    NBX_CAMERA_CALL(handle, CameraSetSensorOption(type, value));
}

int CameraGetSensorOption(CameraHandle handle, int type, uint32_t* value)
{
    NBX_CAMERA_CALL(handle, CameraGetSensorOption(type, value));
}

int CameraSetTriggerMode(CameraHandle handle, int mode) { NBX_CAMERA_CALL(handle, CameraSetTriggerMode(mode)); }
int CameraGetTriggerMode(CameraHandle handle, int* mode) { NBX_CAMERA_CALL(handle, CameraGetTriggerMode(mode)); }

int CameraGetCameraInfo(CameraHandle handle, tCameraInfo* info) { NBX_CAMERA_CALL(handle, CameraGetCameraInfo(info)); }
int CameraGetFramePeriod(CameraHandle handle, double* us) { NBX_CAMERA_CALL(handle, CameraGetFramePeriod(us)); }
int CameraGetImageSize(CameraHandle handle, int* width, int* height) { NBX_CAMERA_CALL(handle, CameraGetImageSize(width, height)); }
int CameraGetImageWidthFactor(CameraHandle handle, uint32_t* factor) { NBX_CAMERA_CALL(handle, CameraGetImageWidthFactor(factor)); }

// ---------------------------------------------------------------------------
// Exposure and white balance

namespace {

// Collapses any non-zero value to 1, so Flag(7) and Flag(-1) both give 1 and only 0 gives 0.
int Flag(int on)
{
    return on != 0 ? 1 : 0;
}

// The control answers into a T of its own; the caller's int is written only
// when the control answered OK.
template <typename T, typename Getter>
int GetVia(CameraHandle handle, int* out, Getter get)
{
    // Checked here because the getter lambdas dereference handle, and they run only after this
    // check.
    if (handle == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    CDeviceCallScope scope;
    // Starting at zero means the caller sees 0 for any byte the control leaves unwritten on an OK
    // answer.
    T value = 0;
    // A null out is passed as a null pointer, so the control decides what no destination means
    // instead of writing into the local.
    const int ret = get(out != nullptr ? &value : nullptr);
    // On failure the caller's int keeps its old value; on OK a uint8_t of 255 arrives as int 255,
    // not -1.
    if (ret == CAMERA_STATUS_OK && out != nullptr) {
        *out = value;
    }
    // The control's status is returned unchanged whether or not out was written.
    return ret;
}

// A one-byte flag of the control as an int.
template <typename Getter>
int GetFlag(CameraHandle handle, int* out, Getter get)
{
    // Fixes T to uint8_t for flags the control answers in one byte.
    return GetVia<uint8_t>(handle, out, get);
}

}  // namespace

// Any non-zero on is sent as 1, e.g. on = 5 turns auto exposure on with value 1.
int CameraSetAeState(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetAeState(Flag(on))); }

int CameraGetAeState(CameraHandle handle, int* on)
{
    // The lambda captures handle by reference; GetFlag tests it for null before calling the
    // lambda.
    return GetFlag(handle, on, [&](uint8_t* f) { return handle->CameraGetAeState(f); });
}

int CameraSetAeTarget(CameraHandle handle, int target) { NBX_CAMERA_CALL(handle, CameraSetAeTarget(target)); }
// target is uint16_t* and goes to the camera directly with no staging, so it may be written even
// on failure, depending on the camera method.
int CameraGetAeTarget(CameraHandle handle, uint16_t* target) { NBX_CAMERA_CALL(handle, CameraGetAeTarget(target)); }
int CameraSetAnalogGain(CameraHandle handle, int gain) { NBX_CAMERA_CALL(handle, CameraSetAnalogGain(gain)); }
int CameraGetAnalogGain(CameraHandle handle, int* gain) { NBX_CAMERA_CALL(handle, CameraGetAnalogGain(gain)); }
int CameraSetExposureTime(CameraHandle handle, double us) { NBX_CAMERA_CALL(handle, CameraSetExposureTime(us)); }
int CameraGetExposureTime(CameraHandle handle, double* us) { NBX_CAMERA_CALL(handle, CameraGetExposureTime(us)); }
int CameraGetLineTime(CameraHandle handle, double* us) { NBX_CAMERA_CALL(handle, CameraGetLineTime(us)); }

int CameraSetAeWindow(CameraHandle handle, int left, int top, int width, int height)
{
    NBX_CAMERA_CALL(handle, CameraSetAeWindow(left, top, width, height));
}

int CameraGetAeWindow(CameraHandle handle, int* left, int* top, int* width, int* height)
{
    NBX_CAMERA_CALL(handle, CameraGetAeWindow(left, top, width, height));
}

int CameraSetAeWinVisible(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetAeWinVisible(Flag(on))); }

int CameraGetAeWinVisible(CameraHandle handle, int* on)
{
    return GetFlag(handle, on, [&](uint8_t* f) { return handle->CameraGetAeWinVisible(f); });
}

int CameraSetAntiFlick(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetAntiFlick(Flag(on))); }

int CameraGetAntiFlick(CameraHandle handle, int* on)
{
    return GetFlag(handle, on, [&](uint8_t* f) { return handle->CameraGetAntiFlick(f); });
}

int CameraSetLightFrequency(CameraHandle handle, int frequency) { NBX_CAMERA_CALL(handle, CameraSetLightFrequency(frequency)); }
int CameraGetLightFrequency(CameraHandle handle, int* frequency) { NBX_CAMERA_CALL(handle, CameraGetLightFrequency(frequency)); }
int CameraSetAeExposureMode(CameraHandle handle, int mode) { NBX_CAMERA_CALL(handle, CameraSetAeExposureMode(mode)); }
int CameraGetAeExposureMode(CameraHandle handle, int* mode) { NBX_CAMERA_CALL(handle, CameraGetAeExposureMode(mode)); }

int CameraSetAeExposureRange(CameraHandle handle, double minUs, double maxUs)
{
    NBX_CAMERA_CALL(handle, CameraSetAeExposureRange(minUs, maxUs));
}

int CameraGetAeExposureRange(CameraHandle handle, double* minUs, double* maxUs)
{
    NBX_CAMERA_CALL(handle, CameraGetAeExposureRange(minUs, maxUs));
}

int CameraSetAeAnalogGainRange(CameraHandle handle, int min, int max)
{
    NBX_CAMERA_CALL(handle, CameraSetAeAnalogGainRange(min, max));
}

int CameraGetAeAnalogGainRange(CameraHandle handle, int* min, int* max)
{
    NBX_CAMERA_CALL(handle, CameraGetAeAnalogGainRange(min, max));
}

// mode is collapsed by Flag, so a caller passing 2 sends 1; only 0 and non-zero are distinguished
// here.
int CameraSetWbMode(CameraHandle handle, int mode) { NBX_CAMERA_CALL(handle, CameraSetWbMode(Flag(mode))); }

// Read back as a one-byte flag, matching the 0/1 the setter sends.
int CameraGetWbMode(CameraHandle handle, int* mode)
{
    return GetFlag(handle, mode, [&](uint8_t* f) { return handle->CameraGetWbMode(f); });
}

int CameraSetWbGain(CameraHandle handle, int red, int green, int blue)
{
    NBX_CAMERA_CALL(handle, CameraSetWbGain(red, green, blue));
}

// The three uint16_t pointers go straight to the camera method, unlike the flag getters.
int CameraGetWbGain(CameraHandle handle, uint16_t* red, uint16_t* green, uint16_t* blue)
{
    NBX_CAMERA_CALL(handle, CameraGetWbGain(red, green, blue));
}

int CameraSetWbOnce(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraSetWbOnce()); }

int CameraSetWbWindow(CameraHandle handle, int left, int top, int width, int height)
{
    NBX_CAMERA_CALL(handle, CameraSetWbWindow(left, top, width, height));
}

int CameraGetWbWindow(CameraHandle handle, int* left, int* top, int* width, int* height)
{
    NBX_CAMERA_CALL(handle, CameraGetWbWindow(left, top, width, height));
}

int CameraSetWbWinVisible(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetWbWinVisible(Flag(on))); }

int CameraGetWbWinVisible(CameraHandle handle, int* on)
{
    return GetFlag(handle, on, [&](uint8_t* f) { return handle->CameraGetWbWinVisible(f); });
}

// ---------------------------------------------------------------------------
// Image pipeline settings

int CameraSetLutSource(CameraHandle handle, int source) { NBX_CAMERA_CALL(handle, CameraSetLutSource(source)); }
int CameraGetLutSource(CameraHandle handle, int* source) { NBX_CAMERA_CALL(handle, CameraGetLutSource(source)); }
int CameraSetGamma(CameraHandle handle, int gamma) { NBX_CAMERA_CALL(handle, CameraSetGamma(gamma)); }
int CameraGetGamma(CameraHandle handle, int* gamma) { NBX_CAMERA_CALL(handle, CameraGetGamma(gamma)); }
int CameraSetGammaContrast(CameraHandle handle, int value) { NBX_CAMERA_CALL(handle, CameraSetGammaContrast(value)); }
int CameraGetGammaContrast(CameraHandle handle, int* value) { NBX_CAMERA_CALL(handle, CameraGetGammaContrast(value)); }
int CameraSetPresetLut(CameraHandle handle, int index) { NBX_CAMERA_CALL(handle, CameraSetPresetLut(index)); }
int CameraGetPresetLut(CameraHandle handle, int* index) { NBX_CAMERA_CALL(handle, CameraGetPresetLut(index)); }

int CameraSetLutTable(CameraHandle handle, int channel, const uint16_t* table)
{
    NBX_CAMERA_CALL(handle, CameraSetLutTable(channel, table));
}

int CameraGetLutTable(CameraHandle handle, int channel, uint16_t* table)
{
    NBX_CAMERA_CALL(handle, CameraGetLutTable(channel, table));
}

int CameraGetActiveLut(CameraHandle handle, int channel, uint16_t* table)
{
    NBX_CAMERA_CALL(handle, CameraGetActiveLut(channel, table));
}

int CameraSetSharpness(CameraHandle handle, int value) { NBX_CAMERA_CALL(handle, CameraSetSharpness(value)); }
int CameraGetSharpness(CameraHandle handle, int* value) { NBX_CAMERA_CALL(handle, CameraGetSharpness(value)); }
int CameraSetSaturation(CameraHandle handle, int value) { NBX_CAMERA_CALL(handle, CameraSetSaturation(value)); }
int CameraGetSaturation(CameraHandle handle, int* value) { NBX_CAMERA_CALL(handle, CameraGetSaturation(value)); }
int CameraSetContrast(CameraHandle handle, int value) { NBX_CAMERA_CALL(handle, CameraSetContrast(value)); }
int CameraGetContrast(CameraHandle handle, int* value) { NBX_CAMERA_CALL(handle, CameraGetContrast(value)); }

// direction is passed unchanged while on is collapsed to 0 or 1.
int CameraSetMirror(CameraHandle handle, int direction, int on)
{
    NBX_CAMERA_CALL(handle, CameraSetMirror(direction, Flag(on)));
}

int CameraGetMirror(CameraHandle handle, int direction, int* on)
{
    // direction is captured by reference and passed through; only the flag is staged.
    return GetFlag(handle, on, [&](uint8_t* f) { return handle->CameraGetMirror(direction, f); });
}

int CameraSetMonochrome(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetMonochrome(Flag(on))); }

int CameraGetMonochrome(CameraHandle handle, int* on)
{
    return GetFlag(handle, on, [&](uint8_t* f) { return handle->CameraGetMonochrome(f); });
}

int CameraSetBlackLevel(CameraHandle handle, int level) { NBX_CAMERA_CALL(handle, CameraSetBlackLevel(level)); }
int CameraGetBlackLevel(CameraHandle handle, int* level) { NBX_CAMERA_CALL(handle, CameraGetBlackLevel(level)); }
int CameraSetHotPixel(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetHotPixel(Flag(on))); }

int CameraGetHotPixel(CameraHandle handle, int* on)
{
    return GetFlag(handle, on, [&](uint8_t* f) { return handle->CameraGetHotPixel(f); });
}

int CameraSetIspOutFormat(CameraHandle handle, uint32_t mediaType) { NBX_CAMERA_CALL(handle, CameraSetIspOutFormat(mediaType)); }
int CameraGetIspOutFormat(CameraHandle handle, uint32_t* mediaType) { NBX_CAMERA_CALL(handle, CameraGetIspOutFormat(mediaType)); }
int CameraSetIspAuxParamA(CameraHandle handle, int value) { NBX_CAMERA_CALL(handle, CameraSetIspAuxParamA(value)); }
int CameraGetIspAuxParamA(CameraHandle handle, int* value) { NBX_CAMERA_CALL(handle, CameraGetIspAuxParamA(value)); }
int CameraSetIspAuxParamB(CameraHandle handle, int value) { NBX_CAMERA_CALL(handle, CameraSetIspAuxParamB(value)); }

// ---------------------------------------------------------------------------
// Cooler

int CameraSetCooler(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetCooler(Flag(on))); }

int CameraGetCooler(CameraHandle handle, int* on)
{
    return GetFlag(handle, on, [&](uint8_t* f) { return handle->CameraGetCooler(f); });
}

// Temperatures cross as float in degrees, unchanged; no range is applied here.
int CameraSetTargetTemperature(CameraHandle handle, float celsius) { NBX_CAMERA_CALL(handle, CameraSetTargetTemperature(celsius)); }
int CameraGetTargetTemperature(CameraHandle handle, float* celsius) { NBX_CAMERA_CALL(handle, CameraGetTargetTemperature(celsius)); }
int CameraGetTemperature(CameraHandle handle, float* celsius) { NBX_CAMERA_CALL(handle, CameraGetTemperature(celsius)); }
int CameraGetCoolerPower(CameraHandle handle, int* percent) { NBX_CAMERA_CALL(handle, CameraGetCoolerPower(percent)); }

// ---------------------------------------------------------------------------
// Trigger inputs, output pins and guiding

int CameraSetTriggerFrameCount(CameraHandle handle, int frames) { NBX_CAMERA_CALL(handle, CameraSetTriggerFrameCount(frames)); }
int CameraGetTriggerFrameCount(CameraHandle handle, int* frames) { NBX_CAMERA_CALL(handle, CameraGetTriggerFrameCount(frames)); }
int CameraSetTriggerDelay(CameraHandle handle, int delay) { NBX_CAMERA_CALL(handle, CameraSetTriggerDelay(delay)); }
int CameraGetTriggerDelay(CameraHandle handle, int* delay) { NBX_CAMERA_CALL(handle, CameraGetTriggerDelay(delay)); }

int CameraSetTriggerInputParam(CameraHandle handle, int input, int value)
{
    NBX_CAMERA_CALL(handle, CameraSetTriggerInputParam(input, value));
}

int CameraGetTriggerInputParam(CameraHandle handle, int input, int* value)
{
    NBX_CAMERA_CALL(handle, CameraGetTriggerInputParam(input, value));
}

int CameraSetTriggerSignalType(CameraHandle handle, int input, int type)
{
    NBX_CAMERA_CALL(handle, CameraSetTriggerSignalType(input, type));
}

// Staged through an int of its own, so the caller's int is written only on OK even though the
// types already match.
int CameraGetTriggerSignalType(CameraHandle handle, int input, int* type)
{
    return GetVia<int>(handle, type, [&](int* v) { return handle->CameraGetTriggerSignalType(input, v); });
}

int CameraSetTriggerInputHold(CameraHandle handle, int input, int hold)
{
    NBX_CAMERA_CALL(handle, CameraSetTriggerInputHold(input, hold));
}

int CameraGetTriggerInputHold(CameraHandle handle, int input, int* hold)
{
    // hold is a one-byte flag of the control, widened to int on OK.
    return GetFlag(handle, hold, [&](uint8_t* f) { return handle->CameraGetTriggerInputHold(input, f); });
}

// level is checked before the handle, so a null level is refused even with a valid handle.
int CameraGetTriggerInputLevel(CameraHandle handle, int input, int* level)
{
    if (level == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    NBX_CAMERA_CALL(handle, CameraGetTriggerInputLevel(input, level));
}

int CameraSetOutputMode(CameraHandle handle, int pin, int mode) { NBX_CAMERA_CALL(handle, CameraSetOutputMode(pin, mode)); }
int CameraGetOutputMode(CameraHandle handle, int pin, int* mode) { NBX_CAMERA_CALL(handle, CameraGetOutputMode(pin, mode)); }
int CameraSetOutputType(CameraHandle handle, int pin, int type) { NBX_CAMERA_CALL(handle, CameraSetOutputType(pin, type)); }

int CameraGetOutputType(CameraHandle handle, int pin, int* type)
{
    // Staged like the trigger signal type: type is written only when the control answers OK.
    return GetVia<int>(handle, type, [&](int* v) { return handle->CameraGetOutputType(pin, v); });
}

int CameraSetOutputDelay(CameraHandle handle, int pin, int delay) { NBX_CAMERA_CALL(handle, CameraSetOutputDelay(pin, delay)); }
int CameraGetOutputDelay(CameraHandle handle, int pin, int* delay) { NBX_CAMERA_CALL(handle, CameraGetOutputDelay(pin, delay)); }

int CameraSetOutputPolarity(CameraHandle handle, int pin, int polarity)
{
    NBX_CAMERA_CALL(handle, CameraSetOutputPolarity(pin, polarity));
}

int CameraGetOutputPolarity(CameraHandle handle, int pin, int* polarity)
{
    NBX_CAMERA_CALL(handle, CameraGetOutputPolarity(pin, polarity));
}

int CameraSetOutputDuration(CameraHandle handle, int pin, int duration)
{
    NBX_CAMERA_CALL(handle, CameraSetOutputDuration(pin, duration));
}

int CameraGetOutputDuration(CameraHandle handle, int pin, int* duration)
{
    NBX_CAMERA_CALL(handle, CameraGetOutputDuration(pin, duration));
}

int CameraSetOutputLevel(CameraHandle handle, int pin, int level) { NBX_CAMERA_CALL(handle, CameraSetOutputLevel(pin, level)); }
int CameraGetOutputLevel(CameraHandle handle, int pin, int* level) { NBX_CAMERA_CALL(handle, CameraGetOutputLevel(pin, level)); }

// period and width go on as unsigned values; no relation between them is enforced here.
int CameraSetOutputPwm(CameraHandle handle, int pin, uint32_t period, uint32_t width)
{
    NBX_CAMERA_CALL(handle, CameraSetOutputPwm(pin, period, width));
}

int CameraGetOutputPwm(CameraHandle handle, int pin, uint32_t* period, uint32_t* width)
{
    NBX_CAMERA_CALL(handle, CameraGetOutputPwm(pin, period, width));
}

// direction and milliseconds are passed unchanged to the camera method.
int CameraPulseGuide(CameraHandle handle, int direction, int milliseconds)
{
    NBX_CAMERA_CALL(handle, CameraPulseGuide(direction, milliseconds));
}

int CameraStreamAuxCommand(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraStreamAuxCommand()); }

// Converted to bool rather than through Flag; any non-zero value means on.
int CameraSetAutoSave(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetAutoSave(on != 0)); }
// team goes to the camera method unchanged; its range is not checked here.
int CameraSaveParameter(CameraHandle handle, int team) { NBX_CAMERA_CALL(handle, CameraSaveParameter(team)); }

// ---------------------------------------------------------------------------
// Parameter sets, identity and user data

int CameraSetParameterNameMode(CameraHandle handle, int mode) { NBX_CAMERA_CALL(handle, CameraSetParameterNameMode(mode)); }
int CameraGetParameterNameMode(CameraHandle handle, int* mode) { NBX_CAMERA_CALL(handle, CameraGetParameterNameMode(mode)); }
int CameraSaveParameterToFile(CameraHandle handle, const char* path) { NBX_CAMERA_CALL(handle, CameraSaveParameterToFile(path)); }
int CameraLoadParameter(CameraHandle handle, const char* path) { NBX_CAMERA_CALL(handle, CameraLoadParameter(path)); }
int CameraLoadParameterTeam(CameraHandle handle, int team) { NBX_CAMERA_CALL(handle, CameraLoadParameterTeam(team)); }
int CameraGetCurrentParameterTeam(CameraHandle handle, int* team) { NBX_CAMERA_CALL(handle, CameraGetCurrentParameterTeam(team)); }

// Only indices 1 and 2 can be written, though 0 to 2 can be read.
int CameraWriteSN(CameraHandle handle, const char* serial, int index)
{
    if (index != 1 && index != 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Reached only for index 1 or 2; serial is not checked here.
    NBX_CAMERA_CALL(handle, CameraWriteSN(serial, index));
}

int CameraGetFriendlyName(CameraHandle handle, char* name) { NBX_CAMERA_CALL(handle, CameraGetFriendlyName(name)); }
int CameraSetFriendlyName(CameraHandle handle, const char* name) { NBX_CAMERA_CALL(handle, CameraSetFriendlyName(name)); }

// offset, data and length go on unchecked; any bound on the stored area is the camera layer's.
int CameraSaveUserData(CameraHandle handle, uint32_t offset, uint8_t* data, int length)
{
    NBX_CAMERA_CALL(handle, CameraSaveUserData(offset, data, length));
}

int CameraLoadUserData(CameraHandle handle, uint32_t offset, uint8_t* data, int length)
{
    NBX_CAMERA_CALL(handle, CameraLoadUserData(offset, data, length));
}

// progress and user are handed on together; user reaches nothing here.
int CameraUpgrade(CameraHandle handle, const char* path, UpgradeProgressCallback progress, void* user)
{
    NBX_CAMERA_CALL(handle, CameraUpgrade(path, progress, user));
}

// ---------------------------------------------------------------------------
// Recording, snapshots and image files

int CameraRecordStart(CameraHandle handle, const char* path, int a, int b, int fps)
{
    // a, b and fps are passed unchanged; their meaning is the camera method's.
    NBX_CAMERA_CALL(handle, CameraRecordStart(path, a, b, fps));
}

int CameraRecordPushFrame(CameraHandle handle, const uint8_t* data, const stImageInfo* info)
{
    NBX_CAMERA_CALL(handle, CameraRecordPushFrame(data, info));
}

int CameraRecordStop(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraRecordStop()); }
int CameraSetResolutionForSnap(CameraHandle handle, const ResolutionDesc* res) { NBX_CAMERA_CALL(handle, CameraSetResolutionForSnap(res)); }
int CameraGetResolutionForSnap(CameraHandle handle, ResolutionDesc* res) { NBX_CAMERA_CALL(handle, CameraGetResolutionForSnap(res)); }

// frame is checked because it is dereferenced; info, data and waitMs go on unchecked.
int CameraSnapToBuffer(CameraHandle handle, CFrameBufferShared* frame, stImageInfo* info, uint8_t** data, int waitMs)
{
    if (handle == nullptr || frame == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    CDeviceCallScope scope;
    return handle->CameraSnapToBuffer(*frame, info, data, waitMs);
}

int CameraWriteImageFile(CameraHandle handle, const char* name, const uint8_t* data, const stImageInfo* info,
                         int fileType, int quality)
{
    // fileType and quality are passed as given, with no range applied here.
    NBX_CAMERA_CALL(handle, CameraWriteImageFile(name, data, info, fileType, quality));
}

// ---------------------------------------------------------------------------
// Display, cross lines and overlays

int CameraDisplayInit(CameraHandle handle, void* window) { NBX_CAMERA_CALL(handle, CameraDisplayInit(window)); }
int DisplayFrame(CameraHandle handle, const uint8_t* data, const stImageInfo* info) { NBX_CAMERA_CALL(handle, DisplayFrame(data, info)); }
int CameraDisplayPlay(CameraHandle handle, int mode) { NBX_CAMERA_CALL(handle, CameraDisplayPlay(mode)); }
int CameraDisplayStart(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraDisplayStart()); }
int CameraDisplayStop(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraDisplayStop()); }
int CameraDisplayQuery(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraDisplayQuery()); }

int CameraSetDisplayCallback(CameraHandle handle, CameraDisplayCallback callback, void* context,
                             CameraDisplayCallback* previous)
{
    // Same pattern as the frame callback: callback, context and previous go on as given.
    NBX_CAMERA_CALL(handle, CameraSetDisplayCallback(callback, context, previous));
}

int CameraSetDisplayMode(CameraHandle handle, int mode, int option) { NBX_CAMERA_CALL(handle, CameraSetDisplayMode(mode, option)); }
int CameraResetDisplayMode(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraResetDisplayMode()); }

// enabled is passed as an int unchanged, not collapsed by Flag.
int CameraSetCrossLine(CameraHandle handle, int slot, int x, int y, uint32_t colour, int enabled)
{
    NBX_CAMERA_CALL(handle, CameraSetCrossLine(slot, x, y, colour, enabled));
}

int CameraGetCrossLine(CameraHandle handle, int slot, int* x, int* y, uint32_t* colour, int* enabled)
{
    // Only enabled is staged through the one-byte temporary; x, y and colour go to the control as
    // given.
    return GetFlag(handle, enabled, [&](uint8_t* f) { return handle->CameraGetCrossLine(slot, x, y, colour, f); });
}

int CameraDrawOverlay(CameraHandle handle, uint8_t* data, const stImageInfo* info)
{
    NBX_CAMERA_CALL(handle, CameraDrawOverlay(data, info));
}

// ---------------------------------------------------------------------------
// Placeholders

int CameraGetReservedFlag(CameraHandle handle, int* flag)
{
    // Read back as a one-byte flag and widened to int only on OK.
    return GetFlag(handle, flag, [&](uint8_t* f) { return handle->CameraGetReservedFlag(f); });
}

// flag goes on unchanged rather than through Flag, so values other than 0 and 1 reach the camera.
int CameraSetReservedFlag(CameraHandle handle, int flag) { NBX_CAMERA_CALL(handle, CameraSetReservedFlag(flag)); }
int CameraReservedCommand(CameraHandle handle, int flag) { NBX_CAMERA_CALL(handle, CameraReservedCommand(flag)); }
int CameraReservedQuery(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraReservedQuery()); }

#undef NBX_CAMERA_CALL
