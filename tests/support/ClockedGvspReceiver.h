// The GVSP stream receiver on a millisecond clock that the test sets, fed
// datagram by datagram without its thread.
#pragma once

#include <cstdint>

#include "GVSPReceiverBySocket.h"

namespace nbxtest {

class CClockedGvspReceiver : public CGVSPReceiverBySocket {
public:
    using CGVSPReceiverBySocket::CGVSPReceiverBySocket;
    int64_t now = 1000;

protected:
    int64_t NowMs() override { return now; }
};

}  // namespace nbxtest
