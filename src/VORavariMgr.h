// Camera manager: the process-wide singleton that owns the device manager and
// the list of open camera controls. Its recursive mutex guards the list and is
// taken before the device manager's own.
#pragma once

#include <list>
#include <mutex>

#include "QNDeviceMgr.h"

class CameraControl;

class VORavariMgr : public CQNDeviceMgr {
public:
    VORavariMgr();
    ~VORavariMgr() override;

    int GetCameraCount(int* count);
    int GetCameraCountByFd(int* count, int fdCount, const int* fds, const uint32_t* ids, char** paths);
    int GetDevListInfo(int index, tDevListInfo* record);
    int CameraInit(CameraControl** out, int index);
    int CameraInitEx(CameraControl** out, int index, int nameMode, int team);
    int CameraInitByName(CameraControl** out, const char* friendlyName);
    int CameraInitBySN(CameraControl** out, const char* serial);
    int CameraDevUnInit(CameraControl* control);
    int GetNetworkConfigBySN(const char* serial, NetworkConfig* config);
    int SetNetworkConfigBySN(const char* serial, NetworkConfig* config);

private:
    // Creates and initialises a camera control on the device; keeps it when
    // the init counts as done (0, -51, -58).
    int InitDevice(CameraControl** out, const CQNDeviceShared& dev, int nameMode, int team);
    // Init of a found device, outside the manager mutex (by name or serial).
    int InitFound(CameraControl** out, int index);
    int FindIndex(const char* text, bool byName);
    void Append(CameraControl* control);

    std::recursive_mutex m_mgrMutex;
    std::list<CameraControl*> m_cameras;  // owned: deleted by CameraDevUnInit
    int m_cameraCount = 0;
};

// The singleton, created by the first entry point that needs it.
VORavariMgr* GetCameraMgr();
// Deletes the manager (camera layer's uninit).
void CameraSdkUninit();
