/* The public header compiled as C: record layouts seen from C, for the
   exports test to compare with the C++ view. */
#include <stddef.h>

#include "NBXCameraSDK.h"

#define NBX_LAYOUT(record, field) offsetof(record, field)

size_t nbx_c_layout(int which)
{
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
    return which >= 0 && which < (int)(sizeof(values) / sizeof(values[0])) ? values[which] : 0;
}

/* Every declared function is callable from C. */
typedef int (*nbx_any_fn)(void);
const void* nbx_c_functions[] = {
    (const void*)NBXGetNumOfConnectedCameras, (const void*)NBXGetSDKVersion, (const void*)NBXGetCameraInfo,
    (const void*)NBXOpenCamera, (const void*)NBXCloseCamera,
};
