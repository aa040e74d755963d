// Exported open, capture and frame functions over a fake transport whose
// device streams frames.
#include <gtest/gtest.h>

#include <chrono>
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
#include "SyslogCapture.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::FakeFactory;
using nbxtest::StreamingFakeDevice;

namespace {

using Clock = std::chrono::steady_clock;

// 640 x 480 Bayer GR8 frames; the output format is BGR8, so a frame needs
// 640 x 480 x 3 bytes.
constexpr long kNeeded = 640L * 480L * 3L;

// Each test has one streaming fake camera, discovered, identified and opened in SetUp. A failing
// ASSERT there ends the test before its body runs. TearDown closes the camera before clearing the
// manager's devices and unsetting the factory.
class ExportedCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nbxtest::ClearSyslog();
        GetCameraMgr()->SetCameraFactory(&factory);
        dev = std::make_shared<StreamingFakeDevice>("SN-EXPORT", "bus:2:address:5");
        dev->Open(0);
        factory.devices.push_back(dev);
        ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
        NBX_CAMERA_INFO info;
        ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
        // Every exported call below takes this id.
        id = info.CameraID;
        ASSERT_EQ(NBXOpenCamera(id), NBX_OK);
    }
    void TearDown() override
    {
        NBXCloseCamera(id);
        GetCameraMgr()->ClearDevices();
        GetCameraMgr()->SetCameraFactory(nullptr);
    }
    // Each call looks the camera object up again, so comparing two results shows whether its
    // control handle changed.
    CameraHandle Handle() { return FindCameraObject(id, false)->control; }

    // This member is declared first, so it is destroyed last. The tests read from it the config
    // files the camera saves at close.
    nbxtest::TempWorkDir workDir;
    FakeFactory factory;
    std::shared_ptr<StreamingFakeDevice> dev;
    int id = 0;
};

TEST_F(ExportedCaptureTest, OpenCreatesTheCustomRegionAndContinuousMode)
{
    ResolutionDesc custom = {};
    // Index 255 is the custom region record filled at open.
    ASSERT_EQ(CameraGetResolution(Handle(), 255, &custom), 0);
    // The drivers leave the default-resolution record empty: the region is
    // the resolution selected at open, as index 255.
    EXPECT_EQ(custom.iIndex, 255);
    EXPECT_EQ(custom.iOutWidth, 640);
    EXPECT_EQ(custom.iOutHeight, 480);
    // The region is centred on the 1920-wide sensor: (1920 - 640) / 2 = 640.
    EXPECT_EQ(custom.iRoiX, (1920 - 640) / 2);
    int mode = -1;
    ASSERT_EQ(CameraGetTriggerMode(Handle(), &mode), 0);
    // Mode 0 is continuous capture.
    EXPECT_EQ(mode, 0);
    // The last resolution given to the device is the custom record, index 255.
    EXPECT_EQ(dev->LastParam().sResolution.iIndex, 255);

    CameraHandle first = Handle();
    // Opening a camera that is already open answers OK and keeps the same control handle.
    EXPECT_EQ(NBXOpenCamera(id), NBX_OK) << "already open";
    EXPECT_EQ(Handle(), first);
}

// Loading the defaults (team 255) leaves the sensor's default preset, "640X480"
// in the middle of 1920 x 1080, as the region; the region functions work at once.
TEST_F(ExportedCaptureTest, DefaultsLeaveTheDefaultPresetAsTheRegion)
{
    // A 320 x 240 region is set first, so that loading the defaults visibly replaces it.
    ASSERT_EQ(NBXSetROIFormat(id, 0, 0, 320, 240, 1), NBX_OK);
    ASSERT_EQ(CameraLoadParameterTeam(Handle(), 255), 0);
    int x = -1, y = -1, w = -1, h = -1, bin = -1;
    ASSERT_EQ(NBXGetROIFormat(id, &x, &y, &w, &h, &bin), NBX_OK);
    // The preset is centred on the sensor, unbinned: (1920 - 640) / 2 = 640 and (1080 - 480) / 2 =
    // 300.
    EXPECT_EQ(std::vector<int>({x, y, w, h, bin}), std::vector<int>({640, 300, 640, 480, 1}));
    // A region set straight after the load reaches the device with its new size.
    ASSERT_EQ(NBXSetROIFormat(id, 0, 0, 1280, 720, 1), NBX_OK);
    EXPECT_EQ(dev->LastParam().sResolution.iOutWidth, 1280);
    EXPECT_EQ(dev->LastParam().sResolution.iOutHeight, 720);
}

