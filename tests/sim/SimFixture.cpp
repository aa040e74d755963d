/*
 * Provides the GoogleTest fixture that shares one simulated testbed across the whole process and
 * gives each test its own cameras and working directory. SharedTestbed builds the testbed lazily
 * under a mutex and remembers a failure, so every later test fails fast with the same message.
 * AddCamera, Unplug and Replug change the testbed first and then poll WaitUntil against
 * LibusbLists until libusb's own device list agrees. SetUp must run before the other methods;
 * TearDown unplugs whatever is still plugged, restores the previous directory and deletes the
 * temporary one.
 */
#include "SimFixture.h"

#include <libusb.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace nbxsim {
namespace {

// Guards every global below; these globals live for the whole process and are shared by all tests.
std::mutex g_sharedMutex;
SimTestbed* g_shared = nullptr;  // never deleted: see SimFixture.h
std::string g_sharedError;
std::string g_sharedRoot;
// A separate libusb context, used only to enumerate devices, so the check does not depend on the
// library under test.
libusb_context* g_watch = nullptr;  // sees hotplug events like any other context

void RemoveSharedRoot()
{
    std::error_code ec;
    if (!g_sharedRoot.empty())
        std::filesystem::remove_all(g_sharedRoot, ec);
}

void ExitWatchContext()
{
    if (g_watch != nullptr)
        libusb_exit(g_watch);
    g_watch = nullptr;
}

// Created on first use and freed at exit; if init fails the result is null and LibusbLists reports
// nothing listed.
libusb_context* WatchContext()
{
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (g_watch == nullptr && libusb_init(&g_watch) == 0)
        std::atexit(ExitWatchContext);
    return g_watch;
}

}  // namespace

// The first call tries to build the testbed; a failure is stored in g_sharedError, and the
// non-empty error stops every later call from retrying.
SimTestbed* SharedTestbed(std::string* error)
{
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (g_shared == nullptr && g_sharedError.empty()) {
        SimTestbedOptions options;
        std::unique_ptr<SimTestbed> bed = SimTestbed::Create(options, true, &g_sharedError);
        if (bed) {
            g_shared = bed.release();
            g_sharedRoot = g_shared->RootDir();
            // Registered only after success, so the exit handler deletes a root directory that
            // actually exists.
            std::atexit(RemoveSharedRoot);
        }
    }
    if (error != nullptr)
        *error = g_sharedError;
    return g_shared;
}

// The condition is checked before the deadline, so a timeout of 0 still checks once, and one more
// check follows the last sleep.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

bool SimCameraTest::LibusbLists(int bus, int address)
{
    libusb_context* ctx = WatchContext();
    if (ctx == nullptr)
        return false;
    libusb_device** list = nullptr;
    // Fetched fresh on every call so plug and unplug events appear; a negative count skips both
    // the loop and the free.
    const ssize_t n = libusb_get_device_list(ctx, &list);
    bool found = false;
    for (ssize_t i = 0; i < n; ++i)
        found = found || (libusb_get_bus_number(list[i]) == bus &&
                          libusb_get_device_address(list[i]) == address);
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

// The test directory is made and entered only after the previous directory is saved, so TearDown
// can always return to it.
void SimCameraTest::SetUp()
{
    std::string error;
    m_testbed = SharedTestbed(&error);
    ASSERT_NE(m_testbed, nullptr) << "simulated cameras unavailable: " << error;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    m_previousDir = cwd;
    std::string tmpl = (std::filesystem::temp_directory_path() / "nbxsim-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_workDir = tmpl;
    ASSERT_EQ(chdir(m_workDir.c_str()), 0);
}

// The empty checks cover a SetUp that stopped early; m_cameras is still empty then, so the null
// testbed is never dereferenced.
void SimCameraTest::TearDown()
{
    for (auto& camera : m_cameras) {
        if (m_testbed->IsPlugged(camera))
            Unplug(camera);
    }
    m_cameras.clear();
    if (!m_previousDir.empty()) {
        EXPECT_EQ(chdir(m_previousDir.c_str()), 0);
    }
    std::error_code ec;
    if (!m_workDir.empty())
        std::filesystem::remove_all(m_workDir, ec);
}

std::shared_ptr<SimCamera> SimCameraTest::AddCamera(const SimProfile& profile)
{
    auto camera = m_testbed->AddCamera(profile);
    // Recorded before the wait, so TearDown unplugs the camera even when libusb never lists it.
    m_cameras.push_back(camera);
    const int bus = m_testbed->BusNumber(camera);
    const int address = m_testbed->DeviceAddress(camera);
    EXPECT_TRUE(WaitUntil([&] { return LibusbLists(bus, address); }))
        << "libusb never listed " << profile.name << " at " << bus << ":" << address;
    return camera;
}

void SimCameraTest::Unplug(const std::shared_ptr<SimCamera>& camera)
{
    const int bus = m_testbed->BusNumber(camera);
    const int address = m_testbed->DeviceAddress(camera);
    m_testbed->Unplug(camera);
    EXPECT_TRUE(WaitUntil([&] { return !LibusbLists(bus, address); }))
        << "libusb still lists " << bus << ":" << address << " after unplug";
}

void SimCameraTest::Replug(const std::shared_ptr<SimCamera>& camera)
{
    m_testbed->Replug(camera);
    // Read after Replug because replugging assigns a new address.
    const int bus = m_testbed->BusNumber(camera);
    const int address = m_testbed->DeviceAddress(camera);
    EXPECT_TRUE(WaitUntil([&] { return LibusbLists(bus, address); }))
        << "libusb never listed the replugged camera at " << bus << ":" << address;
}

}  // namespace nbxsim
