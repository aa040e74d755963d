// An ordered list of socket handles waited on together (discovery listens on
// the send and the receive socket of every interface at once). Holds copies:
// clearing or destroying the list closes nothing.
#pragma once

#include <vector>

#include "CommonSocket.h"

namespace DEZezorarov {

class SocketList {
public:
    static constexpr size_t kMaxSockets = 64;

    // The socket must be opened and bound; throws otherwise (and past
    // kMaxSockets).
    void add(const CommonSocket& socket);
    void clear() { m_sockets.clear(); }
    size_t size() const { return m_sockets.size(); }

    // As CommonSocket::receive_timeout, from the first ready socket in list
    // order; its descriptor in *fd when asked. An empty list waits out the
    // time-out.
    size_t receive_timeout(int ms, Address& from, void* buffer, size_t& length, int* fd = nullptr);

private:
    std::vector<CommonSocket> m_sockets;
};

}  // namespace DEZezorarov
