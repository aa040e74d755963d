/*
 * Feeds the device's own measurements into the shared auto-exposure loop: AeStatistic ignores the
 * frame, reads the camera's FPGA statistics under the exposure mutex, and stores the luma and the
 * four channel means as the base class's brightness and means.
 */
#include "CameraExposureInDevice.h"

#include <algorithm>

#include "CameraStatus.h"
#include "QNCamObject.h"

CameraExposureInDevice::CameraExposureInDevice(CQNCamObject* cam) : CameraExposure(cam) {}

int CameraExposureInDevice::AeStatistic(const stImageInfo*, const uint8_t*, int)
{
    if (m_cam == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    FpgaStatistics stats = {};
    int ret = m_cam->GetFpgaStatistics(&stats);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The device averages on its own.
    RecordBrightness(std::min<int>(stats.uLuma, 255), false);
    RecordMeans(stats.auMean[1], stats.auMean[0], stats.auMean[3], stats.auMean[2]);
    return CAMERA_STATUS_OK;
}