TEST_F(ExportedCaptureTest, SerialNumberAutoSaveAndUnknownIds)
{
    char serial[32];
    std::memset(serial, 'x', sizeof(serial));
    // The buffer is filled with 'x', so the terminator checked below must come from the call.
    ASSERT_EQ(NBXGetSerialNumber(id, serial), NBX_OK);
    EXPECT_STREQ(serial, "SN-EXPORT");
    EXPECT_EQ(NBXGetSerialNumber(id, nullptr), NBX_ERROR_FAILED);
    // An id 1000 above the open one, never handed out.
    const int unknown = id + 1000;
    EXPECT_EQ(NBXGetSerialNumber(unknown, serial), NBX_ERROR_CAMERA_ID);
    EXPECT_EQ(NBXStartVideoCapture(unknown), NBX_ERROR_CAMERA_ID);
    EXPECT_EQ(NBXStopVideoCapture(unknown), NBX_ERROR_CAMERA_ID);
    EXPECT_EQ(NBXGetVideoData(unknown, reinterpret_cast<unsigned char*>(serial), 32, 0), NBX_ERROR_CAMERA_ID);
    int dropped = 0;
    EXPECT_EQ(NBXGetDroppedFrames(unknown, &dropped), NBX_ERROR_CAMERA_ID);
    EXPECT_EQ(NBXSetAutoSaveParam(unknown, 0), NBX_ERROR_CAMERA_ID);
    // The lookup failure is logged with the unknown id in the quoted text.
    EXPECT_TRUE(nbxtest::SyslogHas("nbxcamera: \"can't find camera handle from iCameraID " + std::to_string(unknown) +
                                   "\\r\\n\""));
}

// A uniform grey frame comes out as uniform grey (the colour matrix rows sum
// to one, white-balance gains are 1.0); a brighter frame as brighter grey.
// Answers the grey level, -1 when the image is not uniform grey.
int UniformGrey(const std::vector<unsigned char>& bgr, long bytes)
{
    // The loop steps one BGR pixel (3 bytes) at a time and compares every channel with the first
    // byte. For kNeeded bytes that is 307200 pixels.
    for (long i = 0; i < bytes; i += 3) {
        if (bgr[i] != bgr[0] || bgr[i + 1] != bgr[0] || bgr[i + 2] != bgr[0]) {
            return -1;
        }
    }
    return bgr[0];
}

// Starting capture twice answers OK both times.
TEST_F(ExportedCaptureTest, VideoDataDeliversTheConvertedFrame)
{
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    // The raw frame's byte count comes from the device's current image info, so the pushed frame
    // matches what the device reports.
    const stImageInfo info = dev->CurrentImageInfo();
    // The 16 extra bytes of 0xCC after the image act as a canary.
    std::vector<unsigned char> buffer(kNeeded + 16, 0xCC);
    // A raw frame of uniform 0x40 should convert to a single grey level.
    ASSERT_EQ(dev->PushFrame(std::vector<uint8_t>(info.uBytes, 0x40), info), 0);
    ASSERT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 1000), NBX_OK);
    const int dark = UniformGrey(buffer, kNeeded);
    EXPECT_GE(dark, 0);
    EXPECT_EQ(buffer[kNeeded], 0xCC) << "wrote past the image";
    // The previous call consumed the frame, so a 50 ms wait expires instead of handing it out
    // again.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 50), NBX_ERROR_WAIT_EXPIRED) << "only a new frame";

    ASSERT_EQ(dev->PushFrame(std::vector<uint8_t>(info.uBytes, 0xC0), info), 0);
    ASSERT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 1000), NBX_OK);
    const int bright = UniformGrey(buffer, kNeeded);
    // A raw frame of 0xC0 gives a higher grey than one of 0x40.
    EXPECT_GT(bright, dark);
    ASSERT_EQ(NBXStopVideoCapture(id), NBX_OK);
}

