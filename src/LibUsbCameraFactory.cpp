/*
 * Finds cameras among the devices libusb lists and among descriptors the caller opened, opens each
 * one and appends the reachable ones to the caller's list. The constructor starts libusb and one
 * thread that handles its events for every camera's transfers. The destructor detaches each
 * registered camera, stops that thread and only then shuts libusb down. All three list calls go
 * through Enumerate, which differs per call only in the version text, the name filter and the
 * error for a failed listing. SetPresetDeviceList fills a table keyed by bus and address that
 * Enumerate copies and matches against the listed devices.
 */
#include "LibUsbCameraFactory.h"

#include <libusb.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DebugLog.h"
#include "DeviceCallScope.h"
#include "LibUsbCamera.h"

namespace {

// Guards every factory's camera set and each camera's factory pointer.
std::mutex& RegistryMutex()
{
    // A function-local static built on first use, so it exists before any factory and outlives
    // each one; the static Unregister needs no factory to reach it.
    static std::mutex mutex;
    return mutex;
}

constexpr size_t kMaxPathLength = 4096;

bool IsCameraId(uint16_t vendor, uint16_t product)
{
    // True only for kVendorId with one of the two kProductIds; every other device is skipped, and
    // adopted descriptors with other ids are never offered.
    return vendor == CLibUsbCameraFactory::kVendorId &&
           (product == CLibUsbCameraFactory::kProductIds[0] || product == CLibUsbCameraFactory::kProductIds[1]);
}

std::string SymbolicName(uint8_t bus, uint8_t address)
{
    char name[64];
    // Equal bus and address always give equal names, e.g. bus 1, address 2 gives
    // "bus:1:address:2"; UpdateDeviceList compares these names to skip cameras already listed.
    std::snprintf(name, sizeof(name), "bus:%hhu:address:%hhu", bus, address);
    return name;
}

// Digits [begin, end) as a number; none gives 0. False above 255.
bool ParseByte(const char* begin, const char* end, uint8_t* out)
{
    unsigned value = 0;
    for (const char* p = begin; p < end; ++p) {
        // Checked after each digit, so the value never grows large: "256" fails at its last digit,
        // "255" passes. Callers pass only runs of digits.
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 255) {
            return false;
        }
    }
    *out = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

bool parse_usb_device_path(const char* path, uint8_t* bus, uint8_t* address)
{
    if (path == nullptr) {
        return false;
    }
    const size_t length = strnlen(path, kMaxPathLength);
    if (length == 0 || length >= kMaxPathLength) {
        return false;
    }
    auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Walks back over the trailing digits, then over the bus digits before the single separator,
    // which may be any non-digit. For "/dev/bus/usb/001/002" (length 20) pos stops at 17, the
    // separator is index 16 and the bus run starts at 13, giving bus 1 and address 2. A path that
    // starts with the bus digits is refused.
    size_t pos = length;
    while (pos > 0 && isDigit(path[pos - 1])) {
        --pos;
    }
    if (pos == 0) {
        return false;  // digits only
    }
    const size_t separator = pos - 1;
    if (separator == 0) {
        return false;
    }
    size_t busStart = separator;
    while (busStart > 0 && isDigit(path[busStart - 1])) {
        --busStart;
    }
    if (busStart == 0) {
        return false;
    }
    // Leading zeros read as decimal, "008" is 8; either run above 255 refuses the whole path.
    return ParseByte(path + busStart, path + separator, bus) && ParseByte(path + pos, path + length, address);
}

CLibUsbCameraFactory::CLibUsbCameraFactory()
{
    if (libusb_init(nullptr) < 0) {
        return;  // every list operation answers -13
    }
    m_initialised = true;
    m_stop = false;
    m_eventThread = std::make_unique<std::thread>(&CLibUsbCameraFactory::EventThread, this);
}

CLibUsbCameraFactory::~CLibUsbCameraFactory()
{
    if (!m_initialised) {
        return;
    }
    // Cameras still held elsewhere let go of libusb while the event thread
    // can still complete their cancelled transfers.
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (CLibUsbCamera* camera : m_cameras) {
            camera->SetFactory(nullptr);
            camera->Detach();
        }
        m_cameras.clear();
    }
    // Set only after the cameras are detached; EventThread sees it within one 10 ms wait, or a 100
    // ms pause after an error, so join returns.
    m_stop = true;
    m_eventThread->join();
    m_eventThread.reset();
    {
        std::lock_guard<std::mutex> lock(m_presetMutex);
        m_presets.clear();
    }
    libusb_exit(nullptr);
}

