// Timer service: timing against the 10 ms tick, the timers' threads, a slow
// callback beside others, destroying timers from their callbacks, and
// process exit with a timer still running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "ThreadCount.h"
#include "TimerMng.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nbxtest::SettledThreadCount;
using nbxtest::ThreadCount;

namespace {

// Scheduling noise on top of the 10 ms tick: CI machines are small and
// loaded, and the ARM builds run under emulation.
constexpr auto kSlack = 200ms;
constexpr auto kTick = 10ms;

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms)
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

// Records when the callback ran.
struct FireLog {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    void Add()
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
    std::vector<Clock::time_point> Times()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
};

// Timers that outlive their manager: their owners keep them to the end
// (plain pointers, so leak checkers still see them at exit).
CTimer* g_exitTimer = nullptr;
CTimer* g_leftOverTimer = nullptr;

std::chrono::milliseconds Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); }

}  // namespace

TEST(TimerMng, FiresOncePerPeriodWithinATick)
{
    CTimerMng mng;
    FireLog log;
    const auto created = Clock::now();
    CTimer* timer = mng.CreateTimer([&](CTimer*) { log.Add(); }, 100);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 4; }));
    EXPECT_EQ(mng.DestroyTimer(timer), 0);

    auto times = log.Times();
    // Never sooner than a period after creation or after the call before;
    // on average within a tick of it: one stall of a loaded machine delays
    // a call, a timer that skips periods falls behind on all of them.
    EXPECT_GE(times[0] - created, 100ms);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 100ms) << "call " << i;
    }
    const size_t calls = times.size();
    EXPECT_LE(times.back() - created, calls * (100ms + kTick) + kSlack)
        << Ms(times.back() - created).count() << " ms for " << calls << " calls";
}

TEST(TimerMng, PeriodCountsFromTheEndOfTheCallback)
{
    CTimerMng mng;
    FireLog log;
    CTimer* timer = mng.CreateTimer(
        [&](CTimer*) {
            log.Add();
            std::this_thread::sleep_for(30ms);
        },
        50);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 3; }));
    mng.DestroyTimer(timer);
    auto times = log.Times();
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 80ms) << "call " << i;
    }
}

TEST(TimerMng, SetTimerPeriodRestartsTheCount)
{
    CTimerMng mng;
    FireLog log;
    CTimer* timer = mng.CreateTimer([&](CTimer*) { log.Add(); }, 100000);
    std::this_thread::sleep_for(50ms);
    const auto set = Clock::now();
    ASSERT_EQ(mng.SetTimerPeriod(timer, 60), 0);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 1; }));
    auto first = log.Times()[0];
    EXPECT_GE(first - set, 60ms);
    EXPECT_LE(first - set, 60ms + kTick + kSlack);
    mng.DestroyTimer(timer);
}

TEST(TimerMng, PeriodsFarInTheFutureNeverFireAndZeroFiresEveryTick)
{
    // 0x7FFFFFFF ms x 1,000,000 ns needs 64 bits; in 32 it would look overdue.
    CTimerMng mng;
    std::atomic<int> never{0}, everyTick{0};
    CTimer* idle = mng.CreateTimer([&](CTimer*) { ++never; }, 0x7FFFFFFF);
    CTimer* busy = mng.CreateTimer([&](CTimer*) { ++everyTick; }, 0);
    std::this_thread::sleep_for(200ms);
    mng.DestroyTimer(busy);
    mng.DestroyTimer(idle);
    EXPECT_EQ(never.load(), 0);
    // 200 ms of 10 ms ticks.
    EXPECT_GE(everyTick.load(), 5);
    EXPECT_LE(everyTick.load(), 21);
}

TEST(TimerMng, RejectsWhatItCannotServe)
{
    CTimerMng mng;
    EXPECT_EQ(mng.CreateTimer(TimerCallback(), 10), nullptr);
    EXPECT_EQ(mng.DestroyTimer(nullptr), 0);
    EXPECT_EQ(mng.SetTimerPeriod(nullptr, 10), -6);
    int notATimer = 0;
    EXPECT_EQ(mng.DestroyTimer(reinterpret_cast<CTimer*>(&notATimer)), -6);
    EXPECT_EQ(mng.SetTimerPeriod(reinterpret_cast<CTimer*>(&notATimer), 10), -6);
}

