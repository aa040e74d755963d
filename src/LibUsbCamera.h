// A USB camera reached through libusb: the device handle, the control
// transfer engine behind ioctl, reference-counted Open and Close, and the
// stream with its bulk frame receiver.
//
// Thread-safety: m_transferMutex (recursive) serialises control requests,
// the handle's open, close and reset, and stream set-up (a request takes the
// device base's close mutex and its call's stop mutex under it); m_openRef
// is atomic. Once the factory shuts libusb down it detaches every device it
// made: from then on no operation calls libusb (requests answer -56).
//
// A camera that stops answering costs a call one control time-out: once a
// request timed out during a call (CDeviceCallScope: the exported and
// camera-layer calls, the device's own first Open, Detach and last Close)
// or during a close under way (BeginClose to EndClose), the later requests
// of that call, and the device reset, answer -13 at once without reaching
// the camera. A camera that answers gets every request.
#pragma once

#include <libusb.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "UsbCamera.h"

class CLibUsbFrameReceiver;
class CLibUsbCameraFactory;

// A descriptor handed in by the caller, duplicated; closed with its last user.
class CUsbPresetFd {
public:
    explicit CUsbPresetFd(int fd) : m_fd(fd) {}
    ~CUsbPresetFd();
    CUsbPresetFd(const CUsbPresetFd&) = delete;
    CUsbPresetFd& operator=(const CUsbPresetFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

class CLibUsbCamera : public CUsbCamera {
public:
    // Takes over one libusb reference of `device` (may be null for a device
    // adopted from a descriptor only). With `presetFd` the handle is made
    // from that descriptor instead of the device file.
    CLibUsbCamera(libusb_device* device, const char* symbolicName, const char* description, const char* driverVersion,
                  std::shared_ptr<CUsbPresetFd> presetFd = nullptr);
    ~CLibUsbCamera() override;

    int ioctl(uint8_t request, uint16_t value, uint16_t index, uint16_t inLen, void* in, uint16_t outLen,
              const void* out) override;
    int Open(int mode) override;
    int Close() override;
    int OpenStream(CFrameBucketProducer* producer, CameraInitParam* param) override;
    int CloseStream(int flag) override;
    int GetDeviceStatus(DeviceStatus* status) override;
    int StartCapture() override;
    int StopCapture() override;
    int GetDeviceInfo(tDevInfo* info, DeviceMiscInfo* misc) override;

    int ResetSystemDevice();
    int OpenRefCount() const { return m_openRef; }

    // Called by the factory before it shuts libusb down: stops every thread
    // and transfer, closes the handle and drops the device reference. The
    // object stays usable as a device that is gone.
    void Detach();
    void SetFactory(CLibUsbCameraFactory* factory);

private:
    friend class CLibUsbCameraFactory;

    void CloseHandle();          // caller holds m_transferMutex
    // What the last Close (or the destructor) releases: stream, cooler thread, storage, handle.
    void CloseOpened();
    void ReleaseStreamObjects(); // free the transfer, release interface 0

    bool m_streamOpened = false;
    libusb_device* m_device;
    libusb_device_handle* m_handle = nullptr;
    libusb_transfer* m_transfer = nullptr;
    std::atomic<int> m_openRef{0};
    std::unique_ptr<CLibUsbFrameReceiver> m_receiver;
    std::shared_ptr<CUsbPresetFd> m_presetFd;
    std::atomic<bool> m_detached{false};
    CLibUsbCameraFactory* m_factory = nullptr;  // guarded by the factory's registry mutex
};
