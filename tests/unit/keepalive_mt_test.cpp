// Keep-alive service: registration, the thread's life, offering candidates,
// and the lock order between the service and a camera's own lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "DevKeepAliveMgr.h"
#include "FakeDevice.h"
#include "SyslogCapture.h"
#include "WorkTimeout.h"

using namespace std::chrono_literals;
using nbxtest::FakeDevice;

namespace {

// A service whose candidates are a fixed list; counts its hooks.
class TestService : public CDevKeepAliveMgr {
public:
    explicit TestService(uint32_t intervalMs) : CDevKeepAliveMgr(intervalMs) {}
    // KLive_Shutdown runs here, before the mutex, list and counters below are destroyed, so the
    // service thread's overridden hooks never touch members that are already gone. The destruction
    // test shows calls stop once the service is destroyed.
    ~TestService() override { KLive_Shutdown(); }
    // Each round copies the fixed list under the mutex, so a test may fill offered before
    // registering without racing the thread; updates counts rounds.
    int KLive_UpdateDev(CandidateList& candidates) override
    {
        ++updates;
        std::lock_guard<std::mutex> lock(mutex);
        candidates = offered;
        return 0;
    }
    int KLive_init() override
    {
        // fetch_add returns the previous value. A lone thread goes 0 to 1 here and back to 0 in
        // uninit, but a second thread's init before that uninit sees 1 and fails.
        EXPECT_EQ(active.fetch_add(1), 0) << "two threads ran the hooks at once";
        ++inits;
        return 0;
    }
    int KLive_uninit() override
    {
        --active;
        ++uninits;
        return 0;
    }
    std::mutex mutex;
    CandidateList offered;
    std::atomic<int> updates{0}, inits{0}, uninits{0}, active{0};
};

class CountingObj : public CDevKeepAliveObj {
public:
    // Runs on the service thread; lastCount keeps the size of the most recent list, and onCall
    // lets a test act from inside a round.
    int KeepAlive(CandidateList& candidates) override
    {
        lastCount = static_cast<int>(candidates.size());
        ++calls;
        if (onCall) {
            onCall();
        }
        return 0;
    }
    std::atomic<int> calls{0};
    std::atomic<int> lastCount{-1};
    std::function<void()> onCall;
};

// Polls every 2 ms until pred holds; returns false once the limit passes, so an ASSERT_TRUE fails
// instead of hanging the suite.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = nbxtest::kWorkTimeout)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TEST(KeepAlive, RegisterTwiceKeepsOneEntryAndLogsOnce)
{
    TestService service(10);
    CountingObj obj;
    nbxtest::ClearSyslog();
    EXPECT_EQ(service.KLive_RegisterDev(&obj), 0);
    EXPECT_EQ(service.KLive_RegisterDev(&obj), 0);
    // The second registration of the same object neither adds an entry nor logs, so exactly one
    // matching line is expected.
    EXPECT_EQ(nbxtest::SyslogCount("KLive_RegisterDev:"), 1);
    EXPECT_TRUE(service.KLive_IsRegistered(&obj));
    EXPECT_EQ(service.KLive_UnregisterDev(&obj), 0);
    EXPECT_FALSE(service.KLive_IsRegistered(&obj));
    // A second unregister finds nothing and returns -1, as does registering null below.
    EXPECT_EQ(service.KLive_UnregisterDev(&obj), -1);
    EXPECT_EQ(service.KLive_RegisterDev(nullptr), -1);
}

TEST(KeepAlive, LogLinesCarryObjectAndSize)
{
    TestService service(10);
    CountingObj a, b;
    nbxtest::ClearSyslog();
    service.KLive_RegisterDev(&a);
    service.KLive_RegisterDev(&b);
    service.KLive_UnregisterDev(&a);
    char expected[128];
    // With a and b registered the list holds 2, so the add line carries 2; removing a leaves 1,
    // the number in the del line.
    snprintf(expected, sizeof(expected), "[ZDebug 115] KLive_RegisterDev:%p,add:2\n", static_cast<void*>(&b));
    EXPECT_TRUE(nbxtest::SyslogHas(expected));
    snprintf(expected, sizeof(expected), "[ZDebug 115] NO KLive_UnregisterDev:%p,del:1\n", static_cast<void*>(&a));
    EXPECT_TRUE(nbxtest::SyslogHas(expected));
    service.KLive_UnregisterDev(&b);
}

TEST(KeepAlive, ObjectsAreOfferedTheCandidates)
{
    TestService service(5);
    auto dev = std::make_shared<FakeDevice>("SN1");
    service.offered.push_back(dev);
    CountingObj obj;
    service.KLive_RegisterDev(&obj);
    ASSERT_TRUE(WaitFor([&] { return obj.calls >= 2; }));
    // One FakeDevice was offered, so each object sees a list of size 1.
    EXPECT_EQ(obj.lastCount, 1);
    service.KLive_UnregisterDev(&obj);
}

TEST(KeepAlive, LastRemovalEndsThreadAndNewRegistrationStartsAnother)
{
    TestService service(5);
    CountingObj obj;
    service.KLive_RegisterDev(&obj);
    ASSERT_TRUE(WaitFor([&] { return obj.calls >= 1; }));
    service.KLive_UnregisterDev(&obj);
    // One uninit means the thread ended; 30 ms later an unchanged call count shows no round ran
    // after it.
    ASSERT_TRUE(WaitFor([&] { return service.uninits == 1; }));
    int callsAfterStop = obj.calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(obj.calls, callsAfterStop);

    service.KLive_RegisterDev(&obj);
    // A second init proves a fresh thread was started for the new registration.
    ASSERT_TRUE(WaitFor([&] { return service.inits == 2 && obj.calls > callsAfterStop; }));
    service.KLive_UnregisterDev(&obj);
}

TEST(KeepAlive, QuickReRegistrationNeverRunsTwoThreads)
{
    // The hooks assert that only one thread runs them at a time.
    TestService service(0);
    CountingObj obj;
    // 200 immediate register and unregister pairs with no interval make stopping and starting
    // threads overlap, which the active counter would catch.
    for (int i = 0; i < 200; ++i) {
        service.KLive_RegisterDev(&obj);
        service.KLive_UnregisterDev(&obj);
    }
    service.KLive_RegisterDev(&obj);
    ASSERT_TRUE(WaitFor([&] { return obj.calls >= 1; }));
    service.KLive_UnregisterDev(&obj);
}

TEST(KeepAlive, ObjectUnregisteringInsideKeepAliveDoesNotStopOthers)
{
    TestService service(5);
    service.offered.push_back(std::make_shared<FakeDevice>("SN1"));
    CountingObj first, second;
    std::atomic<int> secondCallsWhenFirstLeft{-1};
    first.onCall = [&] {
        secondCallsWhenFirstLeft = second.calls.load();
        // first removes itself from inside its own KeepAlive on the service thread, with second
        // still registered.
        service.KLive_UnregisterDev(&first);
    };
    service.KLive_RegisterDev(&first);
    service.KLive_RegisterDev(&second);
    // first.calls counts before its hook has noted second's calls: wait for
    // the note, or second's 0 calls would pass for more than -1.
    ASSERT_TRUE(WaitFor([&] {
        // The note stays -1 until first's hook has run; only a later call on second proves rounds
        // went on without first.
        const int noted = secondCallsWhenFirstLeft.load();
        return noted >= 0 && second.calls > noted;
    }));
    // Exactly one call: after removing itself, first is never offered again.
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.lastCount, 1);
    service.KLive_UnregisterDev(&second);
}