void CLibUsbCameraFactory::Unregister(CLibUsbCamera* camera)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // A camera the destructor already detached has a null factory pointer, so unregistering
    // afterwards does nothing; the registry mutex keeps the set from changing during the erase.
    if (camera->m_factory != nullptr) {
        camera->m_factory->m_cameras.erase(camera);
        camera->m_factory = nullptr;
    }
}

void CLibUsbCameraFactory::EventThread()
{
    DebugLog("libusb event handle thread start\n");
    while (!m_stop) {
        struct timeval tv = {0, 10000};
        const int ret = libusb_handle_events_timeout(nullptr, &tv);
        if (ret != 0) {
            // An error can return at once, so the pause keeps the loop from spinning.
            SleepMs(100);
            DebugLog("ev:%d\n", ret);
        }
    }
    DebugLog("libusb event handle thread end\n");
}

CLibUsbCamera* CLibUsbCameraFactory::MakeCamera(libusb_device* device, const std::string& name, const char* version,
                                                std::shared_ptr<CUsbPresetFd> fd)
{
    CLibUsbCamera* camera = new CLibUsbCamera(device, name.c_str(), "libusb camera", version, std::move(fd));
    std::lock_guard<std::mutex> lock(RegistryMutex());
    m_cameras.insert(camera);
    camera->SetFactory(this);
    return camera;
}

template <typename Keep, typename Add>
int CLibUsbCameraFactory::Enumerate(const char* versionFormat, Keep keep, Add add, int listError)
{
    if (!m_initialised) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        return listError;
    }
    const libusb_version* v = libusb_get_version();
    char version[32];
    // Only GetDeviceList's format puts a V before the running libusb's major and minor; the text
    // becomes each camera's driver version.
    std::snprintf(version, sizeof(version), versionFormat, v->major, v->minor);

    std::map<PresetKey, Preset> presets;
    {
        std::lock_guard<std::mutex> lock(m_presetMutex);
        // A copy, so opening devices runs without m_presetMutex held, and erasing matches below
        // leaves the table intact for later lists.
        presets = m_presets;
    }
    auto offer = [&](libusb_device* device, const std::string& name, std::shared_ptr<CUsbPresetFd> fd) {
        if (CDeviceCallScope::Stopped()) {
            // A keep-alive pass that is to end opens no further device.
            if (device != nullptr) {
                libusb_unref_device(device);
            }
            return;
        }
        CLibUsbCamera* camera = MakeCamera(device, name, version, std::move(fd));
        // A camera is kept only if its first Open succeeds and it is still reachable; a kept
        // camera stays open.
        if (camera->Open(0) == CAMERA_STATUS_OK && camera->IsReachable()) {
            add(CQNDeviceShared(camera));
        } else {
            delete camera;  // closes what Open left open, drops the reference
        }
    };

    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(device, &desc) != LIBUSB_SUCCESS ||
            !IsCameraId(desc.idVendor, desc.idProduct)) {
            continue;
        }
        const uint8_t bus = libusb_get_bus_number(device);
        const uint8_t address = libusb_get_device_address(device);
        std::shared_ptr<CUsbPresetFd> fd;
        auto preset = presets.find({bus, address});
        // A descriptor is used only when its bus and address match this device and its stored ids
        // equal the device's own; erasing it from the copy keeps it from being offered again as a
        // lone descriptor below.
        if (preset != presets.end() && preset->second.vendorId == desc.idVendor &&
            preset->second.productId == desc.idProduct) {
            fd = preset->second.fd;
            presets.erase(preset);
        }
        const std::string name = SymbolicName(bus, address);
        if (!keep(name)) {
            continue;
        }
        offer(libusb_ref_device(device), name, std::move(fd));
    }
    // Passing 1 drops the list's own reference to each device; a camera keeps the extra one taken
    // by libusb_ref_device.
    libusb_free_device_list(list, 1);

    // Adopted descriptors that no listed device matched.
    for (auto& [key, preset] : presets) {
        // Such a camera gets a null device and works from the descriptor alone, named after its
        // path's bus and address.
        const std::string name = SymbolicName(key.first, key.second);
        if (IsCameraId(preset.vendorId, preset.productId) && keep(name)) {
            offer(nullptr, name, preset.fd);
        }
    }
    return CAMERA_STATUS_OK;
}

