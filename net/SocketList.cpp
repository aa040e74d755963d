/*
 * Waits on several bound sockets at once. add keeps each socket copy and a matching pollfd at the
 * same index, and receive_timeout polls them together with WaitReadable, then reads one datagram
 * with ReceiveQueued.
 */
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
    m_sockets.push_back(socket);
    m_fds.push_back(pollfd{socket.GetFd(), POLLIN, 0});
}

size_t SocketList::receive_timeout(int ms, Address& from, void* buffer, size_t& length, int* fd)
{
    CheckBufferLength(length);
    if (m_sockets.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
        return 0;
    }
    // Only the first ready socket is read; datagrams on the others stay queued for the next call.
    int ready = 0;
    size_t got = length;
    if (!WaitReadable(m_fds.data(), m_fds.size(), ms, &ready) ||
        !ReceiveQueued(m_fds[ready].fd, from, buffer, got)) {
        return 0;
    }
    length = got;
    if (fd != nullptr) {
        *fd = m_fds[ready].fd;
    }
    return length;
}

}  // namespace DEZezorarov