TEST_F(ExportedCaptureTest, VideoDataRefusesWhatCannotHoldTheImage)
{
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);

    // A null buffer answers before waiting.
    auto start = Clock::now();
    // A null buffer answers FAILED at once. The 500 ms bound on a 2000 ms wait shows the call did
    // not wait first.
    EXPECT_EQ(NBXGetVideoData(id, nullptr, kNeeded, 2000), NBX_ERROR_FAILED);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

    // One byte short: nothing written, the frame given back. Repeated more
    // often than the pool has buffers, so a frame kept locked would show.
    constexpr size_t kCanary = 64;
    std::vector<unsigned char> buffer(kNeeded + kCanary, 0xCC);
    // Each of the eight rounds pushes a frame and offers a buffer one byte short. If a push fails,
    // no free buffer was left.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(dev->PushPatternFrame(static_cast<uint8_t>(i)), 0) << "frame " << i << ": no free buffer";
        EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded - 1, 1000), NBX_ERROR_FAILED);
        // The whole buffer, image area and canary, stays 0xCC: a refused frame writes nothing.
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xCC; }));
    }
    // A negative size with no wait answers WAIT_EXPIRED, not FAILED.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), -1, 0), NBX_ERROR_WAIT_EXPIRED);

    // The right size works, and writes nothing past the image.
    ASSERT_EQ(dev->PushPatternFrame(9), 0);
    ASSERT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 1000), NBX_OK);
    // Only the canary bytes are checked here; the image area now holds the converted frame.
    EXPECT_TRUE(std::all_of(buffer.begin() + kNeeded, buffer.end(), [](unsigned char b) { return b == 0xCC; }));
}

TEST_F(ExportedCaptureTest, ZeroWaitAnswersWithoutWaiting)
{
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    std::vector<unsigned char> buffer(kNeeded);
    const auto start = Clock::now();
    // Waits of 0 and -5 both answer WAIT_EXPIRED without delivering the pushed frame, and together
    // take under 200 ms.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 0), NBX_ERROR_WAIT_EXPIRED);
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, -5), NBX_ERROR_WAIT_EXPIRED);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    // A positive wait then gets the frame that was pushed before the two zero-wait calls.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 100), NBX_OK) << "the frame was left for the next call";
}

TEST_F(ExportedCaptureTest, LongWaitWithoutFrameExpiresAtItsDeadlineWithoutLoss)
{
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    std::vector<unsigned char> buffer(kNeeded);
    const auto start = Clock::now();
    // No frame is pushed, so the whole 2500 ms wait runs out.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 2500), NBX_ERROR_WAIT_EXPIRED);
    const auto waited = Clock::now() - start;
    // The wait lasts at least until its deadline and ends within one second after it.
    EXPECT_GE(waited, std::chrono::milliseconds(2500));
    EXPECT_LT(waited, std::chrono::milliseconds(3500));
    // A long wait that expires must not be treated as losing the device.
    EXPECT_EQ(nbxtest::SyslogCount("lost device register"), 0);
}

TEST_F(ExportedCaptureTest, VideoDataBeforeStartAndAfterStopNeverLosesTheCamera)
{
    std::vector<unsigned char> buffer(kNeeded);
    // Before start, the call still answers WAIT_EXPIRED after its 100 ms rather than another
    // error.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 100), NBX_ERROR_WAIT_EXPIRED);
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    ASSERT_EQ(NBXStopVideoCapture(id), NBX_OK);
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 100), NBX_ERROR_WAIT_EXPIRED);
    // Neither wait marked the camera lost or logged a lost device.
    EXPECT_FALSE(Handle()->IsLost());
    EXPECT_EQ(nbxtest::SyslogCount("lost device register"), 0);
}

