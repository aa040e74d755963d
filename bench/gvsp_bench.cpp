// GVSP receiver benchmark on loopback.
//
// A sender thread replays a recorded 1080p Mono8 stream (one frame's
// datagrams, the block id patched per frame) to a UDP port as fast as the
// receiving side takes it: at most kWindow frames ahead of what the
// receiver has finished. For packet sizes 1500 and 9000 it runs:
//   floor     a bare loop receiving the same datagrams into one buffer,
//             batched as the receiver takes them (recvmmsg, as many a call
//             as the receiver takes at most), with no reassembly: the cost
//             of the system calls alone
//   receiver  CGVSPReceiverBySocket reassembling into a frame pool (each
//             receiver run first takes kWarmFrames unmeasured frames)
//   paced     the receiver fed open loop at the highest rate the floor,
//             fed the same way, sustains: nothing lost and the pace kept in
//             kSustainRuns runs in a row (a rate that a floor run on a
//             shared machine passes only now and then is not sustained;
//             the floor's row at that rate first): frames lost at that
//             rate (goal: none)
// and prints frames per second, Gbit/s of image data and CPU time per
// megabyte of the receiving thread (its own CPU clock), with the ratio of
// the receiver's CPU per megabyte to the floor's (closed loop: the median of
// kPairs runs of each, taken in turn). Goal: at most 1.5.
//
// Then the resend cases: the receiver alone, fed on a clock the bench sets
// (no socket), frames of 4096x3000 and 5472x3648 Mono8 in 1500-byte packets
// (8,396 and 13,638 datagrams) paced at 1 Gbit/s, clean, and with 0.1% or 1%
// of the payload and trailer datagrams dropped, against a camera that answers
// no resend request and one that loses 30% of its answers. It prints the
// receiver's CPU per frame and the ratio to the same frame clean. Goal: at
// most 2 (a gap scan that grows with the packets of a frame, not their
// square).
//
// Then the reordering networks (below, RunReorderCases).
//
// gvsp_bench [socket | resend | reorder] [seed] runs one part (all by default); the
// resend cases' drops and answer losses come from the seed (a new one each
// run by default, printed). The exit status is 1 when a resend case was
// above 2 times clean.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ByteOrder.h"
#include "FrameBucket.h"
#include "GVSPReceiverBySocket.h"
#include "GigeCameraBySocket.h"
#include "GvspReceiverRig.h"
#include "TestRandom.h"
#include "UDP.h"

