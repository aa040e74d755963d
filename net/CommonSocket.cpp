/*
 * Wraps one IPv4 socket descriptor with lazy opening, binding, sending and timed receiving, plus
 * free helpers that SocketList shares. A receive passes CheckReceivable (opened, bound, buffer
 * within kMaxLength), then ReceiveQueued for a datagram already waiting, then WaitReadable to poll
 * against a deadline, then ReceiveQueued again. receive_batch instead blocks in recvmmsg under a
 * receive time-out that is kept as a socket option and cached in m_receiveTimeoutMs. m_opened and
 * m_bound track the descriptor for those checks, and send and BindTo open the socket on first use.
 */
#include "CommonSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>

#include "SocketException.h"

namespace DEZezorarov {

namespace {

// Builds the length error text from head, " [len=70000] ", tail and " (65536)" for a length of
// 70000.
std::string TooLongText(const char* head, size_t length, const char* tail)
{
    std::ostringstream s;
    s << head << " [len=" << length << "] " << tail << " (" << CommonSocket::kMaxLength << ")";
    return s.str();
}

}  // namespace

// Never blocks: MSG_DONTWAIT makes an empty queue fail with EAGAIN or EWOULDBLOCK, which answers
// false, so callers poll first or accept that no data came.
bool ReceiveQueued(int fd, Address& from, void* buffer, size_t& length)
{
    sockaddr_in sa{};
    socklen_t size = sizeof(sa);
    ssize_t n;
    do {
        n = recvfrom(fd, buffer, length, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&sa), &size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        }
        throw SocketException("[receive_timeout] Cannot receive");
    }
    // from and length change only here, on success; every failure path leaves the caller's values
    // as they were.
    from = Address(sa);
    length = static_cast<size_t>(n);
    return true;
}

void CheckBufferLength(size_t length)
{
    if (length > CommonSocket::kMaxLength) {
        throw SocketException(TooLongText("[receive_timeout] with [buffer=...]", length,
                                          "Data length higher then max buffer length"));
    }
}

bool WaitReadable(pollfd* fds, size_t count, int ms, int* readyIndex)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a poll resumed after EINTR waits only for the rest: with ms
    // 100 and a signal at 30 ms, the next poll gets about 70. A negative ms polls once without
    // waiting.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ret = poll(fds, count, left > 0 ? static_cast<int>(left) : 0);
        if (ret < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SocketException("[receive_timeout] select() return SOCKET_ERROR");
        }
        if (ret == 0) {
            return false;
        }
        // Scans in array order, so when several descriptors are ready the lowest index wins; any
        // nonzero revents counts, error and hang-up bits as well as POLLIN.
        for (size_t i = 0; i < count; ++i) {
            if (fds[i].revents != 0) {
                *readyIndex = static_cast<int>(i);
                return true;
            }
        }
    }
}

void CommonSocket::open()
{
    if (m_opened) {
        return;
    }
    m_fd = ::socket(AF_INET, m_type | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        throw SocketException("[open] Cannot create socket");
    }
    m_opened = true;
    m_bound = false;
}

void CommonSocket::close()
{
    if (m_opened) {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_fd = -1;
    }
    m_opened = false;
    m_bound = false;
}

int CommonSocket::BindTo(const Address& address)
{
    if (!m_opened) {
        // open throws SocketException when the socket cannot be created, so bind can throw instead
        // of answering -1.
        open();
    }
    if (::bind(m_fd, reinterpret_cast<const struct sockaddr*>(&address.sockaddr()), sizeof(sockaddr_in)) != 0) {
        return -1;
    }
    m_bound = true;
    return 0;
}

int CommonSocket::bind(uint16_t port)
{
    if (m_bound) {
        return -1;
    }
    // Address 0 is INADDR_ANY, so the port is bound on every local interface.
    return BindTo(Address(0u, port));
}

int CommonSocket::bind(const std::string& ip, uint16_t port)
{
    return BindTo(Address(ip, port));
}

int CommonSocket::bind(uint32_t ip, uint16_t port)
{
    return BindTo(Address(ip, port));
}

Address CommonSocket::get_address() const
{
    sockaddr_in sa{};
    socklen_t size = sizeof(sa);
    if (::getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&sa), &size) != 0) {
        throw SocketException("[get_address] getsockname() error");
    }
    return Address(sa);
}

size_t CommonSocket::send(const std::string& ip, uint16_t port, const void* data, size_t length)
{
    return send(Address(ip, port), data, length);
}

