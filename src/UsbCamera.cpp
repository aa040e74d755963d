/*
 * Implements the camera's vendor requests on top of the single ioctl primitive. Four helpers hold
 * the reply rules: StatusRequest wants one status byte equal to an ack, RegisterRead wants a
 * little-endian word followed by the register ack, and DataIn and DataOut move raw data. Most
 * public methods are thin wrappers that pack their arguments into wValue and wIndex. Multi-step
 * operations send their requests in order and stop at the first failure, except
 * FpgaBridgeResetDesign, which does not check results. Upgrade chooses the USB 2.0 or USB 3.0
 * upgrader from the reported device type.
 */
#include "UsbCamera.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "ByteOrder.h"
#include "DebugLog.h"
#include "UpgradeU2Camera.h"
#include "UpgradeU3Camera.h"
#include "UsbProtocol.h"

using namespace usbreq;

namespace {

// Transaction flag of 0xD4: 0 for plain bus writes and reads.
constexpr uint16_t kI2cPlain = 0;
// A length of at most 255 plus the leading status byte needs at most 256 bytes, so
// I2cReadFlagged's reply always fits.
constexpr size_t kI2cReadBuffer = 256;

// A request answered by one 16-bit word; out is written only when it succeeded.
int ReadWord(CUsbCamera& cam, uint8_t request, uint16_t* out)
{
    if (out == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t reply[2] = {};
    const int ret = cam.ioctl(request, 0, 0, sizeof(reply), reply, 0, nullptr);
    // Bytes combine little-endian, so a reply of {0x34, 0x12} gives 0x1234; ioctl's own failure
    // code is returned, unlike the helpers below.
    if (ret == CAMERA_STATUS_OK) {
        *out = GetLe16(reply);
    }
    return ret;
}

}  // namespace

CUsbCamera::CUsbCamera(const char* symbolicName, const char* description, const char* driverVersion)
    : CQNDevice(symbolicName, description, driverVersion)
{
}

CUsbCamera::~CUsbCamera()
{
    // The derived class has stopped the cooler while its ioctl still worked.
    assert(!m_coolerThread && "cooler thread stopped by the derived destructor");
}

int CUsbCamera::StatusRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t ack)
{
    // Preset so the comparison never reads an uninitialised byte; any ioctl failure, including a
    // missing handle, is reported as CAMERA_STATUS_TRANSFER_ERROR.
    uint8_t status = 0xFF;
    if (ioctl(request, value, index, 1, &status, 0, nullptr) != CAMERA_STATUS_OK || status != ack) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    return CAMERA_STATUS_OK;
}

