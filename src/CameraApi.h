// The camera layer: one function per camera-control operation, taking the
// camera handle first (-6 for a null handle), plus the camera manager's entry
// points, which create the manager on first use.
#pragma once

#include <cstdint>

#include "DeviceTypes.h"
#include "QNDevice.h"

class CameraControl;
typedef CameraControl* CameraHandle;
typedef void (*CameraFrameCallback)(CameraControl* camera, uint8_t* data, stImageInfo* info, void* context);

// Manager entry points.
int GetCameraCount(int* count);
int GetCameraCountByFd(int* count, int fdCount, const int* fds, const uint32_t* ids, char** paths);
int GetDevListInfo(int index, tDevListInfo* record);
int CameraInit(CameraHandle* out, int index);
int CameraInitEx(CameraHandle* out, int index, int nameMode, int team);
int CameraInitByName(CameraHandle* out, const char* friendlyName);
int CameraInitBySN(CameraHandle* out, const char* serial);
int CameraDevUnInit(CameraHandle handle);
int GetNetworkConfigBySN(const char* serial, NetworkConfig* config);
int SetNetworkConfigBySN(const char* serial, NetworkConfig* config);
int CameraSdkGetVersion(char* version);

// Handle operations: -6 for a null handle (null for the pointer results).
struct tBucketCounters;
int CameraStartCapture(CameraHandle handle);
int CameraStopCapture(CameraHandle handle);
int CameraGetFrame(CameraHandle handle, CFrameBufferShared* frame, int waitMs);
uint8_t* PrepareFrameImage(CameraHandle handle, const CFrameBufferShared& frame, stImageInfo* info);
int ImageProcess(CameraHandle handle, stImageInfo* info, uint8_t* data, uint8_t* buffer);
// PrepareFrameImage and ImageProcess in one step into a buffer of bufferSize
// bytes: -7 (nothing written) when the converted image would not fit, -6 when
// the frame gives no image.
int ProcessFrameInto(CameraHandle handle, const CFrameBufferShared& frame, uint8_t* buffer, int64_t bufferSize,
                     stImageInfo* info);
int ReleaseFrame(CameraHandle handle, const CFrameBufferShared& frame);
int CameraGetFrameTimestamp(CameraHandle handle, const CFrameBufferShared& frame, uint64_t* timestamp);
int CameraGetStatistics(CameraHandle handle, tBucketCounters* counters);
int CameraGetLostCount(CameraHandle handle, int* count);
int CameraSetCallbackFunction(CameraHandle handle, CameraFrameCallback callback, void* context,
                              CameraFrameCallback* previous);
int CameraGrabImage(CameraHandle handle, uint8_t* buffer, stImageInfo* info, int waitMs);
int CameraGrabImageEx(CameraHandle handle, uint8_t* buffer, stImageInfo* info, int waitMs, uint64_t* timestamp);
uint8_t* CameraGrabRgb(CameraHandle handle, stImageInfo* info, int waitMs);
uint8_t* CameraGrabRgbEx(CameraHandle handle, stImageInfo* info, int waitMs, uint64_t* timestamp);
int CameraSoftTrigger(CameraHandle handle);
int CameraFpgaAuxCommand(CameraHandle handle);
int CameraResetController(CameraHandle handle);

int CameraGetCapability(CameraHandle handle, tDevCapability* cap);
int CameraReadSN(CameraHandle handle, char* buffer, int index);
int CameraGetFirmwareVersion(CameraHandle handle, char* version);
int CameraGetDeviceID(CameraHandle handle, uint32_t* id);
int CameraGetConfigVersion(CameraHandle handle, char* version);

int CameraSetResolution(CameraHandle handle, int index);
int CameraSetResolution(CameraHandle handle, const ResolutionDesc* res);
int CameraGetResolution(CameraHandle handle, int index, ResolutionDesc* res);
int CameraGetResolutionMode(CameraHandle handle, int* index);
int CameraGetCurrentResolution(CameraHandle handle, ResolutionDesc* res);
int CameraSetFrameSpeed(CameraHandle handle, int speed);
int CameraGetFrameSpeed(CameraHandle handle, int* speed);
int CameraSetMediaType(CameraHandle handle, uint32_t mediaType);
int CameraGetMediaType(CameraHandle handle, uint32_t* mediaType);
int CameraSetBufferMode(CameraHandle handle, int mode);
int CameraGetBufferMode(CameraHandle handle, int* mode);
int CameraSetPacketSize(CameraHandle handle, int size);
int CameraGetPacketSize(CameraHandle handle, int* size);
int CameraSetPacketDelay(CameraHandle handle, int delay);
int CameraGetPacketDelay(CameraHandle handle, int* delay);
int CameraSetSensorOption(CameraHandle handle, int type, uint32_t value);
int CameraGetSensorOption(CameraHandle handle, int type, uint32_t* value);
int CameraSetTriggerMode(CameraHandle handle, int mode);
int CameraGetTriggerMode(CameraHandle handle, int* mode);
int CameraGetIspOutFormat(CameraHandle handle, uint32_t* mediaType);

int CameraSetAutoSave(CameraHandle handle, int on);
int CameraSaveParameter(CameraHandle handle, int team);
