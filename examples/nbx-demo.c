/* Capture demo: lists the cameras, opens the first, captures frames and
   writes the last one to a PNG file. Uses only the public header.

   usage: nbx-demo [frames] [output.png] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <png.h>

#include "NBXCameraSDK.h"

/* Milliseconds on the monotonic clock, used only for the gap between frames: 2 s and 500000 ns
   give 2000.5. */
static double NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* Any type not listed counts as 2 bytes a pixel, which sizes the capture buffer and makes WritePng
   refuse the frame. */
static int BytesPerPixel(int imageType)
{
    switch (imageType) {
    case NBX_IMAGE_BAYER8:
    case NBX_IMAGE_MONO8:
        return 1;
    case NBX_IMAGE_COLOR24:
        return 3;
    case NBX_IMAGE_COLOR32:
        return 4;
    default:
        return 2; /* 10- to 16-bit samples */
    }
}

/* 8-bit grey or BGR(A) frames as PNG; other formats are not written. */
static int WritePng(const char* path, const unsigned char* data, int width, int height, int imageType)
{
    int bpp = BytesPerPixel(imageType);
    /* Rejected before the file is opened, so an unsupported type leaves no empty file behind. */
    if (bpp == 2) {
        return -1;
    }
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        return -1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    /* libpng jumps back here on any later error, and the structs are freed and the file closed. */
    if (png == NULL || info == NULL || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return -1;
    }
    png_init_io(png, file);
    /* The PNG colour type follows the byte count: 1 is grey, 3 is RGB and 4 is RGB with alpha, all
       at 8 bits. */
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8,
                 bpp == 1 ? PNG_COLOR_TYPE_GRAY : bpp == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    /* The rows are in BGR(A) order, so libpng swaps them to the RGB order that PNG stores. */
    if (bpp > 1) {
        png_set_bgr(png);
    }
    for (int y = 0; y < height; ++y) {
        /* Rows are packed with no padding, so each starts width * bpp bytes after the last, with
           the offset computed in size_t. */
        png_write_row(png, (png_const_bytep)(data + (size_t)y * width * bpp));
    }
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    /* Success depends on fclose as well, since buffered bytes are written out there. */
    return fclose(file) == 0 ? 0 : -1;
}

int main(int argc, char** argv)
{
    /* A non-numeric count reads as 0, so no frame is captured and the exit status is 1. */
    int frames = argc > 1 ? atoi(argv[1]) : 10;
    const char* output = argc > 2 ? argv[2] : "nbx-demo.png";

    printf("libNBXCameraSDK %s\n", NBXGetSDKVersion());
    int count = NBXGetNumOfConnectedCameras();
    printf("%d camera(s) found\n", count);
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
        /* The first camera that answers is kept, which is not always index 0. */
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
    NBX_CAMERA_PROPERTY prop;
    int x = 0, y = 0, width = 0, height = 0, bin = 1, imageType = NBX_IMAGE_MONO8;
    if (NBXGetCameraProperty(firstId, &prop) != NBX_OK || NBXGetROIFormat(firstId, &x, &y, &width, &height, &bin) != NBX_OK ||
        NBXGetOutputImageType(firstId, &imageType) != NBX_OK) {
        printf("cannot read the camera's format\n");
        NBXCloseCamera(firstId);
        return 1;
    }
    printf("sensor %ldx%ld %s, region %dx%d at (%d,%d) bin %d, image type %d\n", prop.WidthMax, prop.HeightMax,
           prop.ColorSensor ? "colour" : "mono", width, height, x, y, bin, imageType);

    /* For example, 1920x1080 in COLOR24 needs 6220800 bytes. */
    size_t size = (size_t)width * height * BytesPerPixel(imageType);
    unsigned char* buffer = malloc(size);
    if (buffer == NULL) {
        NBXCloseCamera(firstId);
        return 1;
    }
    ret = NBXStartVideoCapture(firstId);
    printf("start capture: %d\n", ret);
    int got = 0;
    double last = NowMs();
    /* A failed start skips every frame, but a single failed frame does not end the loop; each call
       waits up to 2000 ms. */
    for (int i = 0; i < frames && ret == NBX_OK; ++i) {
        int r = NBXGetVideoData(firstId, buffer, (long)size, 2000);
        double now = NowMs();
        if (r == NBX_OK) {
            ++got;
            /* The gap is measured from the end of the previous call, so it includes the printing. */
            printf("frame %d: %zu bytes after %.1f ms\n", i, size, now - last);
        } else {
            printf("frame %d: no frame (%d)\n", i, r);
        }
        last = now;
    }
    int dropped = 0;
    /* If this call fails, the dropped count is printed as 0. */
    NBXGetDroppedFrames(firstId, &dropped);
    printf("%d of %d frames received, %d dropped\n", got, frames, dropped);
    NBXStopVideoCapture(firstId);
    /* The PNG is attempted only when at least one frame arrived. */
    if (got > 0) {
        if (WritePng(output, buffer, width, height, imageType) == 0) {
            printf("last frame written to %s\n", output);
        } else {
            printf("last frame not written (image type %d)\n", imageType);
        }
    }
    free(buffer);
    ret = NBXCloseCamera(firstId);
    printf("close camera %d: %d\n", firstId, ret);
    /* The exit status is 0 only when some frame was received, even if the PNG could not be
       written. */
    return got > 0 ? 0 : 1;
}
