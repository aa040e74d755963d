/*
 * Keeps the list of cameras found by the current camera factory (the built-in USB factory unless
 * another is set) and answers index-based queries on it under a recursive mutex. Per-device calls
 * take a pointer to a shared device handle, return the error code for a null pointer or empty
 * handle, and otherwise forward to the device without taking the lock. The keep-alive hooks keep a
 * separate list: init gathers the reachable devices, each update drops unreachable ones, lets the
 * factory refresh the rest and offers the idle ones as candidates, and uninit empties it.
 */
#include "QNDeviceMgr.h"

#include <algorithm>
#include <cassert>

#include "DebugLog.h"

CQNDeviceMgr::CQNDeviceMgr() : CDevKeepAliveMgr(500), m_factory(&m_usbFactory) {}

CQNDeviceMgr::~CQNDeviceMgr()
{
    // The keep-alive thread calls our hooks and the factory: it must end
    // before either goes (and before the factory shuts libusb down).
    KLive_Shutdown();
    // Only the manager's references go; a device still held by a caller lives on.
    ClearDevices();
    m_keepLiveDevList.clear();
}

void CQNDeviceMgr::SetCameraFactory(CCameraFactory* factory)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A null factory restores the USB factory. The current list is kept until the next refresh, so
    // it may still hold devices from the previous factory.
    m_factory = factory != nullptr ? factory : &m_usbFactory;
}

int CQNDeviceMgr::RefreshDevices()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A refresh replaces the whole list, so indices from an earlier refresh may name different
    // devices or none.
    m_devices.clear();
    m_factory->GetDeviceList(m_devices);
    return CAMERA_STATUS_OK;
}

int CQNDeviceMgr::RefreshDevicesByFd(int count, const int* fds, const uint32_t* ids, char** paths)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_devices.clear();
    // Only the USB factory enumerates from file descriptors; with any other factory the list stays
    // empty and OK is still returned.
    if (m_factory == &m_usbFactory) {
        m_usbFactory.GetDeviceListByFd(m_devices, count, fds, ids, paths);
    }
    return CAMERA_STATUS_OK;
}

int CQNDeviceMgr::ClearDevices()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_devices.clear();
    return CAMERA_STATUS_OK;
}

int CQNDeviceMgr::GetDeviceCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return static_cast<int>(m_devices.size());
}

// Takes no lock; every caller here already holds m_mutex. Example: with 2 devices, index 2 or -1
// gives nullptr.
CQNDeviceShared CQNDeviceMgr::DeviceAt(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_devices.size()) {
        return nullptr;
    }
    return m_devices[index];
}

// Opens nothing: it hands out the listed device, refusing one that reports busy, and the caller
// opens it through Open.
int CQNDeviceMgr::OpenByIndex(int index, CQNDeviceShared& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CQNDeviceShared dev = DeviceAt(index);
    if (!dev) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (dev->IsBusy()) {
        return CAMERA_STATUS_DEVICE_BUSY;
    }
    out = dev;
    return CAMERA_STATUS_OK;
}

int CQNDeviceMgr::GetDeviceInfoByIndex(int index, tDevInfo* info, DeviceMiscInfo* misc)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CQNDeviceShared dev = DeviceAt(index);
    return dev ? dev->GetDeviceInfo(info, misc) : CAMERA_STATUS_BAD_ARGUMENT;
}

bool CQNDeviceMgr::IsBusyByIndex(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CQNDeviceShared dev = DeviceAt(index);
    return dev ? dev->IsBusy() : false;
}

int CQNDeviceMgr::GetNetworkConfigByIndex(int index, NetworkConfig* config)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CQNDeviceShared dev = DeviceAt(index);
    return dev ? dev->GetNetworkConfig(config) : CAMERA_STATUS_OK;
}

int CQNDeviceMgr::SetNetworkConfigByIndex(int index, const NetworkConfig* config)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CQNDeviceShared dev = DeviceAt(index);
    return dev ? dev->SetNetworkConfig(config) : CAMERA_STATUS_OK;
}

int CQNDeviceMgr::GetDeviceSNByIndex(int index, char* sn)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CQNDeviceShared dev = DeviceAt(index);
    return dev ? dev->GetDeviceSN(sn) : CAMERA_STATUS_BAD_ARGUMENT;
}