namespace {

using Clock = std::chrono::steady_clock;
using DEZezorarov::Address;

// Block ids run 1..0xFFFF, then 1 again.
uint16_t NextBlockId(uint16_t block) { return block == 0xFFFF ? 1 : static_cast<uint16_t>(block + 1); }

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kImageBytes = size_t{kWidth} * kHeight;
constexpr int kWindow = 2;        // frames in flight
constexpr int kFrames = 600;      // per run
constexpr int kPacedFrames = 200;
constexpr int kPairs = 5;         // closed-loop runs of floor and receiver
constexpr int kSustainRuns = 5;   // floor runs that must keep a rate
constexpr int kBatch = 32;        // datagrams per sendmmsg
// Frames the receiver takes before a measured run, so the run sees a pool
// whose memory has been used, as in a stream that has been running (on a
// virtual machine the first use of fresh memory on a processor can cost
// microseconds a page: the first frames of a new pool take milliseconds).
constexpr int kWarmFrames = 30;
const uint8_t kRecord[248] = {};

class BenchCamera : public CGigeCameraBySocket {
public:
    BenchCamera() : CGigeCameraBySocket("BENCH", "bench", "v2.0", "lo", kRecord) {}
    int GetImageInfo(stImageInfo* info) override
    {
        *info = stImageInfo{};
        info->iWidth = kWidth;
        info->iHeight = kHeight;
        info->uBytes = kImageBytes;
        info->uMediaType = 0x01080001;
        return 0;
    }
    bool IsPacketResendSupported() override { return false; }
};

// One frame's datagrams: leader, payloads, trailer.
std::vector<std::vector<uint8_t>> RecordFrame(int packetSize, uint32_t width = kWidth, uint32_t height = kHeight)
{
    const size_t imageBytes = size_t{width} * height;
    const size_t payload = static_cast<size_t>(packetSize - 36);
    std::vector<std::vector<uint8_t>> packets;
    auto header = [](uint8_t format, uint32_t id) {
        std::vector<uint8_t> h(8, 0);
        h[4] = format;
        h[5] = static_cast<uint8_t>(id >> 16);
        PutBe16(&h[6], static_cast<uint16_t>(id));
        return h;
    };
    std::vector<uint8_t> leader = header(1, 0);
    leader.resize(44, 0);
    PutBe16(&leader[10], 1);
    PutBe32(&leader[20], 0x01080001);
    PutBe32(&leader[24], width);
    PutBe32(&leader[28], height);
    packets.push_back(leader);
    const uint32_t count = static_cast<uint32_t>((imageBytes + payload - 1) / payload);
    for (uint32_t id = 1; id <= count; ++id) {
        std::vector<uint8_t> p = header(3, id);
        const size_t start = payload * (id - 1);
        for (size_t i = start; i < start + payload && i < imageBytes; ++i) {
            p.push_back(static_cast<uint8_t>(i * 7 + (i >> 11)));
        }
        packets.push_back(std::move(p));
    }
    packets.push_back(header(2, count + 1));
    packets.back().resize(16, 0);
    return packets;
}

// The CPU clock of another thread of this process.
clockid_t ThreadClock(pid_t tid)
{
    return static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) | 6);
}

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::set<pid_t> Threads()
{
    std::set<pid_t> tids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                tids.insert(static_cast<pid_t>(std::atoi(e->d_name)));
            }
        }
        closedir(d);
    }
    return tids;
}

// Sends `frames` frames to `to`, block ids from `block` on. With done() the
// sender stays at most kWindow frames ahead; with a rate (frames per second)
// it keeps that pace.
void Send(const std::vector<std::vector<uint8_t>>& recorded, const Address& to, int frames,
          const std::function<int64_t()>& done, double rate, uint16_t block = 1)
{
    std::vector<std::vector<uint8_t>> packets = recorded;
    DEZezorarov::UDP socket;
    socket.bind("127.0.0.1", 0);
    socket.SetBufferSizes(10485760, 0);
    std::vector<mmsghdr> msgs(kBatch);
    std::vector<iovec> iov(kBatch);
    const Clock::time_point start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        if (done) {
            while (f - done() >= kWindow) {
                std::this_thread::yield();
            }
        } else {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(f / rate));
        }
        for (auto& p : packets) {
            PutBe16(&p[2], block);
        }
        for (size_t i = 0; i < packets.size(); i += kBatch) {
            const size_t n = std::min<size_t>(kBatch, packets.size() - i);
            for (size_t k = 0; k < n; ++k) {
                iov[k] = {packets[i + k].data(), packets[i + k].size()};
                msgs[k] = mmsghdr{};
                msgs[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to.sockaddr());
                msgs[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                msgs[k].msg_hdr.msg_iov = &iov[k];
                msgs[k].msg_hdr.msg_iovlen = 1;
            }
            for (size_t sent = 0; sent < n;) {
                const int r = sendmmsg(socket.GetFd(), msgs.data() + sent, static_cast<unsigned>(n - sent), 0);
                if (r > 0) {
                    sent += static_cast<size_t>(r);
                }
            }
        }
        block = NextBlockId(block);
    }
    socket.close();
}

struct Result {
    double seconds;
    double cpu;
    int frames;
    int lost;
};