TEST(KeepAlive, ZeroIntervalRunsRoundsWithoutSleeping)
{
    TestService service(0);
    CountingObj obj;
    service.KLive_RegisterDev(&obj);
    // Fifty rounds within the wait limit show rounds follow each other with no interval between
    // them.
    ASSERT_TRUE(WaitFor([&] { return obj.calls >= 50; }));
    service.KLive_UnregisterDev(&obj);
}

TEST(KeepAlive, DestructionWithRegisteredObjectJoinsThread)
{
    CountingObj obj;
    {
        // The service leaves this scope with obj still registered; calls must stop afterwards.
        TestService service(5);
        service.KLive_RegisterDev(&obj);
        ASSERT_TRUE(WaitFor([&] { return obj.calls >= 1; }));
    }
    int calls = obj.calls;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(obj.calls, calls);
}

namespace {

// A camera-like object: registers and unregisters while holding its own
// lock, and try-locks that lock in KeepAlive, as the camera control does.
class LockingCamera : public CDevKeepAliveObj {
public:
    explicit LockingCamera(CDevKeepAliveMgr* service) : m_service(service) {}
    int KeepAlive(CandidateList&) override
    {
        // Blocking here could close a cycle, since LoseAndClose holds m_lock while it calls into
        // the service; returning -1 skips this round instead.
        std::unique_lock<std::recursive_mutex> lock(m_lock, std::try_to_lock);
        if (!lock.owns_lock()) {
            return -1;  // busy: next round
        }
        ++rounds;
        return 0;
    }
    void LoseAndClose()
    {
        // The camera lock is held across both service calls, the order that must not deadlock
        // against rounds.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_service->KLive_RegisterDev(this);
        // Gives the service thread time to run a round while this object is registered and its
        // lock is held.
        std::this_thread::sleep_for(1ms);
        m_service->KLive_UnregisterDev(this);
    }
    std::recursive_mutex m_lock;
    std::atomic<int> rounds{0};

private:
    CDevKeepAliveMgr* m_service;
};

}  // namespace

TEST(KeepAlive, ClosingCamerasWhileTheThreadRunsNeverDeadlocks)
{
    TestService service(0);
    // keeper keeps the thread alive, so each camera's unregister never ends the thread.
    CountingObj keeper;  // keeps the thread running throughout
    service.KLive_RegisterDev(&keeper);
    std::vector<std::unique_ptr<LockingCamera>> cameras;
    for (int i = 0; i < 4; ++i) {
        cameras.push_back(std::make_unique<LockingCamera>(&service));
    }
    // The camera threads run inside async so the main thread can bound the wait instead of
    // blocking forever on join.
    auto done = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (auto& cam : cameras) {
            threads.emplace_back([&cam] {
                for (int i = 0; i < 100; ++i) {
                    cam->LoseAndClose();
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    });
    ASSERT_EQ(done.wait_for(nbxtest::kWorkTimeout), std::future_status::ready)
        << "deadlock between camera lock and service";
    // keeper is removed last, after every camera has finished.
    service.KLive_UnregisterDev(&keeper);
}
