// GigE discovery against simulated cameras behind veth links in namespaces
// made by the test: broadcasts on every interface, the list sorted by
// serial, devices kept across cycles, cameras that go and come back, an
// address whose socket cannot be bound.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <list>

#include "GigeCameraFactory.h"
#include "GigeFixture.h"
#include "GvcpProtocol.h"
#include "SyslogCapture.h"

namespace {

using nbxgige::DefaultOptions;
using nbxgige::GigeNetTest;
using nbxgige::WaitFor;

std::string Serial(const CQNDeviceShared& device)
{
    tDevInfo info;
    device->GetDeviceInfo(&info, nullptr);
    return info.acSn;
}

std::vector<CQNDeviceShared> List(CGigeCameraFactory& factory)
{
    std::vector<CQNDeviceShared> devices;
    EXPECT_EQ(factory.GetDeviceList(devices), 0);
    return devices;
}

// Descriptors open in this process (all of a test's are far below 1024).
int OpenDescriptors()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return n;
}

using GigeDiscoveryTest = GigeNetTest;

TEST_F(GigeDiscoveryTest, TwoCamerasOnTwoInterfacesInSerialOrder)
{
    nbxsim::SimGigeCamera* late = AddCamera(1, DefaultOptions("NBXG0009"));
    nbxsim::SimGigeCamera* early = AddCamera(2, DefaultOptions("NBXG0001"));
    ASSERT_TRUE(late && early);
    nbxtest::ClearSyslog();
    CGigeCameraFactory factory;
    // The first call waits for the first cycle (at most 1.5 s: on a loaded
    // machine the list may need another look).
    std::vector<CQNDeviceShared> devices = List(factory);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] wait a first scan\n"));
    EXPECT_TRUE(WaitFor([&] { return (devices = List(factory)).size() == 2; }));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] finish first scan\n"));
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(Serial(devices[0]), "NBXG0001");
    EXPECT_EQ(Serial(devices[1]), "NBXG0009");
    auto* first = dynamic_cast<CGigeCamera*>(devices[0].get());
    auto* second = dynamic_cast<CGigeCamera*>(devices[1].get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetHostInterface(), "nbxh2");
    EXPECT_EQ(second->GetHostInterface(), "nbxh1");
    EXPECT_EQ(first->GetCommandAddress().ip(), "198.18.2.2");
    EXPECT_EQ(first->GetCommandAddress().port(), 13956);
    EXPECT_STREQ(first->GetSymbolicName(), "NBXG0001");
    char text[64];
    first->GetDescription(text);
    EXPECT_STREQ(text, "Kivra-G1");
    first->GetDriverVersion(text);
    EXPECT_STREQ(text, "v2.0");

    const auto commands = early->Commands(gvcp::DISCOVERY_CMD);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].requestId, 10001);
    EXPECT_EQ(commands[0].flags, 0x11);
    EXPECT_TRUE(commands[0].payload.empty());

    // A later call does not wait, and a listed camera can be opened.
    nbxtest::ClearSyslog();
    EXPECT_EQ(List(factory).size(), 2u);
    EXPECT_FALSE(nbxtest::SyslogHas("[ZDebug 115] wait a first scan\n"));
    ASSERT_EQ(first->Open(0), 0);
    EXPECT_TRUE(early->HasController());
    EXPECT_EQ(first->Close(), 0);
}

TEST_F(GigeDiscoveryTest, ACameraHeardOnTwoInterfacesIsListedOnce)
{
    nbxsim::NetNamespace* ns = AddLink(1);
    ASSERT_NE(AddLink(2, 9000, ns), nullptr);
    nbxsim::SimGigeOptions options = DefaultOptions("NBXG0005");
    options.ip = nbxgige::CameraIp(1);
    nbxsim::SimGigeCamera camera(options, *ns);
    CGigeCameraFactory factory;
    std::vector<CQNDeviceShared> devices;
    EXPECT_TRUE(WaitFor([&] { return (devices = List(factory)).size() == 1; }));
    ASSERT_EQ(devices.size(), 1u);
    const std::string nic = dynamic_cast<CGigeCamera*>(devices[0].get())->GetHostInterface();
    EXPECT_TRUE(nic == "nbxh1" || nic == "nbxh2") << nic;
    // Both interfaces asked in the same cycle.
    const auto commands = camera.Commands(gvcp::DISCOVERY_CMD);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].requestId, commands[1].requestId);
}

