// The 248-byte GigE Vision discovery record (big-endian numbers; the maker's
// own fields in the manufacturer area 168-215), the discovery exchange, the
// device information it gives and the board-to-FPGA-type table of GigE
// cameras.
#pragma once

#include <cstddef>
#include <cstdint>

struct tDevInfo;
struct DeviceMiscInfo;

namespace gige {

constexpr size_t kRecordSize = 248;
constexpr size_t kDiscoveryCmdSize = 8;
constexpr size_t kDiscoveryAckSize = 8 + kRecordSize;

// Offsets into the record.
enum RecordField : size_t {
    REC_SPEC_MAJOR = 0,
    REC_SPEC_MINOR = 2,
    REC_MAC = 10,           // 6 bytes
    REC_IP_CONFIG = 20,     // bit 0: persistent IP
    REC_CURRENT_IP = 36,
    REC_SUBNET_MASK = 52,
    REC_GATEWAY = 68,
    REC_MANUFACTURER = 72,  // 32-byte texts
    REC_MODEL = 104,
    REC_DEVICE_VERSION = 136,
    REC_LINK_SPEED = 169,
    REC_ACCESS = 170,       // bits 0-1: held by a controlling host
    REC_BOOT = 171,         // 0: boot loader runs
    REC_SERIES = 172,       // 16 bytes
    REC_SENSOR_TYPE = 188,
    REC_DEVICE_ID = 192,
    REC_DEVICE_TYPE = 194,
    REC_FIRMWARE = 196,
    REC_SERIAL = 216,       // 16 bytes
    REC_USER_NAME = 232,    // 16 bytes
};
constexpr size_t kLongTextSize = 32;
constexpr size_t kShortTextSize = 16;
constexpr uint32_t kIpConfigPersistent = 1;

// A text field of the record, bounded by its own size and terminated; out
// must hold size + 1 bytes.
void RecordText(const uint8_t* record, size_t offset, size_t size, char* out);

// The camera identity: serial and manufacturer texts.
bool IsSameCamera(const uint8_t* a, const uint8_t* b);

void BuildDiscoveryCmd(uint8_t out[kDiscoveryCmdSize], uint16_t requestId);
// A discovery acknowledgement for requestId, complete and with status 0:
// copies its record into `record`.
bool ParseDiscoveryAck(const uint8_t* data, size_t size, uint16_t requestId, uint8_t* record);

// "GigE 1000M Full" and the like; "unlink" for an unknown code.
const char* LinkSpeedText(uint8_t code);

// FPGA type of a GigE board identifier (200-204); 0 for an unknown board.
int GigeFpgaTypeFromBoardId(uint32_t boardId);

// Device information from the record (the device's GetDeviceInfo):
// driverVersionMajor/Minor from the record too. misc may be null.
void FillDevInfoFromRecord(const uint8_t* record, int fpgaType, tDevInfo* info, DeviceMiscInfo* misc);

// Firmware version word from the device version text "vA.B.C.D".
uint16_t FirmwareVersionFromRecord(const uint8_t* record);

// The link word: the serial's last two characters read as a hexadecimal
// number; 0 for a shorter serial.
uint32_t LinkWordFromSerial(const char* serial);

}  // namespace gige
