// Base of a camera object: the attached device, the camera's recursive mutex
// and serial number, attach/detach, the lost state, and one forwarder per
// device operation. Every forwarder takes the camera mutex around the call.
#pragma once

#include <atomic>
#include <mutex>

#include "DeviceOps.h"
#include "QNDevice.h"

class CQNDeviceMgr;
class CDevKeepAliveObj;

class CQNCamObject {
public:
    // While it lives the attached device knows that the camera closes or is
    // being declared lost (CQNDevice::BeginClose). It holds the device, so
    // the device hears the end of the close also after a Detach within it.
    class CloseScope {
    public:
        explicit CloseScope(CQNCamObject& camera) : m_device(camera.AttachedDevice()), m_closing(m_device.get()) {}

    private:
        CQNDeviceShared m_device;
        CDeviceCloseScope m_closing;
    };

    explicit CQNCamObject(CQNDeviceMgr* mgr);
    virtual ~CQNCamObject();
    CQNCamObject(const CQNCamObject&) = delete;
    CQNCamObject& operator=(const CQNCamObject&) = delete;

    int Attach(const CQNDeviceShared& dev);
    void Detach();
    int RegisterLost(CDevKeepAliveObj* obj);
    int UnregisterLost(CDevKeepAliveObj* obj);
    bool IsLost() const { return m_lost; }
    int GetLostCount() const { return m_lostCount; }
    bool IsSameDevice(const CQNDeviceShared& candidate);

    int Open();
    bool IsReachable();
    int SetTriggerFrameCount(uint32_t frames);
#define NBX_DECLARE_FORWARDER(name, params, args) int name params;
    NBX_FORWARDED_DEVICE_OPS(NBX_DECLARE_FORWARDER)
#undef NBX_DECLARE_FORWARDER

    const char* GetSerial() const { return m_serial; }

protected:
    CQNDeviceShared AttachedDevice();

    CQNDeviceMgr* m_pMgr;  // the process-wide manager, also the keep-alive service
    std::recursive_mutex m_objMutex;
    CQNDeviceShared m_device;
    char m_serial[32] = {};
    std::atomic<bool> m_lost{false};
    std::atomic<int> m_lostCount{0};
};
