// The GVSP stream receiver as tests drive it: on a millisecond clock that
// the test sets, fed datagram by datagram without its thread; and GVSP
// datagrams as a camera sends them, built from the wire layout (big-endian:
// an 8-byte header of status, block id, format and 24-bit packet id; a
// leader's payload type, 64-bit timestamp, pixel format, sizes, offsets and
// paddings; a payload packet's image bytes; a trailer's payload type and
// height).
#pragma once

#include <algorithm>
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

// Block ids run 1..0xFFFF and then 1 again: the block `steps` after `block`
// (before it when negative), and the steps forward from one to another.
inline uint16_t BlockAfter(uint16_t block, int64_t steps)
{
    const int64_t cycle = 0xFFFF;
    return static_cast<uint16_t>(((block - 1 + steps) % cycle + cycle) % cycle + 1);
}

inline uint32_t BlockSteps(uint16_t from, uint16_t to)
{
    return static_cast<uint32_t>((static_cast<int64_t>(to) - from + 0xFFFF) % 0xFFFF);
}

// For a priority queue of datagrams on their way: the earliest first, and
// of those the first queued (`at`, `order`).
template <typename Arrival>
struct ArrivesLater {
    bool operator()(const Arrival& a, const Arrival& b) const
    {
        return a.at != b.at ? a.at > b.at : a.order > b.order;
    }
};

// Feeds a clocked receiver what is queued up to `endUs`, in time order, while
// `go()` holds: after each 30 ms without a datagram the receive thread's idle
// check (`idle()` runs it), else the next datagram (`arrive(arrival)` hands it
// over); `nowUs` follows, and the receiver's clock with it.
template <typename Queue, typename Go, typename Idle, typename Arrive>
void FeedUntil(Queue& queue, int64_t& nowUs, int64_t endUs, CClockedGvspReceiver& receiver, Go go, Idle idle,
               Arrive arrive)
{
    constexpr int64_t kIdleUs = 30000;  // the receive thread's wait
    while (go()) {
        const int64_t next = queue.empty() ? endUs : std::min(endUs, queue.top().at);
        while (next - nowUs >= kIdleUs) {
            nowUs += kIdleUs;
            receiver.now = nowUs / 1000;
            idle();
        }
        if (queue.empty() || queue.top().at > endUs) {
            return;
        }
        const auto a = queue.top();
        queue.pop();
        nowUs = std::max(nowUs, a.at);
        receiver.now = nowUs / 1000;
        arrive(a);
    }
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
