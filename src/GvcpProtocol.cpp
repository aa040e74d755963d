/*
 * Writes GVCP command headers and the force-IP and packet-resend commands, and reads
 * acknowledgement headers. Numbers are stored big-endian, except the force-IP addresses, which are
 * copied byte for byte. MatchAck wraps ParseAck with answer-code and request-id checks, so callers
 * can ignore unrelated packets and tell failures from successes.
 */
#include "GvcpProtocol.h"

#include <cstring>

#include "ByteOrder.h"

namespace gvcp {

void PutCommandHeader(uint8_t* out, uint8_t flags, uint16_t command, uint16_t length, uint16_t requestId)
{
    out[0] = kKey;
    out[1] = flags;
    PutBe16(out + 2, command);
    PutBe16(out + 4, length);
    PutBe16(out + 6, requestId);
}

bool ParseAck(const uint8_t* data, size_t size, AckHeader* ack)
{
    if (data == nullptr || size < kHeaderSize) {
        return false;
    }
    ack->status = GetBe16(data);
    ack->answer = GetBe16(data + 2);
    ack->length = GetBe16(data + 4);
    ack->ackId = GetBe16(data + 6);
    // The ack fields are filled even when this fails. For example, length 248 needs at least 256
    // received bytes.
    return kHeaderSize + ack->length <= size;
}

AckMatch MatchAck(const uint8_t* data, size_t size, uint16_t answer, uint16_t requestId, AckHeader* ack)
{
    if (!ParseAck(data, size, ack) || ack->ackId != requestId || ack->answer != answer) {
        return ACK_IGNORE;
    }
    return ack->status != 0 ? ACK_FAILED : ACK_OK;
}

void BuildForceIp(uint8_t out[kForceIpSize], uint16_t requestId, const uint8_t mac[6], uint32_t ip, uint32_t mask,
                  uint32_t gateway)
{
    // Zeroing leaves the unused bytes, including the two before the MAC, at 0.
    std::memset(out, 0, kForceIpSize);
    PutCommandHeader(out, kFlagBroadcastAck, FORCEIP_CMD, kForceIpSize - kHeaderSize, requestId);
    uint8_t* p = out + kHeaderSize;
    std::memcpy(p + 2, mac, 6);
    std::memcpy(p + 20, &ip, 4);  // already in network order
    std::memcpy(p + 36, &mask, 4);
    std::memcpy(p + 52, &gateway, 4);
}

void BuildPacketResend(uint8_t out[kPacketResendSize], uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket)
{
    // The command goes out with no flags and request id 0.
    PutCommandHeader(out, 0x00, PACKETRESEND_CMD, kPacketResendSize - kHeaderSize, 0);
    uint8_t* p = out + kHeaderSize;
    PutBe16(p, 0);  // stream channel 0
    PutBe16(p + 2, blockId);
    PutBe32(p + 4, firstPacket);
    PutBe32(p + 8, lastPacket);
}

}  // namespace gvcp
