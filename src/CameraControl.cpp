#include "CameraControl.h"

#include "DebugLog.h"

CameraControl::CameraControl(CQNDeviceMgr* mgr) : CQNCamObject(mgr) {}

CameraControl::~CameraControl()
{
    CameraUninit();
}

int CameraControl::CameraInit(const CQNDeviceShared&, int, int)
{
    // Initialisation lands with the stream and capture work.
    return CAMERA_STATUS_ERROR;
}

int CameraControl::CameraUninit()
{
    std::lock_guard<std::recursive_mutex> lock(m_cameraLock);
    UnregisterLost(this);
    Detach();
    m_initialized = false;
    return CAMERA_STATUS_OK;
}

int CameraControl::KeepAlive(CandidateList& candidates)
{
    if (candidates.empty()) {
        return CAMERA_STATUS_ERROR;
    }
    return CAMERA_STATUS_ERROR;
}
