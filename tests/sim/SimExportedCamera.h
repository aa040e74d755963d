// A simulated-camera test that opens the only listed camera through the
// exported functions and closes it at the end.
#ifndef NBX_SIM_EXPORTED_CAMERA_H
#define NBX_SIM_EXPORTED_CAMERA_H

#include <gtest/gtest.h>

#include "NBXCameraSDK.h"
#include "SimFixture.h"

namespace nbxsim {

class ExportedCameraTest : public SimCameraTest {
protected:
    // Opens the one camera listed, with its output as it opened.
    void OpenListedCamera()
    {
        ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
        NBX_CAMERA_INFO info{};
        ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
        m_id = info.CameraID;
        ASSERT_EQ(NBXOpenCamera(m_id), NBX_OK);
        m_open = true;
    }
    // Opens the one camera listed, with raw 8-bit output.
    void OpenOnlyCamera()
    {
        OpenListedCamera();
        if (!m_open) {
            return;
        }
        ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_BAYER8), NBX_OK);
    }
    void TearDown() override
    {
        if (m_open) {
            NBXCloseCamera(m_id);
        }
        SimCameraTest::TearDown();
    }

    int m_id = 0;
    bool m_open = false;
};

}  // namespace nbxsim

#endif
