// White balance for cameras whose FPGA measures and applies it (FPGA types
// 200-204 and 109): the statistics come from the device and the gains and
// the statistics window are written into it. There is no smoothing: the
// gains change at once.
#pragma once

#include "CameraWhiteBalance.h"

class CameraWhiteBalanceInDevice : public CameraWhiteBalance {
public:
    // cam: the owning camera, through which the device is reached.
    explicit CameraWhiteBalanceInDevice(CQNCamObject* cam);

    // Pushes the applied window and gains to the device.
    int CWB_Start() override;
    int CWB_Stop() override;
    int CWB_Process(const uint8_t* frame, const stImageInfo* info, uint32_t* red, uint32_t* green, uint32_t* blue,
                    int statFlag) override;
    // Both answer the device's result (-1 without a camera).
    int CWB_CameraSetGain(int red, int green, int blue) override;
    int CWB_CameraSetWbWindow(int left, int top, int width, int height) override;
    int WbStatistic(const uint8_t* frame, const stImageInfo* info, uint32_t* red, uint32_t* green, uint32_t* blue,
                    int statFlag) override;

private:
    int DeviceStatistics(const stImageInfo* info, uint32_t* red, uint32_t* green, uint32_t* blue);
};
