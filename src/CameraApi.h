// The camera layer: one function per camera-control operation, taking the
// camera handle first (-6 for a null handle), plus the camera manager's entry
// points, which create the manager on first use.
#pragma once

#include <cstdint>

#include "DeviceTypes.h"

class CameraControl;
typedef CameraControl* CameraHandle;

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