int CQNDeviceMgr::GetCameraDevParamByIndex(int index, tDevCapability* cap, tDevInfo* info, CameraProperty* prop,
                                           DeviceMiscInfo* misc)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CQNDeviceShared dev = DeviceAt(index);
    return dev ? dev->GetCameraDevParam(cap, info, prop, misc) : CAMERA_STATUS_BAD_ARGUMENT;
}

int CQNDeviceMgr::GetDescriptionByIndex(int index, char* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CQNDeviceShared dev = DeviceAt(index);
    if (!dev) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    dev->GetDescription(out);
    return CAMERA_STATUS_OK;
}

int CQNDeviceMgr::GetDescription(CQNDeviceShared* dev, char* out)
{
    return (dev != nullptr && *dev) ? (*dev)->GetDescription(out) : CAMERA_STATUS_ERROR;
}

int CQNDeviceMgr::Open(CQNDeviceShared* dev)
{
    return (dev != nullptr && *dev) ? (*dev)->Open(0) : CAMERA_STATUS_ERROR;
}

int CQNDeviceMgr::GetDeviceStatus(CQNDeviceShared* dev, DeviceStatus* status)
{
    return (dev != nullptr && *dev) ? (*dev)->GetDeviceStatus(status) : CAMERA_STATUS_ERROR;
}

bool CQNDeviceMgr::IsReachable(CQNDeviceShared* dev)
{
    return (dev != nullptr && *dev) ? (*dev)->IsReachable() : false;
}

bool CQNDeviceMgr::IsBusy(CQNDeviceShared* dev)
{
    return (dev != nullptr && *dev) ? (*dev)->IsBusy() : false;
}

int CQNDeviceMgr::SetTriggerFrameCount(CQNDeviceShared* dev, uint32_t frames)
{
    // The count is stored on the device object before it goes to the hardware, and it stays stored
    // even if the hardware call fails.
    if (dev == nullptr || !*dev) {
        return CAMERA_STATUS_ERROR;
    }
    (*dev)->SetFramesPerTrigger(frames);
    return (*dev)->SetTriggerFrameCount(frames);
}

// Each (name, params, args) entry becomes a dispatcher whose parameters include the handle pointer
// dev; it returns the error code for a missing handle and otherwise returns the device's own
// result.
#define NBX_DEFINE_DISPATCHER(name, params, args)          \
    int CQNDeviceMgr::name NBX_PARAMS_WITH_DEV params      \
    {                                                      \
        if (dev == nullptr || !*dev) {                     \
            return CAMERA_STATUS_ERROR;                    \
        }                                                  \
        return (*dev)->name args;                          \
    }
NBX_FORWARDED_DEVICE_OPS(NBX_DEFINE_DISPATCHER)
#undef NBX_DEFINE_DISPATCHER

int CQNDeviceMgr::KLive_init()
{
    // Expects the list to have been emptied by uninit; the clear keeps the list empty when
    // assertions are compiled out.
    assert(m_keepLiveDevList.empty() && "m_keepLiveDevList.empty()");
    m_keepLiveDevList.clear();
    std::vector<CQNDeviceShared> fresh;
    m_factory->GetDeviceList(fresh);
    for (CQNDeviceShared& dev : fresh) {
        // Only devices reachable now are watched; one found later must come in through the
        // factory's update.
        if (dev->IsReachable()) {
            m_keepLiveDevList.push_back(dev);
        }
    }
    return CAMERA_STATUS_OK;
}

int CQNDeviceMgr::KLive_UpdateDev(CandidateList& candidates)
{
    // Unreachable devices leave the list before the factory's update, so it works only on live
    // ones.
    m_keepLiveDevList.remove_if([](const CQNDeviceShared& dev) { return !dev->IsReachable(); });
    m_factory->UpdateDeviceList(m_keepLiveDevList);
    for (CQNDeviceShared& dev : m_keepLiveDevList) {
        DeviceStatus status = {};
        // A device whose status query fails is not offered, just as one reporting busy is not.
        if (dev->GetDeviceStatus(&status) == CAMERA_STATUS_OK && status.bBusy == 0) {
            candidates.push_back(dev);
        }
    }
    return CAMERA_STATUS_OK;
}

int CQNDeviceMgr::KLive_uninit()
{
    m_keepLiveDevList.clear();
    return CAMERA_STATUS_OK;
}
