// The GVSP stream receiver as tests drive it: on a millisecond clock that
// the test sets, fed datagram by datagram without its thread; and GVSP
// datagrams as a camera sends them, built from the wire layout (big-endian:
// an 8-byte header of status, block id, format and 24-bit packet id; a
// leader's payload type, 64-bit timestamp, pixel format, sizes, offsets and
// paddings; a payload packet's image bytes; a trailer's payload type and
// height).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FrameBucket.h"
#include "GVSPReceiverBySocket.h"

namespace nbxtest {

class CClockedGvspReceiver : public CGVSPReceiverBySocket {
public:
    using CGVSPReceiverBySocket::CGVSPReceiverBySocket;
    int64_t now = 1000;

protected:
    int64_t NowMs() override { return now; }
};

// Empty buffers the producer can take: all but those being assembled and
// the newest full frame.
inline int FreeBuffers(CFrameBucket& bucket)
{
    std::vector<CFrameBufferShared> taken;
    while (CFrameBufferShared b = bucket.GetProducer()->GetEmptyFrame()) {
        taken.push_back(b);
    }
    for (const CFrameBufferShared& b : taken) {
        bucket.GetProducer()->PutEmptyFrame(b);
    }
    return static_cast<int>(taken.size());
}

using GvspBytes = std::vector<uint8_t>;

inline void PutBe(GvspBytes& b, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        b.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline GvspBytes GvspHeader(uint16_t status, uint16_t block, uint8_t format, uint32_t id)
{
    GvspBytes b;
    PutBe(b, status, 2);
    PutBe(b, block, 2);
    b.push_back(format);
    PutBe(b, id, 3);
    return b;
}

// Mono8, no offsets or paddings.
inline GvspBytes GvspLeader(uint16_t block, uint64_t timestamp, uint32_t width, uint32_t height,
                            uint16_t payloadType = 1, uint16_t status = 0)
{
    GvspBytes b = GvspHeader(status, block, 1, 0);
    PutBe(b, 0, 2);
    PutBe(b, payloadType, 2);
    PutBe(b, static_cast<uint32_t>(timestamp >> 32), 4);
    PutBe(b, static_cast<uint32_t>(timestamp), 4);
    PutBe(b, 0x01080001, 4);
    PutBe(b, width, 4);
    PutBe(b, height, 4);
    PutBe(b, 0, 4);
    PutBe(b, 0, 4);
    PutBe(b, 0, 4);
    return b;
}

inline GvspBytes GvspPayload(uint16_t block, uint32_t id, const uint8_t* data, size_t size, uint16_t status = 0)
{
    GvspBytes b = GvspHeader(status, block, 3, id);
    b.insert(b.end(), data, data + size);
    return b;
}

inline GvspBytes GvspTrailer(uint16_t block, uint32_t id, uint32_t height)
{
    GvspBytes b = GvspHeader(0, block, 2, id);
    PutBe(b, 1, 4);  // payload type: image
    PutBe(b, height, 4);
    return b;
}

}  // namespace nbxtest
