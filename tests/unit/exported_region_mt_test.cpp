// The region of interest through the exported functions while one thread
// sets it and two others read it (also under ThreadSanitizer): every read
// answers one whole region, never the width of one with the height of
// another.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ControlsFakeDevice.h"
#include "NBXCameraSDK.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

namespace {

struct Region {
    int x, y, width, height;
};

// Within the fake's 1920 x 1080, on the steps the exported layer keeps.
constexpr Region kRegions[] = {{0, 0, 640, 480}, {100, 50, 1280, 720}, {8, 4, 320, 240}};

bool IsOneOfTheRegions(int x, int y, int width, int height)
{
    for (const Region& r : kRegions) {
        if (x == r.x && y == r.y && width == r.width && height == r.height) {
            return true;
        }
    }
    return false;
}

TEST(ExportedRegionConcurrency, ReadersSeeWholeRegionsWhileOneThreadSetsThem)
{
    nbxtest::TempWorkDir workDir;
    nbxtest::FakeFactory factory;
    GetCameraMgr()->SetCameraFactory(&factory);
    auto dev = std::make_shared<nbxtest::ControlsFakeDevice>("SN-ROI-MT", "bus:3:address:7");
    dev->Open(0);
    factory.devices.push_back(dev);
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info;
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    const int id = info.CameraID;
    ASSERT_EQ(NBXOpenCamera(id), NBX_OK);
    const Region& first = kRegions[0];
    ASSERT_EQ(NBXSetROIFormat(id, first.x, first.y, first.width, first.height, 1), NBX_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    auto reader = [&] {
        while (!stop) {
            int x = -1, y = -1, width = -1, height = -1, bin = -1;
            if (NBXGetROIFormat(id, &x, &y, &width, &height, &bin) != NBX_OK || bin != 1 ||
                !IsOneOfTheRegions(x, y, width, height)) {
                ++bad;
            }
            ++reads;
        }
    };
    std::thread r1(reader);
    std::thread r2(reader);
    // Every region set many times, and on until the readers have read plenty.
    for (int i = 0; i < 60 || reads < 500; ++i) {
        const Region& r = kRegions[i % 3];
        EXPECT_EQ(NBXSetROIFormat(id, r.x, r.y, r.width, r.height, 1), NBX_OK);
    }
    stop = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";

    EXPECT_EQ(NBXCloseCamera(id), NBX_OK);
    GetCameraMgr()->ClearDevices();
    GetCameraMgr()->SetCameraFactory(nullptr);
}

}  // namespace