int CUsbCamera::RegisterRead(uint8_t request, uint16_t index, uint16_t* value)
{
    if (value == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Bytes 0-1 hold the value little-endian and byte 2 the status; *value stays unchanged on any
    // failure.
    uint8_t reply[3] = {};
    if (ioctl(request, 0, index, sizeof(reply), reply, 0, nullptr) != CAMERA_STATUS_OK ||
        reply[2] != kStatusRegisterAck) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    *value = GetLe16(reply);
    return CAMERA_STATUS_OK;
}

int CUsbCamera::DataIn(uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length)
{
    // Returns before ioctl because ioctl would treat inLen 0 as an OUT request; a null buffer is
    // accepted in this case.
    if (length == 0) {
        return CAMERA_STATUS_OK;
    }
    if (data == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return ioctl(request, value, index, length, data, 0, nullptr) == CAMERA_STATUS_OK
               ? CAMERA_STATUS_OK
               : CAMERA_STATUS_TRANSFER_ERROR;
}

int CUsbCamera::DataOut(uint8_t request, uint16_t value, uint16_t index, const void* data, uint16_t length)
{
    // A zero-length OUT is still sent, with no payload.
    if (data == nullptr && length != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return ioctl(request, value, index, 0, nullptr, length, data) == CAMERA_STATUS_OK
               ? CAMERA_STATUS_OK
               : CAMERA_STATUS_TRANSFER_ERROR;
}

int CUsbCamera::ResetController()
{
    // Hold the controller's processor, then release it.
    uint8_t hold = 1;
    // Both steps return ioctl's own code; when the hold fails, the release is never sent.
    int ret = ioctl(kResetController, 0xE600, 0, 0, nullptr, 1, &hold);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    SleepMs(10);
    uint8_t release = 0;
    return ioctl(kResetController, 0xE600, 0, 0, nullptr, 1, &release);
}

int CUsbCamera::ReadStatus()
{
    return StatusRequest(kReadStatus, 0, 0, kStatusCommandAck);
}

int CUsbCamera::ResetPIPO()
{
    uint8_t status = 0xFF;
    // Same check as StatusRequest, but it logs the status byte, which is still 0xFF when nothing
    // replaced it.
    if (ioctl(kResetPipo, 0, 0, 1, &status, 0, nullptr) != CAMERA_STATUS_OK || status != kStatusCommandAck) {
        DebugLog("ResetPIPO Fail!!! %hhu\n", status);
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    return CAMERA_STATUS_OK;
}

int CUsbCamera::GetFirmwareVersion(uint16_t* version)
{
    return ReadWord(*this, kFirmwareVersion, version);
}

int CUsbCamera::GetDeviceType(uint16_t* type)
{
    return ReadWord(*this, kDeviceType, type);
}

bool CUsbCamera::IsReachable()
{
    // Any failure, including a missing handle, counts as unreachable; the type value is discarded.
    uint16_t type = 0;
    return GetDeviceType(&type) == CAMERA_STATUS_OK;
}

int CUsbCamera::StartStream()
{
    return StatusRequest(kStartStream, 0, 0, kStatusCommandAck);
}

int CUsbCamera::StopStream()
{
    return StatusRequest(kStopStream, 0, 0, kStatusCommandAck);
}

int CUsbCamera::WriteEEProm(uint16_t address, const uint8_t* data, uint16_t length)
{
    return DataOut(kEEProm, address, 0, data, length);
}

int CUsbCamera::ReadEEProm(uint16_t address, uint8_t* data, uint16_t length)
{
    return DataIn(kEEProm, address, 0, data, length);
}

int CUsbCamera::EraseFlash(uint32_t address, uint8_t command)
{
    uint8_t word[4];
    // The address travels as four little-endian payload bytes, and the erase command goes in
    // wIndex.
    PutLe32(word, address);
    return DataOut(kEraseFlash, 0, command, word, sizeof(word));
}

int CUsbCamera::ReadFlash(uint32_t address, uint32_t length, uint8_t* data)
{
    // The length field is 16 bits, so larger lengths are refused. The address is split high half
    // to wValue and low half to wIndex: 0x00123456 gives 0x0012 and 0x3456. WriteFlash does the
    // same.
    if (length > 0xFFFF) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return DataIn(kReadFlash, static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address & 0xFFFF), data,
                  static_cast<uint16_t>(length));
}

int CUsbCamera::WriteFlash(uint32_t address, uint32_t length, const uint8_t* data)
{
    if (length > 0xFFFF) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return DataOut(kWriteFlash, static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address & 0xFFFF), data,
                   static_cast<uint16_t>(length));
}

int CUsbCamera::WriteSensorReg(uint16_t reg, uint16_t value)
{
    return StatusRequest(kWriteSensorReg, value, reg, kStatusRegisterAck);
}

int CUsbCamera::ReadSensorReg(uint16_t reg, uint16_t* value)
{
    return RegisterRead(kReadSensorReg, reg, value);
}

int CUsbCamera::WriteSensorRegs(const uint16_t* regAndVal, size_t words)
{
    // Debug builds stop at the assert; release builds get CAMERA_STATUS_BAD_ARGUMENT from the
    // check below.
    assert(regAndVal != nullptr && words > 0 && words % 2 == 0 &&
           "regAndVal.size() > 0 && (regAndVal.size() % 2) == 0");
    if (regAndVal == nullptr || words == 0 || words % 2 != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // A pair whose register is 0xFFFF is a pause in milliseconds. For example, {0x3000, 5, 0xFFFF,
    // 20} writes 5 to 0x3000, sleeps 20 ms and returns the write's OK. The first failed write ends
    // the list, and earlier writes stay applied.
    constexpr uint16_t kWaitMarker = 0xFFFF;
    int ret = CAMERA_STATUS_ERROR;  // a list of waits only writes nothing
    for (size_t i = 0; i < words; i += 2) {
        if (regAndVal[i] == kWaitMarker) {
            SleepMs(regAndVal[i + 1]);
            continue;
        }
        ret = WriteSensorReg(regAndVal[i], regAndVal[i + 1]);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    return ret;
}

int CUsbCamera::SetSensorBus(uint8_t address, uint8_t widthCode)
{
    // widthCode goes in the high byte and the address in the low byte: address 0x36 with widthCode
    // 1 gives 0x0136.
    return StatusRequest(kSetSensorBus, static_cast<uint16_t>(widthCode << 8 | address), 0, kStatusCommandAck);
}

int CUsbCamera::WriteFpgaReg(uint32_t reg, uint32_t value)
{
    // Only the low 16 bits of reg and value are sent, so reg 0x10020 goes out as 0x0020.
    return StatusRequest(kWriteFpgaReg, static_cast<uint16_t>(value & 0xFFFF), static_cast<uint16_t>(reg & 0xFFFF),
                         kStatusRegisterAck);
}

int CUsbCamera::ReadFpgaReg(uint32_t reg, uint32_t* value)
{
    if (value == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint16_t v = 0;
    const int ret = RegisterRead(kReadFpgaReg, static_cast<uint16_t>(reg & 0xFFFF), &v);
    if (ret == CAMERA_STATUS_OK) {
        *value = v;
    }
    return ret;
}

int CUsbCamera::WriteFpgaRegs(const uint32_t* regAndVal, size_t words)
{
    assert(regAndVal != nullptr && words > 0 && words % 2 == 0 &&
           "regAndVal.size() > 0 && (regAndVal.size() % 2) == 0");
    if (regAndVal == nullptr || words == 0 || words % 2 != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // There is no wait marker here, and a list whose writes all succeed returns OK.
    int ret = CAMERA_STATUS_OK;
    for (size_t i = 0; i < words; i += 2) {
        ret = WriteFpgaReg(regAndVal[i], regAndVal[i + 1]);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    return ret;
}

int CUsbCamera::SetFpgaBus(uint8_t address, uint8_t widthCode)
{
    return StatusRequest(kSetFpgaBus, static_cast<uint16_t>(widthCode << 8 | address), 0, kStatusCommandAck);
}

int CUsbCamera::I2cWriteFlagged(uint8_t address, const uint8_t* data, uint16_t length, uint16_t flag)
{
    return DataOut(kI2c, address, flag, data, length);
}

int CUsbCamera::I2cWrite(uint8_t address, const uint8_t* data, uint8_t length)
{
    // The 8-bit length caps plain writes at 255 bytes.
    return I2cWriteFlagged(address, data, length, kI2cPlain);
}

int CUsbCamera::I2cRead(uint8_t address, uint8_t* data, uint8_t length)
{
    return I2cReadFlagged(address, data, length, kI2cPlain);
}

int CUsbCamera::I2cReadFlagged(uint8_t address, uint8_t* data, uint8_t length, uint16_t flag)
{
    // Status byte first, then the data.
    uint8_t reply[kI2cReadBuffer] = {};
    // Asks for length + 1 bytes, at most 256. Byte 0 must be the register ack. With null data the
    // read still happens and its bytes are dropped.
    if (ioctl(kI2c, address, flag, static_cast<uint16_t>(length + 1), reply, 0, nullptr) != CAMERA_STATUS_OK ||
        reply[0] != kStatusRegisterAck) {
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    if (data != nullptr) {
        std::memcpy(data, reply + 1, length);
    }
    return CAMERA_STATUS_OK;
}

int CUsbCamera::SetGpioDir(uint8_t pin, uint8_t direction)
{
    return StatusRequest(kSetGpioDir, static_cast<uint16_t>(direction << 8 | pin), 0, kStatusCommandAck);
}

int CUsbCamera::SetGpio(uint8_t pin, uint8_t level)
{
    return StatusRequest(kSetGpio, static_cast<uint16_t>(level << 8 | pin), 0, kStatusCommandAck);
}

int CUsbCamera::GetGpio(uint8_t pin, uint8_t* level)
{
    if (level == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The reply is one raw level byte with no status byte to check.
    return DataIn(kGetGpio, pin, 0, level, 1);
}

int CUsbCamera::SelectPeripheral(uint8_t address, uint8_t widthCode)
{
    return StatusRequest(kSelectPeripheral, static_cast<uint16_t>(widthCode << 8 | address), 0, kStatusCommandAck);
}

int CUsbCamera::WritePeripheralReg(uint16_t reg, uint16_t value)
{
    return StatusRequest(kWritePeripheralReg, value, reg, kStatusRegisterAck);
}

int CUsbCamera::ReadPeripheralReg(uint16_t reg, uint16_t* value)
{
    return RegisterRead(kReadPeripheralReg, reg, value);
}

int CUsbCamera::WriteFpgaConfigData(const uint8_t* data, uint32_t length)
{
    if (data == nullptr && length != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    for (uint32_t done = 0; done < length;) {
        // Each request carries at most kMaxConfigChunk bytes, so two full chunks plus one byte
        // take three requests. A failed chunk ends the load after the earlier chunks were sent,
        // and a zero length sends nothing.
        const uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(kMaxConfigChunk, length - done));
        if (DataOut(kFpgaConfigData, 0, 0, data + done, chunk) != CAMERA_STATUS_OK) {
            return CAMERA_STATUS_TRANSFER_ERROR;
        }
        done += chunk;
    }
    return CAMERA_STATUS_OK;
}

int CUsbCamera::FpgaBridgeBegin()
{
    return StatusRequest(kFpgaBridge, 0, kBridgeBegin, kStatusCommandAck);
}

int CUsbCamera::FpgaBridgeEnd()
{
    return StatusRequest(kFpgaBridge, 0, kBridgeEnd, kStatusCommandAck);
}

int CUsbCamera::FpgaBridgeSet(uint8_t a, uint8_t b)
{
    // Here `a` is the low byte of wValue and `b` the high byte, so (0x41, 5) gives 0x0541.
    return StatusRequest(kFpgaBridge, static_cast<uint16_t>(a | b << 8), kBridgeSet, kStatusCommandAck);
}

int CUsbCamera::FpgaBridgeRead(uint8_t* buffer, uint16_t length)
{
    return DataIn(kFpgaBridge, static_cast<uint16_t>(kBridgeSelectorStatus << 8), kBridgeData, buffer, length);
}

int CUsbCamera::FpgaBridgeWrite(const uint8_t* buffer, uint16_t length, uint8_t selector)
{
    return DataOut(kFpgaBridge, static_cast<uint16_t>(selector << 8), kBridgeData, buffer, length);
}

int CUsbCamera::FpgaBridgeReadStatus(uint32_t* status)
{
    // The Set step must come before the read; the word is stored only when the read succeeds and
    // status is non-null.
    int ret = FpgaBridgeSet(0x41, 5);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    uint8_t word[4] = {};
    ret = FpgaBridgeRead(word, sizeof(word));
    if (ret == CAMERA_STATUS_OK && status != nullptr) {
        *status = GetLe32(word);
    }
    return ret;
}

int CUsbCamera::FpgaBridgeErase()
{
    return StatusRequest(kFpgaBridge, 0, kBridgeErase, kStatusCommandAck);
}

void CUsbCamera::FpgaBridgeResetDesign()
{
    // Step results are not checked. The seven settings go out in this order, with a 10 ms pause
    // after the third.
    FpgaBridgeSet(0x15, 5);
    FpgaBridgeSet(0x05, 5);
    FpgaBridgeSet(0x02, 5);
    SleepMs(10);
    FpgaBridgeSet(0x09, 5);
    FpgaBridgeSet(0x02, 5);
    FpgaBridgeSet(0x3A, 5);
    FpgaBridgeSet(0x02, 5);
}

int CUsbCamera::FpgaBridgeQuery()
{
    int ret = FpgaBridgeSet(0x11, 5);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    uint8_t word[4] = {};
    return FpgaBridgeRead(word, sizeof(word));  // the value is not used
}

int CUsbCamera::StreamAuxCommand()
{
    // Returns without any request; ReservedDeviceOp does the same.
    return CAMERA_STATUS_UNSUPPORTED;
}

int CUsbCamera::ReservedDeviceOp()
{
    return CAMERA_STATUS_UNSUPPORTED;
}

int CUsbCamera::SetFpgaPixelFormat(uint32_t)
{
    // No request is sent; SetFpgaGammaTable likewise ignores its table and returns OK.
    return CAMERA_STATUS_OK;
}

int CUsbCamera::SetFpgaGammaTable(const uint32_t*)
{
    return CAMERA_STATUS_OK;
}

int CUsbCamera::Upgrade(const char* path, UpgradeProgressCallback progress, void* user)
{
    uint16_t type = 0;
    // A failed type read returns its own code before any upgrader is built.
    const int ret = GetDeviceType(&type);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    switch (type) {
    case kDeviceTypeUsb3:
        // Each upgrader is a temporary that lasts only for this call.
        return CUpgradeU3Camera(this).Upgrade(path, progress, user);
    case kDeviceTypeUsb2:
        return CUpgradeU2Camera(this).Upgrade(path, progress, user);
    default:
        DebugLog("this camera Does not support upgrade\n");
        return CAMERA_STATUS_UNSUPPORTED;
    }
}
