// Exported discovery, ids and lifetime.
#include "NBXCameraSDK.h"

#include <cstring>

#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraObject.h"
#include "CameraStatus.h"

namespace {

void CopyField(char* dst, size_t size, const char* src, size_t srcSize)
{
    std::memset(dst, 0, size);
    size_t n = strnlen(src, srcSize);
    if (n > size - 1) {
        n = size - 1;
    }
    std::memcpy(dst, src, n);
}

}  // namespace

extern "C" {

NBX_API int NBXGetNumOfConnectedCameras(void)
{
    int count = 0;
    GetCameraCount(&count);
    return count;
}

NBX_API const char* NBXGetSDKVersion(void)
{
    return "v1.9.4";
}

NBX_API int NBXGetCameraInfo(NBX_CAMERA_INFO* pCameraInfo, int iCameraIndex)
{
    if (pCameraInfo == nullptr) {
        return NBX_ERROR_FAILED;
    }
    tDevListInfo record;
    if (GetDevListInfo(iCameraIndex, &record) != CAMERA_STATUS_OK) {
        return NBX_ERROR_BAD_INDEX;
    }
    std::memset(pCameraInfo, 0, sizeof(*pCameraInfo));
    const tDevInfo& info = record.info;
    CopyField(pCameraInfo->FriendlyName, sizeof(pCameraInfo->FriendlyName), info.acFriendlyName,
              sizeof(info.acFriendlyName));
    CopyField(pCameraInfo->SerialNumber, sizeof(pCameraInfo->SerialNumber), info.acSn, sizeof(info.acSn));
    CopyField(pCameraInfo->PortType, sizeof(pCameraInfo->PortType), info.acPortType, sizeof(info.acPortType));
    pCameraInfo->DeviceID = info.uDeviceId;
    pCameraInfo->CameraID = CameraIdForSerial(pCameraInfo->SerialNumber);
    return NBX_OK;
}

NBX_API int NBXOpenCamera(int iCameraID)
{
    const std::string serial = SerialForCameraId(iCameraID);
    if (serial.empty()) {
        return NBX_ERROR_CAMERA_ID;
    }
    if (FindCameraObject(iCameraID, false)) {
        return NBX_OK;  // already open: nothing changes
    }
    CameraHandle control = nullptr;
    int ret = CameraInitBySN(&control, serial.c_str());
    if (ret != CAMERA_STATUS_OK) {
        // -51 and -58 leave a registered control that no id refers to.
        if (control != nullptr) {
            CameraDevUnInit(control);
        }
        return NBX_ERROR_BAD_INDEX;
    }
    auto obj = std::make_shared<CameraObject>();
    obj->control = control;
    StoreCameraObject(iCameraID, obj);
    return NBX_OK;
}

NBX_API int NBXCloseCamera(int iCameraID)
{
    CameraObjectShared obj = RemoveCameraObject(iCameraID);
    if (!obj) {
        ExportLog("can't find camera handle from iCameraID %d\\r\\n", iCameraID);
        return NBX_ERROR_CAMERA_ID;
    }
    // Deleted when the last call still running on it lets go.
    obj->closing = true;
    return NBX_OK;
}

}  // extern "C"
