// GVSP streaming from the simulated camera through a namespace link into the
// frame pool: seeded packet loss recovered by resend, lost frames counted
// without resend, a stray datagram and a packet that never comes, a capture
// stopped and started again on one open stream, a camera whose block count
// starts over while it streams, a frame of the stopped capture sent after the
// start, jumbo packets, and the keep-alive while idle.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "CameraInitParam.h"
#include "FrameBucket.h"
#include "GigeFixture.h"

namespace {

using nbxgige::CSensorlessCamera;
using nbxgige::DefaultOptions;
using nbxgige::GigeNetTest;
using nbxgige::WaitFor;

class GigeStreamTest : public GigeNetTest {
protected:
    // A camera streaming width x height Mono8 in packets of packetSize.
    void Start(uint32_t gvcpCapability, int width, int height, int packetSize, int mtu = 9000,
               bool restartIds = false)
    {
        nbxsim::SimGigeOptions options = DefaultOptions();
        options.gvcpCapability = gvcpCapability;
        options.restartIdsOnStart = restartIds;
        m_sim = AddCamera(1, options, mtu);
        ASSERT_NE(m_sim, nullptr);
        m_sim->SetFpgaRegister(6, static_cast<uint32_t>(width));
        m_sim->SetFpgaRegister(7, static_cast<uint32_t>(height));
        m_sim->SetFpgaRegister(14, static_cast<uint32_t>(width * height));
        m_dev = DeviceFor<CSensorlessCamera>(m_sim, 1);
        m_dev->width = width;
        m_dev->height = height;
        ASSERT_EQ(m_dev->Open(0), 0);
        CameraInitParam param{};
        param.iPacketSize = packetSize;
        ASSERT_EQ(m_dev->OpenStream(m_bucket.GetProducer(), &param), 0);
        ASSERT_EQ(m_dev->StartCapture(), 0);
        m_client = m_bucket.CreateBucketClient();
        m_reader = std::thread([this, bytes = static_cast<size_t>(width * height)] { Read(bytes); });
    }

    void TearDown() override
    {
        m_stopReader = true;
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_dev) {
            m_dev->StopCapture();
            m_dev->CloseStream(0);
            m_dev->Close();
        }
        if (m_client != nullptr) {
            m_bucket.DestroyBucketClient(m_client);
        }
        m_dev.reset();
        GigeNetTest::TearDown();
    }

    // Reads frames as they come; each must be the camera's pattern for its
    // block in the session the test expects.
    void Read(size_t bytes)
    {
        while (!m_stopReader) {
            CFrameBufferShared frame;
            if (m_client->GetFullFrame(frame, 50) != 0) {
                continue;
            }
            const uint8_t* data = frame->GetBuffer();
            const uint16_t block = static_cast<uint16_t>(frame->GetFrameNo());
            bool exact = frame->GetFilledLen() == bytes;
            for (size_t i = 0; exact && i < bytes; ++i) {
                exact = data[i] == nbxsim::SimGigeCamera::PatternByte(block, i, m_session);
            }
            {
                std::lock_guard<std::mutex> lock(m_readMutex);
                m_blocksRead.push_back(block);
            }
            (exact ? m_exact : m_wrong)++;
            m_client->ReleaseFrame(frame);
        }
    }

    // One frame at a time, each read before the next is sent: every frame
    // is checked; with lastIsCut the last one cannot complete.
    void EmitEach(int frames, bool lastIsCut = false)
    {
        for (int i = 0; i < frames; ++i) {
            const int before = m_exact + m_wrong;
            ASSERT_TRUE(m_sim->EmitFrames(1, 0));
            if (!(lastIsCut && i + 1 == frames)) {
                ASSERT_TRUE(WaitFor([&] { return m_exact + m_wrong == before + 1; })) << "frame " << i;
            }
        }
    }

