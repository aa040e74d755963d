// A datagram socket (the only kind the GigE transport uses).
#pragma once

#include <sys/socket.h>

#include "CommonSocket.h"

namespace DEZezorarov {

class UDP : public CommonSocket {
public:
    UDP() : CommonSocket(SOCK_DGRAM) {}
};

}  // namespace DEZezorarov
