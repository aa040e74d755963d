/*
 * Implements CUsbCamera over libusb. It opens a handle either by wrapping a preset file descriptor
 * or by opening a libusb device, and on the first Open it reads the serial number, device property
 * and device info. Control transfers go through ioctl. The recursive m_transferMutex guards
 * m_handle, m_device and m_detached, so transfers, handle closes and Detach never interleave.
 * m_openRef counts opens: only the first Open touches the device and only the last Close runs
 * CloseOpened. OpenStream resets the device, claims interface 0, allocates one transfer and builds
 * a CLibUsbFrameReceiver; CloseStream undoes this.
 */
#include "LibUsbCamera.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "CameraInitParam.h"
#include "DebugLog.h"
#include "DeviceCallScope.h"
#include "FpgaType.h"
#include "LibUsbCameraFactory.h"
#include "LibUsbFrameReceiver.h"
#include "SensorInf.h"
#include "StorageData.h"
#include "UsbProtocol.h"

namespace {

constexpr int kInterface = 0;
// Added to each frame's length when the FPGA type sends a frame header.
constexpr uint32_t kFrameHeaderLength = 16;
// Extra receive-buffer bytes beyond one frame.
constexpr uint32_t kBufferSlack = 4096;

}  // namespace

// Owns the descriptor; a negative value means there is none to close.
CUsbPresetFd::~CUsbPresetFd()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

CLibUsbCamera::CLibUsbCamera(libusb_device* device, const char* symbolicName, const char* description,
                             const char* driverVersion, std::shared_ptr<CUsbPresetFd> presetFd)
    : CUsbCamera(symbolicName, description, driverVersion), m_device(device), m_presetFd(std::move(presetFd))
{
}

CLibUsbCamera::~CLibUsbCamera()
{
    // A sensor's timer calls into this device: it ends before the transport.
    m_pSensor.reset();
    // Unregistering and closing run before the device reference is dropped. A detached camera has
    // already released its reference.
    CLibUsbCameraFactory::Unregister(this);
    CloseOpened();
    if (m_device != nullptr && !m_detached) {
        libusb_unref_device(m_device);
    }
    m_device = nullptr;
}

void CLibUsbCamera::SetFactory(CLibUsbCameraFactory* factory)
{
    m_factory = factory;
}

void CLibUsbCamera::Detach()
{
    // The stream and cooler thread stop before the mutex is taken. After this, m_detached makes
    // ioctl, ResetSystemDevice and GetDeviceStatus return CAMERA_STATUS_NO_HANDLE and makes Open
    // fail.
    CDeviceCloseScope closing(this);
    CloseStream(0);
    StopCoolerThread();
    std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
    CloseHandle();
    if (m_device != nullptr) {
        libusb_unref_device(m_device);
        m_device = nullptr;
    }
    m_detached = true;
}

void CLibUsbCamera::CloseHandle()
{
    if (m_handle != nullptr) {
        libusb_close(m_handle);
        m_handle = nullptr;
    }
}

// The direction follows inLen: a nonzero inLen reads into `in`, otherwise outLen bytes from `out`
// are sent. When the request scope gives up, no transfer is tried. A time-out is noted before the
// result goes through CheckControlResult.
int CLibUsbCamera::ioctl(uint8_t request, uint16_t value, uint16_t index, uint16_t inLen, void* in, uint16_t outLen,
                         const void* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
    if (m_handle == nullptr || m_detached) {
        return CAMERA_STATUS_NO_HANDLE;
    }
    CRequest ask(*this);
    if (ask.GivesUp()) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    int result;
    if (inLen != 0) {
        std::memset(in, 0, inLen);  // a short reply leaves no stale bytes
        result = libusb_control_transfer(m_handle, usbreq::kRequestTypeIn, request, value, index,
                                         static_cast<unsigned char*>(in), inLen, usbreq::kControlTimeoutMs);
    } else {
        result = libusb_control_transfer(m_handle, usbreq::kRequestTypeOut, request, value, index,
                                         static_cast<unsigned char*>(const_cast<void*>(out)), outLen,
                                         usbreq::kControlTimeoutMs);
    }
    if (result == LIBUSB_ERROR_TIMEOUT) {
        NoteTimeOut();
    }
    return CheckControlResult(result, request, value, index, inLen);
}