    // Sends frames without waiting for them to be read: those the receiver
    // does not deliver. Handled before the next frame goes out.
    void EmitUnread(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(m_sim->EmitFrames(1, 20000));
        }
    }

    std::vector<uint16_t> BlocksRead()
    {
        std::lock_guard<std::mutex> lock(m_readMutex);
        return m_blocksRead;
    }

    // 20 frames, then block 21 without its packet 2 (never sent, nor
    // resent): the capture stops while it is assembling. The next session
    // of the camera sends other bytes, its ids from 1 again or counting on:
    // its 30 frames all arrive byte-exact, none spliced onto the cut frame,
    // which is neither delivered nor counted.
    void StopAndStart(bool restartIds)
    {
        Start(0x4, 64, 32, 576, 9000, restartIds);  // 2048 bytes: leader, 4 payloads, trailer
        m_sim->LoseForGood(21, 2);
        EmitEach(21, true);
        ASSERT_EQ(m_dev->StopCapture(), 0);
        m_session = 1;
        ASSERT_EQ(m_dev->StartCapture(), 0);
        EmitEach(30);
        EXPECT_EQ(m_sim->Session(), 1u);
        std::vector<uint16_t> expected;
        for (uint16_t block = 1; block <= 20; ++block) {
            expected.push_back(block);
        }
        for (uint16_t block = restartIds ? 1 : 22; expected.size() < 50; ++block) {
            expected.push_back(block);
        }
        EXPECT_EQ(BlocksRead(), expected);
        EXPECT_EQ(m_wrong.load(), 0);
        EXPECT_EQ(Counters().iFramesCaptured, 50);
        EXPECT_EQ(Counters().iFramesDropped, 0);
    }

    // 20 frames; the capture stops while the camera still has block 21 of
    // it, which it sends first after the start; then the new acquisition's
    // 30 frames, ids from 1 again or counting on. Block 21 of the stopped
    // capture is delivered as the first frame, byte-exact with its own
    // bytes; a new count from 1 starts over behind it: its blocks 1 and 2
    // are the evidence, lost and counted, 3 to 30 delivered. Counting on,
    // all 30 are delivered.
    void FrameOfTheStoppedCaptureAfterTheStart(bool restartIds)
    {
        Start(0x4, 64, 32, 576, 9000, restartIds);
        m_sim->HoldAtStop(1);
        EmitEach(20);
        ASSERT_EQ(m_dev->StopCapture(), 0);
        ASSERT_EQ(m_dev->StartCapture(), 0);
        EmitEach(1);  // block 21 of the stopped capture, its session 0
        m_session = 1;
        if (restartIds) {
            EmitUnread(2);
            EmitEach(28);
        } else {
            EmitEach(30);
        }
        std::vector<uint16_t> expected;
        for (uint16_t block = 1; block <= 21; ++block) {
            expected.push_back(block);
        }
        for (uint16_t block = restartIds ? 3 : 22; block <= (restartIds ? 30 : 51); ++block) {
            expected.push_back(block);
        }
        EXPECT_EQ(BlocksRead(), expected);
        EXPECT_EQ(m_wrong.load(), 0);
        EXPECT_EQ(Counters().iFramesCaptured, restartIds ? 49 : 51);
        EXPECT_EQ(Counters().iFramesDropped, restartIds ? 2 : 0);
    }

    tBucketCounters Counters()
    {
        tBucketCounters counters{};
        m_bucket.GetStatistics(&counters);
        return counters;
    }

    // 100 frames; after block 20 one payload datagram of block 60 alone,
    // with bytes that are not block 60's, and packet 2 of block 30 never
    // comes, not even when asked for again. The stray costs nothing, the
    // missing packet its frame; every other frame arrives whole, block 60
    // with its own bytes.
    void StrayAndMissingPacket(uint32_t gvcpCapability)
    {
        Start(gvcpCapability, 64, 32, 576);  // 2048 bytes: leader, 4 payloads, trailer
        m_sim->LoseForGood(30, 2);
        ASSERT_TRUE(m_sim->EmitFrames(20, 1000));
        ASSERT_TRUE(m_sim->EmitStray(60, 2));
        ASSERT_TRUE(m_sim->EmitFrames(80, 1000));
        EXPECT_TRUE(WaitFor([&] { return Counters().iFramesCaptured == 99 && Counters().iFramesDropped == 1; }));
        EXPECT_EQ(Counters().iFramesCaptured, 99);
        EXPECT_EQ(Counters().iFramesDropped, 1);
        EXPECT_EQ(m_wrong.load(), 0);
    }

    nbxsim::SimGigeCamera* m_sim = nullptr;
    std::shared_ptr<CSensorlessCamera> m_dev;
    CFrameBucket m_bucket{6};
    CFrameBucketClient* m_client = nullptr;
    std::thread m_reader;
    std::atomic<bool> m_stopReader{false};
    std::atomic<int> m_exact{0};
    std::atomic<int> m_wrong{0};
    std::atomic<uint32_t> m_session{0};  // of the camera, for the frames read
    std::mutex m_readMutex;
    std::vector<uint16_t> m_blocksRead;
};

TEST_F(GigeStreamTest, SeededLossWithResendDeliversEveryFrame)
{
    Start(0x4, 320, 240, 1500);  // 53 payload packets a frame
    m_sim->SetLoss(0.05, 7);
    // 10 frames a second: a lost tail is noticed after 30 ms without packets,
    // and a receiver slowed by sanitizers or a loaded host still has three
    // frame times to get its resends before a frame is given up.
    ASSERT_TRUE(m_sim->EmitFrames(50, 100000));
    EXPECT_TRUE(WaitFor([&] { return Counters().iFramesCaptured == 50; }));
    EXPECT_EQ(Counters().iFramesCaptured, 50);
    EXPECT_EQ(Counters().iFramesDropped, 0);
    EXPECT_GT(m_sim->DamagedFrames(), 25);  // most frames needed a resend
    EXPECT_GT(m_sim->ResentPackets(), 0);
    EXPECT_TRUE(WaitFor([&] { return m_exact > 0; }));
    EXPECT_EQ(m_wrong.load(), 0);
}

