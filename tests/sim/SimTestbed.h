// A umockdev testbed with simulated cameras on it: the real libusb sees them
// in sysfs and talks to them through usbfs ioctls, which this class turns
// into calls of SimCamera (SUBMITURB, REAPURBNDELAY, DISCARDURB, claims,
// reset, capabilities, ...).
//
// The process that talks to the cameras must run with umockdev's preload
// (LD_PRELOAD=libumockdev-preload.so.0); the testbed itself may live in that
// process (in-process tests) or in a parent (the nbx-simcam launcher).
//
// Thread-safe. umockdev answers ioctls in its worker thread; the public
// operations may be called from any thread. Lock order: testbed, then camera.
#ifndef NBX_TESTS_SIM_SIM_TESTBED_H
#define NBX_TESTS_SIM_SIM_TESTBED_H

#include <memory>
#include <string>

#include "SimCamera.h"

namespace nbxsim {

struct SimTestbedOptions {
    // With scatter-gather libusb sends one URB per bulk transfer; without it
    // 16 KiB URBs with bulk continuation. Read by libusb when a handle opens.
    bool scatterGather = true;
    // Under umockdev the usbfs fd always polls ready, so libusb's event loop
    // would spin on empty reaps. An idle handle's empty reap is held this
    // long (or until something completes); 0 answers at once.
    int reapHoldMs = 5;
};

class SimTestbed {
public:
    // Creates the testbed (and sets UMOCKDEV_DIR in this process). When
    // `inProcess` is set, fails unless this process runs under the preload.
    static std::unique_ptr<SimTestbed> Create(const SimTestbedOptions& options, bool inProcess,
                                              std::string* error);
    ~SimTestbed();

    SimTestbed(const SimTestbed&) = delete;
    SimTestbed& operator=(const SimTestbed&) = delete;

    // Plugs a new camera in; the returned model stays valid while the
    // testbed lives, plugged or not.
    std::shared_ptr<SimCamera> AddCamera(const SimProfile& profile);
    // In-flight URBs complete with ENODEV, the device leaves sysfs.
    void Unplug(const std::shared_ptr<SimCamera>& camera);
    // Plugs the same camera back: new address, same storage, power-up state.
    void Replug(const std::shared_ptr<SimCamera>& camera);
    bool IsPlugged(const std::shared_ptr<SimCamera>& camera) const;
    int BusNumber(const std::shared_ptr<SimCamera>& camera) const;
    int DeviceAddress(const std::shared_ptr<SimCamera>& camera) const;

    void SetScatterGather(bool on);
    std::string RootDir() const;

    // URB statistics since creation (for tests of the transport itself).
    struct Stats {
        uint64_t controlUrbs = 0;
        uint64_t bulkUrbs = 0;
        uint64_t discards = 0;
        uint64_t emptyReaps = 0;
        uint64_t heldReaps = 0;
    };
    Stats GetStats() const;

    struct Impl;

private:
    explicit SimTestbed(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace nbxsim

#endif