int CLibUsbCamera::Open(int)
{
    // fetch_add returns the previous count, so only the call that moves it from 0 to 1 opens the
    // device.
    if (m_openRef.fetch_add(1) != 0) {
        return CAMERA_STATUS_OK;
    }
    // A camera that does not answer fails its open after one time-out.
    CDeviceCallScope opening;
    {
        std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
        int ret = LIBUSB_ERROR_NO_DEVICE;
        if (!m_detached) {
            if (m_presetFd) {
                // libusb_wrap_sys_device with a null context turns an already-open file descriptor
                // into a handle; the descriptor stays owned by m_presetFd.
                ret = libusb_wrap_sys_device(nullptr, static_cast<intptr_t>(m_presetFd->Get()), &m_handle);
            } else if (m_device != nullptr) {
                ret = libusb_open(m_device, &m_handle);
            }
        }
        if (ret != LIBUSB_SUCCESS) {
            m_handle = nullptr;
            DebugLog("libusb open failed\r\n");
            m_openRef = 0;
            return CAMERA_STATUS_OPEN_FAILED;
        }
        DebugLog("Open usb device handle successfully, device handle %p\r\n", static_cast<void*>(m_handle));
    }

    // Every failure after the handle opened resets the count to 0 and closes the handle.
    // m_pEEPromData is deleted by the next Open or by CloseOpened.
    auto fail = [this](const char* text, int code) {
        DebugLog("%s", text);
        m_openRef = 0;
        std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
        CloseHandle();
        return code;
    };

    delete m_pEEPromData;
    m_pEEPromData = CreateStorageData(this, nullptr);
    if (m_pEEPromData == nullptr) {
        return fail("Make EEPROM instance failed\n", CAMERA_STATUS_OPEN_FAILED);
    }
    uint8_t serial[32] = {};
    int ret = DevReadSN(serial, 0);
    if (ret != CAMERA_STATUS_OK) {
        return fail("Get device SN failed\n", ret);
    }
    std::memcpy(m_serial, serial, sizeof(serial));
    // The last byte is forced to NUL so m_serial ends even when the serial fills all 32 bytes.
    m_serial[sizeof(m_serial) - 1] = '\0';
    ret = ReadDeviceProperty(&m_property);
    if (ret != CAMERA_STATUS_OK) {
        return fail("Read device property configure failed\n", ret);
    }
    m_userDataSize = m_pEEPromData->GetUserDataSize();
    // The FPGA type read here later decides the frame header length and the kind reported by
    // GetDeviceInfo.
    m_fpgaType = ::GetFpgaType(&m_property);
    ret = BuildDevInfo(&m_devInfo);
    if (ret != CAMERA_STATUS_OK) {
        return fail("Get stable param from file failed\n", ret);
    }
    // This is checked once after all the reads, so one timed-out request fails the open even when
    // each call returned OK.
    if (opening.RequestTimedOut()) {
        // Records read with a request that timed out are not the camera's.
        return fail("device open: a request timed out\n", CAMERA_STATUS_TRANSFER_ERROR);
    }
    DebugLog("open device:%p!\n", static_cast<void*>(this));
    return CAMERA_STATUS_OK;
}

int CLibUsbCamera::Close()
{
    assert(m_openRef > 0 && "m_openRef > 0");
    // The compare-exchange loop decrements only while the count is positive, so a surplus Close
    // returns an error instead of going negative. With two opens, the first Close sees 2, leaves 1
    // and touches nothing.
    int expected = m_openRef;
    do {
        if (expected <= 0) {
            return CAMERA_STATUS_ERROR;
        }
    } while (!m_openRef.compare_exchange_weak(expected, expected - 1));
    if (expected != 1) {
        return CAMERA_STATUS_OK;
    }
    CloseOpened();
    return CAMERA_STATUS_OK;
}

