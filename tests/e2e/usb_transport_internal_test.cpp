// The USB transport through the real libusb against simulated cameras:
// enumeration, information records, storage, control faults, FPGA loading,
// clocks, the frame receiver and descriptor adoption.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraInitParam.h"
#include "FrameBucket.h"
#include "LibUsbCamera.h"
#include "LibUsbCameraFactory.h"
#include "SimFixture.h"
#include "StorageData.h"
#include "UsbProtocol.h"
#include "../support/SyslogCapture.h"
#include "../support/WorkTimeout.h"

namespace {

using nbxsim::SimCameraTest;

// Descriptors open on USB device files.
int OpenUsbDeviceFiles()
{
    // Walks /proc/self/fd and resolves each entry's link, counting those that point under
    // /dev/bus/usb/. Entries that are not links, such as . and .., fail readlink and are skipped.
    // The descriptor opendir holds points into /proc, so it never counts. Tests compare counts
    // taken before and after an operation to see whether USB handles were kept or closed.
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char link[512] = {};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            // readlink does not terminate its result, so the buffer starts zeroed and at most 511
            // bytes are read, leaving a terminator for strstr. Longer targets are cut at 511
            // bytes.
            if (readlink(path.c_str(), link, sizeof(link) - 1) > 0 && std::strstr(link, "/dev/bus/usb/") != nullptr) {
                ++n;
            }
        }
        closedir(d);
    }
    return n;
}

std::string Serial(CQNDevice& dev)
{
    // Zero-filled, so the string stays terminated when GetDeviceSN writes fewer than 33 bytes.
    char sn[33] = {};
    dev.GetDeviceSN(sn);
    return sn;
}

CLibUsbCamera* Usb(const CQNDeviceShared& dev)
{
    // Yields nullptr for any other CQNDevice type; the tests here call it only on devices listed
    // by CLibUsbCameraFactory.
    return dynamic_cast<CLibUsbCamera*>(dev.get());
}

class UsbTransportTest : public SimCameraTest {
protected:
    CLibUsbCameraFactory& Factory()
    {
        // Built on first use, so a test that never enumerates never constructs a factory, and
        // every List call in one test shares the same one.
        if (!m_factory) {
            m_factory = std::make_unique<CLibUsbCameraFactory>();
        }
        return *m_factory;
    }
    std::vector<CQNDeviceShared> List()
    {
        std::vector<CQNDeviceShared> devices;
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions
        // returning void. A failure is recorded and the list is still returned.
        EXPECT_EQ(Factory().GetDeviceList(devices), 0);
        return devices;
    }
    void TearDown() override
    {
        // The factory, and whatever it holds, is released before the base fixture's teardown runs.
        m_factory.reset();
        SimCameraTest::TearDown();
    }

private:
    std::unique_ptr<CLibUsbCameraFactory> m_factory;
};

TEST_F(UsbTransportTest, EnumerationKeepsOnlyTheMakersCameras)
{
    // Before any camera is added, enumeration finds nothing.
    EXPECT_TRUE(List().empty());
    AddCamera(nbxsim::DecoyProductProfile("T-DP"));
    AddCamera(nbxsim::DecoyVendorProfile("T-DV"));
    AddCamera(nbxsim::MainRoadProfile("T-MR"));
    AddCamera(nbxsim::HostConfiguredPllUsb2Profile("T-PL"));  // product 0x3C11
    auto devices = List();
    ASSERT_EQ(devices.size(), 2u);
    std::vector<std::string> serials = {Serial(*devices[0]), Serial(*devices[1])};
    // Sorted so the check does not depend on the order enumeration returns the cameras in.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"T-MR", "T-PL"}));
    char version[64] = {};
    devices[0]->GetDriverVersion(version);
    EXPECT_STREQ(version, "V1.0");
    char description[128] = {};
    devices[0]->GetDescription(description);
    EXPECT_STREQ(description, "libusb camera");
    // rfind with position 0 only matches at the start, so this checks that the symbolic name
    // begins with "bus:".
    EXPECT_EQ(std::string(devices[0]->GetSymbolicName()).rfind("bus:", 0), 0u);

    // UpdateDeviceList adds only what the list does not hold, without the "V".
    std::list<CQNDeviceShared> watch = {devices[0]};
    ASSERT_EQ(Factory().UpdateDeviceList(watch), 0);
    ASSERT_EQ(watch.size(), 2u);
    // The entry already held keeps its place at the front, and the new camera goes to the back.
    EXPECT_EQ(watch.front(), devices[0]);
    watch.back()->GetDriverVersion(version);
    EXPECT_STREQ(version, "1.0");
    // The second pass runs on the full list; the size staying at 2 shows held cameras are matched,
    // not appended again.
    ASSERT_EQ(Factory().UpdateDeviceList(watch), 0);
    EXPECT_EQ(watch.size(), 2u);
}

