// GVCP as the maker's GigE cameras speak it: GigE Vision control messages
// (all numbers big-endian) on UDP port 13956 instead of 3956, READMEM and
// WRITEMEM with four extra zero bytes after the address, and vendor commands
// 0x8000-0x8016 answered with an acknowledgement code equal to the command.
// Builders and parsers only; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gvcp {

constexpr uint16_t kPort = 13956;
constexpr size_t kHeaderSize = 8;
constexpr uint8_t kKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagBroadcastAck = 0x11;  // acknowledge required, broadcast acknowledge allowed
constexpr size_t kMaxPayload = 1015;          // what fits the 1024-byte message buffer

enum Command : uint16_t {
    DISCOVERY_CMD = 0x0002,
    DISCOVERY_ACK = 0x0003,
    FORCEIP_CMD = 0x0004,
    FORCEIP_ACK = 0x0005,
    PACKETRESEND_CMD = 0x0040,
    READREG_CMD = 0x0080,
    READREG_ACK = 0x0081,
    WRITEREG_CMD = 0x0082,
    WRITEREG_ACK = 0x0083,
    READMEM_CMD = 0x0084,
    READMEM_ACK = 0x0085,
    WRITEMEM_CMD = 0x0086,
    WRITEMEM_ACK = 0x0087,
};

// The maker's commands; each is acknowledged with its own code.
enum VendorCommand : uint16_t {
    VENDOR_RESET_CONTROLLER = 0x8000,
    VENDOR_ERASE_FLASH = 0x8001,
    VENDOR_WRITE_FLASH = 0x8002,
    VENDOR_READ_FLASH = 0x8003,
    VENDOR_SET_SENSOR_BUS = 0x8006,
    VENDOR_WRITE_I2C = 0x8007,
    VENDOR_READ_SENSOR_REG = 0x8008,
    VENDOR_READ_I2C = 0x800C,
    VENDOR_SET_GPIO_DIR = 0x800D,
    VENDOR_SET_GPIO = 0x800E,
    VENDOR_GET_GPIO = 0x800F,
    VENDOR_WRITE_FPGA_REGS = 0x8010,
    VENDOR_READ_FPGA_REG = 0x8011,
    VENDOR_WRITE_FPGA_REG_MASKED = 0x8012,
    VENDOR_FPGA_SOFT_TRIGGER = 0x8013,
    VENDOR_SET_SENSOR_CLOCK = 0x8014,
    VENDOR_FPGA_AUX = 0x8015,
    VENDOR_STREAM_AUX = 0x8016,
};

// Bootstrap registers.
enum Register : uint32_t {
    REG_GVCP_CAPABILITY = 0x0934,
    REG_HEARTBEAT_TIMEOUT = 0x0938,
    REG_GVCP_CONFIG = 0x0954,
    REG_CCP = 0x0A00,
    REG_SCP = 0x0D00,
    REG_SCPS = 0x0D04,
    REG_SCPD = 0x0D08,
    REG_SCDA = 0x0D18,
    REG_SCSP = 0x0D1C,
    REG_SC_CAPABILITY = 0x0D20,
    REG_SC_CONFIG = 0x0D24,
};

constexpr uint32_t kCcpControl = 2;                // control privilege
constexpr uint32_t kCapPacketResend = 0x4;         // GVCP capability
constexpr uint32_t kScCapStrobe = 0x00200000;      // stream channel capability
constexpr uint32_t kScCapProbe = 0x00100000;
constexpr uint32_t kScPsFireTest = 0x80000000;     // SCPS: send a test packet
constexpr uint32_t kScPsDontFragment = 0x40000000;

constexpr size_t kForceIpSize = 64;
constexpr size_t kPacketResendSize = 20;
constexpr size_t kMaxMemData = 540;  // data bytes of one READMEM or WRITEMEM

// Command header: key, flags, command, payload length, request id.
void PutCommandHeader(uint8_t* out, uint8_t flags, uint16_t command, uint16_t length, uint16_t requestId);

struct AckHeader {
    uint16_t status;
    uint16_t answer;
    uint16_t length;  // payload bytes
    uint16_t ackId;
};

// False unless the datagram holds a whole header and the payload length it
// declares.
bool ParseAck(const uint8_t* data, size_t size, AckHeader* ack);

enum AckMatch {
    ACK_IGNORE,  // not the awaited acknowledgement
    ACK_FAILED,  // the awaited one, with a non-zero status
    ACK_OK,
};
// Classifies a received datagram against the awaited answer and request id.
AckMatch MatchAck(const uint8_t* data, size_t size, uint16_t answer, uint16_t requestId, AckHeader* ack);

// Addresses in network byte order; all zero to leave a static address.
void BuildForceIp(uint8_t out[kForceIpSize], uint16_t requestId, const uint8_t mac[6], uint32_t ip, uint32_t mask,
                  uint32_t gateway);
void BuildPacketResend(uint8_t out[kPacketResendSize], uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket);

// The next request id: 0 is never used, 0xFFFF is followed by 1.
inline uint16_t NextRequestId(uint16_t id)
{
    return id == 0xFFFF ? 1 : static_cast<uint16_t>(id + 1);
}

}  // namespace gvcp
