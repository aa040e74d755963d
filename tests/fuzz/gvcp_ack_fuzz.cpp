// GVCP acknowledgements: any datagram is classified against every awaited
// answer; an accepted one must hold the payload it declares, every byte of
// which is read.
#include <cstdint>
#include <cstdlib>

#include "GvcpProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint16_t kAnswers[] = {gvcp::READREG_ACK, 0x0083, gvcp::READMEM_ACK, gvcp::FORCEIP_ACK, 0x8003,
                                        0x8008, 0x800C, 0x800F, 0x8011};
    const uint16_t id = size >= 8 ? static_cast<uint16_t>(data[6] << 8 | data[7]) : 1;
    unsigned sum = 0;
    for (uint16_t answer : kAnswers) {
        gvcp::AckHeader ack{};
        const gvcp::AckMatch match = gvcp::MatchAck(data, size, answer, id, &ack);
        if (match == gvcp::ACK_OK) {
            if (gvcp::kHeaderSize + ack.length > size || ack.answer != answer || ack.status != 0) {
                std::abort();
            }
            for (size_t i = 0; i < ack.length; ++i) {
                sum += data[gvcp::kHeaderSize + i];
            }
        }
    }
    return sum == 0xFFFFFFFF ? 1 : 0;
}
