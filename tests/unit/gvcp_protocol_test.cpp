// GVCP wire formats as byte tables: commands built, acknowledgements parsed
// and refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GvcpProtocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(GvcpProtocol, CommandsAsBytes)
{
    uint8_t header[8];
    // Multi-byte fields are written high byte first: length 4 becomes 0x00 0x04 and request id 2
    // becomes 0x00 0x02.
    gvcp::PutCommandHeader(header, gvcp::kFlagAckRequired, gvcp::READREG_CMD, 4, 2);
    EXPECT_EQ(Bytes(header, header + 8), (Bytes{0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x02}));

    uint8_t resend[gvcp::kPacketResendSize];
    gvcp::BuildPacketResend(resend, 0x1234, 3, 0x010203);
    EXPECT_EQ(Bytes(resend, resend + sizeof(resend)),
              (Bytes{0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x00,  // flags 0, request id 0
                     0x00, 0x00, 0x12, 0x34,                          // channel 0, block id
                     0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x02, 0x03}));

    const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
    const uint8_t ip[4] = {198, 18, 1, 9}, mask[4] = {255, 255, 255, 0}, gw[4] = {198, 18, 1, 254};
    // The addresses are copied byte by byte into the words, so each word holds the address bytes
    // in order whatever the host byte order, and BuildForceIp must write them out unchanged.
    uint32_t ipBe, maskBe, gwBe;
    std::memcpy(&ipBe, ip, 4);
    std::memcpy(&maskBe, mask, 4);
    std::memcpy(&gwBe, gw, 4);
    uint8_t force[gvcp::kForceIpSize];
    gvcp::BuildForceIp(force, 7, mac, ipBe, maskBe, gwBe);
    // 64 bytes: the header, then in the payload the MAC at offset 2, IP at 20, mask at 36 and
    // gateway at 52, with all other bytes zero.
    Bytes expected(64, 0);
    const Bytes head = {0x42, 0x11, 0x00, 0x04, 0x00, 0x38, 0x00, 0x07};
    std::copy(head.begin(), head.end(), expected.begin());
    std::copy(mac, mac + 6, expected.begin() + 8 + 2);
    std::copy(ip, ip + 4, expected.begin() + 8 + 20);
    std::copy(mask, mask + 4, expected.begin() + 8 + 36);
    std::copy(gw, gw + 4, expected.begin() + 8 + 52);
    EXPECT_EQ(Bytes(force, force + 64), expected);
}

TEST(GvcpProtocol, RequestIdsSkipZero)
{
    // Adds one, but 0xFFFF wraps to 1, so 0 is never handed out.
    EXPECT_EQ(gvcp::NextRequestId(1), 2);
    EXPECT_EQ(gvcp::NextRequestId(0xFFFE), 0xFFFF);
    EXPECT_EQ(gvcp::NextRequestId(0xFFFF), 1);
}

TEST(GvcpProtocol, AcknowledgementsMatchedOrRefused)
{
    struct Case {
        const char* what;
        Bytes data;
        gvcp::AckMatch expected;
    };
    // Awaiting READREG_ACK (0x0081) for request id 5.
    const Case cases[] = {
        {"matching, 4-byte value", {0, 0, 0x00, 0x81, 0, 4, 0, 5, 0xDE, 0xAD, 0xBE, 0xEF}, gvcp::ACK_OK},
        {"extra bytes after the payload", {0, 0, 0x00, 0x81, 0, 4, 0, 5, 1, 2, 3, 4, 9, 9}, gvcp::ACK_OK},
        {"empty payload", {0, 0, 0x00, 0x81, 0, 0, 0, 5}, gvcp::ACK_OK},
        {"camera refused", {0x80, 0x06, 0x00, 0x81, 0, 0, 0, 5}, gvcp::ACK_FAILED},
        {"earlier request id", {0, 0, 0x00, 0x81, 0, 4, 0, 4, 1, 2, 3, 4}, gvcp::ACK_IGNORE},
        {"other answer code", {0, 0, 0x00, 0x83, 0, 4, 0, 5, 1, 2, 3, 4}, gvcp::ACK_IGNORE},
        {"payload longer than received", {0, 0, 0x00, 0x81, 0, 4, 0, 5, 1, 2, 3}, gvcp::ACK_IGNORE},
        {"huge declared length", {0, 0, 0x00, 0x81, 0xFF, 0xFF, 0, 5}, gvcp::ACK_IGNORE},
        {"shorter than a header", {0, 0, 0x00, 0x81, 0, 0, 0}, gvcp::ACK_IGNORE},
        {"nothing", {}, gvcp::ACK_IGNORE},
    };
    // ACK_OK needs status 0, the awaited answer, id 5 and a declared length within the bytes
    // received, with extra bytes allowed; a nonzero status with a matching answer and id gives
    // ACK_FAILED; every other case gives ACK_IGNORE.
    for (const Case& c : cases) {
        gvcp::AckHeader ack{};
        EXPECT_EQ(gvcp::MatchAck(c.data.data(), c.data.size(), gvcp::READREG_ACK, 5, &ack), c.expected) << c.what;
    }
    gvcp::AckHeader ack{};
    // The declared length is 0x21C, so the buffer is grown to 8 + 0x21C bytes before ParseAck
    // reads it; the fields come out high byte first, giving answer 0x8003 and ack id 0xABCD.
    const Bytes ok = {0x00, 0x00, 0x80, 0x03, 0x02, 0x1C, 0xAB, 0xCD};
    const Bytes withPayload = [&] {
        Bytes b = ok;
        b.resize(8 + 0x21C, 0);
        return b;
    }();
    ASSERT_TRUE(gvcp::ParseAck(withPayload.data(), withPayload.size(), &ack));
    EXPECT_EQ(ack.status, 0);
    EXPECT_EQ(ack.answer, 0x8003);
    EXPECT_EQ(ack.length, 0x21C);
    EXPECT_EQ(ack.ackId, 0xABCD);
}

}  // namespace
