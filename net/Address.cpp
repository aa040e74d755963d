/*
 * Builds and reads an IPv4 socket address. Every constructor starts from the zeroed any-address
 * and stores address and port in network byte order, and ip() and port() convert them back.
 */
#include "Address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "SocketException.h"

namespace DEZezorarov {

Address::Address()
{
    std::memset(&m_sa, 0, sizeof(m_sa));
    m_sa.sin_family = AF_INET;
}

Address::Address(const std::string& ip, uint16_t port) : Address()
{
    // inet_pton answers 1 only for valid dotted text, so both 0 and -1 throw.
    if (inet_pton(AF_INET, ip.c_str(), &m_sa.sin_addr) != 1) {
        throw SocketException("[ip] with [ip=" + ip + "] Invalid ip address provided");
    }
    set_port(port);
}

Address::Address(uint32_t ip, uint16_t port) : Address()
{
    m_sa.sin_addr.s_addr = ip;
    set_port(port);
}

std::string Address::ip() const
{
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &m_sa.sin_addr, text, sizeof(text)) == nullptr) {
        return "0.0.0.0";
    }
    return text;
}

uint16_t Address::port() const
{
    return ntohs(m_sa.sin_port);
}

void Address::set_port(uint16_t port)
{
    m_sa.sin_port = htons(port);
}

}  // namespace DEZezorarov
