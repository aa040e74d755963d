// A thin handle over one IPv4 socket. Copies share the descriptor; neither a
// copy nor the destructor closes it, only close() does (the discovery code
// keeps the same socket in several lists by value and closes it once).
//
// Not thread-safe: each socket is used by one thread at a time by its owner.
// Failures of socket calls throw SocketException; bind, option and buffer-size
// failures answer -1 instead.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Address.h"

namespace DEZezorarov {

class CommonSocket {
public:
    static constexpr size_t kMaxLength = 65536;  // inclusive

    explicit CommonSocket(int type) : m_type(type) {}
    virtual ~CommonSocket() = default;
    CommonSocket(const CommonSocket&) = default;
    CommonSocket& operator=(const CommonSocket&) = default;

    void open();
    void close();
    bool IsOpened() const { return m_opened; }
    bool IsBound() const { return m_bound; }
    int GetFd() const { return m_fd; }

    // 0, or -1 when already bound (this form only) or when bind fails.
    virtual int bind(uint16_t port);
    virtual int bind(const std::string& ip, uint16_t port);
    virtual int bind(uint32_t ip, uint16_t port);  // ip in network byte order

    Address get_address() const;
    uint16_t get_port() const { return get_address().port(); }

    // One datagram; answers the bytes sent.
    size_t send(const std::string& ip, uint16_t port, const void* data, size_t length);
    size_t send(const Address& to, const void* data, size_t length);

    // Waits up to ms milliseconds for one datagram of at most `length` bytes.
    // 0 on time-out (length unchanged); else the sender in `from`, length :=
    // bytes received, and that count is answered.
    size_t receive_timeout(int ms, Address& from, void* buffer, size_t& length);
    // Up to `count` datagrams into the caller's message headers (sender
    // names and scattered buffers set by the caller): waits up to ms
    // milliseconds for the first, then takes only what is already queued.
    // msgs[i].msg_len := the datagram's whole length (more than was stored
    // when it did not fit). 0 on time-out, else the datagrams received. One
    // system call per batch (the time-out is a socket option, set again only
    // when ms changes): for a stream socket's own thread.
    size_t receive_batch(int ms, mmsghdr* msgs, unsigned count);

    // Socket buffer sizes where > 0; -1 when a setting fails.
    int SetBufferSizes(int sendBytes, int receiveBytes);
    // The receive buffer as the system reports it (Linux: twice the size
    // granted, the other half being its bookkeeping); -1 when unknown.
    int GetReceiveBufferSize() const;
    int set_reuseaddr(bool on);
    int set_broadcast(bool on);

protected:
    int BindTo(const Address& address);
    void CheckReceivable(size_t length) const;

    int m_fd = -1;
    int m_type;
    bool m_opened = false;
    bool m_bound = false;
    int m_receiveTimeoutMs = -1;  // the socket's receive time-out option
};

// Waits until one of fds is readable or ms passed (poll: descriptors of any
// number; interrupted waits resume with the time left). True with the first
// ready index; throws when poll fails. Only the revents fields are written.
bool WaitReadable(pollfd* fds, size_t count, int ms, int* readyIndex);
// One datagram already queued on fd: true with the sender and length set;
// false when none is queued; throws when the receive fails.
bool ReceiveQueued(int fd, Address& from, void* buffer, size_t& length);
// Throws the receive text for a buffer above kMaxLength.
void CheckBufferLength(size_t length);

}  // namespace DEZezorarov