size_t CommonSocket::send(const Address& to, const void* data, size_t length)
{
    if (!m_opened) {
        open();
    }
    auto where = [&]() {
        std::ostringstream s;
        s << "[ip=" << to.ip() << "] [port=" << to.port() << "]";
        return s.str();
    };
    if (length > kMaxLength) {
        throw SocketException(TooLongText(("[send] with " + where()).c_str(), length,
                                          "Data length higher then max buffer len"));
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and EINTR retries the same
        // datagram.
        n = ::sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr*>(&to.sockaddr()),
                     sizeof(sockaddr_in));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // The data itself is binary: the text names where it went instead.
        throw SocketException("[send] with " + where() + " [data=" + std::to_string(length) + " bytes] [len=" +
                              std::to_string(length) + "] Cannot send");
    }
    return static_cast<size_t>(n);
}

void CommonSocket::CheckReceivable(size_t length) const
{
    if (!m_opened) {
        throw SocketException("[receive_timeout] Not open");
    }
    if (!m_bound) {
        throw SocketException("[receive_timeout] Make the socket listening before receiving");
    }
    CheckBufferLength(length);
}

size_t CommonSocket::receive_timeout(int ms, Address& from, void* buffer, size_t& length)
{
    CheckReceivable(length);
    // A datagram already queued needs no wait.
    size_t got = length;
    if (ReceiveQueued(m_fd, from, buffer, got)) {
        length = got;
        return got;
    }
    pollfd pfd{m_fd, POLLIN, 0};
    int ready = 0;
    got = length;
    // The wait starts after the first attempt, so ms counts from there. With ms 0 this is one poll
    // that does not wait, then one more read.
    if (!WaitReadable(&pfd, 1, ms, &ready) || !ReceiveQueued(m_fd, from, buffer, got)) {
        return 0;  // nothing in time, or gone again (a datagram with a bad checksum)
    }
    length = got;
    return got;
}

size_t CommonSocket::receive_batch(int ms, mmsghdr* msgs, unsigned count)
{
    // capacity is the largest single message's total iovec length: messages of 1500 and of
    // 1500+1500 bytes give 3000, which is checked against kMaxLength like one receive buffer.
    size_t capacity = 0;
    for (unsigned m = 0; m < count; ++m) {
        size_t bytes = 0;
        for (size_t i = 0; i < msgs[m].msg_hdr.msg_iovlen; ++i) {
            bytes += msgs[m].msg_hdr.msg_iov[i].iov_len;
        }
        capacity = bytes > capacity ? bytes : capacity;
    }
    CheckReceivable(capacity);
    if (ms < 1) {
        ms = 1;  // a zero option would wait for ever
    }
    // With ms 1500, tv is {1, 500000}. The option is left as it is while later batches pass the
    // same ms.
    if (ms != m_receiveTimeoutMs) {
        const timeval tv{ms / 1000, (ms % 1000) * 1000};
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
            throw SocketException("[receive_timeout] select() return SOCKET_ERROR");
        }
        m_receiveTimeoutMs = ms;
    }
    int n;
    do {
        // MSG_TRUNC: each msg_len is the datagram's real length.
        n = recvmmsg(m_fd, msgs, count, MSG_WAITFORONE | MSG_TRUNC, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // An expired SO_RCVTIMEO shows up as EAGAIN or EWOULDBLOCK, so a time-out answers 0
        // instead of throwing.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        throw SocketException("[receive_timeout] Cannot receive");
    }
    return static_cast<size_t>(n);
}

int CommonSocket::SetBufferSizes(int sendBytes, int receiveBytes)
{
    // Unlike send and bind, this does not open the socket: an unopened handle answers -1.
    if (!m_opened) {
        return -1;
    }
    if (sendBytes > 0 && setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof(sendBytes)) != 0) {
        return -1;
    }
    // A size of 0 or below leaves that buffer as it is. The send size is set first, so when the
    // receive setting fails the new send size stays in place.
    if (receiveBytes > 0) {
        // The ordinary option is capped by the system's maximum; a privileged
        // process may pass it.
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBytes, sizeof(receiveBytes)) != 0 &&
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof(receiveBytes)) != 0) {
            return -1;
        }
    }
    return 0;
}

int CommonSocket::GetReceiveBufferSize() const
{
    int size = 0;
    socklen_t length = sizeof(size);
    if (!m_opened || getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) {
        return -1;
    }
    return size;
}

int CommonSocket::set_reuseaddr(bool on)
{
    // There is no open check: before open, m_fd is -1 and setsockopt fails with -1, so open() must
    // come first. SO_REUSEADDR affects only a bind made after it.
    const int32_t value = on ? 1 : 0;
    return setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) == 0 ? 0 : -1;
}

int CommonSocket::set_broadcast(bool on)
{
    const int32_t value = on ? 1 : 0;
    return setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) == 0 ? 0 : -1;
}

}  // namespace DEZezorarov
