// Device manager (devices by index, dispatch, keep-alive hooks) and the
// camera object base (attach, detach, lost state, forwarding).
#include <gtest/gtest.h>

#include <memory>

#include "FakeDevice.h"
#include "QNCamObject.h"
#include "QNDeviceMgr.h"
#include "SyslogCapture.h"

using nbxtest::FakeDevice;
using nbxtest::FakeFactory;

namespace {

// Two fake devices with distinct serials and symbolic names are listed by the factory in this
// order. Each is opened once before any test runs.
class DeviceMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = std::make_shared<FakeDevice>("SN-A", "bus:1:address:2");
        b = std::make_shared<FakeDevice>("SN-B", "bus:1:address:3");
        factory.devices = {a, b};
        mgr.SetCameraFactory(&factory);
        for (auto& dev : factory.devices) {
            dev->Open(0);  // as the USB factory does before listing
        }
    }
    void TearDown() override { mgr.ClearDevices(); }

    std::shared_ptr<FakeDevice> a, b;
    FakeFactory factory;
    CQNDeviceMgr mgr;
};

}  // namespace

// The manager lists nothing until RefreshDevices, and then lists the two devices in factory order.
// For each outside index (-1, 2, 100), the lookups answer -6 and IsBusyByIndex answers false. The
// network-config get and set still answer 0, even with null records.
TEST_F(DeviceMgrTest, RefreshAndIndexOperations)
{
    EXPECT_EQ(mgr.GetDeviceCount(), 0);
    EXPECT_EQ(mgr.RefreshDevices(), 0);
    EXPECT_EQ(mgr.GetDeviceCount(), 2);
    char sn[32];
    EXPECT_EQ(mgr.GetDeviceSNByIndex(1, sn), 0);
    EXPECT_STREQ(sn, "SN-B");
    tDevInfo info;
    EXPECT_EQ(mgr.GetDeviceInfoByIndex(0, &info, nullptr), 0);
    EXPECT_STREQ(info.acSn, "SN-A");
    const int outside[] = {-1, 2, 100};
    for (int index : outside) {
        CQNDeviceShared dev;
        EXPECT_EQ(mgr.OpenByIndex(index, dev), -6);
        EXPECT_EQ(mgr.GetDeviceSNByIndex(index, sn), -6);
        EXPECT_EQ(mgr.GetDeviceInfoByIndex(index, &info, nullptr), -6);
        EXPECT_EQ(mgr.GetCameraDevParamByIndex(index, nullptr, nullptr, nullptr, nullptr), -6);
        EXPECT_EQ(mgr.GetDescriptionByIndex(index, sn), -6);
        EXPECT_FALSE(mgr.IsBusyByIndex(index));
        EXPECT_EQ(mgr.GetNetworkConfigByIndex(index, nullptr), 0);
        EXPECT_EQ(mgr.SetNetworkConfigByIndex(index, nullptr), 0);
    }
}

// A busy device is refused with -18 and `dev` stays null. Index 0 hands out the factory's own
// object `a`.
TEST_F(DeviceMgrTest, BusyDeviceCannotBeOpenedByIndex)
{
    mgr.RefreshDevices();
    b->busy = true;
    CQNDeviceShared dev;
    EXPECT_EQ(mgr.OpenByIndex(1, dev), -18);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(mgr.OpenByIndex(0, dev), 0);
    EXPECT_EQ(dev.get(), a.get());
}