TEST_F(UsbTransportTest, InformationRecordsOfEachStorageKind)
{
    struct Case {
        nbxsim::SimProfile profile;
        const char* port;
        uint32_t deviceId;
        const char* product;
        int fpgaType;
    };
    nbxsim::SimProfile plus = nbxsim::MainRoadProfile("T-SP");
    plus.speed = nbxsim::SimSpeed::SuperPlus;
    // The last case reuses the main-road profile at SuperPlus speed, so only the port string
    // changes from the first case, to "USB3.2".
    const Case cases[] = {
        {nbxsim::MainRoadProfile("T-FLASH"), "USB3.0", 0x0290, "Kivra-C1", 9},
        {nbxsim::HostConfiguredPllUsb2Profile("T-EE1"), "USB2.0", 0x0292, "Kivra-C3", 102},
        {nbxsim::BridgeLoadedUsb2Profile("T-EE0"), "USB2.0", 0x0293, "Kivra-C4", 108},
        {plus, "USB3.2", 0x0290, "Kivra-C1", 9},
    };
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the profile's name.
        SCOPED_TRACE(c.profile.name);
        auto cam = AddCamera(c.profile);
        auto devices = List();
        ASSERT_EQ(devices.size(), 1u);
        tDevInfo info = {};
        DeviceMiscInfo misc = {};
        ASSERT_EQ(devices[0]->GetDeviceInfo(&info, &misc), 0);
        EXPECT_STREQ(info.acPortType, c.port);
        EXPECT_EQ(info.uDeviceId, c.deviceId);
        EXPECT_STREQ(info.acProductName, c.product);
        EXPECT_EQ(misc.iFpgaType, c.fpgaType);
        EXPECT_EQ(misc.iKind, 2);
        EXPECT_STREQ(misc.acFirmwareVersion, "v1.2.3.4");  // 0x1234
        EXPECT_EQ(devices[0]->GetFpgaType(), c.fpgaType);
        // The references are dropped and the camera unplugged, so the next iteration enumerates
        // exactly one camera.
        devices.clear();
        Unplug(cam);
    }
}

TEST_F(UsbTransportTest, CorruptStorageIsNotListedAndItsHandleIsClosed)
{
    nbxsim::SimProfile broken = nbxsim::MainRoadProfile("T-BAD");
    nbxsim::SetStorage(&broken, nbxsim::DefaultIdentity("T-BAD"), nbxsim::StorageFaults{false, true, false, false});
    AddCamera(broken);
    // Taken after the camera is added but before enumeration, so an equal count afterwards shows
    // the rejected camera's handle was closed.
    const int before = OpenUsbDeviceFiles();
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(OpenUsbDeviceFiles(), before);

    // A damaged parameter block still opens, with defaults.
    nbxsim::SimProfile param = nbxsim::MainRoadProfile("T-PARAM");
    // Only the fourth fault flag is set here, where the first camera had the second.
    nbxsim::SetStorage(&param, nbxsim::DefaultIdentity("T-PARAM"), nbxsim::StorageFaults{false, false, false, true});
    AddCamera(param);
    auto devices = List();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(OpenUsbDeviceFiles(), before + 1);  // a listed camera keeps its handle
    char name[64] = {};
    ASSERT_EQ(devices[0]->DevGetFriendlyName(name), 0);
    // The fallback name matches the product name the main-road profile reports in the
    // information-record test.
    EXPECT_STREQ(name, "Kivra-C1");
}

