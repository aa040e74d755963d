#include "SocketList.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <sstream>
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
    if (length > CommonSocket::kMaxLength) {
        std::ostringstream s;
        s << "[receive_timeout] with [buffer=...] [len=" << length
          << "] Data length higher then max buffer length (" << CommonSocket::kMaxLength << ")";
        throw SocketException(s.str());
    }
    if (m_sockets.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
        return 0;
    }
    pollfd fds[kMaxSockets];
    for (size_t i = 0; i < m_sockets.size(); ++i) {
        fds[i] = pollfd{m_sockets[i].GetFd(), POLLIN, 0};
    }
    int ready = 0;
    if (!WaitReadable(fds, m_sockets.size(), ms, &ready)) {
        return 0;
    }
    sockaddr_in sa{};
    socklen_t size = sizeof(sa);
    ssize_t n;
    do {
        n = recvfrom(fds[ready].fd, buffer, length, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&sa), &size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        throw SocketException("[receive_timeout] Cannot receive");
    }
    from = Address(sa);
    length = static_cast<size_t>(n);
    if (fd != nullptr) {
        *fd = fds[ready].fd;
    }
    return length;
}

}  // namespace DEZezorarov