// Every dispatcher answers -1 for an empty shared pointer, and PulseGuide does the same for a null
// one. Reachability and busy answer false.
TEST_F(DeviceMgrTest, DispatchersWithoutDevice)
{
    CQNDeviceShared empty;
    double d;
    EXPECT_EQ(mgr.SetExposure(&empty, 1.0), -1);
    EXPECT_EQ(mgr.GetExposure(&empty, &d), -1);
    EXPECT_EQ(mgr.Open(&empty), -1);
    EXPECT_EQ(mgr.Close(&empty), -1);
    EXPECT_EQ(mgr.StartCapture(&empty), -1);
    EXPECT_EQ(mgr.SetTriggerFrameCount(&empty, 2), -1);
    EXPECT_EQ(mgr.GetDeviceStatus(&empty, nullptr), -1);
    EXPECT_EQ(mgr.PulseGuide(nullptr, 1, 10), -1);
    EXPECT_FALSE(mgr.IsReachable(&empty));
    EXPECT_FALSE(mgr.IsBusy(&empty));
    EXPECT_FALSE(mgr.IsReachable(nullptr));
}

// Open reaches the device with mode 0. The frame count goes to the sensor as SetFramesPerTrigger
// before the device's own SetTriggerFrameCount. The final Close balances this Open.
TEST_F(DeviceMgrTest, DispatchOpenPassesModeZeroAndFrameCountGoesToSensorFirst)
{
    CQNDeviceShared dev = b;
    b->ClearLog();
    EXPECT_EQ(mgr.Open(&dev), 0);
    EXPECT_EQ(mgr.SetTriggerFrameCount(&dev, 3), 0);
    auto calls = b->Calls();
    ASSERT_EQ(calls.size(), 3u) << nbxtest::ToString(calls);
    EXPECT_EQ(calls[0], (nbxtest::DeviceCall{"Open", {0}}));
    EXPECT_EQ(calls[1], (nbxtest::DeviceCall{"SetFramesPerTrigger", {3}}));
    EXPECT_EQ(calls[2], (nbxtest::DeviceCall{"SetTriggerFrameCount", {3}}));
    b->Close();
}

// After a refresh no longer lists `a`, the attached camera still holds `a`. It stays reachable,
// and its StartCapture reaches `a`.
TEST_F(DeviceMgrTest, CameraKeepsItsDeviceAcrossRefresh)
{
    mgr.RefreshDevices();
    CQNDeviceShared dev;
    ASSERT_EQ(mgr.OpenByIndex(0, dev), 0);
    CQNCamObject cam(&mgr);
    ASSERT_EQ(cam.Attach(dev), 0);
    dev.reset();
    factory.devices = {b};
    mgr.RefreshDevices();
    EXPECT_EQ(mgr.GetDeviceCount(), 1);
    EXPECT_TRUE(cam.IsReachable());
    EXPECT_EQ(cam.StartCapture(), 0);
    EXPECT_EQ(a->CallsNamed("StartCapture").size(), 1u);
    cam.Detach();
}

// Detach lowers the device's open count by one and logs once. A second Detach with nothing
// attached logs nothing more.
TEST_F(DeviceMgrTest, AttachAndDetach)
{
    CQNCamObject cam(&mgr);
    nbxtest::ClearSyslog();
    ASSERT_EQ(cam.Attach(a), 0);
    EXPECT_STREQ(cam.GetSerial(), "SN-A");
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] attach successfully, device SN SN-A\n"));
    int opens = a->OpenCount();
    cam.Detach();
    EXPECT_EQ(a->OpenCount(), opens - 1);
    EXPECT_EQ(nbxtest::SyslogCount(": detach device "), 1);
    // Detached: every device operation answers -1, reachability false.
    EXPECT_EQ(cam.StartCapture(), -1);
    EXPECT_FALSE(cam.IsReachable());
    cam.Detach();  // nothing attached: nothing happens
    EXPECT_EQ(nbxtest::SyslogCount(": detach device "), 1);
}

// A failed device open makes Attach answer -52 and log "open failed", leaving the camera detached.
// A null device also answers -52.
TEST_F(DeviceMgrTest, AttachFailures)
{
    CQNCamObject cam(&mgr);
    a->openFails = -13;
    nbxtest::ClearSyslog();
    EXPECT_EQ(cam.Attach(a), -52);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] open failed\n"));
    EXPECT_EQ(cam.StartCapture(), -1);
    EXPECT_EQ(cam.Attach(nullptr), -52);
}