TEST_F(GigeDiscoveryTest, DevicesLiveOnAcrossCyclesAndCamerasComeAndGo)
{
    nbxsim::SimGigeCamera* camera = AddCamera(1);
    ASSERT_NE(camera, nullptr);
    CGigeCameraFactory factory;
    std::vector<CQNDeviceShared> devices;
    EXPECT_TRUE(WaitFor([&] { return (devices = List(factory)).size() == 1; }));
    ASSERT_EQ(devices.size(), 1u);
    const CQNDeviceShared device = devices[0];
    auto* gige = dynamic_cast<CGigeCamera*>(device.get());

    // A new address: same device, new record and command address.
    camera->SetRecordIp("198.18.1.7");
    EXPECT_TRUE(WaitFor([&] { return gige->GetCommandAddress().ip() == "198.18.1.7"; }));
    devices = List(factory);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], device);
    camera->SetRecordIp(nbxgige::CameraIp(1));
    EXPECT_TRUE(WaitFor([&] { return gige->GetCommandAddress().ip() == nbxgige::CameraIp(1); }));

    // Unplugged: gone from the list after a cycle; the object lives on.
    ASSERT_TRUE(nbxsim::SetLinkUp("nbxh1", false));
    EXPECT_TRUE(WaitFor([&] { return List(factory).empty(); }));
    std::list<CQNDeviceShared> watch = {device};
    EXPECT_EQ(factory.UpdateDeviceList(watch), 0);
    EXPECT_EQ(watch.size(), 1u);
    EXPECT_EQ(watch.front(), device);

    // Back: a new device object, which replaces the old one in a watch list.
    ASSERT_TRUE(nbxsim::SetLinkUp("nbxh1", true));
    EXPECT_TRUE(WaitFor([&] { return List(factory).size() == 1; }));
    devices = List(factory);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_NE(devices[0], device);
    EXPECT_EQ(factory.UpdateDeviceList(watch), 0);
    ASSERT_EQ(watch.size(), 1u);
    EXPECT_EQ(watch.front(), devices[0]);
    std::list<CQNDeviceShared> empty;
    EXPECT_EQ(factory.UpdateDeviceList(empty), 0);
    EXPECT_EQ(empty.size(), 1u);
}

TEST_F(GigeDiscoveryTest, AHostWithManyAddressesStillListsItsCamera)
{
    ASSERT_NE(AddCamera(1), nullptr);
    // 40 more addresses on a veth link of the test's own namespace: 41
    // interface entries, two sockets each, more than 64 descriptors.
    struct ManyAddresses {
        ~ManyAddresses() { nbxsim::RunQuiet("ip link del nbxmany"); }
    } link;
    std::string commands = "link add nbxmany type veth peer name nbxmany1\\n";
    for (int i = 1; i <= 40; ++i) {
        commands += "addr add 198.18.200." + std::to_string(i) + "/32 dev nbxmany\\n";
    }
    commands += "link set nbxmany up\\nlink set nbxmany1 up\\n";
    ASSERT_EQ(nbxsim::RunQuiet("printf '" + commands + "' | ip -batch -"), 0);
    CGigeCameraFactory factory;
    std::vector<CQNDeviceShared> devices;
    EXPECT_TRUE(WaitFor([&] { return (devices = List(factory)).size() == 1; }));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(Serial(devices[0]), "NBXG0001");
}

TEST_F(GigeDiscoveryTest, AnAddressThatCannotBeBoundLeavesTheOthersToDiscovery)
{
    ASSERT_NE(AddCamera(1, DefaultOptions("NBXG0001")), nullptr);
    ASSERT_NE(AddCamera(2, DefaultOptions("NBXG0002")), nullptr);
    // The first host address stays listed on its interface, but without its
    // local route the system refuses to bind a socket to it.
    ASSERT_EQ(nbxsim::RunQuiet("ip route del local " + nbxgige::HostIp(1) + " dev " + nbxgige::HostIf(1) +
                               " table local"),
              0);
    nbxtest::ClearSyslog();
    const int descriptorsBefore = OpenDescriptors();
    {
        CGigeCameraFactory factory;
        std::vector<CQNDeviceShared> devices;
        EXPECT_TRUE(WaitFor([&] { return (devices = List(factory)).size() == 1; }));
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(Serial(devices[0]), "NBXG0002");
        EXPECT_EQ(dynamic_cast<CGigeCamera*>(devices[0].get())->GetHostInterface(), nbxgige::HostIf(2));
        EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] Open GigE discovery socket failed, address " +
                                       nbxgige::HostIp(1) + ".\r\n"));
        EXPECT_EQ(nbxtest::SyslogCount(nbxgige::HostIp(2)), 0);
    }
    // The refused address's socket was closed each cycle.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_F(GigeDiscoveryTest, NoInterfaceNoCameraAndAPromptStop)
{
    nbxtest::ClearSyslog();
    const auto start = std::chrono::steady_clock::now();
    {
        CGigeCameraFactory factory;
        EXPECT_TRUE(List(factory).empty());  // only loopback: waits its 1.5 s at most
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] gige discovery thread exit!!!\r\n"));
}

}  // namespace
