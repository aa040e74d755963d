// Device manager: the devices of the last enumeration, devices by index, the
// dispatch of device operations through a camera's device reference, and the
// keep-alive hooks with which lost cameras find their device again.
//
// m_mutex guards the device vector only (the camera manager's lock is taken
// before it). Dispatchers and keep-alive hooks take no lock; the hooks run
// only in the keep-alive thread.
#pragma once

#include <list>
#include <mutex>
#include <vector>

#include "DeviceOps.h"
#include "DevKeepAliveMgr.h"
#include "LibUsbCameraFactory.h"
#include "QNDevice.h"

class CQNDeviceMgr : public CDevKeepAliveMgr {
public:
    CQNDeviceMgr();
    ~CQNDeviceMgr() override;

    int RefreshDevices();
    int RefreshDevicesByFd(int count, const int* fds, const uint32_t* ids, char** paths);
    int ClearDevices();
    int GetDeviceCount();
    int OpenByIndex(int index, CQNDeviceShared& out);
    int GetDeviceInfoByIndex(int index, tDevInfo* info, DeviceMiscInfo* misc);
    bool IsBusyByIndex(int index);
    int GetNetworkConfigByIndex(int index, NetworkConfig* config);
    int SetNetworkConfigByIndex(int index, const NetworkConfig* config);
    int GetDeviceSNByIndex(int index, char* sn);
    int GetCameraDevParamByIndex(int index, tDevCapability* cap, tDevInfo* info, CameraProperty* prop,
                                 DeviceMiscInfo* misc);
    int GetDescriptionByIndex(int index, char* out);

    // Dispatchers: -1 for an empty reference.
    int GetDescription(CQNDeviceShared* dev, char* out);
    int Open(CQNDeviceShared* dev);
    int GetDeviceStatus(CQNDeviceShared* dev, DeviceStatus* status);
    bool IsReachable(CQNDeviceShared* dev);
    bool IsBusy(CQNDeviceShared* dev);
    int SetTriggerFrameCount(CQNDeviceShared* dev, uint32_t frames);
#define NBX_DECLARE_DISPATCHER(name, params, args) int name NBX_PARAMS_WITH_DEV params;
    NBX_FORWARDED_DEVICE_OPS(NBX_DECLARE_DISPATCHER)
#undef NBX_DECLARE_DISPATCHER

    int KLive_UpdateDev(CandidateList& candidates) override;
    int KLive_init() override;
    int KLive_uninit() override;

    // Test seam: enumerate through another factory (not owned). Null restores
    // the USB factory.
    void SetCameraFactory(CCameraFactory* factory);
    // Test seam: the USB factory, for a test factory that lists another
    // transport's cameras beside it.
    CCameraFactory* GetUsbFactory() { return &m_usbFactory; }

private:
    CQNDeviceShared DeviceAt(int index);  // caller holds m_mutex

    std::vector<CQNDeviceShared> m_devices;
    std::list<CQNDeviceShared> m_keepLiveDevList;  // keep-alive thread only
    CLibUsbCameraFactory m_usbFactory;
    CCameraFactory* m_factory;
    std::recursive_mutex m_mutex;
};
