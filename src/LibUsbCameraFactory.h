// The USB camera factory: owns the process's use of libusb (the default
// context and the one thread that handles its events) and turns the maker's
// cameras (vendor 0x5A7C, products 0x3C10 and 0x3C11) into CLibUsbCamera
// objects. Cameras can also be adopted from descriptors the caller opened.
//
// Thread-safety: list operations run in the caller's thread and hold no lock
// of the factory except the registry's and the preset table's. The event
// thread only handles libusb events and reads the stop flag. Destruction
// detaches every camera the factory made before libusb is shut down, so no
// libusb call happens after libusb_exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "CameraFactory.h"

class CLibUsbCamera;
class CUsbPresetFd;
struct libusb_device;

class CLibUsbCameraFactory : public CCameraFactory {
public:
    static constexpr uint16_t kVendorId = 0x5A7C;
    static constexpr uint16_t kProductIds[2] = {0x3C10, 0x3C11};

    CLibUsbCameraFactory();
    ~CLibUsbCameraFactory() override;
    CLibUsbCameraFactory(const CLibUsbCameraFactory&) = delete;
    CLibUsbCameraFactory& operator=(const CLibUsbCameraFactory&) = delete;

    int GetDeviceList(std::vector<CQNDeviceShared>& devices) override;
    int UpdateDeviceList(std::list<CQNDeviceShared>& devices) override;
    // Cameras from descriptors the caller opened: ids[i] = vendor << 16 |
    // product, paths[i] the device file path (bus and address).
    int GetDeviceListByFd(std::vector<CQNDeviceShared>& devices, int count, const int* fds, const uint32_t* ids,
                          char** paths);

    bool IsInitialised() const { return m_initialised; }

    // Cameras made by a factory unregister themselves when they go.
    static void Unregister(CLibUsbCamera* camera);

private:
    struct Preset {
        uint16_t vendorId;
        uint16_t productId;
        std::shared_ptr<CUsbPresetFd> fd;
    };
    using PresetKey = std::pair<uint8_t, uint8_t>;  // bus, address

    // Enumerates and opens cameras; `keep` decides on a symbolic name
    // whether a device is looked at. Calls `add` for each reachable camera.
    template <typename Keep, typename Add>
    int Enumerate(const char* versionFormat, Keep keep, Add add, int listError);
    CLibUsbCamera* MakeCamera(libusb_device* device, const std::string& name, const char* version,
                              std::shared_ptr<CUsbPresetFd> fd);
    int SetPresetDeviceList(int count, const uint32_t* ids, const int* fds, char** paths);
    void EventThread();

    bool m_initialised = false;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<std::thread> m_eventThread;
    std::set<CLibUsbCamera*> m_cameras;  // guarded by the process-wide registry mutex
    std::mutex m_presetMutex;
    std::map<PresetKey, Preset> m_presets;
};

// Bus and address from a device path such as /dev/bus/usb/001/002 (the last
// two runs of digits). False for an unusable path.
bool parse_usb_device_path(const char* path, uint8_t* bus, uint8_t* address);
