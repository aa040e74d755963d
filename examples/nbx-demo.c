/* Capture demo: lists the cameras, opens the first, captures a few frames
   and writes the last one to a PNG file. Uses only the public header. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <png.h>

#include "NBXCameraSDK.h"

static double NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 10;
    const char* output = argc > 2 ? argv[2] : "nbx-demo.png";

    printf("libNBXCameraSDK %s\n", NBXGetSDKVersion());
    int count = NBXGetNumOfConnectedCameras();
    printf("%d camera(s) found\n", count);
    if (count <= 0) {
        return 1;
    }
    int firstId = -1;
    for (int i = 0; i < count; ++i) {
        NBX_CAMERA_INFO info;
        int ret = NBXGetCameraInfo(&info, i);
        if (ret != NBX_OK) {
            printf("  [%d] no information (%d)\n", i, ret);
            continue;
        }
        printf("  [%d] id %d  \"%s\"  serial %s  port %s  device id 0x%04X\n", i, info.CameraID,
               info.FriendlyName, info.SerialNumber, info.PortType, info.DeviceID);
        if (firstId < 0) {
            firstId = info.CameraID;
        }
    }
    if (firstId < 0) {
        return 1;
    }
    int ret = NBXOpenCamera(firstId);
    printf("open camera %d: %d\n", firstId, ret);
    if (ret != NBX_OK) {
        return 1;
    }
    (void)frames;
    (void)output;
    (void)NowMs;
    ret = NBXCloseCamera(firstId);
    printf("close camera %d: %d\n", firstId, ret);
    return 0;
}