TEST(TimerMng, EachTimerHasAThreadThatEndsWithIt)
{
    CTimerMng mng;
    const int before = SettledThreadCount();
    std::atomic<int> calls{0};
    CTimer* a = mng.CreateTimer([&](CTimer*) { ++calls; }, 10);
    CTimer* b = mng.CreateTimer([&](CTimer*) { ++calls; }, 10);
    EXPECT_EQ(ThreadCount(), before + 2);
    mng.DestroyTimer(a);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before + 1; }, 1000ms));
    const auto destroyed = Clock::now();
    mng.DestroyTimer(b);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before; }, 1000ms));
    EXPECT_LE(Clock::now() - destroyed, kTick + kSlack);

    // A new timer starts a new thread.
    const int callsBefore = calls;
    CTimer* c = mng.CreateTimer([&](CTimer*) { ++calls; }, 10);
    EXPECT_EQ(ThreadCount(), before + 1);
    EXPECT_TRUE(WaitFor([&] { return calls > callsBefore; }));
    mng.DestroyTimer(c);
}

TEST(TimerMng, CallbackMayDestroyItsOwnTimerAndOthers)
{
    CTimerMng mng;
    const int before = SettledThreadCount();
    std::atomic<int> selfCalls{0}, victimCalls{0}, bystanderCalls{0};
    std::atomic<int> destroyResult{1}, victimResult{1};
    // The victim is not due before the test ends; self destroys it on its
    // first call and itself on its third.
    CTimer* victim = mng.CreateTimer([&](CTimer*) { ++victimCalls; }, 100000);
    CTimer* bystander = mng.CreateTimer([&](CTimer*) { ++bystanderCalls; }, 0);
    CTimer* self = mng.CreateTimer(
        [&](CTimer* t) {
            int n = ++selfCalls;
            if (n == 1) {
                victimResult = mng.DestroyTimer(victim);
            }
            if (n == 3) {
                destroyResult = mng.DestroyTimer(t);
                // Gone from the list at once; deleted after this call returns.
                EXPECT_EQ(mng.SetTimerPeriod(t, 10), -6);
            }
        },
        0);
    EXPECT_NE(self, nullptr);
    ASSERT_TRUE(WaitFor([&] { return selfCalls >= 3 && bystanderCalls >= 6; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(selfCalls.load(), 3);
    EXPECT_EQ(destroyResult.load(), 0);
    EXPECT_EQ(victimResult.load(), 0);
    EXPECT_EQ(victimCalls.load(), 0);
    // The threads of the victim and of self are gone; the bystander's is left.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before + 1; }, 1000ms));
    EXPECT_EQ(mng.DestroyTimer(bystander), 0);
}

TEST(TimerMng, DestroyWaitsForTheRunningCallback)
{
    CTimerMng mng;
    std::atomic<bool> started{false}, finished{false};
    CTimer* timer = mng.CreateTimer(
        [&](CTimer*) {
            started = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        },
        0);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    EXPECT_EQ(mng.DestroyTimer(timer), 0);
    EXPECT_TRUE(finished.load());
}

// A callback that waits (a camera whose requests time out) holds up no
// other timer: their callbacks keep their periods, and no call on them,
// Lock included, waits for it.
TEST(TimerMng, ASlowCallbackHoldsUpNoOtherTimer)
{
    CTimerMng mng;
    std::atomic<bool> started{false}, release{false}, finished{false};
    // The callback runs until released (or for twenty seconds at most,
    // longer than the waits below): a timer or a call held up by it would
    // go on only once it ended.
    CTimer* slow = mng.CreateTimer(
        [&](CTimer*) {
            started = true;
            const auto end = Clock::now() + 20s;
            while (!release && Clock::now() < end) {
                std::this_thread::sleep_for(1ms);
            }
            finished = true;
        },
        0);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    FireLog log;
    CTimer* other = mng.CreateTimer([&](CTimer*) { log.Add(); }, 20);
    EXPECT_EQ(mng.SetTimerPeriod(other, 30), 0);
    EXPECT_EQ(mng.SetTimerPeriod(slow, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 5; }));
    mng.Lock(other);
    const size_t held = log.Count();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(log.Count(), held);
    mng.Unlock(other);
    EXPECT_TRUE(WaitFor([&] { return log.Count() > held; }));
    EXPECT_EQ(mng.DestroyTimer(other), 0);
    EXPECT_FALSE(finished.load());  // all of it while the slow callback ran
    // The calls before the Lock above came one period apart: on average
    // within a tick and the slack of it (one stall of a loaded machine may
    // hold up a single call longer).
    auto times = log.Times();
    const auto each = (times[held - 1] - times[0]) / static_cast<int>(held - 1);
    EXPECT_LE(each, 30ms + kTick + kSlack) << Ms(each).count() << " ms a call over " << held << " calls";
    release = true;
    mng.DestroyTimer(slow);
}

TEST(TimerMng, LockKeepsItsOwnTimersCallbackOut)
{
    CTimerMng mng;
    std::atomic<int> calls{0};
    CTimer* timer = mng.CreateTimer([&](CTimer*) { ++calls; }, 0);
    ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
    mng.Lock(timer);
    const int held = calls;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(calls.load(), held);
    // Timer calls still work while it is held.
    EXPECT_EQ(mng.SetTimerPeriod(timer, 0), 0);
    mng.Unlock(timer);
    EXPECT_TRUE(WaitFor([&] { return calls > held; }));
    mng.DestroyTimer(timer);
}

TEST(TimerMng, CallbackMayUseTheWholeApi)
{
    CTimerMng mng;
    std::atomic<int> calls{0}, childCalls{0};
    CTimer* child = nullptr;
    CTimer* timer = mng.CreateTimer(
        [&](CTimer* t) {
            mng.Lock(t);  // already held by its thread: recursive
            mng.SetTimerPeriod(t, 20);
            mng.Unlock(t);
            if (++calls == 1) {
                child = mng.CreateTimer([&](CTimer*) { ++childCalls; }, 0);
            }
        },
        0);
    ASSERT_TRUE(WaitFor([&] { return calls >= 3 && childCalls >= 3; }));
    mng.DestroyTimer(timer);
    mng.DestroyTimer(child);
}

TEST(TimerMng, ManyTimersEachKeepTheirPeriod)
{
    CTimerMng mng;
    constexpr int kTimers = 100;
    constexpr int kCalls = 4;
    std::atomic<int> calls[kTimers] = {};
    std::vector<CTimer*> timers;
    const auto start = Clock::now();
    for (int i = 0; i < kTimers; ++i) {
        timers.push_back(mng.CreateTimer([&calls, i](CTimer*) { ++calls[i]; }, 20 + (i % 5) * 20));
    }
    // None is starved by the others: each gets its calls (how soon depends on
    // the machine's load, so only within the time-out for work).
    EXPECT_TRUE(WaitFor(
        [&] {
            return std::all_of(std::begin(calls), std::end(calls), [](const std::atomic<int>& c) { return c >= kCalls; });
        },
        nbxtest::kWorkTimeout));
    for (CTimer* t : timers) {
        EXPECT_EQ(mng.DestroyTimer(t), 0);
    }
    const auto elapsed = Ms(Clock::now() - start).count();
    for (int i = 0; i < kTimers; ++i) {
        // And none sooner than its period.
        const int period = 20 + (i % 5) * 20;
        EXPECT_LE(calls[i].load(), elapsed / period) << "timer " << i;
        EXPECT_GE(calls[i].load(), kCalls) << "timer " << i;
    }
}

TEST(TimerMng, DestructionStopsTheThreadWithTimersStillPresent)
{
    // Timers belong to their creators; the manager leaves them alone.
    std::atomic<int> calls{0};
    {
        CTimerMng mng;
        g_leftOverTimer = mng.CreateTimer([&](CTimer*) { ++calls; }, 0);
        ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
    }
    const int after = calls;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), after);
}

// The child is forked with the test process's single thread (no re-exec, so
// it also runs under an emulator).
TEST(TimerMngExit, ProcessExitsWithATimerRunning)
{
    // The global manager at exit: a callback in progress is waited for. The
    // timer stays with its owner (a global, so leak checkers see it).
    EXPECT_EXIT(
        {
            static std::atomic<int> calls{0};
            g_exitTimer = CTimerMng::GetInstance()->CreateTimer(
                [](CTimer*) {
                    ++calls;
                    std::this_thread::sleep_for(30ms);
                },
                0);
            WaitFor([] { return calls > 0; });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TimerMngExit, ProcessExitsFromInsideACallback)
{
    EXPECT_EXIT(
        {
            g_exitTimer = CTimerMng::GetInstance()->CreateTimer([](CTimer*) { std::exit(3); }, 10);
            std::this_thread::sleep_for(5s);
            std::exit(1);
        },
        ::testing::ExitedWithCode(3), "");
}