Result RunFloor(const std::vector<std::vector<uint8_t>>& recorded, int frames, double rate = 0)
{
    DEZezorarov::UDP socket;
    socket.bind("127.0.0.1", 0);
    socket.SetBufferSizes(0, 10485760);
    const Address to = socket.get_address();
    const int64_t perFrame = static_cast<int64_t>(recorded.size());
    std::atomic<int64_t> received{0};
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        std::vector<uint8_t> buffer(9200);
        iovec iov{buffer.data(), buffer.size()};
        constexpr unsigned kReceiveBatch = CGVSPReceiverBySocket::kBatch;
        mmsghdr msgs[kReceiveBatch] = {};
        for (mmsghdr& m : msgs) {
            m.msg_hdr.msg_iov = &iov;
            m.msg_hdr.msg_iovlen = 1;
        }
        while (!stop) {
            const int n = recvmmsg(socket.GetFd(), msgs, kReceiveBatch, MSG_WAITFORONE, nullptr);
            if (n > 0) {
                received += n;
            }
        }
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    const clockid_t clock = ThreadClock(tid);
    const double cpu0 = CpuSeconds(clock);
    const Clock::time_point t0 = Clock::now();
    if (rate > 0) {
        Send(recorded, to, frames, std::function<int64_t()>(), rate);
    } else {
        Send(recorded, to, frames, [&] { return received.load() / perFrame; }, 0);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (received < perFrame * frames && Clock::now() < deadline) {
        std::this_thread::yield();
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds(clock) - cpu0;
    stop = true;
    const uint8_t wake = 0;
    socket.send(to, &wake, 1);
    loop.join();
    socket.close();
    // Frames whose datagrams did not all arrive.
    const int whole = static_cast<int>(received.load() / perFrame);
    return {seconds, cpu, whole, frames - whole};
}

Result RunReceiver(const std::vector<std::vector<uint8_t>>& recorded, int packetSize, int frames, double rate)
{
    BenchCamera camera;
    CFrameBucket bucket(6);
    DEZezorarov::UDP peer;
    peer.bind("127.0.0.1", 0);
    CGVSPReceiverBySocket receiver(&camera, peer.get_address());
    receiver.InitFrames(packetSize - 36);
    receiver.OpenStream(bucket.GetProducer());
    const std::set<pid_t> before = Threads();
    receiver.StartCapture();
    pid_t tid = 0;
    while (tid == 0) {
        for (pid_t t : Threads()) {
            if (before.count(t) == 0) {
                tid = t;
            }
        }
    }
    const Address to("127.0.0.1", receiver.GetLocalPort());
    tBucketCounters base{};
    auto finished = [&] {
        tBucketCounters c{};
        bucket.GetStatistics(&c);
        return static_cast<int64_t>(c.iFramesTotal - base.iFramesTotal);
    };
    Send(recorded, to, kWarmFrames, finished, 0);
    const Clock::time_point warm = Clock::now() + std::chrono::seconds(2);
    while (finished() < kWarmFrames && Clock::now() < warm) {
        std::this_thread::yield();
    }
    bucket.GetStatistics(&base);

    const clockid_t clock = ThreadClock(tid);
    const double cpu0 = CpuSeconds(clock);
    const Clock::time_point t0 = Clock::now();
    Send(recorded, to, frames, rate > 0 ? std::function<int64_t()>() : std::function<int64_t()>(finished), rate,
         static_cast<uint16_t>(kWarmFrames + 1));
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (finished() < frames && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds(clock) - cpu0;
    receiver.StopCapture();
    receiver.CloseStream();
    peer.close();
    tBucketCounters c{};
    bucket.GetStatistics(&c);
    const int delivered = c.iFramesCaptured - base.iFramesCaptured;

    return {seconds, cpu, delivered, frames - delivered};
}

double CpuPerMb(const Result& r)
{
    return r.cpu / (static_cast<double>(kImageBytes) * r.frames / 1e6) * 1e6;  // microseconds
}

// The run of median CPU per megabyte.
Result Median(std::vector<Result> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return CpuPerMb(a) < CpuPerMb(b); });
    return runs[runs.size() / 2];
}

void Print(const char* name, const Result& r, double floorCpuPerMb)
{
    const double mb = static_cast<double>(kImageBytes) * r.frames / 1e6;
    const double cpuPerMb = CpuPerMb(r);
    std::printf("  %-9s %8.1f fps %7.2f Gbit/s %8.2f us CPU/MB", name, r.frames / r.seconds,
                mb * 8 / 1e3 / r.seconds, cpuPerMb);
    if (floorCpuPerMb > 0) {
        std::printf("  %5.2f x floor", cpuPerMb / floorCpuPerMb);
    }
    std::printf("  frames %d lost %d\n", r.frames, r.lost);
}

// The resend cases: the receiver's own work when packets go missing, on a
// clock the bench sets and without a socket, so that nothing but the
// receiver's reassembly and resend bookkeeping is measured. The camera sends
// its frames back to back at 1 Gbit/s (each datagram's time on the wire,
// Ethernet, IP and UDP headers included); the network drops a share of the
// payload and trailer datagrams; the camera answers PACKETRESEND requests
// 2 ms after them with each packet's copy (status 0x0100), losing a share of
// the answers, or answers none. The receive thread's idle check runs after
// each 30 ms without a datagram. CPU is the feeding thread's, over the
// measured frames and the quiet time after the last one.
struct ResendRequest {
    uint16_t block;
    uint32_t first;
    uint32_t last;
};

class ResendCamera : public CGigeCameraBySocket {
public:
    ResendCamera(uint32_t width, uint32_t height, bool resend = true)
        : CGigeCameraBySocket("BENCH", "bench", "v2.0", "lo", kRecord), m_width(width), m_height(height),
          m_resend(resend)
    {
    }
    int GetImageInfo(stImageInfo* info) override
    {
        *info = stImageInfo{};
        info->iWidth = static_cast<int>(m_width);
        info->iHeight = static_cast<int>(m_height);
        info->uBytes = m_width * m_height;
        info->uMediaType = 0x01080001;
        return 0;
    }
    bool IsPacketResendSupported() override { return m_resend; }
    // Noted for the bench to answer (a camera's request is one datagram on
    // the command channel, not measured here).
    int SendPacketResend(uint16_t blockId, uint32_t first, uint32_t last) override
    {
        requests.push_back({blockId, first, last});
        return 0;
    }
    std::vector<ResendRequest> requests;

private:
    uint32_t m_width;
    uint32_t m_height;
    bool m_resend;
};

constexpr double kLineBitsPerUs = 1000.0;  // 1 Gbit/s
constexpr size_t kWireOverhead = 66;       // Ethernet (with preamble and gap), IP and UDP bytes a datagram
constexpr int64_t kAnswerMs = 2;           // a request's answers come this long after it
constexpr int64_t kIdleMs = 30;            // the receive thread's wait before its idle check
constexpr int kResendWarmFrames = 3;
constexpr int kResendFrames = 30;
constexpr int kResendRepeats = 3;  // runs of each case: the row is the median

struct ResendResult {
    double cpuPerFrameMs;
    int delivered;
    double requestsPerFrame;
};

ResendResult RunResend(const std::vector<std::vector<uint8_t>>& recorded, uint32_t width, uint32_t height,
                       int packetSize, double drop, double answerLoss, uint64_t seed)
{
    ResendCamera camera(width, height);
    CFrameBucket bucket(6);
    DEZezorarov::UDP peer;
    peer.bind("127.0.0.1", 0);
    const Address from = peer.get_address();
    nbxtest::CClockedGvspReceiver receiver(&camera, from);
    receiver.InitFrames(packetSize - 36);
    receiver.AttachProducer(bucket.GetProducer());
    bucket.GetProducer()->ReserveBuffers(width * height);
    receiver.BeginCapture();
    nbxtest::TestRandom random(seed);

    std::vector<std::vector<uint8_t>> packets = recorded;
    std::vector<uint8_t> answer(gvsp::kPacketCapacity);
    // Answers due, oldest first: (time in us, block, packet id).
    struct Answer {
        int64_t atUs;
        uint16_t block;
        uint32_t id;
    };
    std::vector<Answer> answers;
    size_t nextAnswer = 0;
    size_t requestsSeen = 0;
    int64_t clockUs = 0;
    int64_t waitFromUs = 0;  // when the receive thread's current wait began
    const int64_t baseMs = receiver.now;
    auto setClock = [&](int64_t atUs) {
        clockUs = atUs;
        receiver.now = baseMs + clockUs / 1000;
    };
    // The requests made since the last look are answered later, each packet
    // unless its answer is lost.
    auto takeRequests = [&] {
        for (; requestsSeen < camera.requests.size(); ++requestsSeen) {
            const ResendRequest& r = camera.requests[requestsSeen];
            for (uint32_t id = r.first; id <= r.last && id < recorded.size(); ++id) {
                if (!random.Chance(answerLoss)) {
                    answers.push_back({clockUs + kAnswerMs * 1000, r.block, id});
                }
            }
        }
    };
    auto deliver = [&](const uint8_t* data, size_t size) {
        receiver.HandleDatagram(data, size, from);
        waitFromUs = clockUs;
        takeRequests();
    };
    // Everything before `untilUs` in time order: answers, and the idle
    // checks of a socket quiet for the receive wait.
    auto runUntil = [&](int64_t untilUs) {
        for (;;) {
            const int64_t idleAt = waitFromUs + kIdleMs * 1000;
            const int64_t answerAt = nextAnswer < answers.size() ? answers[nextAnswer].atUs : INT64_MAX;
            const int64_t at = std::min(idleAt, answerAt);
            if (at > untilUs) {
                break;
            }
            setClock(at);
            if (answerAt <= idleAt) {
                const Answer a = answers[nextAnswer++];
                const std::vector<uint8_t>& p = recorded[a.id];
                std::memcpy(answer.data(), p.data(), p.size());
                PutBe16(&answer[0], 0x0100);
                PutBe16(&answer[2], a.block);
                deliver(answer.data(), p.size());
            } else {
                receiver.OnIdle();
                waitFromUs = clockUs;
                takeRequests();
            }
        }
        if (nextAnswer == answers.size()) {
            answers.clear();
            nextAnswer = 0;
        }
        setClock(untilUs);
    };

    double cpu0 = 0;
    double sentBits = 0;
    uint16_t block = 1;
    tBucketCounters base{};
    for (int f = 0; f < kResendWarmFrames + kResendFrames; ++f) {
        if (f == kResendWarmFrames) {
            cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            bucket.GetStatistics(&base);
        }
        for (auto& p : packets) {
            PutBe16(&p[2], block);
        }
        for (size_t i = 0; i < packets.size(); ++i) {
            // Sent at line rate: the fraction of a microsecond carries over.
            sentBits += static_cast<double>(packets[i].size() + kWireOverhead) * 8;
            runUntil(static_cast<int64_t>(sentBits / kLineBitsPerUs));
            if (i != 0 && random.Chance(drop)) {
                continue;  // the leader always arrives
            }
            deliver(packets[i].data(), packets[i].size());
        }
        block = NextBlockId(block);
    }
    // The quiet time after the stream: the last answers and give-ups.
    runUntil(clockUs + 200 * 1000);
    const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    tBucketCounters c{};
    bucket.GetStatistics(&c);
    ResendResult r{};
    r.cpuPerFrameMs = cpu * 1e3 / kResendFrames;
    r.delivered = c.iFramesCaptured - base.iFramesCaptured;
    r.requestsPerFrame = static_cast<double>(camera.requests.size()) / (kResendWarmFrames + kResendFrames);
    receiver.CloseStream();
    peer.close();
    return r;
}

ResendResult MedianRun(std::vector<ResendResult> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const ResendResult& a, const ResendResult& b) { return a.cpuPerFrameMs < b.cpuPerFrameMs; });
    return runs[runs.size() / 2];
}

