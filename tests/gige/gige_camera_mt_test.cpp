// Concurrency of one GigE camera's command channel: callers on several
// threads, reachability probes and discovery updating the record meet the
// heartbeat; every exchange must get its own answer. A camera that stops
// answering holds up no other camera's timers.
#include <gtest/gtest.h>

#include <atomic>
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