void CLibUsbCamera::CloseOpened()
{
    // The stream and cooler thread stop before the storage is deleted and before the handle closes
    // under the mutex.
    CDeviceCloseScope closing(this);
    CloseStream(0);
    StopCoolerThread();
    delete m_pEEPromData;
    m_pEEPromData = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
    CloseHandle();
}

int CLibUsbCamera::ResetSystemDevice()
{
    std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
    if (m_handle == nullptr || m_detached) {
        return CAMERA_STATUS_NO_HANDLE;
    }
    CRequest reset(*this);
    if (reset.GivesUp()) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    if (libusb_reset_device(m_handle) != LIBUSB_SUCCESS) {
        DebugLog("ResetSystemDevice Fail!!! \n");
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    return CAMERA_STATUS_OK;
}

// Callers hold m_transferMutex. The interface is released only while a handle exists.
void CLibUsbCamera::ReleaseStreamObjects()
{
    if (m_transfer != nullptr) {
        libusb_free_transfer(m_transfer);
        m_transfer = nullptr;
    }
    if (m_handle != nullptr) {
        libusb_release_interface(m_handle, kInterface);
    }
}

int CLibUsbCamera::OpenStream(CFrameBucketProducer* producer, CameraInitParam* param)
{
    if (producer == nullptr || param == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // A stream that is open stays as it is: a second opener must not reset
    // the device under the first.
    if (m_streamOpened) {
        DebugLog("Stream already opened\r\n");
        return CAMERA_STATUS_STREAM_OPEN_FAILED;
    }
    // The reset and stop come before the interface is claimed; both take the recursive mutex
    // themselves.
    int ret = ResetSystemDevice();
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("Reset system device failed\r\n");
        return ret;
    }
    if (StopStream() != CAMERA_STATUS_OK) {
        DebugLog("Stop stream failed\r\n");
        return CAMERA_STATUS_STREAM_OPEN_FAILED;
    }

    std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
    if (m_handle == nullptr || m_detached) {
        DebugLog("No open device handle\n");
        return CAMERA_STATUS_STREAM_OPEN_FAILED;
    }
    if (libusb_claim_interface(m_handle, kInterface) != LIBUSB_SUCCESS) {
        DebugLog("libusb_claim_interface failed\r\n");
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    m_transfer = libusb_alloc_transfer(0);
    if (m_transfer == nullptr) {
        DebugLog("alloc transfer failed.\r\n");
        // Each failure after the claim frees the transfer and releases the interface again.
        ReleaseStreamObjects();
        return CAMERA_STATUS_STREAM_OPEN_FAILED;
    }
    if (InitSensor(param) != CAMERA_STATUS_OK) {
        DebugLog("Sensor initialize failed\r\n");
        ReleaseStreamObjects();
        return CAMERA_STATUS_STREAM_OPEN_FAILED;
    }
    stImageInfo info = {};
    if (GetImageInfo(&info) != CAMERA_STATUS_OK) {
        DebugLog("Get image information failed\r\n");
        ReleaseStreamObjects();
        return CAMERA_STATUS_STREAM_OPEN_FAILED;
    }
    const uint32_t headerLength = FpgaHasFrameHeader(m_fpgaType) ? kFrameHeaderLength : 0;
    // For example, 4147200 image bytes with a header give a 4147216-byte frame and a 4151312-byte
    // buffer.
    const uint32_t frameLength = info.uBytes + headerLength;
    m_receiver.reset(new (std::nothrow) CLibUsbFrameReceiver(this, m_handle, m_transfer, frameLength,
                                                            frameLength + kBufferSlack, headerLength));
    if (!m_receiver) {
        DebugLog("Create usb frame receiver failed\r\n");
        ReleaseStreamObjects();
        return CAMERA_STATUS_ERROR;
    }
    m_receiver->AttachProducer(producer);
    m_streamOpened = true;
    // The stream already counts as open here; whatever PrepareTemperatureSensor returns is passed
    // back as the result.
    return PrepareTemperatureSensor(param);
}

int CLibUsbCamera::CloseStream(int flag)
{
    // Callable when no stream is open: each step checks its own state. The receiver is stopped,
    // closed and destroyed before the sensor is told and the interface is released.
    ReleaseTemperatureSensor(flag);
    if (m_receiver) {
        m_receiver->StopStream();
        DebugLog("Close and destroy usb frame receiver\r\n");
        m_receiver->CloseStream();
        m_receiver->Close();
        m_receiver.reset();
    }
    // No frame comes any more: a timer that a frame set (a read-out stop)
    // would reach the device after the close.
    if (m_pSensor) {
        m_pSensor->OnStreamClosed();
    }
    // Set only by a successful OpenStream. An OpenStream that failed released its objects itself.
    if (m_streamOpened) {
        std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
        ReleaseStreamObjects();
        m_streamOpened = false;
    }
    return CAMERA_STATUS_OK;
}

int CLibUsbCamera::StartCapture()
{
    return m_receiver ? m_receiver->StartStream() : CAMERA_STATUS_ERROR;
}

int CLibUsbCamera::StopCapture()
{
    if (!m_receiver) {
        return CAMERA_STATUS_ERROR;
    }
    m_receiver->StopStream();
    return CAMERA_STATUS_OK;
}

int CLibUsbCamera::GetDeviceStatus(DeviceStatus* status)
{
    std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
    if (status == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (m_handle == nullptr || m_detached) {
        return CAMERA_STATUS_NO_HANDLE;
    }
    std::memset(status, 0, sizeof(*status));  // a USB device is never busy
    return CAMERA_STATUS_OK;
}

int CLibUsbCamera::GetDeviceInfo(tDevInfo* info, DeviceMiscInfo* misc)
{
    assert(info != nullptr && "devinfo != __null");
    if (info == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *info = m_devInfo;
    if (misc != nullptr) {
        const uint16_t v = m_devInfo.uFirmwareVersion;
        std::snprintf(misc->acFirmwareVersion, sizeof(misc->acFirmwareVersion), "v%hu.%hu.%hu.%hu",
                      static_cast<unsigned short>(v >> 12), static_cast<unsigned short>((v >> 8) & 0xF),
                      static_cast<unsigned short>((v >> 4) & 0xF), static_cast<unsigned short>(v & 0xF));
        std::memcpy(misc->aiWbGain, m_miscInfo.aiWbGain, sizeof(misc->aiWbGain));
        // Any FPGA type other than 0 and 303 reports kind 2.
        misc->iKind = m_fpgaType != 0 && m_fpgaType != 303 ? 2 : 1;
        misc->iFpgaType = m_fpgaType;
    }
    int speed = LIBUSB_SPEED_UNKNOWN;
    {
        std::lock_guard<std::recursive_mutex> lock(m_transferMutex);
        if (!m_detached) {
            // An open handle's device is used, otherwise the unopened device. A detached camera or
            // an unknown speed reports "USB2.0".
            libusb_device* dev = m_handle != nullptr ? libusb_get_device(m_handle) : m_device;
            if (dev != nullptr) {
                speed = libusb_get_device_speed(dev);
            }
        }
    }
    const char* port = speed == LIBUSB_SPEED_SUPER_PLUS ? "USB3.2" : speed == LIBUSB_SPEED_SUPER ? "USB3.0" : "USB2.0";
    std::snprintf(info->acPortType, sizeof(info->acPortType), "%s", port);
    return CAMERA_STATUS_OK;
}
