// Transport factory interface: finds cameras and makes device objects.
#pragma once

#include <list>
#include <vector>

#include "QNDevice.h"

class CCameraFactory {
public:
    virtual ~CCameraFactory() = default;
    // Appends every camera found now.
    virtual int GetDeviceList(std::vector<CQNDeviceShared>& devices) = 0;
    // Appends every camera found now that the list does not hold yet.
    virtual int UpdateDeviceList(std::list<CQNDeviceShared>& devices) = 0;
};