TEST_F(ExportedCaptureTest, LostCameraAnswersWaitExpired)
{
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    // Unplugged: the keep-alive service finds nothing to reconnect.
    dev->reachable = false;
    {
        // The factory's list is emptied under its mutex because the keep-alive service reads the
        // same list.
        std::lock_guard<std::mutex> lock(factory.mutex);
        factory.devices.clear();
    }
    // The producer now reports status -38.
    dev->Producer()->SetStatus(-38);
    std::vector<unsigned char> buffer(kNeeded);
    // This first wait sees the status, marks the camera lost and answers WAIT_EXPIRED.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 100), NBX_ERROR_WAIT_EXPIRED);
    EXPECT_TRUE(Handle()->IsLost());
    const auto start = Clock::now();
    // On a lost camera, a 1000 ms wait returns in under 500 ms.
    EXPECT_EQ(NBXGetVideoData(id, buffer.data(), kNeeded, 1000), NBX_ERROR_WAIT_EXPIRED);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "-38 ends the wait";
}

TEST_F(ExportedCaptureTest, DroppedFramesCountShortTransfers)
{
    ASSERT_EQ(NBXStartVideoCapture(id), NBX_OK);
    int dropped = -1;
    ASSERT_EQ(NBXGetDroppedFrames(id, &dropped), NBX_OK);
    // No drops are counted right after start.
    EXPECT_EQ(dropped, 0);
    // Two short transfers surround one good frame; only the two drops are counted.
    ASSERT_EQ(dev->DropFrame(), 0);
    ASSERT_EQ(dev->PushPatternFrame(1), 0);
    ASSERT_EQ(dev->DropFrame(), 0);
    ASSERT_EQ(NBXGetDroppedFrames(id, &dropped), NBX_OK);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(NBXGetDroppedFrames(id, nullptr), NBX_ERROR_FAILED);
}

TEST_F(ExportedCaptureTest, CloseSavesUnlessAutoSaveIsOffAndAnswersOnce)
{
    // With auto-save off, closing writes nothing into the work directory. The second close answers
    // CAMERA_ID because the first removed the camera.
    EXPECT_EQ(NBXSetAutoSaveParam(id, 0), NBX_OK);
    EXPECT_EQ(NBXCloseCamera(id), NBX_OK);
    EXPECT_EQ(NBXCloseCamera(id), NBX_ERROR_CAMERA_ID);
    EXPECT_TRUE(workDir.Entries().empty());

    ASSERT_EQ(NBXOpenCamera(id), NBX_OK);
    // With auto-save on, closing writes two config files named after the friendly name "Kivra-C1".
    EXPECT_EQ(NBXSetAutoSaveParam(id, 1), NBX_OK);
    EXPECT_EQ(NBXCloseCamera(id), NBX_OK);
    EXPECT_EQ(workDir.Entries(), (std::vector<std::string>{"Kivra-C1_Cfg_A.bin", "Kivra-C1_Cfg_SAVE.bin"}));
    // After two exported opens and closes, the device's own open count is still the 1 from SetUp.
    EXPECT_EQ(dev->OpenCount(), 1) << "closing detached the device";
}

TEST_F(ExportedCaptureTest, OpenOfAnUnwrittenCameraFailsAndLeavesNothing)
{
    // The fixture's camera is closed here, so TearDown's later close of it only answers CAMERA_ID.
    NBXCloseCamera(id);
    auto blank = std::make_shared<StreamingFakeDevice>("SN-BLANK", "bus:2:address:6");
    // An iValid of 0 makes this the unwritten camera the test is named after.
    blank->storage.property.iValid = 0;
    blank->Open(0);
    factory.devices.push_back(blank);
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 2);
    NBX_CAMERA_INFO info;
    // The blank device was listed after SN-EXPORT, so it is at index 1.
    ASSERT_EQ(NBXGetCameraInfo(&info, 1), NBX_OK);
    // The open fails with BAD_INDEX and leaves no camera behind, so the close answers CAMERA_ID.
    EXPECT_EQ(NBXOpenCamera(info.CameraID), NBX_ERROR_BAD_INDEX);
    EXPECT_EQ(NBXCloseCamera(info.CameraID), NBX_ERROR_CAMERA_ID);
    // The failed open did not open the device again; its count is still the 1 from the test's own
    // Open.
    EXPECT_EQ(blank->OpenCount(), 1);
}

}  // namespace
