// Camera ids in a fresh process: the first id handed out is 1. Kept apart
// from other tests, which hand out ids of their own.
#include <gtest/gtest.h>

#include <memory>

#include "NBXCameraSDK.h"
#include "StreamingFakeDevice.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::FakeFactory;
using nbxtest::StreamingFakeDevice;

TEST(ExportedIds, HandedOutPerSerialFromOne)
{
    nbxtest::TempWorkDir workDir;
    FakeFactory factory;
    GetCameraMgr()->SetCameraFactory(&factory);
    auto Add = [&](const char* serial, const char* address) {
        auto dev = std::make_shared<StreamingFakeDevice>(serial, address);
        dev->Open(0);
        factory.devices.push_back(dev);
    };

    EXPECT_EQ(NBXOpenCamera(1), NBX_ERROR_CAMERA_ID) << "never handed out";
    Add("SN-A", "bus:3:address:2");
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info;
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_EQ(info.CameraID, 1);
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_EQ(info.CameraID, 1);
    EXPECT_EQ(NBXGetCameraInfo(nullptr, 0), NBX_ERROR_FAILED);
    EXPECT_EQ(NBXGetCameraInfo(&info, 1), NBX_ERROR_BAD_INDEX) << "index == count";

    // Replugged at another index: the same id; a new serial: the next id.
    factory.devices.clear();
    Add("SN-B", "bus:3:address:3");
    Add("SN-A", "bus:3:address:4");
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 2);
    ASSERT_EQ(NBXGetCameraInfo(&info, 1), NBX_OK);
    EXPECT_EQ(info.CameraID, 1);
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_EQ(info.CameraID, 2);
    EXPECT_EQ(NBXOpenCamera(3), NBX_ERROR_CAMERA_ID);

    EXPECT_EQ(NBXOpenCamera(1), NBX_OK);
    EXPECT_EQ(NBXCloseCamera(1), NBX_OK);
    EXPECT_EQ(NBXCloseCamera(1), NBX_ERROR_CAMERA_ID);
    GetCameraMgr()->ClearDevices();
    GetCameraMgr()->SetCameraFactory(nullptr);
}
