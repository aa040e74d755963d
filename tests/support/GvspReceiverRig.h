// The GVSP stream receiver as tests drive it: on a millisecond clock that
// the test sets, fed datagram by datagram without its thread.
#pragma once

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

}  // namespace nbxtest