// Returns whether every lossy case stayed within 2 times the clean frame.
bool RunResendCases(uint64_t seed)
{
    std::printf("Resend cases: the receiver alone on a set clock, 1500-byte packets paced at 1 Gbit/s, %d frames "
                "(after %d), answers %lld ms after a request; median of %d runs; seed %llu\n",
                kResendFrames, kResendWarmFrames, static_cast<long long>(kAnswerMs), kResendRepeats,
                static_cast<unsigned long long>(seed));
    struct Size {
        uint32_t width;
        uint32_t height;
    };
    struct Loss {
        const char* name;
        double drop;
        double answerLoss;
    };
    const Loss losses[] = {
        {"0.1% dropped, no answers", 0.001, 1.0},
        {"0.1% dropped, 30% of answers lost", 0.001, 0.3},
        {"1% dropped, no answers", 0.01, 1.0},
        {"1% dropped, 30% of answers lost", 0.01, 0.3},
    };
    bool within = true;
    for (const Size size : {Size{4096, 3000}, Size{5472, 3648}}) {
        const auto recorded = RecordFrame(1500, size.width, size.height);
        std::printf("%ux%u Mono8, %zu datagrams a frame\n", size.width, size.height, recorded.size());
        auto run = [&](double drop, double answerLoss, uint64_t salt) {
            std::vector<ResendResult> runs;
            for (int i = 0; i < kResendRepeats; ++i) {
                runs.push_back(RunResend(recorded, size.width, size.height, 1500, drop, answerLoss,
                                         seed * 1000003 + salt * 101 + static_cast<uint64_t>(i)));
            }
            return MedianRun(runs);
        };
        const ResendResult clean = run(0, 1.0, 0);
        auto print = [&](const char* name, const ResendResult& r) {
            std::printf("  %-36s %7.2f ms CPU a frame  %5.2f x clean  delivered %2d of %d  %5.1f requests a frame\n",
                        name, r.cpuPerFrameMs, r.cpuPerFrameMs / clean.cpuPerFrameMs, r.delivered, kResendFrames,
                        r.requestsPerFrame);
        };
        print("clean", clean);
        uint64_t salt = 1;
        for (const Loss& loss : losses) {
            const ResendResult r = run(loss.drop, loss.answerLoss, salt++);
            print(loss.name, r);
            within = within && r.cpuPerFrameMs <= 2 * clean.cpuPerFrameMs;
        }
    }
    std::printf("resend cases within 2 x clean: %s\n", within ? "yes" : "no");
    return within;
}

