// Discovery through the shipped library: simulated cameras among decoys.
#include <map>
#include <set>
#include <string>

#include "NBXCameraSDK.h"
#include "SimFixture.h"

namespace {

using nbxsim::SimCameraTest;

class DiscoveryTest : public SimCameraTest {};

TEST_F(DiscoveryTest, ListsOnlyTheMakersCamerasWithTheirInformation)
{
    AddCamera(nbxsim::MainRoadProfile("E2E-MR-0001"));
    AddCamera(nbxsim::HostConfiguredPllUsb2Profile("E2E-PL-0002"));
    AddCamera(nbxsim::DecoyProductProfile("E2E-DP-0003"));
    AddCamera(nbxsim::DecoyVendorProfile("E2E-DV-0004"));

    // Four cameras are plugged in but only two are counted: the listing holds just the serials
    // present in the expected map below, and the other two profiles are left out.
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 2);
    struct Expected {
        const char* port;
        unsigned int deviceId;
        const char* friendly;
    };
    const std::map<std::string, Expected> expected = {
        {"E2E-MR-0001", {"USB3.0", 0x0290, "Kivra-C1"}},
        {"E2E-PL-0002", {"USB2.0", 0x0292, "Kivra-C3"}},
    };
    std::set<std::string> seen;
    std::set<int> ids;
    // The listing order is not fixed, so each index is looked up by its serial; the seen set then
    // shows that both serials came back once each.
    for (int i = 0; i < 2; ++i) {
        NBX_CAMERA_INFO info{};
        ASSERT_EQ(NBXGetCameraInfo(&info, i), NBX_OK);
        const std::string serial = info.SerialNumber;
        auto it = expected.find(serial);
        ASSERT_NE(it, expected.end()) << serial;
        EXPECT_STREQ(info.PortType, it->second.port) << serial;
        EXPECT_EQ(info.DeviceID, it->second.deviceId) << serial;
        EXPECT_STREQ(info.FriendlyName, it->second.friendly) << serial;
        seen.insert(serial);
        ids.insert(info.CameraID);
    }
    EXPECT_EQ(seen.size(), 2u);
    // The two listed cameras take IDs 1 and 2, in either order.
    EXPECT_EQ(ids, (std::set<int>{1, 2}));
    NBX_CAMERA_INFO none{};
    // Index 2 is one past the listed cameras and reports a bad index rather than showing an
    // unlisted camera.
    EXPECT_EQ(NBXGetCameraInfo(&none, 2), NBX_ERROR_BAD_INDEX);
}

}  // namespace

namespace {

TEST_F(DiscoveryTest, UnprogrammedCameraIsListedButDoesNotOpen)
{
    AddCamera(nbxsim::UnprogrammedProfile("E2E-UP-0001"));
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info{};
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_STREQ(info.SerialNumber, "E2E-UP-0001");
    // The camera is listed with its serial, yet opening its ID fails with the same code as an
    // out-of-range lookup.
    EXPECT_EQ(NBXOpenCamera(info.CameraID), NBX_ERROR_BAD_INDEX);
}

TEST_F(DiscoveryTest, ReplugKeepsTheCameraIdOfItsSerial)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-RP-0001"));
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO before{};
    ASSERT_EQ(NBXGetCameraInfo(&before, 0), NBX_OK);

    Unplug(cam);
    EXPECT_EQ(NBXGetNumOfConnectedCameras(), 0);
    Replug(cam);
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO after{};
    ASSERT_EQ(NBXGetCameraInfo(&after, 0), NBX_OK);
    EXPECT_STREQ(after.SerialNumber, "E2E-RP-0001");
    // The ID follows the serial across the unplug, so an ID kept by a caller still names the same
    // camera after the replug.
    EXPECT_EQ(after.CameraID, before.CameraID);
}

}  // namespace
