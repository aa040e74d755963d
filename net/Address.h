// An IPv4 address and UDP port, both kept in network byte order.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace DEZezorarov {

class Address {
public:
    // The any-address 0.0.0.0, port 0.
    Address();
    // Dotted text; throws SocketException when it does not parse.
    Address(const std::string& ip, uint16_t port);
    // ip in network byte order.
    Address(uint32_t ip, uint16_t port);
    explicit Address(const sockaddr_in& sa) : m_sa(sa) {}

    std::string ip() const;  // "0.0.0.0" when it cannot be formatted
    uint32_t ip_be() const { return m_sa.sin_addr.s_addr; }
    void set_ip_be(uint32_t ip) { m_sa.sin_addr.s_addr = ip; }
    uint16_t port() const;
    void set_port(uint16_t port);

    const sockaddr_in& sockaddr() const { return m_sa; }
    sockaddr_in& sockaddr() { return m_sa; }

    bool operator==(const Address& other) const
    {
        return m_sa.sin_addr.s_addr == other.m_sa.sin_addr.s_addr && m_sa.sin_port == other.m_sa.sin_port;
    }
    bool operator!=(const Address& other) const { return !(*this == other); }

private:
    sockaddr_in m_sa;
};

}  // namespace DEZezorarov