int CLibUsbCameraFactory::GetDeviceList(std::vector<CQNDeviceShared>& devices)
{
    return Enumerate(
        "V%hu.%hu", [](const std::string&) { return true; },
        [&devices](CQNDeviceShared dev) { devices.push_back(std::move(dev)); }, CAMERA_STATUS_TRANSFER_ERROR);
}

int CLibUsbCameraFactory::UpdateDeviceList(std::list<CQNDeviceShared>& devices)
{
    // Only names not yet in `devices` pass, so listed cameras are neither reopened nor duplicated.
    auto isNew = [&devices](const std::string& name) {
        for (const CQNDeviceShared& dev : devices) {
            if (dev->IsSameSymbolicName(name.c_str())) {
                return false;
            }
        }
        return true;
    };
    return Enumerate(
        "%hu.%hu", isNew, [&devices](CQNDeviceShared dev) { devices.push_back(std::move(dev)); },
        CAMERA_STATUS_ERROR);
}

int CLibUsbCameraFactory::SetPresetDeviceList(int count, const uint32_t* ids, const int* fds, char** paths)
{
    DebugLog("libusb_set_device_list num:%d\n", count);
    if (count <= 0) {
        return LIBUSB_SUCCESS;
    }
    if (ids == nullptr || fds == nullptr || paths == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> lock(m_presetMutex);
    for (int i = 0; i < count; ++i) {
        uint8_t bus = 0;
        uint8_t address = 0;
        // Entries whose path yields no bus and address, or with a negative descriptor, are skipped
        // without error.
        if (!parse_usb_device_path(paths[i], &bus, &address) || fds[i] < 0) {
            continue;
        }
        // The table owns this duplicate, so the caller may close its own descriptor at once.
        const int copy = dup(fds[i]);
        if (copy < 0) {
            return LIBUSB_ERROR_NO_MEM;
        }
        // For example ids[i] 0x5A7C3C10 is stored as vendor 0x5A7C, product 0x3C10.
        DebugLog("add device:bus=%d, addr = %d\n", bus, address);
        // A descriptor adopted again replaces the previous duplicate, which
        // closes once no camera uses it.
        m_presets[{bus, address}] = Preset{static_cast<uint16_t>(ids[i] >> 16), static_cast<uint16_t>(ids[i] & 0xFFFF),
                                           std::make_shared<CUsbPresetFd>(copy)};
    }
    return LIBUSB_SUCCESS;
}

int CLibUsbCameraFactory::GetDeviceListByFd(std::vector<CQNDeviceShared>& devices, int count, const int* fds,
                                            const uint32_t* ids, char** paths)
{
    if (!m_initialised) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    if (SetPresetDeviceList(count, ids, fds, paths) != LIBUSB_SUCCESS) {
        DebugLog("==libusb_set_device_list err\n");
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    return Enumerate(
        "%hu.%hu", [](const std::string&) { return true; },
        [&devices](CQNDeviceShared dev) { devices.push_back(std::move(dev)); }, CAMERA_STATUS_TRANSFER_ERROR);
}
