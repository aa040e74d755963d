/*
 * Emulates a USB camera at the control-transfer level. Each ioctl on an open handle is recorded,
 * may consume a queued fault, may be answered by a test hook, and otherwise gets its reply from
 * Answer. Answer models EEPROM, NOR flash, register maps, GPIO, the FPGA bridge and FPGA
 * configuration upload in plain members. Replies are copied into the caller's buffer and passed
 * through the base class's CheckControlResult, so the production result handling runs on fake
 * data.
 */
#include "FakeUsbCamera.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

#include "StorageData.h"
#include "UsbProtocol.h"

namespace nbxtest {

using namespace usbreq;

FakeUsbCamera::FakeUsbCamera(int fpgaType, SensorTypeE sensor) : CUsbCamera("bus:1:address:9", "fake usb", "V1.0")
{
    m_fpgaType = fpgaType;
    m_sensorType = sensor;
}

FakeUsbCamera::~FakeUsbCamera()
{
    StopCoolerThread();
    delete m_pEEPromData;
    m_pEEPromData = nullptr;
}

bool FakeUsbCamera::MakeStorageForTest()
{
    // Replaces any earlier storage object; returns false when CreateStorageData gives null.
    delete m_pEEPromData;
    m_pEEPromData = CreateStorageData(this, nullptr);
    return m_pEEPromData != nullptr;
}

void FakeUsbCamera::InjectFault(uint8_t request, UsbFault fault, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Queues count copies for this request code; ioctl consumes one per matching transfer, oldest
    // first, so count 3 affects the next three such transfers and count 0 or less queues nothing.
    for (int i = 0; i < count; ++i) {
        m_faults[request].push_back(fault);
    }
}

std::vector<UsbRequest> FakeUsbCamera::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<UsbRequest> FakeUsbCamera::RequestsFor(uint8_t request) const
{
    std::vector<UsbRequest> out;
    // Filters a copy taken by Requests, so the lock is held only while copying.
    for (const UsbRequest& r : Requests()) {
        if (r.request == request) {
            out.push_back(r);
        }
    }
    return out;
}

void FakeUsbCamera::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

int FakeUsbCamera::GetDeviceStatus(DeviceStatus* status)
{
    if (status == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::memset(status, 0, sizeof(*status));
    return 0;
}

int FakeUsbCamera::GetDeviceInfo(tDevInfo* info, DeviceMiscInfo*)
{
    // The misc argument is ignored; the result is always 0.
    if (info != nullptr) {
        *info = m_devInfo;
    }
    return 0;
}

int FakeUsbCamera::ioctl(uint8_t request, uint16_t value, uint16_t index, uint16_t inLen, void* in, uint16_t outLen,
                         const void* out)
{
    // Held across the whole transfer, including CheckControlResult, so transfers never interleave;
    // being recursive, the same thread may enter ioctl again while holding it.
    std::lock_guard<std::recursive_mutex> transfer(m_transferMutex);
    UsbRequest req;
    req.request = request;
    req.value = value;
    req.index = index;
    // A non-zero inLen marks a device-to-host read, and length is then inLen; otherwise it is
    // outLen.
    req.in = inLen != 0;
    req.length = inLen != 0 ? inLen : outLen;
    if (inLen == 0 && out != nullptr) {
        const uint8_t* p = static_cast<const uint8_t*>(out);
        req.out.assign(p, p + outLen);
    }
    if (inLen != 0) {
        // Zeroed first, so bytes past a short reply, or after a fault, read as 0.
        std::memset(in, 0, inLen);
    }
    std::vector<uint8_t> reply;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns before logging, so the request is absent from Requests, no fault is consumed,
        // and CheckControlResult is not run.
        if (!handleOpen) {
            return CAMERA_STATUS_NO_HANDLE;
        }
        m_requests.push_back(req);
        bool faulted = false;
        // operator[] creates an empty queue for a request never faulted.
        auto& faults = m_faults[request];
        if (!faults.empty()) {
            const UsbFault fault = faults.front();
            faults.pop_front();
            // Stall and Timeout answer the libusb error without calling Answer, so a faulted write
            // changes no model state.
            if (fault == UsbFault::Stall || fault == UsbFault::Timeout) {
                result = fault == UsbFault::Stall ? LIBUSB_ERROR_PIPE : LIBUSB_ERROR_TIMEOUT;
                faulted = true;
            } else {
                // Other faults still run Answer, so the model is updated before the answer is
                // altered.
                result = Answer(req, &reply);
                if (fault == UsbFault::ShortReply && result > 0) {
                    // Reports one byte fewer: a 3-byte register read returns 2, so the status byte
                    // is not copied back.
                    result -= 1;
                } else if (fault == UsbFault::WrongStatus && !reply.empty()) {
                    // The status byte: last of a register read, first of an
                    // I2C read, the only byte of the others.
                    const size_t at = request == kI2c ? 0 : reply.size() - 1;
                    // Swaps the two ack codes; any other status value becomes the register ack.
                    reply[at] = reply[at] == kStatusRegisterAck ? kStatusCommandAck : kStatusRegisterAck;
                }
                faulted = true;
            }
        }
        // A hook returning true has filled reply and result itself, and Answer is skipped; faulted
        // transfers never reach the hook.
        if (!faulted && !(hook && hook(req, &reply, &result))) {
            result = Answer(req, &reply);
        }
    }
    if (inLen != 0 && result > 0) {
        // Copies the smallest of result, reply size and inLen, so a hook reporting more than its
        // reply cannot overrun either buffer.
        std::memcpy(in, reply.data(), std::min<size_t>({static_cast<size_t>(result), reply.size(), inLen}));
    }
    return CheckControlResult(result, request, value, index, inLen);
}

void FakeUsbCamera::WriteFpga(uint16_t reg, uint16_t value)
{
    // Every write is stored; registers 6 and 7 also drive the PLL model.
    fpgaRegs[reg] = value;
    // PLL reconfiguration port: 7 address * 2 + 1, 6 strobe, 8 data, 9 read.
    if (reg == 6) {
        // Register 7 holds address * 2 + 1, so 0x0B gives address 5.
        const uint16_t address = static_cast<uint16_t>(fpgaRegs[7] >> 1);
        // Strobe 1 copies the port into register 9, strobe 2 copies register 8 into the port, and
        // other values are only stored.
        if (value == 1) {
            fpgaRegs[9] = pllPort[address];
        } else if (value == 2) {
            pllPort[address] = fpgaRegs[8];
        }
    }
    if (reg == 7 && value == 0) {
        // Writing 0 to register 7 sets register 131 from pllLocks.
        fpgaRegs[131] = pllLocks ? 1 : 0;
    }
}

int FakeUsbCamera::Answer(const UsbRequest& req, std::vector<uint8_t>* reply)
{
    // Single status byte with count 1; word below gives the value little-endian then status, e.g.
    // 0x1234 becomes 34 12 status with count 3.
    auto status = [reply](uint8_t s) {
        reply->assign(1, s);
        return 1;
    };
    auto word = [reply](uint16_t v, uint8_t s) {
        *reply = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), s};
        return 3;
    };
    // Value is the high half, index the low: value 1 and index 0x2000 give 0x12000.
    const uint32_t flashAddress = static_cast<uint32_t>(req.value) << 16 | req.index;
    switch (req.request) {
    case kDeviceType:
        *reply = {static_cast<uint8_t>(deviceType), static_cast<uint8_t>(deviceType >> 8)};
        return 2;
    case kFirmwareVersion:
        *reply = {static_cast<uint8_t>(firmwareVersion), static_cast<uint8_t>(firmwareVersion >> 8)};
        return 2;
    case kEEProm:
        // Value is the byte offset; any access past the end stalls.
        if (req.value + static_cast<size_t>(req.length) > eeprom.size()) {
            return LIBUSB_ERROR_PIPE;
        }
        if (req.in) {
            reply->assign(eeprom.begin() + req.value, eeprom.begin() + req.value + req.length);
            return req.length;
        }
        std::copy(req.out.begin(), req.out.end(), eeprom.begin() + req.value);
        return req.length;
    case kEraseFlash: {
        // Acts only on a 4-byte little-endian address with index 0; anything else is acknowledged
        // without change.
        if (req.out.size() == 4 && req.index == 0) {
            const uint32_t address = req.out[0] | req.out[1] << 8 | req.out[2] << 16 | static_cast<uint32_t>(req.out[3]) << 24;
            // Rounds down to a 4 KiB sector, e.g. 0x12345 to 0x12000, which is set to 0xFF only
            // when it fits inside flash.
            const uint32_t sector = address & ~0xFFFu;
            if (sector + 0x1000 <= flash.size()) {
                std::fill(flash.begin() + sector, flash.begin() + sector + 0x1000, 0xFF);
            }
        }
        return req.length;
    }
    case kReadFlash:
        if (flashAddress + static_cast<size_t>(req.length) > flash.size()) {
            return LIBUSB_ERROR_PIPE;
        }
        reply->assign(flash.begin() + flashAddress, flash.begin() + flashAddress + req.length);
        return req.length;
    case kWriteFlash:
        if (flashAddress + req.out.size() > flash.size()) {
            return LIBUSB_ERROR_PIPE;
        }
        for (size_t i = 0; i < req.out.size(); ++i) {
            flash[flashAddress + i] &= req.out[i];  // NOR: writing only clears bits
        }
        return req.length;
    case kWriteSensorReg:
        // Keyed by index; a read of an unwritten register creates it and returns 0.
        sensorRegs[req.index] = req.value;
        return status(kStatusRegisterAck);
    case kReadSensorReg:
        return word(sensorRegs[req.index], kStatusRegisterAck);
    case kWriteFpgaReg:
        WriteFpga(req.index, req.value);
        return status(kStatusRegisterAck);
    case kReadFpgaReg:
        return word(fpgaRegs[req.index], kStatusRegisterAck);
    case kWritePeripheralReg:
        peripheralRegs[req.index] = req.value;
        return status(kStatusRegisterAck);
    case kReadPeripheralReg:
        return word(peripheralRegs[req.index], kStatusRegisterAck);
    case kI2c:
        if (req.in) {
            // Reads get zeros behind a leading status byte; writes are acknowledged by length and
            // their payload is dropped.
            reply->assign(req.length, 0);
            (*reply)[0] = kStatusRegisterAck;
            return req.length;
        }
        return req.length;
    case kGetGpio:
        // The pin is the low byte of value; an unset pin reads 0.
        reply->assign(1, gpio[static_cast<uint8_t>(req.value & 0xFF)]);
        return 1;
    case kFpgaBridge:
        // Bridge data reads give bridgeStatus as four little-endian bytes; other bridge indexes
        // answer one command-ack byte.
        if (req.index == kBridgeData) {
            if (req.in) {
                *reply = {static_cast<uint8_t>(bridgeStatus), static_cast<uint8_t>(bridgeStatus >> 8),
                          static_cast<uint8_t>(bridgeStatus >> 16), static_cast<uint8_t>(bridgeStatus >> 24)};
                return 4;
            }
            return req.length;
        }
        return status(kStatusCommandAck);
    case kFpgaConfigData:
        // One flags entry per chunk, in upload order, alongside the appended payload.
        configData.insert(configData.end(), req.out.begin(), req.out.end());
        configChunkFlags.push_back(req.value);
        return req.length;
    case kResetController:
        return req.length;
    default:
        // Commands answered by one status byte.
        return req.in ? status(kStatusCommandAck) : req.length;
    }
}

}  // namespace nbxtest
