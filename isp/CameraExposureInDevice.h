// Auto exposure for cameras whose FPGA measures the image (FPGA types
// 200-204 and 109): the brightness and channel means come from the device's
// statistics; the image data is not looked at.
#pragma once

#include "CameraExposure.h"

class CameraExposureInDevice : public CameraExposure {
public:
    // cam: the owning camera, through which the statistics are read.
    explicit CameraExposureInDevice(CQNCamObject* cam);

    // 0, or the device's failure (-1 without a camera); a failure changes nothing.
    int AeStatistic(const stImageInfo* info, const uint8_t* data, int type) override;
};
