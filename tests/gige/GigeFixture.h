// Fixture of the GigE tests: the test process in a private network namespace
// of its own, simulated cameras each in another namespace behind a veth
// link (host 198.18.<link>.1/24 on "nbxh<link>", camera 198.18.<link>.2 on
// "nbxc<link>"; a range reserved for test networks), and a temporary working
// directory. Tests skip with the reason where namespaces cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GigeCameraBySocket.h"
#include "SimGigeCamera.h"
#include "SimNetns.h"
#include "TempWorkDir.h"
#include "WorkTimeout.h"

namespace nbxgige {

inline nbxsim::SimGigeOptions DefaultOptions(const std::string& serial = "NBXG0001", uint32_t boardId = 0xAA310003)
{
    nbxsim::SimGigeOptions o;
    o.identity.serial = serial;
    o.identity.productName = "Kivra-G1";
    o.identity.portType = "GigE";
    o.identity.sensorType = 14;  // IMX290C
    o.identity.property.boardId = boardId;
    return o;
}

// A camera whose stream opens without a sensor driver: the geometry the
// driver would report is set by the test.
class CSensorlessCamera : public CGigeCameraBySocket {
public:
    using CGigeCameraBySocket::CGigeCameraBySocket;
    int InitSensor(CameraInitParam*) override { return 0; }
    int UnInitSensor() override { return 0; }
    int GetImageInfo(stImageInfo* info) override
    {
        *info = stImageInfo{};
        info->iWidth = width;
        info->iHeight = height;
        info->uBytes = static_cast<uint32_t>(width * height);
        info->uMediaType = 0x01080001;
        return 0;
    }
    std::atomic<int> width{64};
    std::atomic<int> height{32};
};

// Big-endian words, as GVCP carries them.
inline std::vector<uint8_t> Be32s(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> b;
    for (uint32_t w : words) {
        for (int i = 3; i >= 0; --i) {
            b.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
    }
    return b;
}

inline std::string HostIf(int link) { return "nbxh" + std::to_string(link); }
inline std::string HostIp(int link) { return "198.18." + std::to_string(link) + ".1"; }
inline std::string CameraIp(int link) { return "198.18." + std::to_string(link) + ".2"; }

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = nbxtest::kWorkTimeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class GigeNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!nbxsim::EnterPrivateNetwork(&why)) {
            GTEST_SKIP() << "GigE tests skipped: " << why;
        }
        m_workDir = std::make_unique<nbxtest::TempWorkDir>();
    }

    // Links go before their namespaces, so that the next case of the same
    // process can make links of the same names at once.
    void TearDown() override
    {
        m_devices.clear();
        m_cameras.clear();
        for (int link : m_links) {
            EXPECT_TRUE(nbxsim::DeleteLink(HostIf(link))) << HostIf(link);
        }
        m_links.clear();
        m_namespaces.clear();
        m_workDir.reset();
    }

    // A namespace joined to the test's by link `link`.
    nbxsim::NetNamespace* AddLink(int link, int mtu = 9000, nbxsim::NetNamespace* ns = nullptr)
    {
        std::string why;
        if (ns == nullptr) {
            auto made = nbxsim::NetNamespace::Create(&why);
            EXPECT_TRUE(made) << why;
            if (!made) {
                return nullptr;
            }
            ns = made.get();
            m_namespaces.push_back(std::move(made));
        }
        const std::string n = std::to_string(link);
        const bool made = nbxsim::AddVethLink(HostIf(link), HostIp(link) + "/24", *ns, "nbxc" + n,
                                              CameraIp(link) + "/24", mtu, &why);
        EXPECT_TRUE(made) << why;
        if (!made) {
            return nullptr;
        }
        m_links.push_back(link);
        return ns;
    }

    // A camera behind its own link.
    nbxsim::SimGigeCamera* AddCamera(int link, nbxsim::SimGigeOptions options = DefaultOptions(), int mtu = 9000)
    {
        nbxsim::NetNamespace* ns = AddLink(link, mtu);
        if (ns == nullptr) {
            return nullptr;
        }
        options.ip = CameraIp(link);
        m_cameras.push_back(std::make_unique<nbxsim::SimGigeCamera>(options, *ns));
        EXPECT_TRUE(m_cameras.back()->IsRunning());
        return m_cameras.back().get();
    }

    // The device discovery would make for the camera on `link`.
    template <typename Device = CGigeCameraBySocket>
    std::shared_ptr<Device> DeviceFor(nbxsim::SimGigeCamera* camera, int link)
    {
        const std::vector<uint8_t> record = camera->Record();
        char serial[17] = {};
        std::copy(record.begin() + 216, record.begin() + 232, serial);
        auto device = std::make_shared<Device>(serial, "Kivra-G1", "v2.0", HostIf(link).c_str(), record.data());
        m_devices.push_back(device);
        return device;
    }

    std::unique_ptr<nbxtest::TempWorkDir> m_workDir;
    std::vector<int> m_links;
    std::vector<std::unique_ptr<nbxsim::NetNamespace>> m_namespaces;
    std::vector<std::unique_ptr<nbxsim::SimGigeCamera>> m_cameras;
    std::vector<std::shared_ptr<CQNDevice>> m_devices;
};

}  // namespace nbxgige
