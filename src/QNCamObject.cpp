/*
 * Binds a camera object to one device and forwards device operations through the process-wide
 * manager. Attach opens the device and keeps its serial number, which IsSameDevice later compares
 * against; Detach closes the device and drops it. Every device call takes the camera's recursive
 * mutex and hands the manager the held device. The lost flag is an atomic switched outside the
 * mutex, so registration with the keep-alive service happens once per loss.
 */
#include "QNCamObject.h"

#include <cstring>

#include "DebugLog.h"
#include "QNDeviceMgr.h"

CQNCamObject::CQNCamObject(CQNDeviceMgr* mgr) : m_pMgr(mgr) {}

CQNCamObject::~CQNCamObject() = default;

int CQNCamObject::Attach(const CQNDeviceShared& dev)
{
    std::lock_guard<std::recursive_mutex> lock(m_objMutex);
    // A null device or a failed open returns before m_device is touched, so any earlier attachment
    // stays as it was.
    if (!dev || dev->Open(0) != CAMERA_STATUS_OK) {
        DebugLog("open failed\n");
        return CAMERA_STATUS_OPEN_FAILED;
    }
    char serial[32];
    int ret = dev->GetDeviceSN(serial);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("get device sn failed\n");
        // The device opened above is closed again, so a failed attach leaves it closed and
        // unattached.
        dev->Close();
        return ret;
    }
    // The serial is copied whole and then terminated at its last byte, so a 32-character serial
    // without a terminator is cut to 31.
    std::memcpy(m_serial, serial, sizeof(m_serial));
    m_serial[sizeof(m_serial) - 1] = '\0';
    m_device = dev;
    DebugLog("attach successfully, device SN %s\n", m_serial);
    return CAMERA_STATUS_OK;
}

void CQNCamObject::Detach()
{
    std::lock_guard<std::recursive_mutex> lock(m_objMutex);
    if (m_device) {
        m_device->Close();
        DebugLog("%p: detach device %p, SN %s\n", static_cast<void*>(this), static_cast<void*>(m_device.get()),
                 m_serial);
        m_device.reset();
    }
}

int CQNCamObject::RegisterLost(CDevKeepAliveObj* obj)
{
    bool expected = false;
    // Only the change from not lost to lost registers and counts, so repeated reports of the same
    // loss register once. m_lostCount counts losses over the object's life.
    if (!m_lost.compare_exchange_strong(expected, true)) {
        return CAMERA_STATUS_OK;
    }
    ++m_lostCount;
    return m_pMgr->KLive_RegisterDev(obj);
}

int CQNCamObject::UnregisterLost(CDevKeepAliveObj* obj)
{
    bool expected = true;
    // Unregisters only when currently lost; otherwise it answers OK without calling the manager.
    if (m_lost.compare_exchange_strong(expected, false)) {
        return m_pMgr->KLive_UnregisterDev(obj);
    }
    return CAMERA_STATUS_OK;
}

CQNDeviceShared CQNCamObject::AttachedDevice()
{
    std::lock_guard<std::recursive_mutex> lock(m_objMutex);
    return m_device;
}

bool CQNCamObject::IsSameDevice(const CQNDeviceShared& candidate)
{
    std::lock_guard<std::recursive_mutex> lock(m_objMutex);
    return candidate && candidate->IsSameDevice(m_serial);
}

int CQNCamObject::Open()
{
    std::lock_guard<std::recursive_mutex> lock(m_objMutex);
    // Open, IsReachable and SetTriggerFrameCount hand the manager the address of the held device
    // pointer, under the mutex.
    return m_pMgr->Open(&m_device);
}

bool CQNCamObject::IsReachable()
{
    std::lock_guard<std::recursive_mutex> lock(m_objMutex);
    return m_pMgr->IsReachable(&m_device);
}

int CQNCamObject::SetTriggerFrameCount(uint32_t frames)
{
    std::lock_guard<std::recursive_mutex> lock(m_objMutex);
    return m_pMgr->SetTriggerFrameCount(&m_device, frames);
}

// Expands once per entry of NBX_FORWARDED_DEVICE_OPS. Each expansion is a locked call to the
// manager method of the same name, with the argument list that NBX_ARGS_WITH_DEV forms.
#define NBX_DEFINE_FORWARDER(name, params, args)             \
    int CQNCamObject::name params                            \
    {                                                        \
        std::lock_guard<std::recursive_mutex> lock(m_objMutex); \
        return m_pMgr->name NBX_ARGS_WITH_DEV args;          \
    }
NBX_FORWARDED_DEVICE_OPS(NBX_DEFINE_FORWARDER)
#undef NBX_DEFINE_FORWARDER
