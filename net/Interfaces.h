// The system's IPv4 network interfaces (getifaddrs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DEZezorarov {

struct InterfaceAddress {
    std::string name;
    uint32_t address = 0;    // network byte order
    uint32_t broadcast = 0;  // 0 when the interface has none
    uint32_t netmask = 0;
};

// Every IPv4 address of every interface, in the order the system lists them.
std::vector<InterfaceAddress> ListIPv4Interfaces();
// The first IPv4 address of the named interface; false when there is none.
bool FindInterface(const std::string& name, InterfaceAddress* out);
// Dotted text of a network-order address.
std::string AddressText(uint32_t address);

}  // namespace DEZezorarov
