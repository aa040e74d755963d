// GoogleTest fixture for tests that run the real libusb (and the shipped
// library) against simulated cameras inside the test process.
//
// The test executable must run with umockdev's preload; tests registered
// with nbx_add_sim_test() / nbx_add_e2e_test() get it from CTest.
//
// One testbed serves the whole process and outlives every test: the library
// under test keeps its libusb handles until its own exit handlers run, after
// anything a test could tear down. Each test gets fresh cameras (unplugged
// again at its end) and its own temporary working directory.
#ifndef NBX_TESTS_SIM_SIM_FIXTURE_H
#define NBX_TESTS_SIM_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimTestbed.h"
#include "../support/WorkTimeout.h"

namespace nbxsim {

// The process-wide testbed (null with `error` set when it cannot be made).
SimTestbed* SharedTestbed(std::string* error = nullptr);

// Polls `condition` every `pollMs` until it holds or `timeoutMs` passed.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = nbxtest::kWorkTimeoutMs, int pollMs = 5);

class SimCameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SimTestbed& Testbed() { return *m_testbed; }
    const std::string& WorkDir() const { return m_workDir; }

    // Plugs a camera in and returns once libusb lists it.
    std::shared_ptr<SimCamera> AddCamera(const SimProfile& profile);
    // Unplugs and returns once libusb no longer lists it.
    void Unplug(const std::shared_ptr<SimCamera>& camera);
    // Plugs back in (new address) and returns once libusb lists it.
    void Replug(const std::shared_ptr<SimCamera>& camera);
    // Whether libusb currently lists a device at this bus and address.
    static bool LibusbLists(int bus, int address);

private:
    SimTestbed* m_testbed = nullptr;
    std::vector<std::shared_ptr<SimCamera>> m_cameras;
    std::string m_workDir;
    std::string m_previousDir;
};

}  // namespace nbxsim

#endif
