// A camera control initialised on a streaming fake device, for tests that
// reach it through the camera layer; each test in its own working directory.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "CameraApi.h"
#include "ClockedCamera.h"
#include "StreamingFakeDevice.h"
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

namespace nbxtest {

inline stImageInfo ImageInfo(int width, int height, uint32_t mediaType, size_t bytes)
{
    stImageInfo info = {};
    info.iWidth = width;
    info.iHeight = height;
    info.uMediaType = mediaType;
    info.uBytes = static_cast<uint32_t>(bytes);
    return info;
}

class FakeCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev = std::make_shared<StreamingFakeDevice>("SN-FAKE-1");
        ClearSyslog();
    }
    void TearDown() override { cam.reset(); }

    // Initialises the camera; the device's call log starts empty afterwards.
    int Init()
    {
        dev->Open(0);
        cam = std::make_unique<ClockedCamera>(GetCameraMgr());
        const int ret = cam->CameraInit(dev, -1, -1);
        dev->ClearLog();
        return ret;
    }
    CameraHandle H() { return cam.get(); }

    TempWorkDir workDir;
    std::shared_ptr<StreamingFakeDevice> dev;
    std::unique_ptr<ClockedCamera> cam;
};

}  // namespace nbxtest