TEST_F(UsbTransportTest, OpenAndCloseNest)
{
    AddCamera(nbxsim::MainRoadProfile("T-NEST"));
    auto devices = List();
    ASSERT_EQ(devices.size(), 1u);
    CLibUsbCamera* dev = Usb(devices[0]);
    // Enumeration leaves the camera open once. Open raises the count to 2 and the first Close
    // lowers it to 1, so the camera stays reachable. The second Close brings it to 0.
    EXPECT_EQ(dev->OpenRefCount(), 1);
    ASSERT_EQ(dev->Open(0), 0);
    EXPECT_EQ(dev->Close(), 0);
    EXPECT_TRUE(dev->IsReachable());
    EXPECT_EQ(dev->Close(), 0);
    EXPECT_FALSE(dev->IsReachable());
    uint16_t type = 0;
    // Once closed, queries return -56 and the register write returns -13. Closing a stream that is
    // not open still returns 0.
    EXPECT_EQ(dev->GetDeviceType(&type), -56);
    EXPECT_EQ(dev->WriteSensorReg(1, 1), -13);
    DeviceStatus status;
    EXPECT_EQ(dev->GetDeviceStatus(&status), -56);
    EXPECT_EQ(dev->CloseStream(0), 0);
    // Opens again from the start.
    ASSERT_EQ(dev->Open(0), 0);
    EXPECT_EQ(Serial(*dev), "T-NEST");
    EXPECT_EQ(dev->GetDeviceStatus(&status), 0);
    EXPECT_EQ(status.bBusy, 0);
}

TEST_F(UsbTransportTest, ControlFaultsOnTheWire)
{
    auto cam = AddCamera(nbxsim::MainRoadProfile("T-FAULT"));
    auto devices = List();
    ASSERT_EQ(devices.size(), 1u);
    CLibUsbCamera* dev = Usb(devices[0]);
    struct Case {
        nbxsim::ControlFault fault;
        uint8_t request;
        std::function<int()> call;
    };
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    // Each fault is set on the request byte the call sends. If the call used another request, its
    // first attempt would not fail.
    const Case cases[] = {
        {nbxsim::ControlFault::WrongStatus, 0xD0, [&] { return dev->WriteSensorReg(0x3000, 1); }},
        {nbxsim::ControlFault::WrongStatus, 0xB7, [&] { return dev->StartStream(); }},
        {nbxsim::ControlFault::WrongStatus, 0xD7, [&] { return dev->ReadFpgaReg(129, &v32); }},
        {nbxsim::ControlFault::ShortReply, 0xD7, [&] { return dev->ReadFpgaReg(129, &v32); }},
        {nbxsim::ControlFault::ShortReply, 0xB9, [&] { return dev->GetDeviceType(&v16); }},
        {nbxsim::ControlFault::Stall, 0xD6, [&] { return dev->WriteFpgaReg(10, 1); }},
        {nbxsim::ControlFault::Stall, 0xB6, [&] { return dev->GetFirmwareVersion(&v16); }},
        {nbxsim::ControlFault::Timeout, 0xD1, [&] { return dev->ReadSensorReg(0x3000, &v16); }},
    };
    for (const Case& c : cases) {
        // Cast to int, because a uint8_t would be streamed as a character.
        SCOPED_TRACE(static_cast<int>(c.request));
        cam->InjectControlFault(c.request, c.fault);
        EXPECT_EQ(c.call(), -13);
        // A second call right after the failure must succeed.
        EXPECT_EQ(c.call(), 0);  // the fault was for one request only
    }
}

