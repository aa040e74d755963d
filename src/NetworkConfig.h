// Network configuration of a GigE camera and of the host interface it was
// found on (GetNetworkConfig, SetNetworkConfig).
#pragma once

#include <cstdint>

struct NetworkConfig {
    char nicName[64];
    char hostAddr[3][16];  // host interface address, broadcast address, netmask
    uint8_t persistentIp;
    char devAddr[3][16];   // camera IP, subnet mask, gateway
    uint8_t mac[6];
};
