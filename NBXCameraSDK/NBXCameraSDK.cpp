// Exported discovery, ids and lifetime.
#include "NBXCameraSDK.h"

#include <chrono>
#include <cstring>

#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraModels.h"
#include "CameraObject.h"
#include "CameraStatus.h"
#include "FrameBucket.h"
#include "NBXCameraControls.h"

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

bool IsAllZero(const ResolutionDesc& res)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&res);
    for (size_t i = 0; i < sizeof(res); ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// The custom region a fresh camera starts with: the capability's default
// resolution, or, when the driver leaves that empty, the one selected at
// initialisation.
void CreateCustomRegion(CameraHandle control)
{
    ResolutionDesc custom = {};
    if (CameraGetResolution(control, 255, &custom) == CAMERA_STATUS_OK) {
        return;
    }
    tDevCapability cap;
    if (CameraGetCapability(control, &cap) != CAMERA_STATUS_OK) {
        return;
    }
    custom = cap.sSensorCfg.sDefaultResolution;
    if (IsAllZero(custom) && CameraGetCurrentResolution(control, &custom) != CAMERA_STATUS_OK) {
        return;
    }
    custom.iIndex = 255;
    CameraSetResolution(control, &custom);
}

}  // namespace

extern "C" {

NBX_API int NBXGetNumOfConnectedCameras(void)
{
    ApiCallGate::Call call;
    if (call.Refused()) {
        return 0;
    }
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
    ApiCallGate::Call call;
    if (call.Refused()) {
        return NBX_ERROR_BAD_INDEX;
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
    ApiCallGate::Call call;
    if (call.Refused()) {
        return NBX_ERROR_CAMERA_ID;
    }
    const std::string serial = SerialForCameraId(iCameraID);
    if (serial.empty()) {
        return NBX_ERROR_CAMERA_ID;
    }
    // One open of an id at a time: a second opener waits for the first and
    // finds the camera open.
    if (!BeginOpen(iCameraID)) {
        return NBX_OK;
    }
    CameraObjectShared opened;
    struct Finish {
        int id;
        const CameraObjectShared& obj;
        ~Finish() { FinishOpen(id, obj); }
    } finish{iCameraID, opened};

    CameraHandle control = nullptr;
    int ret = CameraInitBySN(&control, serial.c_str());
    if (ret != CAMERA_STATUS_OK) {
        // -51 and -58 leave a registered control that no id refers to.
        if (control != nullptr) {
            CameraDevUnInit(control);
        }
        return NBX_ERROR_BAD_INDEX;
    }
    CreateCustomRegion(control);
    CameraSetTriggerMode(control, 0);
    // The model's controls and first settings, before any other call can
    // see the camera.
    auto obj = std::make_shared<CameraObject>();
    obj->control = control;
    const std::string model = CameraModelName(control);
    obj->SupportedControlList = ModelControlList(model);
    ApplyModelSettings(control, model);
    TakeListedOutputType(control);
    if (call.RequestTimedOut()) {
        // Whatever results the open ignores: a camera that stopped answering
        // is not handed out as open, nor are its settings saved. Once it
        // answers it opens again.
        CameraSetAutoSave(control, false);
        CameraDevUnInit(control);
        return NBX_ERROR_BAD_INDEX;
    }
    opened = obj;
    return NBX_OK;
}

NBX_API int NBXCloseCamera(int iCameraID)
{
    ApiCallGate::Call call;
    if (call.Refused()) {
        return NBX_ERROR_CAMERA_ID;
    }
    CameraObjectShared obj = BeginClose(iCameraID);
    if (!obj) {
        ExportLog("can't find camera handle from iCameraID %d\\r\\n", iCameraID);
        return NBX_ERROR_CAMERA_ID;
    }
    // Readers waiting for its frames return now; the control goes once the
    // last call still running on it has let go, so that the id opens again
    // as soon as this returns.
    obj->closing = true;
    CameraAbortWaits(obj->control);
    CameraHandle control = obj->control;
    std::future<void> released = obj->released.get_future();
    obj.reset();
    released.wait();
    CameraDevUnInit(control);
    FinishClose(iCameraID);
    return NBX_OK;
}

NBX_API int NBXGetSerialNumber(int iCameraID, char* pSerialNumber)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    return CameraReadSN(obj->control, pSerialNumber, 0) == CAMERA_STATUS_OK ? NBX_OK : NBX_ERROR_FAILED;
}

NBX_API int NBXSetAutoSaveParam(int iCameraID, int bEnable)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    CameraSetAutoSave(obj->control, bEnable != 0);
    return NBX_OK;
}

NBX_API int NBXStartVideoCapture(int iCameraID)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    return CameraStartCapture(obj->control) == CAMERA_STATUS_OK ? NBX_OK : NBX_ERROR_FAILED;
}

NBX_API int NBXStopVideoCapture(int iCameraID)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    return CameraStopCapture(obj->control) == CAMERA_STATUS_OK ? NBX_OK : NBX_ERROR_FAILED;
}

NBX_API int NBXGetVideoData(int iCameraID, unsigned char* pBuffer, long lBufferSize, int iWaitMs)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    CameraHandle control = obj->control;
    if (pBuffer == nullptr) {
        return NBX_ERROR_FAILED;  // before waiting: nowhere to put a frame
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(iWaitMs));
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        const int wait = remaining > 999999999 ? 1000 : static_cast<int>(remaining / 1000000);
        CFrameBufferShared frame;
        const int ret = CameraGetFrame(control, &frame, wait);
        if (ret != CAMERA_STATUS_OK) {
            if (obj->closing) {
                return NBX_ERROR_CAMERA_ID;  // closed while we waited
            }
            if (ret != CAMERA_STATUS_WAIT_EXPIRED) {
                return NBX_ERROR_WAIT_EXPIRED;
            }
            continue;
        }
        // Nothing is written unless the whole converted image fits.
        const int processed = ProcessFrameInto(control, frame, pBuffer, static_cast<int64_t>(lBufferSize), nullptr);
        ReleaseFrame(control, frame);
        if (processed == CAMERA_STATUS_OK) {
            return NBX_OK;
        }
        if (processed == CAMERA_STATUS_WAIT_EXPIRED) {
            continue;  // the stream was reprogrammed, or capture began again, after this frame was taken
        }
        if (processed == CAMERA_STATUS_BAD_ARGUMENT) {
            ExportLog("the image buffer is null\\n");
        }
        return NBX_ERROR_FAILED;
    }
    return NBX_ERROR_WAIT_EXPIRED;
}

NBX_API int NBXGetDroppedFrames(int iCameraID, int* piDroppedFrames)
{
    CameraCall obj(iCameraID, true);
    if (!obj) {
        return NBX_ERROR_CAMERA_ID;
    }
    tBucketCounters counters = {};
    if (piDroppedFrames == nullptr || CameraGetStatistics(obj->control, &counters) != CAMERA_STATUS_OK) {
        return NBX_ERROR_FAILED;
    }
    *piDroppedFrames = counters.iFramesDropped;
    return NBX_OK;
}

}  // extern "C"