TEST_F(UsbTransportTest, StorageRoundTripsOnTheCamerasMemory)
{
    auto flashCam = AddCamera(nbxsim::MainRoadProfile("T-ST3"));
    auto eepromCam = AddCamera(nbxsim::BridgeLoadedUsb2Profile("T-ST2"));
    for (const auto& dev : List()) {
        SCOPED_TRACE(Serial(*dev));
        // User data around a sector boundary keeps its neighbours.
        std::vector<uint8_t> base(8192);
        // The pattern i*13+1 is kept to its low byte, so neighbouring bytes differ. For example
        // i=0 gives 1, i=1 gives 14, and i=20 gives 261, stored as 5.
        for (size_t i = 0; i < base.size(); ++i) {
            base[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        // Stored at open: 0xB000 in the USB 3.0 flash, 0x4000 in the USB 2.0 EEPROM.
        const int size = dev->GetUserDataSize();
        EXPECT_EQ(size, Serial(*dev) == "T-ST3" ? 0xB000 : 0x4000);
        ASSERT_GE(size, 8192);
        ASSERT_EQ(dev->DevSaveUserData(0, base.data(), 8192), 0);
        std::vector<uint8_t> patch(100, 0xC3);
        // The patch covers bytes 4050 to 4149, so it straddles offset 4096.
        ASSERT_EQ(dev->DevSaveUserData(4050, patch.data(), 100), 0);
        std::vector<uint8_t> out(8192);
        ASSERT_EQ(dev->DevLoadUserData(0, out.data(), 8192), 0);
        // The expected image is the base with the patch laid over it.
        std::copy(patch.begin(), patch.end(), base.begin() + 4050);
        EXPECT_EQ(out, base);
        std::vector<uint8_t> one(1);
        // An offset equal to the size is one past the end, so even a one-byte write is refused
        // with -6.
        EXPECT_EQ(dev->DevSaveUserData(size, one.data(), 1), -6);

        char friendly[32] = "Renamed";
        ASSERT_EQ(dev->DevSetFriendlyName(friendly), 0);
    }
    // A fresh enumeration reads the new names back from the cameras.
    for (const auto& dev : List()) {
        // These are new device objects, so the name comes from the camera's storage and not from
        // the objects renamed above.
        char name[64] = {};
        ASSERT_EQ(dev->DevGetFriendlyName(name), 0);
        EXPECT_STREQ(name, "Renamed");
    }
}

TEST_F(UsbTransportTest, FpgaLoadPaths)
{
    auto hc = AddCamera(nbxsim::HostConfiguredProfile("T-HC"));
    auto pll = AddCamera(nbxsim::HostConfiguredPllUsb2Profile("T-PLL"));
    auto bridge = AddCamera(nbxsim::BridgeLoadedUsb2Profile("T-BR"));
    auto self = AddCamera(nbxsim::MainRoadProfile("T-SELF"));
    // With this self-load version set, InitSensor reports no sensor, LoadFpga returns -59, and the
    // camera receives no load.
    self->SetSelfLoadVersion(0x2200);
    for (const auto& dev : List()) {
        const std::string sn = Serial(*dev);
        SCOPED_TRACE(sn);
        // The first sensor initialisation checks and loads the FPGA.
        CameraInitParam param = {};
        const int init = dev->InitSensor(&param);
        if (sn == "T-SELF") {
            EXPECT_EQ(init, CAMERA_STATUS_NO_SENSOR);
            EXPECT_EQ(dev->LoadFpga(), -59);
            continue;
        }
        EXPECT_EQ(dev->LoadFpga(), 0);  // the next check finds the design running
    }
    // The counters live in the simulated cameras, so they cover both the InitSensor check and the
    // LoadFpga call in the loop.
    EXPECT_EQ(hc->FpgaLoads(), 1);
    EXPECT_EQ(hc->FpgaBytesReceived(), 451998u);
    EXPECT_EQ(hc->FpgaVersion(), 0x1300);
    EXPECT_EQ(pll->FpgaLoads(), 1);
    EXPECT_EQ(pll->FpgaVersion(), 0x1302);
    // The reset pulse of every check drops the bridge-loaded design, so the
    // second check loads it again.
    EXPECT_EQ(bridge->FpgaLoads(), 2);
    EXPECT_EQ(bridge->FpgaVersion(), 0x1305);
    EXPECT_EQ(self->FpgaLoads(), 0);
}

TEST_F(UsbTransportTest, FpgaLoadFailuresSendNothing)
{
    auto cam = AddCamera(nbxsim::HostConfiguredProfile("T-INIT"));
    // With the init delay set to INT_MAX reads, LoadFpga gives up with -59 before any design byte
    // is sent.
    cam->SetInitDelayReads(INT_MAX);
    auto devices = List();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->LoadFpga(), -59);
    EXPECT_EQ(cam->FpgaLoads(), 0);
    EXPECT_EQ(cam->FpgaBytesReceived(), 0u);
}

TEST_F(UsbTransportTest, PllClockDecodesBack)
{
    auto cam = AddCamera(nbxsim::HostConfiguredPllUsb2Profile("T-CLK"));
    auto devices = List();
    ASSERT_EQ(devices.size(), 1u);
    CameraInitParam param = {};
    devices[0]->InitSensor(&param);  // loads the design: the PLL port exists once it runs
    ASSERT_EQ(cam->FpgaLoads(), 1);
    // All eight dividers reach the simulated PLL unchanged and in the same order.
    ASSERT_EQ(devices[0]->SetSensorClock(20, 1, 8, 8, 4, 2, 16, 32), 0);
    EXPECT_EQ(cam->PllDividers(), (std::array<uint8_t, 8>{20, 1, 8, 8, 4, 2, 16, 32}));
    EXPECT_TRUE(cam->PllLocked());

    // No lock after ten attempts: logged, and the camera opens all the same.
    cam->SetPllNeverLocks(true);
    // Cleared so the count below reflects only the next call.
    nbxtest::ClearSyslog();
    // Returns 0 even though the PLL never locks; the failure shows only as one log line.
    EXPECT_EQ(devices[0]->SetSensorClock(30, 1, 8, 8, 8, 8, 8, 8), 0);
    EXPECT_EQ(nbxtest::SyslogCount("pll did not lock"), 1);
    // A first value of 65 is refused with -6, while 20 and 30 were accepted.
    EXPECT_EQ(devices[0]->SetSensorClock(65, 1, 8, 8, 8, 8, 8, 8), -6);
}

// A stream opened through the device, frames into a bucket of 6.
class StreamTest : public UsbTransportTest, public ::testing::WithParamInterface<bool> {
protected:
    void Open(const nbxsim::SimProfile& profile)
    {
        // The test parameter selects scatter-gather or split transfers for the simulated bus
        // before the camera is added.
        Testbed().SetScatterGather(GetParam());
        m_cam = AddCamera(profile);
        auto devices = List();
        ASSERT_EQ(devices.size(), 1u);
        m_dev = devices[0];
        m_bucket = std::make_unique<CFrameBucket>(6);
        m_client = m_bucket->CreateBucketClient();
        m_param = {};
        m_param.sResolution.iIndex = 15;
        m_param.sResolution.iRoiWidth = m_param.sResolution.iOutWidth = 1920;
        m_param.sResolution.iRoiHeight = m_param.sResolution.iOutHeight = 1080;
        m_param.uMediaType = 0x01080008;
        // The stream is opened on the bucket's producer, so the device writes frames into this
        // bucket.
        ASSERT_EQ(m_dev->OpenStream(m_bucket->GetProducer(), &m_param), 0);
    }
    void TearDown() override
    {
        // The stream was opened on the bucket's producer, so capture is stopped and the stream
        // closed before the client and bucket are destroyed.
        if (m_dev) {
            m_dev->StopCapture();
            m_dev->CloseStream(0);
            m_dev.reset();
        }
        if (m_bucket) {
            m_bucket->DestroyBucketClient(m_client);
            m_bucket.reset();
        }
        UsbTransportTest::TearDown();
    }
    // A fresh snapshot on each call, so repeated calls see counts as they change.
    tBucketCounters Counters()
    {
        tBucketCounters c = {};
        m_bucket->GetStatistics(&c);
        return c;
    }

    std::shared_ptr<nbxsim::SimCamera> m_cam;
    CQNDeviceShared m_dev;
    std::unique_ptr<CFrameBucket> m_bucket;
    CFrameBucketClient* m_client = nullptr;
    CameraInitParam m_param;
};

TEST_P(StreamTest, FramesArriveWithTheirHeader)
{
    Open(nbxsim::MainRoadProfile("T-STREAM"));
    // A second opening of the open stream is refused and tears nothing down.
    EXPECT_EQ(m_dev->OpenStream(m_bucket->GetProducer(), &m_param), -53);
    ASSERT_EQ(m_dev->StartCapture(), 0);
    ASSERT_EQ(m_dev->StartStream(), 0);
    ASSERT_EQ(m_dev->Img_Enable(), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(m_client->GetFullFrame(frame, nbxtest::kWorkTimeoutMs), 0);
    stImageInfo info = {};
    frame->GetImageInfo(&info);
    // The header is 16 bytes. The expected length is the image bytes plus that header, and the
    // buffer holds 4096 bytes beyond that.
    EXPECT_EQ(frame->GetHeaderLen(), 16u);
    uint32_t size = 0;
    uint32_t expected = 0;
    frame->GetBuffer(&size, &expected);
    EXPECT_EQ(expected, info.uBytes + 16);
    EXPECT_EQ(size, expected + 4096);
    EXPECT_GE(frame->GetFrameNo(), 1u);
    const uint8_t* image = frame->GetImageData();
    const uint64_t frameNo = frame->GetFrameNo();
    // Samples the start of the frame, both sides of the first row's end at width 1920, and a far
    // offset against the simulator's pattern for this frame number.
    for (uint64_t k : {0ull, 1ull, 1919ull, 1920ull, 100000ull}) {
        EXPECT_EQ(image[k], nbxsim::SimCamera::PatternByte(frameNo, k, 1920, 1)) << k;
    }
    m_client->ReleaseFrame(frame);
    EXPECT_EQ(Counters().iFramesDropped, 0);
}

TEST_P(StreamTest, ShortFramesCountLostEmptyOnesDoNot)
{
    Open(nbxsim::MainRoadProfile("T-SHORT"));
    // With the period at 0 no frames come on their own, so each EmitFrames call sends exactly one.
    m_cam->SetFramePeriodUs(0);
    ASSERT_EQ(m_dev->StartCapture(), 0);
    ASSERT_EQ(m_dev->StartStream(), 0);
    ASSERT_EQ(m_dev->Img_Enable(), 0);
    m_cam->InjectFrameFault(nbxsim::FrameFault::Short, 1);
    m_cam->EmitFrames(1);
    // Waits for the short frame to be counted before the next fault is set, so the two faults
    // cannot overlap.
    ASSERT_TRUE(nbxsim::WaitUntil([&] { return Counters().iFramesDropped == 1; }, nbxtest::kWorkTimeoutMs));
    m_cam->InjectFrameFault(nbxsim::FrameFault::ZeroLength, 1);
    m_cam->EmitFrames(1);
    m_cam->EmitFrames(1);
    CFrameBufferShared frame;
    ASSERT_EQ(m_client->GetFullFrame(frame, nbxtest::kWorkTimeoutMs), 0);
    m_client->ReleaseFrame(frame);
    // The zero-length frame left the drop count at 1, and the normal frame after it was the only
    // one captured.
    EXPECT_EQ(Counters().iFramesDropped, 1);
    EXPECT_EQ(Counters().iFramesCaptured, 1);
}

TEST_P(StreamTest, StopWhileATransferIsInFlight)
{
    Open(nbxsim::MainRoadProfile("T-STOP"));
    m_cam->SetFramePeriodUs(0);  // the transfer waits for a frame that never comes
    ASSERT_EQ(m_dev->StartCapture(), 0);
    ASSERT_EQ(m_dev->StopCapture(), 0);
    // Stopping while a transfer waits and then starting again must work. Closing the stream after
    // that leaves StartCapture refused with -1.
    ASSERT_EQ(m_dev->StartCapture(), 0);
    ASSERT_EQ(m_dev->CloseStream(0), 0);
    EXPECT_EQ(m_dev->StartCapture(), -1);
    EXPECT_EQ(Counters().iFramesDropped, 0);
    // The stream can be opened again.
    ASSERT_EQ(m_dev->OpenStream(m_bucket->GetProducer(), &m_param), 0);
}

TEST_P(StreamTest, UnplugWhileStreaming)
{
    Open(nbxsim::MainRoadProfile("T-UNPLUG"));
    ASSERT_EQ(m_dev->StartCapture(), 0);
    ASSERT_EQ(m_dev->StartStream(), 0);
    ASSERT_EQ(m_dev->Img_Enable(), 0);
    CFrameBufferShared frame;
    ASSERT_EQ(m_client->GetFullFrame(frame, nbxtest::kWorkTimeoutMs), 0);
    m_client->ReleaseFrame(frame);
    Unplug(m_cam);
    // After the unplug the device reports itself unreachable, yet closing its stream still returns
    // 0.
    EXPECT_FALSE(m_dev->IsReachable());
    EXPECT_EQ(m_dev->CloseStream(0), 0);
}

INSTANTIATE_TEST_SUITE_P(ScatterGather, StreamTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             // Names the two instances by their parameter, so failures show which
                             // transfer mode ran.
                             return i.param ? std::string("WithSG") : std::string("Split16K");
                         });

TEST_F(UsbTransportTest, CoolerRunsWithTheStreamAndStopsAtClose)
{
    auto cam = AddCamera(nbxsim::CooledProfile("T-COOL"));
    auto devices = List();
    ASSERT_EQ(devices.size(), 1u);
    CQNDeviceShared dev = devices[0];
    CameraInitParam param = {};
    dev->InitSensor(&param);  // loads the design
    ASSERT_EQ(cam->FpgaLoads(), 1);
    // The temperature sensor is prepared only after InitSensor has loaded the design.
    ASSERT_EQ(Usb(dev)->PrepareTemperatureSensor(&param), 0);
    float t = 0;
    ASSERT_EQ(dev->GetTemperature(&t), 0);
    ASSERT_EQ(dev->SetTargetTemperature(-5.0f), 0);
    ASSERT_EQ(dev->SetCooler(1), 0);
    // Waits for the device to report cooler power, then for the simulated cooler to see a duty
    // above zero.
    ASSERT_TRUE(nbxsim::WaitUntil([&] { int p = 0; dev->GetCoolerPower(&p); return p > 0; }, nbxtest::kWorkTimeoutMs));
    EXPECT_TRUE(nbxsim::WaitUntil([&] { return cam->CoolerDuty() > 0.0; }, nbxtest::kWorkTimeoutMs));
    // Dropping the list leaves dev as the only reference. Since enumeration left one open, this
    // Close is the last.
    devices.clear();
    ASSERT_EQ(dev->Close(), 0);  // last close: the cooler thread is joined
    int p = -1;
    dev->GetCoolerPower(&p);
    EXPECT_EQ(p, 0);
}

TEST_F(UsbTransportTest, AdoptedDescriptorsAreDuplicatedOnceAndReleased)
{
    // Under the simulation a descriptor cannot be wrapped (libusb reads the
    // descriptors through it, which the emulated device file does not
    // offer), so the camera is not listed through it; what is checked here is
    // the descriptor bookkeeping.
    auto cam = AddCamera(nbxsim::MainRoadProfile("T-FD"));
    char path[64];
    // Zero-padded to three digits, so bus 1 and address 2 give /dev/bus/usb/001/002.
    std::snprintf(path, sizeof(path), "/dev/bus/usb/%03d/%03d", Testbed().BusNumber(cam),
                  Testbed().DeviceAddress(cam));
    const int fd = open(path, O_RDWR);
    ASSERT_GE(fd, 0) << path;
    const uint32_t id = 0x5A7C3C10;
    char* paths[] = {path};
    std::vector<CQNDeviceShared> devices;
    ASSERT_EQ(Factory().GetDeviceListByFd(devices, 1, &fd, &id, paths), 0);
    const int adopted = OpenUsbDeviceFiles();
    EXPECT_GE(adopted, 2);  // ours and the factory's duplicate
    // Three more adoptions of the same descriptor, each after the previous list is cleared.
    for (int i = 0; i < 3; ++i) {
        devices.clear();
        ASSERT_EQ(Factory().GetDeviceListByFd(devices, 1, &fd, &id, paths), 0);
    }
    EXPECT_EQ(OpenUsbDeviceFiles(), adopted);  // each adoption replaced the previous duplicate
    // A flags value of 0 means FD_CLOEXEC is not set on the caller's descriptor.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0);   // the caller's descriptor stays the caller's

    char bad[] = "123";
    char* badPaths[] = {bad};
    devices.clear();
    // A path that does not parse still returns 0, while a missing path array returns -13.
    EXPECT_EQ(Factory().GetDeviceListByFd(devices, 1, &fd, &id, badPaths), 0);
    EXPECT_EQ(Factory().GetDeviceListByFd(devices, 1, &fd, &id, nullptr), -13);
    close(fd);
}

TEST(UsbDevicePath, Parsing)
{
    // Preset to 9, so each successful parse visibly overwrites both values.
    uint8_t bus = 9;
    uint8_t address = 9;
    EXPECT_TRUE(parse_usb_device_path("/dev/bus/usb/001/002", &bus, &address));
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(address, 2);
    // A non-numeric bus still parses, as bus 0.
    EXPECT_TRUE(parse_usb_device_path("/dev/bus/usb/x/002", &bus, &address));
    EXPECT_EQ(bus, 0);
    EXPECT_EQ(address, 2);
    EXPECT_FALSE(parse_usb_device_path("", &bus, &address));
    EXPECT_FALSE(parse_usb_device_path("123", &bus, &address));
    EXPECT_FALSE(parse_usb_device_path("/123", &bus, &address));
    EXPECT_FALSE(parse_usb_device_path("5/6", &bus, &address));
    EXPECT_FALSE(parse_usb_device_path(nullptr, &bus, &address));
    // An address of 999 does not fit the 8-bit field and is refused.
    EXPECT_FALSE(parse_usb_device_path("/dev/bus/usb/001/999", &bus, &address));
    std::string longPath(4096, 'a');
    longPath += "/001/002";
    // The 4104-character path is refused while the 4088-character one below is accepted, so the
    // length limit lies between them.
    EXPECT_FALSE(parse_usb_device_path(longPath.c_str(), &bus, &address));
    std::string almost(4080, 'a');
    almost += "/001/002";
    EXPECT_TRUE(parse_usb_device_path(almost.c_str(), &bus, &address));
}

}  // namespace
