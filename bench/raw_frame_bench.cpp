// Raw frame path benchmark: a RAW8 and a RAW16 Bayer frame from the frame
// pool into the caller's buffer through NBXGetVideoData (frame wait, camera
// lock, image checks, auto exposure and white balance steps with both off,
// the pipeline's raw output, frame release), beside memcpy of the same bytes
// in the same run. The camera is the fake device of the unit tests, which
// plays the transport: before each timed call it puts one frame into the
// pool, as the USB completion would; memcpy reads a source just written the
// same way, the next of as many buffers as the pool has (a frame larger than
// the outer cache's share of one core, read from one of a pool's buffers in
// turn, takes longer to read than the same bytes in one buffer that is
// written and read again and again). Prints milliseconds per frame (median
// and fastest of the runs) and the ratio of the medians; the goal is within
// 1.2x memcpy.
//
// raw_frame_bench [frames per size]   (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraApi.h"
#include "CameraControl.h"
#include "CameraObject.h"
#include "MediaType.h"
#include "NBXCameraSDK.h"
#include "StreamingFakeDevice.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    int width, height;
};

struct Result {
    double median, fastest;
};

Result Summarise(std::vector<double>& ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

double Since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    nbxtest::TempWorkDir workDir;  // the camera's parameter sets go here
    nbxtest::FakeFactory factory;
    GetCameraMgr()->SetCameraFactory(&factory);
    auto dev = std::make_shared<nbxtest::StreamingFakeDevice>("BENCH-RAW");
    dev->sensorCap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR16};
    dev->sensorCfg.sResolutionRange.iWidthMax = 5472;
    dev->sensorCfg.sResolutionRange.iHeightMax = 3648;
    dev->Open(0);
    factory.devices.push_back(dev);

    NBX_CAMERA_INFO info{};
    if (NBXGetNumOfConnectedCameras() != 1 || NBXGetCameraInfo(&info, 0) != NBX_OK ||
        NBXOpenCamera(info.CameraID) != NBX_OK) {
        std::fprintf(stderr, "no camera\n");
        return 1;
    }
    const int id = info.CameraID;
    // Raw capture as a guiding or deep-sky program runs it: no automatics.
    NBXSetControlValue(id, NBX_EXPOSURE, 10000, 0);
    NBXSetControlValue(id, NBX_WB_R, 128, 0);
    const CameraHandle control = FindCameraObject(id, false)->control;

    std::printf("%-10s %-12s %-11s %12s %12s %12s %12s %8s\n", "type", "size", "hot pixels", "memcpy ms", "(fastest)",
                "path ms", "(fastest)", "x memcpy");
    const Size sizes[] = {{1920, 1080}, {5472, 3648}};
    // Hot-pixel removal (on in a fresh camera's settings) is the one step of
    // the raw path that works on the samples: with it off the pipeline
    // passes the frame as it stands.
    for (const int hotPixels : {0, 1})
    for (const int type : {NBX_IMAGE_BAYER8, NBX_IMAGE_BAYER16}) {
        for (const Size& size : sizes) {
            CameraSetHotPixel(control, hotPixels);
            if (NBXSetOutputImageType(id, type) != NBX_OK ||
                NBXSetROIFormat(id, 0, 0, size.width, size.height, 1) != NBX_OK ||
                NBXStartVideoCapture(id) != NBX_OK) {
                std::fprintf(stderr, "cannot set up %dx%d\n", size.width, size.height);
                return 1;
            }
            const stImageInfo frameInfo = dev->CurrentImageInfo();
            const size_t bytes = frameInfo.uBytes;
            std::vector<uint8_t> image(bytes);
            // A smooth field: nothing for the hot-pixel test to correct.
            for (size_t i = 0; i < bytes; ++i) {
                image[i] = static_cast<uint8_t>(64 + (i % 4096) / 64);
            }
            std::vector<std::vector<uint8_t>> sources(CameraControl::kFrameBuffers, std::vector<uint8_t>(bytes));
            std::vector<uint8_t> out(bytes);
            std::vector<double> copyMs;
            std::vector<double> pathMs;
            for (int i = 0; i < frames; ++i) {
                std::vector<uint8_t>& source = sources[static_cast<size_t>(i) % sources.size()];
                std::memcpy(source.data(), image.data(), bytes);  // written as the transport writes
                const Clock::time_point c = Clock::now();
                std::memcpy(out.data(), source.data(), bytes);
                copyMs.push_back(Since(c));

                if (dev->PushFrame(image, frameInfo) != 0) {
                    std::fprintf(stderr, "no free buffer\n");
                    return 1;
                }
                const Clock::time_point p = Clock::now();
                const int ret = NBXGetVideoData(id, out.data(), static_cast<long>(out.size()), 1000);
                pathMs.push_back(Since(p));
                if (ret != NBX_OK || std::memcmp(out.data(), image.data(), bytes) != 0) {
                    std::fprintf(stderr, "frame %d not delivered unchanged (%d)\n", i, ret);
                    return 1;
                }
            }
            NBXStopVideoCapture(id);
            const Result copy = Summarise(copyMs);
            const Result path = Summarise(pathMs);
            const std::string sizeText = std::to_string(size.width) + "x" + std::to_string(size.height);
            std::printf("%-10s %-12s %-11s %12.3f %12.3f %12.3f %12.3f %8.2f\n",
                        type == NBX_IMAGE_BAYER8 ? "RAW8" : "RAW16", sizeText.c_str(), hotPixels ? "on" : "off",
                        copy.median, copy.fastest, path.median, path.fastest, path.median / copy.median);
        }
    }
    NBXCloseCamera(id);
    GetCameraMgr()->ClearDevices();
    GetCameraMgr()->SetCameraFactory(nullptr);
    return 0;
}
