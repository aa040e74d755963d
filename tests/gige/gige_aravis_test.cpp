// A real peer: Aravis's fake GigE Vision camera (Debian aravis-tools), an
// independent implementation of the standard stream protocol, streams to the
// GVSP receiver on loopback inside the test's private network namespace.
// It speaks GVCP on the standard port 3956 with standard registers, so the
// test drives it with a few lines of GVCP of its own; a test double of the
// GigE camera gives the receiver the image geometry. Its frames are Mono8
// with byte (x + y + block id) mod 255; its block ids start at 65401 and
// wrap from 65535 to 1. Its losses (-r, per thousand) are not seeded: the
// checks are invariants, not counts.
//
// The fake camera does not answer packet-resend requests (PACKETRESEND is
// sent to it and ignored), so the rows with loss and resend show only that
// the receiver asks, and for packets the frame has: frames it loses stay
// lost. Recovery by resend is covered against the simulated camera
// (gige_stream_test.cpp, SeededLossWithResendDeliversEveryFrame).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ByteOrder.h"
#include "FakeGigeCamera.h"
#include "FrameBucket.h"
#include "GVSPReceiverBySocket.h"
#include "SimNetns.h"
#include "UDP.h"
#include "WorkTimeout.h"

extern char** environ;

namespace {

using DEZezorarov::Address;
using Clock = std::chrono::steady_clock;

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr uint16_t kArvGvcpPort = 3956;
constexpr uint32_t kLoopback = 0x7F000001;

// Standard GVCP, just enough to drive the fake camera.
class ArvGvcp {
public:
    ArvGvcp() { m_socket.bind("127.0.0.1", 0); }
    ~ArvGvcp() { m_socket.close(); }

    bool WriteReg(uint32_t address, uint32_t value) { return Exchange(0x0082, {address, value}, nullptr); }
    bool ReadReg(uint32_t address, uint32_t* value) { return Exchange(0x0080, {address}, value); }
    void PacketResend(uint16_t block, uint32_t first, uint32_t last)
    {
        uint8_t msg[20] = {0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x00};
        PutBe16(msg + 10, block);
        PutBe32(msg + 12, first);
        PutBe32(msg + 16, last);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_socket.send(m_camera, msg, sizeof(msg));
    }

private:
    bool Exchange(uint16_t command, std::initializer_list<uint32_t> words, uint32_t* value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint8_t msg[16] = {0x42, 0x01};
        PutBe16(msg + 2, command);
        PutBe16(msg + 4, static_cast<uint16_t>(4 * words.size()));
        PutBe16(msg + 6, ++m_id);
        size_t n = 8;
        for (uint32_t w : words) {
            PutBe32(msg + n, w);
            n += 4;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_socket.send(m_camera, msg, n);
            const auto deadline = Clock::now() + std::chrono::milliseconds(300);
            while (Clock::now() < deadline) {
                uint8_t ack[64];
                size_t length = sizeof(ack);
                Address from;
                if (m_socket.receive_timeout(100, from, ack, length) >= 8 && GetBe16(ack + 6) == m_id &&
                    GetBe16(ack + 2) == command + 1) {
                    if (value != nullptr && length >= 12) {
                        *value = GetBe32(ack + 8);
                    }
                    return GetBe16(ack) == 0;
                }
            }
        }
        return false;
    }

