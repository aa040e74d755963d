// The object behind one open camera: attaches a device, keeps the camera's
// settings, owns the frame bucket and opens, closes and streams the camera.
#pragma once

#include <memory>
#include <mutex>

#include "DevKeepAliveMgr.h"
#include "QNCamObject.h"

class CameraControl : public CQNCamObject,
                      public CDevKeepAliveObj,
                      public std::enable_shared_from_this<CameraControl> {
public:
    explicit CameraControl(CQNDeviceMgr* mgr);
    ~CameraControl() override;

    int CameraInit(const CQNDeviceShared& dev, int nameMode, int team);
    int CameraUninit();
    int KeepAlive(CandidateList& candidates) override;

private:
    std::recursive_mutex m_cameraLock;  // the camera lock
    bool m_initialized = false;
};