// Networks that reorder: the receiver alone on a set clock, fed 640x480
// Mono8 frames in 1500-byte packets (212 datagrams), one every 5 ms, each
// frame's packets spread over 3 ms; every packet arrives. In order; with 30%
// of the packets late by up to 3 frame periods; over two links in round
// robin, one slower than the other by 2.5, 3 or 4 frame periods, the leaders
// (the even packet ids) on the fast link or on the slow one, and the leaders
// on a link only 25 us slower. Without resend, and with a camera that
// answers every request 2 ms later. It prints the frames delivered, the
// receiver's CPU a frame beside the clean stream's and the requests a frame.
constexpr int kReorderFrames = 200;
constexpr int64_t kReorderPeriodUs = 5000;
constexpr int64_t kReorderSpreadUs = 3000;

enum class Reorder { kClean, kJitter, kRoundRobin };

struct ReorderNet {
    Reorder kind;
    int64_t slowUs;    // round robin: the slow link's delay
    bool leadersSlow;  // round robin: the even ids (leaders) take the slow link
};

ResendResult RunReorder(const std::vector<std::vector<uint8_t>>& recorded, const ReorderNet& net, bool resend,
                        uint64_t seed)
{
    const uint32_t width = 640, height = 480;
    ResendCamera camera(width, height, resend);
    CFrameBucket bucket(6);
    DEZezorarov::UDP peer;
    peer.bind("127.0.0.1", 0);
    const Address from = peer.get_address();
    nbxtest::CClockedGvspReceiver receiver(&camera, from);
    receiver.InitFrames(1500 - 36);
    receiver.AttachProducer(bucket.GetProducer());
    bucket.GetProducer()->ReserveBuffers(width * height);
    receiver.BeginCapture();
    nbxtest::TestRandom random(seed);

    // Every datagram with the time it arrives: (time, order, block, packet
    // id, an answer).
    struct Arrival {
        int64_t at;  // us on the receiver's clock
        uint64_t order;
        uint16_t block;
        uint32_t id;
        bool answer;
    };
    std::priority_queue<Arrival, std::vector<Arrival>, nbxtest::ArrivesLater<Arrival>> queue;
    uint64_t order = 0;
    int64_t nowUs = receiver.now * 1000;
    const int64_t startUs = nowUs;
    const size_t count = recorded.size();
    uint16_t block = 1;
    for (int f = 0; f < kReorderFrames; ++f) {
        for (size_t i = 0; i < count; ++i) {
            int64_t at = startUs + f * kReorderPeriodUs + kReorderSpreadUs * static_cast<int64_t>(i) / static_cast<int64_t>(count);
            if (net.kind == Reorder::kJitter && random.Chance(0.3)) {
                at += random.Range(0, 3 * kReorderPeriodUs);
            } else if (net.kind == Reorder::kRoundRobin && (i % 2 == 0) == net.leadersSlow) {
                at += net.slowUs;
            }
            queue.push({at, order++, block, static_cast<uint32_t>(i), false});
        }
        block = NextBlockId(block);
    }
    std::vector<uint8_t> datagram(gvsp::kPacketCapacity);
    size_t requestsSeen = 0;
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    nbxtest::FeedUntil(
        queue, nowUs, INT64_MAX, receiver, [&] { return !queue.empty(); }, [&] { receiver.OnIdle(); },
        [&](const Arrival& a) {
            const std::vector<uint8_t>& p = recorded[a.id];
            std::memcpy(datagram.data(), p.data(), p.size());
            PutBe16(&datagram[0], a.answer ? 0x0100 : 0);
            PutBe16(&datagram[2], a.block);
            receiver.HandleDatagram(datagram.data(), p.size(), from);
            for (; requestsSeen < camera.requests.size(); ++requestsSeen) {
                const ResendRequest& r = camera.requests[requestsSeen];
                for (uint32_t id = r.first; id <= r.last && id < count; ++id) {
                    queue.push({a.at + kAnswerMs * 1000, order++, r.block, id, true});
                }
            }
        });
    receiver.now = nowUs / 1000 + 200;
    receiver.OnIdle();
    const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    tBucketCounters c{};
    bucket.GetStatistics(&c);
    ResendResult r{};
    r.cpuPerFrameMs = cpu * 1e3 / kReorderFrames;
    r.delivered = c.iFramesCaptured;
    r.requestsPerFrame = static_cast<double>(camera.requests.size()) / kReorderFrames;
    receiver.CloseStream();
    peer.close();
    return r;
}

