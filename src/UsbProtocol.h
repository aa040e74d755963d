// Vendor control protocol of the USB cameras: request codes, status bytes
// and the one place where a control transfer's result becomes a result code.
#pragma once

#include <cstdint>

namespace usbreq {

enum Request : uint8_t {
    kResetController = 0xA0,
    kEEProm = 0xA9,
    kReadStatus = 0xB0,
    kFirmwareVersion = 0xB6,
    kStartStream = 0xB7,
    kStopStream = 0xB8,
    kDeviceType = 0xB9,
    kResetPipo = 0xBB,
    kEraseFlash = 0xBC,
    kReadFlash = 0xBD,
    kWriteFlash = 0xBE,
    kWriteSensorReg = 0xD0,
    kReadSensorReg = 0xD1,
    kSetSensorBus = 0xD3,
    kI2c = 0xD4,
    kWriteFpgaReg = 0xD6,
    kReadFpgaReg = 0xD7,
    kSetFpgaBus = 0xD8,
    kWritePeripheralReg = 0xDA,
    kReadPeripheralReg = 0xDB,
    kSelectPeripheral = 0xDC,
    kSetGpio = 0xE0,
    kGetGpio = 0xE1,
    kSetGpioDir = 0xE2,
    kFpgaBridge = 0xE3,
    kFpgaConfigData = 0xE4,
};

// Status byte: register and bus accesses acknowledge with 8, commands with 0.
constexpr uint8_t kStatusRegisterAck = 8;
constexpr uint8_t kStatusCommandAck = 0;

// 0xE3 sub-commands (wIndex).
enum BridgeCommand : uint16_t {
    kBridgeBegin = 160,
    kBridgeEnd = 161,
    kBridgeSet = 162,
    kBridgeData = 163,
    kBridgeErase = 164,
};
constexpr uint8_t kBridgeSelectorStatus = 4;

// 0xE4 chunk flags when an image goes through the bridge.
constexpr uint16_t kChunkFirst = 0x001;
constexpr uint16_t kChunkLast = 0x500;

constexpr uint8_t kRequestTypeIn = 0xC0;   // vendor, device, device-to-host
constexpr uint8_t kRequestTypeOut = 0x40;  // vendor, device, host-to-device
constexpr unsigned kControlTimeoutMs = 2000;
constexpr uint16_t kMaxConfigChunk = 1024;

}  // namespace usbreq

// Turns the result of one control transfer (a byte count or a negative
// libusb code) into 0 or -13, logging a failure once. An IN reply shorter
// than requested is a failure: every caller reads all it asked for.
int CheckControlResult(int transferResult, uint8_t request, uint16_t value, uint16_t index, uint16_t inLen);
