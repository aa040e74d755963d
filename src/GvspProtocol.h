// GVSP packets as the cameras send them (GigE Vision, big-endian): an 8-byte
// header with 16-bit block id and 24-bit packet id, then the leader, payload
// or trailer data. Parsers only; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gvsp {

constexpr size_t kHeaderSize = 8;
constexpr size_t kLeaderSize = 44;
constexpr size_t kPacketCapacity = 9200;  // the largest datagram received
constexpr uint16_t kStatusResent = 0x0100;  // counts as success
constexpr uint16_t kPayloadTypeImage = 1;
constexpr uint16_t kPayloadTypeExtendedChunk = 0x4000;

enum Format : uint8_t {
    FORMAT_LEADER = 1,
    FORMAT_TRAILER = 2,
    FORMAT_PAYLOAD = 3,
    FORMAT_ALL_IN = 4,
    FORMAT_H264 = 5,
    FORMAT_MULTI_ZONE = 6,
};

struct PacketHeader {
    uint16_t status;
    uint16_t blockId;
    uint8_t format;
    uint32_t packetId;  // 24 bits
};

struct Leader {
    uint16_t payloadType;
    uint64_t timestamp;
    uint32_t pixelFormat;
    uint32_t sizeX;
    uint32_t sizeY;
    uint32_t offsetX;
    uint32_t offsetY;
    uint16_t paddingX;
    uint16_t paddingY;
};

// False for a datagram shorter than the header.
bool ParseHeader(const uint8_t* data, size_t size, PacketHeader* header);
// False for a leader shorter than 44 bytes.
bool ParseLeader(const uint8_t* data, size_t size, Leader* leader);

inline bool IsErrorStatus(uint16_t status)
{
    return (status & ~kStatusResent) != 0;
}

// Block ids run 1..0xFFFF and then 1 again (0 is not used): the steps from
// `from` forward to `to`.
inline uint32_t BlockDistance(uint16_t from, uint16_t to)
{
    return (static_cast<uint32_t>(to) + 0xFFFF - from) % 0xFFFF;
}

}  // namespace gvsp