void RunReorderCases(uint64_t seed)
{
    std::printf("Reordering networks: the receiver alone on a set clock, 640x480 Mono8 in 1500-byte packets, a frame "
                "every %lld ms over %lld ms, %d frames, every packet arrives; median of %d runs; seed %llu\n",
                static_cast<long long>(kReorderPeriodUs / 1000), static_cast<long long>(kReorderSpreadUs / 1000),
                kReorderFrames, kResendRepeats, static_cast<unsigned long long>(seed));
    const auto recorded = RecordFrame(1500, 640, 480);
    auto run = [&](const ReorderNet& net, bool resend, uint64_t salt) {
        std::vector<ResendResult> runs;
        for (int i = 0; i < kResendRepeats; ++i) {
            runs.push_back(RunReorder(recorded, net, resend, seed * 1000003 + salt * 101 + static_cast<uint64_t>(i)));
        }
        return MedianRun(runs);
    };
    const ResendResult clean = run({Reorder::kClean, 0, false}, false, 0);
    auto print = [&](const std::string& name, const ResendResult& r) {
        std::printf("  %-58s %6.3f ms CPU a frame  %5.2f x clean  delivered %3d of %d  %7.1f requests a frame\n",
                    name.c_str(), r.cpuPerFrameMs, r.cpuPerFrameMs / clean.cpuPerFrameMs, r.delivered, kReorderFrames,
                    r.requestsPerFrame);
    };
    std::printf("%zu datagrams a frame\n", recorded.size());
    print("in order", clean);
    print("30% of packets up to 3 periods late", run({Reorder::kJitter, 0, false}, false, 1));
    print("round robin, the leaders' link 25 us slower", run({Reorder::kRoundRobin, 25, true}, false, 2));
    uint64_t salt = 3;
    for (const bool leadersSlow : {false, true}) {
        for (const int halves : {5, 6, 8}) {
            for (const bool resend : {false, true}) {
                char name[96];
                std::snprintf(name, sizeof(name), "round robin, one link %g periods slower, leaders %s%s", halves / 2.0,
                              leadersSlow ? "slow" : "fast", resend ? ", resend" : "");
                print(name, run({Reorder::kRoundRobin, halves * kReorderPeriodUs / 2, leadersSlow}, resend, salt++));
            }
        }
    }
}

