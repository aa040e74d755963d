// Frames read on one thread while another reopens the stream (region and
// output type) and stops and starts capture, through the shipped library.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;

class ConcurrentCaptureTest : public nbxsim::ExportedCameraTest {};

TEST_F(ConcurrentCaptureTest, ReaderKeepsGettingFramesWhileTheStreamIsReopened)
{
    AddCamera(nbxsim::MainRoadProfile("E2E-MT-01"));
    ASSERT_NO_FATAL_FAILURE(OpenOnlyCamera());
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);

    // The reader's buffer fits every format below. It may see an expired
    // wait at any time. A read that took its frame just before a reopen
    // waits on for a frame of the new stream. An output-type change sets
    // the sensor's media type and then the output format in two steps: a
    // read overlapping it (odd or changed `typeChange`) may get a frame of
    // the new media type that does not convert into the old output format
    // (16). Anything else is a fault.
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::atomic<int> typeChange{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> lastUnexpected{NBX_OK};
    std::thread reader([&] {
        std::vector<unsigned char> buf(1920 * 1080 * 2);
        while (!stop) {
            const int changeBefore = typeChange;
            const int ret = NBXGetVideoData(m_id, buf.data(), static_cast<long>(buf.size()), 500);
            const bool overlapsTypeChange = changeBefore % 2 == 1 || typeChange != changeBefore;
            if (ret == NBX_OK) {
                ++frames;
            } else if (ret != NBX_ERROR_WAIT_EXPIRED && !(ret == NBX_ERROR_FAILED && overlapsTypeChange)) {
                ++unexpected;
                lastUnexpected = ret;
            }
        }
    });
    auto framesArrive = [&] {
        const int target = frames + 1;
        return nbxsim::WaitUntil([&] { return frames >= target; }, kWorkTimeoutMs);
    };
    auto setType = [&](int type) {
        ++typeChange;
        const int ret = NBXSetOutputImageType(m_id, type);
        ++typeChange;
        return ret;
    };

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(NBXSetROIFormat(m_id, 100, 50, 640, 480, 1), NBX_OK);
        EXPECT_TRUE(framesArrive());
        EXPECT_EQ(setType(NBX_IMAGE_BAYER16), NBX_OK);
        EXPECT_TRUE(framesArrive());
        EXPECT_EQ(NBXSetROIFormat(m_id, 0, 0, 1920, 1080, 1), NBX_OK);
        EXPECT_TRUE(framesArrive());
        EXPECT_EQ(setType(NBX_IMAGE_BAYER8), NBX_OK);
        EXPECT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
        EXPECT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        EXPECT_TRUE(framesArrive());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(unexpected, 0) << "last unexpected result " << lastUnexpected;
    int dropped = -1;
    EXPECT_EQ(NBXGetDroppedFrames(m_id, &dropped), NBX_OK);
    EXPECT_EQ(dropped, 0);
}

}  // namespace
