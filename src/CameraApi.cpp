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
