// Concurrency of one GigE camera's command channel: callers on several
// threads, reachability probes and discovery updating the record meet the
// heartbeat; every exchange must get its own answer; a short memory write
// keeps a concurrent writer's bytes. A camera that stops answering holds up
// no other camera's timers.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "GigeCameraFactory.h"
#include "GigeFixture.h"
#include "GvcpProtocol.h"
#include "NetworkConfig.h"
#include "TimerMng.h"

namespace {

using nbxgige::GigeNetTest;

class GigeCameraMtTest : public GigeNetTest {
protected:
    // The camera behind link 1, opened; null when that fails.
    std::shared_ptr<CGigeCameraBySocket> OpenCamera()
    {
        m_sim = AddCamera(1);
        if (m_sim == nullptr) {
            return nullptr;
        }
        auto device = DeviceFor(m_sim, 1);
        return device->Open(0) == 0 ? device : nullptr;
    }

    nbxsim::SimGigeCamera* m_sim = nullptr;
};

TEST_F(GigeCameraMtTest, ConcurrentCommandsEachGetTheirAnswer)
{
    auto device = OpenCamera();
    ASSERT_NE(device, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 150; ++i) {
                const uint32_t reg = 0x200 + t;
                uint32_t value = 0;
                if (device->WriteFpgaReg(reg, i) != 0 || device->ReadFpgaReg(reg, &value) != 0 || value != i) {
                    ++failures;
                }
            }
        });
    }
    threads.emplace_back([&] {
        const std::vector<uint8_t> record = m_sim->Record();
        for (int i = 0; i < 20; ++i) {
            if (!device->IsReachable()) {
                ++failures;
            }
            device->UpdateRecord(record.data());
            NetworkConfig config;
            device->GetNetworkConfig(&config);
            device->IsBusy();
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(device->Close(), 0);
}

// A short WRITEMEM reads the 540 bytes it carries before it writes them.
// Another writer's bytes among them must not be written back older.
TEST_F(GigeCameraMtTest, AShortMemoryWriteKeepsAConcurrentWritersBytes)
{
    auto device = OpenCamera();
    ASSERT_NE(device, nullptr);
    m_sim->SetMemory(0x40000, std::vector<uint8_t>(0x400, 0));
    // Both writers on one processor, the first at the lowest priority: the
    // moment it lets the command channel go, the second one runs and takes
    // it. (Best effort: without them the second may just come later.)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    int cpu = 0;
    while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &allowed)) {
        ++cpu;
    }
    auto pin = [cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    };
    // The second writer starts while the first one waits for its read.
    auto reading = std::make_shared<std::promise<void>>();
    m_sim->OnNextCommand(gvcp::READMEM_CMD, [reading] {
        reading->set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    int firstResult = -100;
    int secondResult = -100;
    std::thread second([&, started = reading->get_future()] {
        pin();
        started.wait_for(std::chrono::seconds(10));  // bounded, should the read never come
        const uint8_t bytes[] = {5, 6, 7, 8};
        secondResult = device->WriteMem(0x40020, bytes, 4);
    });
    std::thread first([&] {
        pin();
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
        const uint8_t bytes[] = {1, 2, 3, 4};
        firstResult = device->WriteMem(0x40010, bytes, 4);
    });
    first.join();
    second.join();
    EXPECT_EQ(firstResult, 0);
    EXPECT_EQ(secondResult, 0);
    EXPECT_EQ(m_sim->Memory(0x40010, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(m_sim->Memory(0x40020, 4), (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(device->Close(), 0);
}

TEST_F(GigeCameraMtTest, ListingWhileDiscoveryRuns)
{
    ASSERT_NE(AddCamera(1), nullptr);
    CGigeCameraFactory factory;
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                std::vector<CQNDeviceShared> devices;
                factory.GetDeviceList(devices);
                for (const CQNDeviceShared& d : devices) {
                    tDevInfo info;
                    d->GetDeviceInfo(&info, nullptr);
                    ++seen;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_GT(seen.load(), 0);
}

TEST_F(GigeCameraMtTest, ASilentCameraDoesNotHoldUpOtherTimers)
{
    auto device = OpenCamera();
    ASSERT_NE(device, nullptr);
    // Another camera's timer (a long exposure ending in software, say).
    std::atomic<int> ticks{0};
    CTimer* other = CTimerMng::GetInstance()->CreateTimer([&](CTimer*) { ++ticks; }, 10);
    ASSERT_NE(other, nullptr);
    const size_t before = m_sim->Commands(gvcp::WRITEREG_CMD).size();
    m_sim->SetSilent(true);
    // The next heartbeat asks up to nine times, each attempt waiting for an
    // answer that never comes. From its first attempt to its seventh, six
    // waits of 100 ms pass: the other timer keeps ticking through them.
    auto attempts = [&] { return m_sim->Commands(gvcp::WRITEREG_CMD).size() - before; };
    ASSERT_TRUE(nbxgige::WaitFor([&] { return attempts() >= 1; }));
    const int first = ticks;
    ASSERT_TRUE(nbxgige::WaitFor([&] { return attempts() >= 7; }));
    EXPECT_GE(ticks - first, 5);
    m_sim->SetSilent(false);
    EXPECT_EQ(CTimerMng::GetInstance()->DestroyTimer(other), 0);
    EXPECT_EQ(device->Close(), 0);
}

}  // namespace