    std::mutex m_mutex;
    DEZezorarov::UDP m_socket;
    Address m_camera{"127.0.0.1", kArvGvcpPort};
    uint16_t m_id = 0;
};

// The fake camera process, stopped by its pid: SIGINT, then a wait.
class ArvFakeCamera {
public:
    bool Start(int lossPerThousand)
    {
        std::vector<std::string> args = {kFakeCamera, "-i", "127.0.0.1"};
        if (lossPerThousand > 0) {
            args.push_back("-r");
            args.push_back(std::to_string(lossPerThousand));
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int ret = posix_spawn(&m_pid, kFakeCamera, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return ret == 0;
    }

    ~ArvFakeCamera()
    {
        if (m_pid <= 0) {
            return;
        }
        kill(m_pid, SIGINT);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// The GigE camera double: the geometry, and resend requests recorded and
// passed on to the fake camera.
class CAravisPeer : public nbxtest::CFakeGigeCamera {
public:
    CAravisPeer(int width, int height, bool resend, ArvGvcp* gvcp)
        : CFakeGigeCamera(width, height, 8, resend), m_gvcp(gvcp)
    {
    }
    int SendPacketResend(uint16_t block, uint32_t first, uint32_t last) override
    {
        CFakeGigeCamera::SendPacketResend(block, first, last);
        m_gvcp->PacketResend(block, first, last);
        return 0;
    }

private:
    ArvGvcp* m_gvcp;
};

struct PeerRun {
    int packetSize;
    int width;
    int height;
    int lossPerThousand;
    bool resend;
};

std::string RunName(const ::testing::TestParamInfo<PeerRun>& info)
{
    const PeerRun& r = info.param;
    return "packet" + std::to_string(r.packetSize) + "_" + std::to_string(r.width) + "x" + std::to_string(r.height) +
           (r.lossPerThousand > 0 ? "_loss" + std::to_string(r.lossPerThousand) : "") +
           (r.resend ? "_resend" : "");
}

class AravisPeerTest : public ::testing::TestWithParam<PeerRun> {
protected:
    void SetUp() override
    {
        std::string why;
        if (!nbxsim::EnterPrivateNetwork(&why)) {
            GTEST_SKIP() << "GigE tests skipped: " << why;
        }
        if (access(kFakeCamera, X_OK) != 0) {
            GTEST_SKIP() << "Aravis peer tests skipped: " << kFakeCamera
                         << " is missing (Debian package aravis-tools; tools/setup.sh installs it)";
        }
    }
};

TEST_P(AravisPeerTest, FramesByteExactAcrossTheWrap)
{
    const PeerRun run = GetParam();
    ArvFakeCamera fake;
    ASSERT_TRUE(fake.Start(run.lossPerThousand));
    ArvGvcp gvcp;
    uint32_t value = 0;
    const auto ready = Clock::now() + nbxtest::kWorkTimeout;
    while (!gvcp.ReadReg(0x0A00, &value) && Clock::now() < ready) {
    }
    ASSERT_TRUE(gvcp.WriteReg(0x0A00, 2));

    CAravisPeer camera(run.width, run.height, run.resend, &gvcp);
    CFrameBucket bucket(6);
    CGVSPReceiverBySocket receiver(&camera, Address("127.0.0.1", kArvGvcpPort));
    ASSERT_EQ(receiver.InitFrames(run.packetSize - 36), 0);
    ASSERT_EQ(receiver.OpenStream(bucket.GetProducer()), 0);
    // A small frame at 500 frames a second, a larger one at 200: the block
    // ids wrap within the first second either way.
    const uint32_t periodUs = run.width * run.height <= 4096 ? 2000 : 5000;
    const uint32_t setup[][2] = {{0x100, static_cast<uint32_t>(run.width)},
                                 {0x104, static_cast<uint32_t>(run.height)},
                                 {0x138, periodUs},
                                 {0x0D04, static_cast<uint32_t>(run.packetSize)},
                                 {0x0D00, receiver.GetLocalPort()},
                                 {0x0D18, kLoopback}};
    for (const auto& reg : setup) {
        ASSERT_TRUE(gvcp.WriteReg(reg[0], reg[1])) << std::hex << reg[0];
    }
    ASSERT_EQ(receiver.StartCapture(), 0);
    ASSERT_TRUE(gvcp.WriteReg(0x124, 1));

    CFrameBucketClient* client = bucket.CreateBucketClient();
    int exact = 0, wrong = 0;
    bool sawHigh = false, crossed = false;
    const Clock::time_point start = Clock::now();
    Clock::time_point heartbeat = start;
    // At least 1.5 s, and on a loaded machine until the ids wrapped and the
    // frames counted below came.
    while (Clock::now() - start < std::chrono::milliseconds(1500) ||
           ((!crossed || exact <= 20) && Clock::now() - start < nbxtest::kWorkTimeout)) {
        if (Clock::now() - heartbeat > std::chrono::seconds(1)) {
            gvcp.ReadReg(0x0A00, &value);
            heartbeat = Clock::now();
        }
        CFrameBufferShared frame;
        if (client->GetFullFrame(frame, 50) != 0) {
            continue;
        }
        const uint8_t* data = frame->GetBuffer();
        const uint32_t block = frame->GetFrameNo();
        bool ok = frame->GetFilledLen() == static_cast<uint32_t>(run.width * run.height);
        for (int y = 0; ok && y < run.height; ++y) {
            for (int x = 0; ok && x < run.width; ++x) {
                ok = data[y * run.width + x] == (x + y + block) % 255;
            }
        }
        (ok ? exact : wrong)++;
        sawHigh = sawHigh || block >= 65401;
        crossed = crossed || (sawHigh && block < 1000);
        client->ReleaseFrame(frame);
    }
    // Frames still come at the end.
    CFrameBufferShared next;
    const bool stillComing = client->GetFullFrame(next, nbxtest::kWorkTimeoutMs) == 0;
    if (stillComing) {
        client->ReleaseFrame(next);
    }
    gvcp.WriteReg(0x124, 0);
    receiver.StopCapture();
    receiver.CloseStream();
    bucket.DestroyBucketClient(client);

    EXPECT_EQ(wrong, 0) << "frames delivered with wrong bytes";
    EXPECT_GT(exact, 20);
    EXPECT_TRUE(crossed) << "the block ids did not wrap";
    EXPECT_TRUE(stillComing) << "frames stopped coming";
    const std::vector<nbxtest::CFakeGigeCamera::Resend> resends = camera.Resends();
    const uint32_t payload = static_cast<uint32_t>(run.packetSize - 36);
    const uint32_t lastId = (run.width * run.height + payload - 1) / payload + 1;  // the trailer
    auto expectWithinTheFrame = [&] {
        for (const auto& r : resends) {
            EXPECT_LE(r.first, r.last);
            EXPECT_LE(r.last, lastId);
        }
    };
    if (run.lossPerThousand == 0) {
        // Nothing is lost. Packets may still come late: on a loaded machine
        // the peer pauses mid-frame, and the loopback reorders a sender that
        // moves between cores; the receiver asks for them as it would for
        // lost ones.
        EXPECT_EQ(receiver.GetLostFrames(), 0u);
        expectWithinTheFrame();
    } else if (run.resend) {
        // Asked for, never answered by this peer (see the top of the file).
        EXPECT_FALSE(resends.empty());
        expectWithinTheFrame();
    } else {
        EXPECT_TRUE(resends.empty());
        EXPECT_GT(receiver.GetLostFrames(), 0u);
    }
}

// Losses without resend use frames of few packets, so that most frames
// still arrive whole.
INSTANTIATE_TEST_SUITE_P(Peer, AravisPeerTest,
                         ::testing::Values(PeerRun{576, 64, 48, 0, true}, PeerRun{1500, 64, 48, 0, true},
                                           PeerRun{9000, 64, 48, 0, true}, PeerRun{576, 512, 256, 0, true},
                                           PeerRun{1500, 512, 256, 0, true}, PeerRun{9000, 512, 256, 0, true},
                                           PeerRun{1500, 512, 256, 20, true}, PeerRun{576, 64, 48, 20, true},
                                           PeerRun{576, 64, 48, 20, false}, PeerRun{9000, 512, 256, 20, false}),
                         RunName);

}  // namespace
