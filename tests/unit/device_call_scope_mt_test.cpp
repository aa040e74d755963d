// When a device gives a request up (answers at once with the time-out's
// code) instead of waiting on a camera: after a time-out during this
// thread's call, during a close under way, or in a call told to end. Calls
// that begin later ask again, however other threads' calls overlap them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../support/FakeDevice.h"
#include "DeviceCallScope.h"

namespace {

// The transport's side of the rule, as a request sees it.
class Device : public nbxtest::FakeDevice {
public:
    Device() : FakeDevice("SCOPE-1") {}
    bool GivesUp()
    {
        CRequest request(*this);
        return request.GivesUp();
    }
    // A request that stays under way until `done` is set.
    void RequestUntil(const std::atomic<bool>& done, std::atomic<bool>* underWay)
    {
        CRequest request(*this);
        *underWay = true;
        while (!done) {
            std::this_thread::yield();
        }
    }
    using CQNDevice::NoteTimeOut;
};

// Runs `f` on a thread of its own and waits for it.
template <typename F>
void OnAnotherThread(F f)
{
    std::thread(f).join();
}

TEST(DeviceCallScope, OutsideAnyCallARequestAlwaysAsks)
{
    Device dev;
    dev.NoteTimeOut();
    EXPECT_FALSE(dev.GivesUp());
}

TEST(DeviceCallScope, AfterATimeOutTheRestOfTheCallGivesUpAndTheNextCallAsksAgain)
{
    Device dev;
    {
        CDeviceCallScope call;
        EXPECT_FALSE(dev.GivesUp());
        EXPECT_FALSE(call.RequestTimedOut());
        dev.NoteTimeOut();
        EXPECT_TRUE(call.RequestTimedOut());
        EXPECT_TRUE(dev.GivesUp());
        EXPECT_TRUE(dev.GivesUp());
    }
    CDeviceCallScope next;
    EXPECT_FALSE(dev.GivesUp());
    EXPECT_FALSE(next.RequestTimedOut());
}

TEST(DeviceCallScope, AnotherDevicesTimeOutGivesNothingUp)
{
    Device dev;
    Device other;
    CDeviceCallScope call;
    other.NoteTimeOut();
    EXPECT_FALSE(dev.GivesUp());
    EXPECT_TRUE(other.GivesUp());
}

// The outermost scope counts: a camera-layer call inside an exported call
// that had a time-out gives up too, and its time-out is the outer call's.
TEST(DeviceCallScope, NestedCallsAreOneCall)
{
    Device dev;
    CDeviceCallScope exported;
    dev.NoteTimeOut();
    {
        CDeviceCallScope cameraLayer;
        EXPECT_TRUE(dev.GivesUp());
        EXPECT_TRUE(cameraLayer.RequestTimedOut()) << "a request it gave up";
    }

    Device fresh;
    bool innerTimedOut = false;
    {
        CDeviceCallScope inner;
        fresh.NoteTimeOut();
        innerTimedOut = inner.RequestTimedOut();
    }
    EXPECT_TRUE(innerTimedOut);
}

// A call waiting for another on the same camera (a close behind a trigger)
// gives up once the other one's request timed out; a call of another thread
// that begins after it asks again while the first goes on.
TEST(DeviceCallScope, OverlappingCallsOfTwoThreads)
{
    Device dev;
    CDeviceCallScope waiting;
    std::atomic<bool> otherGaveUpAfter{false};
    std::atomic<bool> laterAsked{false};
    OnAnotherThread([&] {
        CDeviceCallScope trigger;
        dev.NoteTimeOut();
        otherGaveUpAfter = dev.GivesUp();
    });
    EXPECT_TRUE(otherGaveUpAfter);
    EXPECT_FALSE(waiting.RequestTimedOut()) << "no request of its own yet";
    EXPECT_TRUE(dev.GivesUp()) << "the waiting call";
    EXPECT_TRUE(waiting.RequestTimedOut()) << "a request it gave up";
    OnAnotherThread([&] {
        CDeviceCallScope reader;
        laterAsked = !dev.GivesUp();
    });
    EXPECT_TRUE(laterAsked) << "a call that began after the time-out, while another still runs";
}

// While a close is under way, a time-out after it began gives up the
// requests of every thread (a sensor's timer outside any call); once the
// last close ended they ask again.
TEST(DeviceCallScope, ACloseUnderWayGivesUpEveryThreadsRequests)
{
    Device dev;
    dev.NoteTimeOut();  // before the close: nothing given up
    std::atomic<int> timerAsks{-1};
    auto timer = [&] { timerAsks = dev.GivesUp() ? 0 : 1; };
    {
        CDeviceCloseScope close(&dev);
        {
            CDeviceCloseScope nested(&dev);  // the loss decided within the close
        }
        OnAnotherThread(timer);
        EXPECT_EQ(timerAsks, 1);
        OnAnotherThread([&] { dev.NoteTimeOut(); });
        OnAnotherThread(timer);
        EXPECT_EQ(timerAsks, 0);
    }
    OnAnotherThread(timer);
    EXPECT_EQ(timerAsks, 1);
}

// A keep-alive pass: once its stop returned, none of its requests goes out;
// the stop waits for the one under way.
TEST(DeviceCallScope, AStoppedCallGivesUpAndItsStopWaitsForTheRequestUnderWay)
{
    Device dev;
    CCallStop stop;
    std::atomic<bool> underWay{false};
    std::atomic<bool> done{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> askedAfterStop{true};
    std::thread pass([&] {
        CDeviceCallScope scope(&stop);
        CDeviceCallScope open;  // a device open within the pass
        dev.RequestUntil(done, &underWay);
        while (!stopped) {
            std::this_thread::yield();
        }
        askedAfterStop = !dev.GivesUp();
    });
    while (!underWay) {
        std::this_thread::yield();
    }
    std::thread stopper([&] {
        stop.Stop();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped) << "the stop returned while a request was under way";
    done = true;
    stopper.join();
    pass.join();
    EXPECT_FALSE(askedAfterStop);

    stop.Reset();
    CDeviceCallScope next(&stop);
    EXPECT_FALSE(dev.GivesUp());
}

}  // namespace
