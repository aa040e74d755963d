// The exported discovery, id and lifetime functions and the camera manager,
// over a fake transport factory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "CameraApi.h"
#include "FakeDevice.h"
#include "NBXCameraSDK.h"
#include "SyslogCapture.h"
#include "VORavariMgr.h"

using nbxtest::FakeDevice;
using nbxtest::FakeFactory;

namespace {

// Each test gets the global camera manager with this fixture's fake factory as its only source of
// devices. The manager is shared across tests, so SetUp installs the factory and clears the
// captured syslog. TearDown drops the manager's devices before unsetting the factory, so no camera
// from one test reaches the next.
class ExportedApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetCameraMgr()->SetCameraFactory(&factory);
        nbxtest::ClearSyslog();
    }
    void TearDown() override
    {
        GetCameraMgr()->ClearDevices();
        GetCameraMgr()->SetCameraFactory(nullptr);
    }
    std::shared_ptr<FakeDevice> Add(const std::string& serial)
    {
        // The address is the count of devices already listed plus two. The first device gets
        // "bus:1:address:2" and the second "bus:1:address:3", so no two devices in one test share
        // an address.
        auto dev = std::make_shared<FakeDevice>(serial, "bus:1:address:" + std::to_string(factory.devices.size() + 2));
        // The device is opened before it is listed, so discovery finds it already open.
        dev->Open(0);
        factory.devices.push_back(dev);
        return dev;
    }
    FakeFactory factory;
};

}  // namespace

TEST_F(ExportedApiTest, VersionText)
{
    EXPECT_STREQ(NBXGetSDKVersion(), "v1.9.4");
    char version[32];
    EXPECT_EQ(CameraSdkGetVersion(version), 0);
    EXPECT_STREQ(version, "V1.6.20.0");
}

TEST_F(ExportedApiTest, NoCamera)
{
    // With an empty factory list, discovery finds nothing and writes the debug line checked next.
    EXPECT_EQ(NBXGetNumOfConnectedCameras(), 0);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] No camera was found!!!!"));
    // The count is seeded with 7, so the check below proves the call writes 0 even while answering
    // -16.
    int count = 7;
    EXPECT_EQ(GetCameraCount(&count), -16);
    EXPECT_EQ(count, 0);
    NBX_CAMERA_INFO info;
    // With nothing connected, index 0 is already past the end.
    EXPECT_EQ(NBXGetCameraInfo(&info, 0), NBX_ERROR_BAD_INDEX);
}

TEST_F(ExportedApiTest, CameraIdsPerSerial)
{
    // The first lookup gives the serial its id. A second lookup at the same index must answer the
    // same id, not a new one.
    Add("SN-FIRST");
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info;
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    const int first = info.CameraID;
    EXPECT_STREQ(info.SerialNumber, "SN-FIRST");
    EXPECT_STREQ(info.FriendlyName, "Kivra-C1");
    EXPECT_STREQ(info.PortType, "USB3.0");
    EXPECT_EQ(info.DeviceID, 0x1234u);
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_EQ(info.CameraID, first);

    // The same camera at another index keeps its id; a new serial takes the next.
    factory.devices.clear();
    // The list is rebuilt in a new order, with SN-SECOND at index 0 and SN-FIRST at index 1, so
    // the id is shown to follow the serial and not the index.
    Add("SN-SECOND");
    Add("SN-FIRST");
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 2);
    ASSERT_EQ(NBXGetCameraInfo(&info, 1), NBX_OK);
    EXPECT_EQ(info.CameraID, first);
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    EXPECT_EQ(info.CameraID, first + 1);

    // A null output answers FAILED, while indices past the end or negative answer BAD_INDEX.
    EXPECT_EQ(NBXGetCameraInfo(nullptr, 0), NBX_ERROR_FAILED);
    EXPECT_EQ(NBXGetCameraInfo(&info, 2), NBX_ERROR_BAD_INDEX);
    EXPECT_EQ(NBXGetCameraInfo(&info, -1), NBX_ERROR_BAD_INDEX);
}

TEST_F(ExportedApiTest, InfoTextsAreCutAndTerminated)
{
    // The serial has 35 characters, more than the info field holds with its terminator.
    auto dev = Add("0123456789abcdef0123456789abcdefXYZ");
    dev->Close();
    // The stored friendly name is filled with 'F' over its whole size, so storage has no
    // terminator. The change is made while the device is closed, and the device is then reopened.
    std::memset(dev->storage.friendlyName, 'F', sizeof(dev->storage.friendlyName));
    dev->Open(0);
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info;
    // The output is filled with 0x55 first, so any terminator seen below was written by the call.
    std::memset(&info, 0x55, sizeof(info));
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    // The serial is cut to its first 31 characters, leaving room for the NUL.
    EXPECT_EQ(std::string(info.SerialNumber), "0123456789abcdef0123456789abcde");
    // A length of 31 within the field means the call wrote a NUL at the last byte, although the
    // stored name had none.
    EXPECT_EQ(strnlen(info.FriendlyName, sizeof(info.FriendlyName)), 31u);
}