// A 40-character serial comes back cut to 31 characters.
TEST_F(DeviceMgrTest, SerialOfAttachedCameraIsBounded)
{
    auto longSerial = std::make_shared<FakeDevice>("0123456789012345678901234567890123456789");
    CQNCamObject cam(&mgr);
    ASSERT_EQ(cam.Attach(longSerial), 0);
    EXPECT_EQ(std::string(cam.GetSerial()).size(), 31u);
    cam.Detach();
}

// Unregistering while not lost does nothing. Registering twice marks the camera lost, counts one
// loss and registers once. Unregistering clears the lost state and the registration, but the count
// stays at 1.
TEST_F(DeviceMgrTest, LostStateRegistersOnce)
{
    class Obj : public CDevKeepAliveObj {
    } obj;
    CQNCamObject cam(&mgr);
    EXPECT_EQ(cam.UnregisterLost(&obj), 0);  // not lost: the service is not touched
    EXPECT_FALSE(mgr.KLive_IsRegistered(&obj));
    EXPECT_EQ(cam.RegisterLost(&obj), 0);
    EXPECT_EQ(cam.RegisterLost(&obj), 0);
    EXPECT_TRUE(cam.IsLost());
    EXPECT_EQ(cam.GetLostCount(), 1);
    EXPECT_TRUE(mgr.KLive_IsRegistered(&obj));
    EXPECT_EQ(cam.UnregisterLost(&obj), 0);
    EXPECT_FALSE(cam.IsLost());
    EXPECT_FALSE(mgr.KLive_IsRegistered(&obj));
    EXPECT_EQ(cam.GetLostCount(), 1);
}

// Matching is by serial: `b` and null never match a camera attached to `a`.
TEST_F(DeviceMgrTest, CandidateMatchingBySerial)
{
    CQNCamObject cam(&mgr);
    ASSERT_EQ(cam.Attach(a), 0);
    EXPECT_TRUE(cam.IsSameDevice(a));
    EXPECT_FALSE(cam.IsSameDevice(b));
    EXPECT_FALSE(cam.IsSameDevice(nullptr));
    cam.Detach();
}

namespace {

// Exposes the keep-alive hooks, which only the thread calls in production.
class HookedMgr : public CQNDeviceMgr {
public:
    using CQNDeviceMgr::KLive_init;
    using CQNDeviceMgr::KLive_uninit;
    using CQNDeviceMgr::KLive_UpdateDev;
};

}  // namespace

// Only devices that are reachable and not busy are offered. `b`, unreachable at init, is left out
// until it answers. `a` is left out first while busy and then after it becomes unreachable and
// leaves the factory. After uninit, a new init answers 0 again.
TEST(KeepAliveHooks, WatchListOffersReachableFreeDevices)
{
    FakeFactory factory;
    auto a = std::make_shared<FakeDevice>("SN-A", "bus:1:address:2");
    auto b = std::make_shared<FakeDevice>("SN-B", "bus:1:address:3");
    b->reachable = false;
    factory.devices = {a, b};
    HookedMgr mgr;
    mgr.SetCameraFactory(&factory);
    ASSERT_EQ(mgr.KLive_init(), 0);

    CandidateList candidates;
    ASSERT_EQ(mgr.KLive_UpdateDev(candidates), 0);
    // b was not reachable at init; the update adds it back by symbolic name,
    // but its status fails, so only a is offered.
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].get(), a.get());

    a->busy = true;
    b->reachable = true;
    candidates.clear();
    mgr.KLive_UpdateDev(candidates);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].get(), b.get());

    a->reachable = false;  // dropped from the watch list and not offered
    a->busy = false;
    factory.devices = {b};
    candidates.clear();
    mgr.KLive_UpdateDev(candidates);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].get(), b.get());
    EXPECT_EQ(mgr.KLive_uninit(), 0);
    EXPECT_EQ(mgr.KLive_init(), 0);  // the watch list was emptied
    mgr.KLive_uninit();
}