TEST_F(GigeStreamTest, WithoutResendTheLostCountIsTheFramesAbandoned)
{
    Start(0, 64, 32, 576);  // 2048 bytes: leader, 4 payloads, trailer
    m_sim->SetLoss(0.05, 3);
    ASSERT_TRUE(m_sim->EmitFrames(200, 300));
    const int damaged = m_sim->DamagedFrames();
    // Three whole frames after them: a damaged frame is given up when the
    // second frame after it completes.
    m_sim->SetLoss(0, 0);
    ASSERT_TRUE(m_sim->EmitFrames(3, 300));
    EXPECT_GT(damaged, 10);
    EXPECT_TRUE(WaitFor([&] { return Counters().iFramesDropped == damaged; }));
    EXPECT_TRUE(WaitFor([&] { return Counters().iFramesCaptured == 203 - damaged; }));
    EXPECT_EQ(Counters().iFramesDropped, damaged);
    EXPECT_EQ(Counters().iFramesCaptured, 203 - damaged);
    EXPECT_TRUE(m_sim->Commands(0x0040).empty());
    EXPECT_EQ(m_wrong.load(), 0);
}

TEST_F(GigeStreamTest, AStrayDatagramAndAMissingPacketWithResend)
{
    StrayAndMissingPacket(0x4);
    // Asked for three times, then given up.
    size_t requests = 0;
    for (const nbxsim::SimGvcpCommand& c : m_sim->Commands(0x0040)) {
        requests += c.payload.size() == 12 && c.payload[2] == 0 && c.payload[3] == 30;
    }
    EXPECT_EQ(requests, 3u);
}

TEST_F(GigeStreamTest, AStrayDatagramAndAMissingPacketWithoutResend)
{
    StrayAndMissingPacket(0);
    EXPECT_TRUE(m_sim->Commands(0x0040).empty());
}

TEST_F(GigeStreamTest, StopAndStartWithTheCamerasIdsFromOne)
{
    StopAndStart(true);
}

TEST_F(GigeStreamTest, StopAndStartWithTheCameraCountingOn)
{
    StopAndStart(false);
}

// 40 frames; the camera's count starts over at 1 with new bytes while it
// streams: its blocks 1 and 2 are the evidence, lost and counted; 3 to 40
// are delivered byte-exact.
TEST_F(GigeStreamTest, ACameraWhoseCountStartsOverWhileStreaming)
{
    Start(0x4, 64, 32, 576);  // 2048 bytes: leader, 4 payloads, trailer
    EmitEach(40);
    m_sim->RestartBlockIds(1);
    m_session = 1;
    EmitUnread(2);
    EmitEach(38);
    std::vector<uint16_t> expected;
    for (uint16_t block = 1; block <= 40; ++block) {
        expected.push_back(block);
    }
    for (uint16_t block = 3; block <= 40; ++block) {
        expected.push_back(block);
    }
    EXPECT_EQ(BlocksRead(), expected);
    EXPECT_EQ(m_wrong.load(), 0);
    EXPECT_EQ(Counters().iFramesCaptured, 78);
    EXPECT_EQ(Counters().iFramesDropped, 2);
}

TEST_F(GigeStreamTest, AFrameOfTheStoppedCaptureAfterTheStartWithTheCamerasIdsFromOne)
{
    FrameOfTheStoppedCaptureAfterTheStart(true);
}

TEST_F(GigeStreamTest, AFrameOfTheStoppedCaptureAfterTheStartWithTheCameraCountingOn)
{
    FrameOfTheStoppedCaptureAfterTheStart(false);
}

TEST_F(GigeStreamTest, JumboPacketsAndTheIdleKeepAlive)
{
    Start(0x4, 1024, 96, 9000);
    EXPECT_EQ(m_sim->StreamGreetings(), 1);  // the greeting when the stream opened
    ASSERT_TRUE(m_sim->EmitFrames(10, 2000));
    EXPECT_TRUE(WaitFor([&] { return Counters().iFramesCaptured == 10; }));
    EXPECT_EQ(Counters().iFramesDropped, 0);
    // Idle: one byte to the stream port every 5 s.
    EXPECT_TRUE(WaitFor([&] { return m_sim->StreamGreetings() >= 2; }, 6500));
    EXPECT_EQ(m_wrong.load(), 0);
}

}  // namespace
