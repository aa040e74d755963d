// USB camera factory (placeholder until the USB transport lands: finds nothing).
#pragma once

#include "CameraFactory.h"

class CLibUsbCameraFactory : public CCameraFactory {
public:
    int GetDeviceList(std::vector<CQNDeviceShared>&) override { return 0; }
    int UpdateDeviceList(std::list<CQNDeviceShared>&) override { return 0; }
    int GetDeviceListByFd(std::vector<CQNDeviceShared>&, int, const int*, const uint32_t*, char**) { return 0; }
};
