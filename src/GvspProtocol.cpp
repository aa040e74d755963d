/*
 * Decodes big-endian GVSP datagrams into plain structs: ParseHeader reads the 8-byte header and
 * ParseLeader the image description after it. Neither checks the format byte, so the caller picks
 * the parser.
 */
#include "GvspProtocol.h"

#include "ByteOrder.h"

namespace gvsp {

bool ParseHeader(const uint8_t* data, size_t size, PacketHeader* header)
{
    if (data == nullptr || size < kHeaderSize) {
        return false;
    }
    header->status = GetBe16(data);
    header->blockId = GetBe16(data + 2);
    header->format = data[4];
    header->packetId = GetBe24(data + 5);
    return true;
}

bool ParseLeader(const uint8_t* data, size_t size, Leader* leader)
{
    if (data == nullptr || size < kLeaderSize) {
        return false;
    }
    // Offsets count from the end of the header. Bytes p+0 and p+1 are skipped, and paddingY at
    // p+34 ends at byte 43, hence the 44-byte minimum.
    const uint8_t* p = data + kHeaderSize;
    leader->payloadType = GetBe16(p + 2);
    leader->timestamp = static_cast<uint64_t>(GetBe32(p + 4)) << 32 | GetBe32(p + 8);
    leader->pixelFormat = GetBe32(p + 12);
    leader->sizeX = GetBe32(p + 16);
    leader->sizeY = GetBe32(p + 20);
    leader->offsetX = GetBe32(p + 24);
    leader->offsetY = GetBe32(p + 28);
    leader->paddingX = GetBe16(p + 32);
    leader->paddingY = GetBe16(p + 34);
    return true;
}

}  // namespace gvsp
