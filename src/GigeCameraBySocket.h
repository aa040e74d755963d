// The GigE camera whose stream is received on a plain UDP socket.
#pragma once

#include "GigeCamera.h"

class CGigeCameraBySocket : public CGigeCamera {
public:
    using CGigeCamera::CGigeCamera;
    ~CGigeCameraBySocket() override;

    int GetDeviceInfo(tDevInfo* info, DeviceMiscInfo* misc) override;
    CGVSPReceiver* CreateGVSPReceiver(const DEZezorarov::Address& streamAddress) override;
};
