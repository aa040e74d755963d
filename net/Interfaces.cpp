/*
 * Reads the system's interface list with getifaddrs and keeps only the IPv4 entries, copying each
 * one's name, address and netmask, and its broadcast address where it has one. FindInterface and
 * AddressText work on the network-order values of that list.
 */
#include "Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace DEZezorarov {

namespace {

uint32_t AddressOf(const struct sockaddr* sa)
{
    // A missing or non-IPv4 address gives 0, as for an entry whose netmask pointer is null.
    if (sa == nullptr || sa->sa_family != AF_INET) {
        return 0;
    }
    return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
}

}  // namespace

std::vector<InterfaceAddress> ListIPv4Interfaces()
{
    std::vector<InterfaceAddress> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        return list;
    }
    for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr) {
            continue;
        }
        InterfaceAddress entry;
        entry.name = i->ifa_name;
        entry.address = AddressOf(i->ifa_addr);
        entry.netmask = AddressOf(i->ifa_netmask);
        if ((i->ifa_flags & IFF_BROADCAST) != 0) {
            entry.broadcast = AddressOf(i->ifa_broadaddr);
        }
        list.push_back(entry);
    }
    freeifaddrs(all);
    return list;
}

bool FindInterface(const std::string& name, InterfaceAddress* out)
{
    // Each call lists the interfaces afresh and takes the first matching entry; *out is untouched
    // when none matches.
    for (const InterfaceAddress& entry : ListIPv4Interfaces()) {
        if (entry.name == name) {
            *out = entry;
            return true;
        }
    }
    return false;
}

std::string AddressText(uint32_t address)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

}  // namespace DEZezorarov
