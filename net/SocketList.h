// An ordered list of socket handles waited on together (discovery listens on
// the send and the receive socket of every interface at once). Holds copies:
// clearing or destroying the list closes nothing.
#pragma once

#include <poll.h>

#include <vector>

#include "CommonSocket.h"

namespace DEZezorarov {

class SocketList {
public:
    // The socket must be opened and bound; throws otherwise. No limit: a
    // host may have many interfaces.
    void add(const CommonSocket& socket);
    void clear()
    {
        m_sockets.clear();
        m_fds.clear();
    }
    size_t size() const { return m_sockets.size(); }

    // As CommonSocket::receive_timeout, from the first ready socket in list
    // order; its descriptor in *fd when asked. An empty list waits out the
    // time-out.
    size_t receive_timeout(int ms, Address& from, void* buffer, size_t& length, int* fd = nullptr);

private:
    std::vector<CommonSocket> m_sockets;
    std::vector<pollfd> m_fds;  // one per socket, in list order
};

}  // namespace DEZezorarov
