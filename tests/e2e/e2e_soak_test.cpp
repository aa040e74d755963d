// Soak: many open/start/frame/stop/close cycles, and many unplug/replug
// cycles while capturing, through the shipped library against a simulated
// camera. Memory in use, resident memory, threads and open descriptors must
// stay flat: what the process holds once the cycles have settled is what it
// holds at the end.
//
// CI runs 100 and 10 cycles (30 and 10 under the sanitizers, where only
// threads and descriptors are watched); NBX_SOAK_CYCLES and
// NBX_SOAK_REPLUG_CYCLES set others (the release notes give 1000 and 100).
// Each test prints its figures.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "NBXCameraSDK.h"
#include "SimExportedCamera.h"
#include "../support/SyslogCapture.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxtest::kWorkTimeoutMs;
using Clock = std::chrono::steady_clock;

constexpr long kFrameBytes = 1920L * 1080L;  // raw 8-bit output
constexpr int kPoolBuffers = 6;  // the camera's frame pool
constexpr char kLostLine[] = "lost device register!!!!";

#ifdef NBX_TEST_SANITIZED
// The sanitizers keep freed memory in quarantine and replace the allocator:
// memory figures say nothing about leaks there (LeakSanitizer checks those
// at exit).
constexpr bool kMemoryMeaningful = false;
#else
constexpr bool kMemoryMeaningful = true;
#endif
// Growth allowed over the measured cycles. Memory allocated and not freed:
// a few log and test records, far below one leaked camera control (about
// 140 kB) a cycle. Resident memory: also the pages the allocator and the
// thread-stack cache keep after each reconnection's threads (some 60 kB a
// replug), far below one leaked 2 MB frame a cycle.
constexpr long kHeapSlackKb = 512;
// Threads and descriptors leak on every cycle or not at all: fewer cycles
// find them where memory cannot be watched.
constexpr int kOpenCycles = kMemoryMeaningful ? 100 : 30;
constexpr long kRssSlackKb = 16384;

int Cycles(const char* variable, int fallback)
{
    const char* text = std::getenv(variable);
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

struct Usage {
    long rssKb = 0;
    long heapKb = 0;  // allocated and not freed, whatever the pages it lies on
    int threads = 0;
    int fds = 0;
};

Usage Measure()
{
    Usage u;
    const struct mallinfo2 heap = mallinfo2();
    u.heapKb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> u.rssKb;
        } else if (key == "Threads:") {
            status >> u.threads;
        }
    }
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) {
            ++u.fds;
        }
        closedir(d);
        u.fds -= 3;  // ".", ".." and the directory itself
    }
    return u;
}

// Threads and descriptors from one pair of measures, memory from another:
// a test may take them at different points of a cycle.
void ExpectFlat(const Usage& settled, const Usage& end, const Usage& settledMemory, const Usage& endMemory,
                long heapSlackKb)
{
    EXPECT_EQ(end.threads, settled.threads);
    EXPECT_EQ(end.fds, settled.fds);
    if (kMemoryMeaningful) {
        EXPECT_LE(endMemory.heapKb - settledMemory.heapKb, heapSlackKb);
        EXPECT_LE(endMemory.rssKb - settledMemory.rssKb, kRssSlackKb);
    }
}

// Resources once the first cycles have settled the allocator and the
// library's threads, and the time per cycle from there to the end.
class Meter {
public:
    Meter(const char* what, int cycles, int settleAfter, long heapSlackKb = kHeapSlackKb)
        : m_what(what), m_cycles(cycles), m_settleAfter(settleAfter), m_heapSlackKb(heapSlackKb)
    {
    }
    void AtCycle(int i)
    {
        if (i == m_settleAfter) {
            m_settled = Measure();
            m_settledMemory = m_settled;
            m_start = Clock::now();
        }
    }
    // Memory measured at another point of the cycle than the counts.
    void MemoryAtCycle(int i)
    {
        if (i == m_settleAfter) {
            m_settledMemory = Measure();
        }
    }
    void ExpectFlatEnd() const
    {
        const Usage end = Measure();
        ExpectFlatEnd(end, end);
    }
    void ExpectFlatEnd(const Usage& end, const Usage& endMemory) const
    {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_start).count() /
                          (m_cycles - m_settleAfter);
        std::printf("soak %s: %d cycles, %.1f ms a cycle; RSS %ld -> %ld kB, heap %ld -> %ld kB, threads %d -> %d, "
                    "descriptors %d -> %d\n",
                    m_what, m_cycles, ms, m_settledMemory.rssKb, endMemory.rssKb, m_settledMemory.heapKb,
                    endMemory.heapKb, m_settled.threads, end.threads, m_settled.fds, end.fds);
        ExpectFlat(m_settled, end, m_settledMemory, endMemory, m_heapSlackKb);
    }