// Loopback runs of the receive thread against the floor.
void RunSocketCases()
{
    std::printf("GVSP receiver on loopback, 1920x1080 Mono8; closed loop: %d frames, at most %d in flight; "
                "open loop: %d frames at a fixed rate\n",
                kFrames, kWindow, kPacedFrames);
    for (int packetSize : {1500, 9000}) {
        const auto recorded = RecordFrame(packetSize);
        std::printf("packet size %d (%zu datagrams a frame)\n", packetSize, recorded.size());
        // Floor and receiver in turn, kPairs times: the row of each is its
        // run of median CPU per megabyte, and the ratio the median of the
        // pairs' ratios, so a slow moment of a shared machine moves neither.
        std::vector<Result> floors;
        std::vector<Result> receivers;
        std::vector<double> ratios;
        for (int i = 0; i < kPairs; ++i) {
            floors.push_back(RunFloor(recorded, kFrames));
            receivers.push_back(RunReceiver(recorded, packetSize, kFrames, 0));
            ratios.push_back(CpuPerMb(receivers.back()) / CpuPerMb(floors.back()));
        }
        const Result floor = Median(floors);
        Print("floor", floor, 0);
        Print("receiver", Median(receivers), 0);
        std::sort(ratios.begin(), ratios.end());
        std::printf("  receiver CPU/MB over the floor's, median of %d pairs: %.2f (%.2f to %.2f)\n", kPairs,
                    ratios[ratios.size() / 2], ratios.front(), ratios.back());
        // The highest open-loop rate at which the floor itself loses nothing.
        const double top = floor.frames / floor.seconds;
        bool paced = false;
        for (double share : {1.0, 0.8, 0.6, 0.45, 0.3, 0.2}) {
            const double rate = top * share;
            // Sustained: nothing lost, and the sender kept the pace with the
            // floor receiving (a sender that fell behind sent at its own rate).
            auto sustained = [&](const Result& r) { return r.lost == 0 && r.frames / r.seconds >= 0.97 * rate; };
            Result pacedFloor = RunFloor(recorded, kPacedFrames, rate);
            for (int run = 1; run < kSustainRuns && sustained(pacedFloor); ++run) {
                pacedFloor = RunFloor(recorded, kPacedFrames, rate);
            }
            if (!sustained(pacedFloor)) {
                continue;
            }
            std::printf("  open loop at %.1f fps, the floor's lossless rate:\n", rate);
            Print("floor", pacedFloor, 0);
            Print("paced", RunReceiver(recorded, packetSize, kPacedFrames, rate), CpuPerMb(pacedFloor));
            paced = true;
            break;
        }
        if (!paced) {
            std::printf("  open loop: no rate down to a fifth of %.1f fps that the floor sustains\n", top);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string part = argc > 1 ? argv[1] : "";
    uint64_t seed = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    if (argc > 2) {
        seed = std::strtoull(argv[2], nullptr, 10);
    }
    if (part.empty() || part == "socket") {
        RunSocketCases();
    }
    bool within = true;
    if (part.empty() || part == "resend") {
        within = RunResendCases(seed);
    }
    if (part.empty() || part == "reorder") {
        RunReorderCases(seed);
    }
    return within ? 0 : 1;
}
