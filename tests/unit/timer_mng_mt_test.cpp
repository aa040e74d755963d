// Timer service under concurrency: timer calls made while holding a lock that
// a callback waits for (a stream reopen during a long exposure), Lock against
// callbacks, lifetime of what a callback uses, and create/destroy churn.
// Each scenario runs under a watchdog: a deadlock fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TimerMng.h"
#include "WorkTimeout.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Aborts the test program when a scenario does not finish in time; a
// deadlocked thread could not be joined otherwise.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : m_thread([this, limit, what] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish in %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// The callback does device I/O (takes the device lock); another thread holds
// the device lock while it creates, re-periods and destroys timers. With the
// timer thread holding the manager's lock across callbacks this deadlocks.
TEST(TimerMngMt, TimerCallsWhileHoldingALockTheCallbackWaitsFor)
{
    Watchdog dog(2 * nbxtest::kWorkTimeout, "timer calls under a lock the callback takes");
    CTimerMng mng;
    std::mutex deviceLock;
    std::atomic<bool> waiting{false};
    std::atomic<int> calls{0};
    CTimer* io = mng.CreateTimer(
        [&](CTimer* self) {
            waiting = true;
            std::lock_guard<std::mutex> lock(deviceLock);
            waiting = false;
            ++calls;
            mng.SetTimerPeriod(self, 0);
        },
        0);
    ASSERT_NE(io, nullptr);

    int blockedRounds = 0;
    for (int round = 0; round < 30; ++round) {
        std::lock_guard<std::mutex> lock(deviceLock);
        // Wait until the callback is blocked on the lock held here.
        blockedRounds += WaitFor([&] { return waiting.load(); }, nbxtest::kWorkTimeout);
        CTimer* other = mng.CreateTimer([](CTimer*) {}, 1);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(mng.SetTimerPeriod(other, 2), 0);
        EXPECT_EQ(mng.SetTimerPeriod(io, 0), 0);
        EXPECT_EQ(mng.DestroyTimer(other), 0);
    }
    EXPECT_GT(blockedRounds, 20) << "the scenario did not happen often enough";
    ASSERT_TRUE(WaitFor([&] { return calls >= 30; }, nbxtest::kWorkTimeout));
    EXPECT_EQ(mng.DestroyTimer(io), 0);
}

// The long-exposure pattern: a state that the callback advances and that
// another thread resets under the timer's Lock, together with a new period.
// Plain ints: ThreadSanitizer reports it if Lock does not keep the callback
// out.
TEST(TimerMngMt, LockSerialisesWithCallbacks)
{
    Watchdog dog(2 * nbxtest::kWorkTimeout, "Lock against callbacks");
    CTimerMng mng;
    int state = 0;
    int transitions = 0;
    std::atomic<int> calls{0};
    CTimer* machine = mng.CreateTimer(
        [&](CTimer* self) {
            ++transitions;
            state = state == 2 ? 1 : state + 1;
            mng.SetTimerPeriod(self, state == 1 ? 1 : 0);
            ++calls;
        },
        0);
    for (int i = 0; i < 200; ++i) {
        mng.Lock(machine);
        state = 0;
        EXPECT_EQ(mng.SetTimerPeriod(machine, 0), 0);
        mng.Unlock(machine);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_TRUE(WaitFor([&] { return calls > 20; }, nbxtest::kWorkTimeout));
    mng.DestroyTimer(machine);
    EXPECT_GT(transitions, 0);
}

// What a callback uses may be freed as soon as DestroyTimer returns.
TEST(TimerMngMt, DestroyedTimerNoLongerTouchesItsData)
{
    Watchdog dog(2 * nbxtest::kWorkTimeout, "destroy while the callback runs");
    CTimerMng mng;
    for (int i = 0; i < 50; ++i) {
        auto data = std::make_unique<std::vector<int>>(64, 0);
        std::atomic<bool> started{false};
        std::vector<int>* raw = data.get();
        CTimer* timer = mng.CreateTimer(
            [raw, &started](CTimer*) {
                started = true;
                for (int k = 0; k < 2000; ++k) {
                    (*raw)[k % 64] += k;
                }
            },
            0);
        WaitFor([&] { return started.load(); }, nbxtest::kWorkTimeout);
        EXPECT_EQ(mng.DestroyTimer(timer), 0);
        data.reset();
    }
}

// Several threads create and destroy timers while callbacks destroy their
// own; the thread comes and goes many times.
TEST(TimerMngMt, CreateAndDestroyFromManyThreads)
{
    Watchdog dog(2 * nbxtest::kWorkTimeout, "create/destroy churn");
    CTimerMng mng;
    std::atomic<int> oneShotsCreated{0}, oneShotsFired{0}, ownedCalls{0};
    auto worker = [&](int seed) {
        for (int i = 0; i < 60; ++i) {
            if ((i + seed) % 3 == 0) {
                // Destroys itself on its first call.
                ++oneShotsCreated;
                mng.CreateTimer(
                    [&](CTimer* self) {
                        ++oneShotsFired;
                        EXPECT_EQ(mng.DestroyTimer(self), 0);
                    },
                    (i % 4));
            } else {
                CTimer* t = mng.CreateTimer([&](CTimer*) { ++ownedCalls; }, i % 3);
                std::this_thread::sleep_for(std::chrono::milliseconds((i * 7 + seed) % 13));
                mng.SetTimerPeriod(t, 1);
                EXPECT_EQ(mng.DestroyTimer(t), 0);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int s = 0; s < 4; ++s) {
        threads.emplace_back(worker, s);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_TRUE(WaitFor([&] { return oneShotsFired == oneShotsCreated; }, nbxtest::kWorkTimeout))
        << oneShotsFired << " of " << oneShotsCreated;
    EXPECT_GT(ownedCalls.load(), 0);
}
