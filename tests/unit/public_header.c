/* The public header compiled as C: record layouts seen from C, for the
   exports test to compare with the C++ view. */
#include <stddef.h>

#include "NBXCameraSDK.h"

/* Each entry built with this macro is the byte offset the C compiler gives the field, so the table
   mixes record sizes and field offsets by index. */
#define NBX_LAYOUT(record, field) offsetof(record, field)

/* Returns entry `which` of the table; any index below 0 or at or past its 12 entries gives 0. */
size_t nbx_c_layout(int which)
{
    /* The index order is the contract with the caller: entry 0 is the size of NBX_CAMERA_INFO and
       entry 11 the size of NBX_ERROR_CODE. Inserting an entry shifts every later index. */
    static const size_t values[] = {
        sizeof(NBX_CAMERA_INFO),
        NBX_LAYOUT(NBX_CAMERA_INFO, DeviceID),
        NBX_LAYOUT(NBX_CAMERA_INFO, CameraID),
        sizeof(NBX_CONTROL_CAPS),
        NBX_LAYOUT(NBX_CONTROL_CAPS, MaxValue),
        NBX_LAYOUT(NBX_CONTROL_CAPS, Control),
        sizeof(NBX_CAMERA_PROPERTY),
        NBX_LAYOUT(NBX_CAMERA_PROPERTY, ColorSensor),
        NBX_LAYOUT(NBX_CAMERA_PROPERTY, ImageTypeList),
        NBX_LAYOUT(NBX_CAMERA_PROPERTY, TriggerCapable),
        sizeof(NBX_CAMERA_PROPERTY_EX),
        sizeof(NBX_ERROR_CODE),
    };
    /* The count is cast to int so the comparison stays signed and a negative `which` is rejected
       rather than converted to a large unsigned value. */
    return which >= 0 && which < (int)(sizeof(values) / sizeof(values[0])) ? values[which] : 0;
}

/* Every declared function is callable from C. */
const void* nbx_c_functions[] = {
    (const void*)NBXGetNumOfConnectedCameras, (const void*)NBXGetSDKVersion, (const void*)NBXGetCameraInfo,
    (const void*)NBXOpenCamera, (const void*)NBXCloseCamera, (const void*)NBXGetSerialNumber,
    (const void*)NBXSetAutoSaveParam, (const void*)NBXStartVideoCapture, (const void*)NBXStopVideoCapture,
    (const void*)NBXGetVideoData, (const void*)NBXGetDroppedFrames, (const void*)NBXGetNumOfControls,
    (const void*)NBXGetControlCaps, (const void*)NBXGetControlValue, (const void*)NBXSetControlValue,
    (const void*)NBXGetOutputImageType, (const void*)NBXSetOutputImageType, (const void*)NBXSetROIFormat,
    (const void*)NBXGetROIFormat, (const void*)NBXGetCameraProperty, (const void*)NBXGetCameraPropertyEx,
    (const void*)NBXGetSensorPixelSize, (const void*)NBXGetCameraSupportMode, (const void*)NBXGetCameraMode,
    (const void*)NBXSetCameraMode, (const void*)NBXSendSoftTrigger, (const void*)NBXSetTriggerOutputIOConf,
    (const void*)NBXGetTriggerOutputIOConf, (const void*)NBXWhiteBalanceOnce, (const void*)NBXPulseGuide,
    (const void*)NBXCanPulseGuide,
};
/* Derived from the initializer, so adding a function to the array updates the count; it is 31 as
   listed. */
const size_t nbx_c_function_count = sizeof(nbx_c_functions) / sizeof(nbx_c_functions[0]);