TEST_F(ExportedApiTest, UnknownIdsAnswerCameraIdWithTheLogLine)
{
    // 4242 was never handed out as an id.
    EXPECT_EQ(NBXOpenCamera(4242), NBX_ERROR_CAMERA_ID);
    EXPECT_EQ(NBXCloseCamera(4242), NBX_ERROR_CAMERA_ID);
    // The tag, the quotes, and the backslash sequences written out.
    EXPECT_TRUE(nbxtest::SyslogHas("nbxcamera: \"can't find camera handle from iCameraID 4242\\r\\n\""));
    auto lines = nbxtest::SyslogLines();
    ASSERT_FALSE(lines.empty());
    // Priority 6 is the syslog informational level.
    EXPECT_EQ(lines.back().priority, 6);
}

TEST_F(ExportedApiTest, OpenFailureLeavesNoCameraBehind)
{
    auto dev = Add("SN-OPENFAIL");
    // The device's next open fails with -13. Discovery and info still work because Add already
    // opened it.
    dev->openFails = -13;
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info;
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    // The failed open answers BAD_INDEX. The close after it answers CAMERA_ID, showing that no
    // camera object was left under that id.
    EXPECT_EQ(NBXOpenCamera(info.CameraID), NBX_ERROR_BAD_INDEX);
    EXPECT_EQ(NBXCloseCamera(info.CameraID), NBX_ERROR_CAMERA_ID);
}

TEST_F(ExportedApiTest, ManagerEntryPoints)
{
    // With no camera listed, each manager entry point answers -6. CameraDevUnInit also logs its
    // null argument, which is printed as "(nil)".
    EXPECT_EQ(CameraDevUnInit(nullptr), -6);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] CameraDevUnInit (nil)\r\n"));
    EXPECT_EQ(CameraInitBySN(nullptr, "NOPE"), -6);
    EXPECT_EQ(CameraInitByName(nullptr, "NOPE"), -6);
    EXPECT_EQ(CameraInit(nullptr, 3), -6);
    tDevListInfo record;
    EXPECT_EQ(GetDevListInfo(0, &record), -6);
    Add("SN-LIST");
    int count = 0;
    // Once a device is listed, the count call answers 0 and writes 1.
    EXPECT_EQ(GetCameraCount(&count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(GetDevListInfo(0, nullptr), -6);
    EXPECT_EQ(GetDevListInfo(0, &record), 0);
    EXPECT_STREQ(record.info.acSn, "SN-LIST");
    EXPECT_EQ(record.uBusy, 0u);
    // A null serial and an unknown serial answer -6. A known serial with a null output answers -4
    // instead.
    EXPECT_EQ(GetNetworkConfigBySN(nullptr, nullptr), -6);
    EXPECT_EQ(GetNetworkConfigBySN("SN-NONE", nullptr), -6);
    EXPECT_EQ(GetNetworkConfigBySN("SN-LIST", nullptr), -4);
}

namespace {

// Outlive the camera manager at exit (constructed before it, destroyed after).
FakeFactory g_exitFactory __attribute__((init_priority(1000)));
// This keep-alive object only counts the rounds in which it is called and answers -1 each time.
class ExitObj : public CDevKeepAliveObj {
public:
    int KeepAlive(CandidateList&) override
    {
        // The count is incremented on the keep-alive thread while the test thread polls it, which
        // is why the field is atomic.
        ++rounds;
        return -1;
    }
    std::atomic<int> rounds{0};
} g_exitObj __attribute__((init_priority(1000)));

}  // namespace

TEST(ProcessExitDeathTest, RegisteredCameraAndRunningKeepAliveThread)
{
#ifdef NBX_TEST_UNDER_EMULATOR
    // The emulator cannot re-execute the test binary by itself; a fork is
    // still clean here, as nothing in this process has started a thread yet.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    // A fresh process, not a fork of this one with its threads gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    // The child installs the exit factory and registers the object. It then waits for two rounds,
    // so the keep-alive thread is running when exit is called. The test passes only if the process
    // ends with code 0; the empty pattern accepts any stderr output.
    EXPECT_EXIT(
        {
            GetCameraMgr()->SetCameraFactory(&g_exitFactory);
            GetCameraMgr()->KLive_RegisterDev(&g_exitObj);
            while (g_exitObj.rounds < 2) {
                // Polls every 10 ms until the second round has run.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            exit(0);  // exit handlers stop and join the keep-alive thread
        },
        ::testing::ExitedWithCode(0), "");
}