private:
    const char* m_what;
    int m_cycles;
    int m_settleAfter;
    long m_heapSlackKb;
    Usage m_settled;
    Usage m_settledMemory;
    Clock::time_point m_start;
};

class SoakTest : public nbxsim::ExportedCameraTest {
protected:
    int GetFrame(int waitMs = kWorkTimeoutMs) { return NBXGetVideoData(m_id, m_buf.data(), kFrameBytes, waitMs); }
    std::vector<unsigned char> m_buf = std::vector<unsigned char>(kFrameBytes);
};

TEST_F(SoakTest, OpenStartFrameStopCloseCycles)
{
    const int cycles = Cycles("NBX_SOAK_CYCLES", kOpenCycles);
    Meter meter("open/start/frame/stop/close", cycles, std::max(5, cycles / 10));
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-SOAK-01"));
    ASSERT_EQ(NBXGetNumOfConnectedCameras(), 1);
    NBX_CAMERA_INFO info{};
    ASSERT_EQ(NBXGetCameraInfo(&info, 0), NBX_OK);
    m_id = info.CameraID;
    for (int i = 0; i < cycles; ++i) {
        meter.AtCycle(i);
        ASSERT_EQ(NBXOpenCamera(m_id), NBX_OK) << "cycle " << i;
        m_open = true;
        ASSERT_EQ(NBXSetOutputImageType(m_id, NBX_IMAGE_BAYER8), NBX_OK);
        ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
        ASSERT_EQ(GetFrame(), NBX_OK) << "cycle " << i;
        ASSERT_EQ(NBXStopVideoCapture(m_id), NBX_OK);
        ASSERT_EQ(NBXCloseCamera(m_id), NBX_OK);
        m_open = false;
        // The test's own records (log lines, the camera's request list)
        // would grow with the cycles.
        nbxtest::ClearSyslog();
        cam->ClearRequests();
    }
    meter.ExpectFlatEnd();
}

TEST_F(SoakTest, UnplugAndReplugWhileCapturing)
{
    const int cycles = Cycles("NBX_SOAK_REPLUG_CYCLES", 10);
    // Memory is measured while the camera is lost, when nothing is in
    // flight: while capturing, the transfers queued on the simulated device
    // hold frame-sized buffers, as many as the load of the moment lets pile
    // up, and the measure would swing by whole frames either way. Threads and
    // descriptors are counted once capture runs again: while the camera is
    // lost the keep-alive service comes and goes. The frame pool gives its
    // slots their buffers as frames first reach them, so it is filled first,
    // going round it twice.
    Meter meter("unplug/replug while capturing", cycles, std::max(4, cycles / 10));
    auto cam = AddCamera(nbxsim::MainRoadProfile("E2E-SOAK-02"));
    OpenOnlyCamera();
    ASSERT_EQ(NBXStartVideoCapture(m_id), NBX_OK);
    for (int i = 0; i < 2 * kPoolBuffers; ++i) {
        ASSERT_EQ(GetFrame(), NBX_OK) << "frame " << i;
    }
    nbxtest::ClearSyslog();
    // Unplugged: no frames, the camera is declared lost after the loss limit.
    auto unplugUntilLost = [&](int cycle) {
        Unplug(cam);
        const Clock::time_point unplugged = Clock::now();
        while (nbxtest::SyslogCount(kLostLine) == 0 && Clock::now() - unplugged < nbxtest::kWorkTimeout) {
            const int ret = GetFrame(500);
            ASSERT_TRUE(ret == NBX_OK || ret == NBX_ERROR_WAIT_EXPIRED) << ret;
        }
        ASSERT_EQ(nbxtest::SyslogCount(kLostLine), 1) << "cycle " << cycle;
        nbxtest::ClearSyslog();
    };
    for (int i = 0; i < cycles; ++i) {
        meter.AtCycle(i);
        ASSERT_NO_FATAL_FAILURE(unplugUntilLost(i));
        meter.MemoryAtCycle(i);
        // Plugged back, the keep-alive service finds it and capture goes on
        // without a call.
        Replug(cam);
        ASSERT_TRUE(nbxsim::WaitUntil([&] { return GetFrame(1000) == NBX_OK; }, kWorkTimeoutMs, 0)) << "cycle " << i;
        cam->ClearRequests();
    }
    const Usage end = Measure();
    ASSERT_NO_FATAL_FAILURE(unplugUntilLost(cycles));
    meter.ExpectFlatEnd(end, Measure());
}

}  // namespace
