#include "SocketList.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include "SocketException.h"

namespace DEZezorarov {

void SocketList::add(const CommonSocket& socket)
{
    if (!socket.IsOpened()) {
        throw SocketException("[receive_timeout] Not open");
    }
    if (!socket.IsBound()) {
        throw SocketException("[receive_timeout] Make the socket listening before receiving");
    }
    if (m_sockets.size() >= kMaxSockets) {
        throw SocketException("[add] too many sockets");
    }
    m_sockets.push_back(socket);
}

size_t SocketList::receive_timeout(int ms, Address& from, void* buffer, size_t& length, int* fd)
{
    CheckBufferLength(length);
    if (m_sockets.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
        return 0;
    }
    pollfd fds[kMaxSockets];
    for (size_t i = 0; i < m_sockets.size(); ++i) {
        fds[i] = pollfd{m_sockets[i].GetFd(), POLLIN, 0};
    }
    int ready = 0;
    size_t got = length;
    if (!WaitReadable(fds, m_sockets.size(), ms, &ready) || !ReceiveQueued(fds[ready].fd, from, buffer, got)) {
        return 0;
    }
    length = got;
    if (fd != nullptr) {
        *fd = fds[ready].fd;
    }
    return length;
}

}  // namespace DEZezorarov
