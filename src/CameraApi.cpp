#include "CameraApi.h"

#include <cstring>

#include "CameraControl.h"
#include "CameraStatus.h"
#include "VORavariMgr.h"

int GetCameraCount(int* count)
{
    return GetCameraMgr()->GetCameraCount(count);
}

int GetCameraCountByFd(int* count, int fdCount, const int* fds, const uint32_t* ids, char** paths)
{
    return GetCameraMgr()->GetCameraCountByFd(count, fdCount, fds, ids, paths);
}

int GetDevListInfo(int index, tDevListInfo* record)
{
    return GetCameraMgr()->GetDevListInfo(index, record);
}

int CameraInit(CameraHandle* out, int index)
{
    return GetCameraMgr()->CameraInit(out, index);
}

int CameraInitEx(CameraHandle* out, int index, int nameMode, int team)
{
    return GetCameraMgr()->CameraInitEx(out, index, nameMode, team);
}

int CameraInitByName(CameraHandle* out, const char* friendlyName)
{
    return GetCameraMgr()->CameraInitByName(out, friendlyName);
}

int CameraInitBySN(CameraHandle* out, const char* serial)
{
    return GetCameraMgr()->CameraInitBySN(out, serial);
}

int CameraDevUnInit(CameraHandle handle)
{
    return GetCameraMgr()->CameraDevUnInit(handle);
}

int GetNetworkConfigBySN(const char* serial, NetworkConfig* config)
{
    return GetCameraMgr()->GetNetworkConfigBySN(serial, config);
}

int SetNetworkConfigBySN(const char* serial, NetworkConfig* config)
{
    return GetCameraMgr()->SetNetworkConfigBySN(serial, config);
}

int CameraSdkGetVersion(char* version)
{
    if (version == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::strncpy(version, "V1.6.20.0", 31);
    version[31] = '\0';
    return CAMERA_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Handle operations

#define NBX_CAMERA_CALL(handle, call)                                               \
    do {                                                                            \
        if ((handle) == nullptr) {                                                  \
            return CAMERA_STATUS_BAD_ARGUMENT;                                      \
        }                                                                           \
        return (handle)->call;                                                      \
    } while (0)

int CameraStartCapture(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraStartCapture()); }
int CameraStopCapture(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraStopCapture()); }

int CameraGetFrame(CameraHandle handle, CFrameBufferShared* frame, int waitMs)
{
    if (handle == nullptr || frame == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return handle->CameraGetFrame(*frame, waitMs);
}

uint8_t* PrepareFrameImage(CameraHandle handle, const CFrameBufferShared& frame, stImageInfo* info)
{
    return handle == nullptr ? nullptr : handle->PrepareFrameImage(frame, info);
}

int ImageProcess(CameraHandle handle, stImageInfo* info, uint8_t* data, uint8_t* buffer)
{
    NBX_CAMERA_CALL(handle, ImageProcess(info, data, buffer));
}

int ProcessFrameInto(CameraHandle handle, const CFrameBufferShared& frame, uint8_t* buffer, int64_t bufferSize,
                     stImageInfo* info)
{
    NBX_CAMERA_CALL(handle, ProcessFrameInto(frame, buffer, bufferSize, info));
}

int ReleaseFrame(CameraHandle handle, const CFrameBufferShared& frame) { NBX_CAMERA_CALL(handle, ReleaseFrame(frame)); }

int CameraGetFrameTimestamp(CameraHandle handle, const CFrameBufferShared& frame, uint64_t* timestamp)
{
    NBX_CAMERA_CALL(handle, CameraGetFrameTimestamp(frame, timestamp));
}

int CameraGetStatistics(CameraHandle handle, tBucketCounters* counters)
{
    NBX_CAMERA_CALL(handle, CameraGetStatistics(counters));
}

int CameraGetLostCount(CameraHandle handle, int* count)
{
    if (handle == nullptr || count == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *count = handle->GetLostCount();
    return CAMERA_STATUS_OK;
}

int CameraSetCallbackFunction(CameraHandle handle, CameraFrameCallback callback, void* context,
                              CameraFrameCallback* previous)
{
    NBX_CAMERA_CALL(handle, CameraSetCallbackFunction(callback, context, previous));
}

int CameraGrabImage(CameraHandle handle, uint8_t* buffer, stImageInfo* info, int waitMs)
{
    NBX_CAMERA_CALL(handle, CameraGrabImage(buffer, info, waitMs));
}

int CameraGrabImageEx(CameraHandle handle, uint8_t* buffer, stImageInfo* info, int waitMs, uint64_t* timestamp)
{
    NBX_CAMERA_CALL(handle, CameraGrabImageEx(buffer, info, waitMs, timestamp));
}

uint8_t* CameraGrabRgb(CameraHandle handle, stImageInfo* info, int waitMs)
{
    return handle == nullptr ? nullptr : handle->CameraGrabRgb(info, waitMs);
}

uint8_t* CameraGrabRgbEx(CameraHandle handle, stImageInfo* info, int waitMs, uint64_t* timestamp)
{
    return handle == nullptr ? nullptr : handle->CameraGrabRgbEx(info, waitMs, timestamp);
}

int CameraSoftTrigger(CameraHandle handle) { NBX_CAMERA_CALL(handle, CameraSoftTrigger()); }
int CameraFpgaAuxCommand(CameraHandle handle) { NBX_CAMERA_CALL(handle, FpgaAuxCommand()); }
int CameraResetController(CameraHandle handle) { NBX_CAMERA_CALL(handle, ResetController()); }

int CameraGetCapability(CameraHandle handle, tDevCapability* cap) { NBX_CAMERA_CALL(handle, CameraGetCapability(cap)); }

int CameraReadSN(CameraHandle handle, char* buffer, int index)
{
    if (index < 0 || index > 2) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    NBX_CAMERA_CALL(handle, CameraReadSN(buffer, index));
}

int CameraGetFirmwareVersion(CameraHandle handle, char* version)
{
    NBX_CAMERA_CALL(handle, CameraGetFirmwareVersion(version));
}

int CameraGetDeviceID(CameraHandle handle, uint32_t* id) { NBX_CAMERA_CALL(handle, CameraGetDeviceID(id)); }
int CameraGetConfigVersion(CameraHandle handle, char* version) { NBX_CAMERA_CALL(handle, CameraGetConfigVersion(version)); }

int CameraSetResolution(CameraHandle handle, int index) { NBX_CAMERA_CALL(handle, CameraSetResolution(index)); }
int CameraSetResolution(CameraHandle handle, const ResolutionDesc* res) { NBX_CAMERA_CALL(handle, CameraSetResolution(res)); }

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
int CameraGetIspOutFormat(CameraHandle handle, uint32_t* mediaType) { NBX_CAMERA_CALL(handle, CameraGetIspOutFormat(mediaType)); }

int CameraSetAutoSave(CameraHandle handle, int on) { NBX_CAMERA_CALL(handle, CameraSetAutoSave(on != 0)); }
int CameraSaveParameter(CameraHandle handle, int team) { NBX_CAMERA_CALL(handle, CameraSaveParameter(team)); }

#undef NBX_CAMERA_CALL
