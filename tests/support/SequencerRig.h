// Rigs of the sequencer-sensor drivers (PYTHON1300, EV76C560, EV76C570)
// over the recording fake device, and the fault sweep for operations whose
// unchecked calls are told apart by their place in the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "EV76C560.h"
#include "EV76C570.h"
#include "PYTHON1300.h"
#include "SensorRig.h"

namespace nbxtest {

constexpr uint8_t kPythonBus = 0x00;
constexpr uint8_t kEv76Bus = 0x86;

struct PythonRig : SensorRig<CPYTHON1300> {
    explicit PythonRig(int fpga, SensorTypeE type = SENSOR_PYTHON1300C) : SensorRig(fpga, type, kPythonBus) {}
};

template <class Driver>
struct Ev76Rig : SensorRig<Driver> {
    Ev76Rig(int fpga, SensorTypeE type) : SensorRig<Driver>(fpga, type, kEv76Bus) {}
};
using Ev560Rig = Ev76Rig<CEV76C560>;
using Ev570Rig = Ev76Rig<CEV76C570>;

// Index of the first call named op in calls, or calls.size().
inline size_t IndexOf(const std::vector<DeviceCall>& calls, const char* op)
{
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == op) {
            return i;
        }
    }
    return calls.size();
}

// The fault sweep of ExpectStopsAtEachFailure for runs in which the same
// call may be checked at one place and not looked at in another: `ignored`
// gets the clean run's counted calls and the index of the failing one.
template <class Rig>
void ExpectStopsAtEachCheckedFailure(const std::function<std::unique_ptr<Rig>()>& make,
                                     const std::function<int(Rig&)>& op,
                                     const std::function<bool(const std::vector<DeviceCall>&, size_t)>& ignored,
                                     int code = -13)
{
    std::unique_ptr<Rig> clean = make();
    ASSERT_TRUE(clean);
    ASSERT_EQ(op(*clean), 0);
    const std::vector<DeviceCall> calls = clean->dev->CountedCalls();
    ASSERT_FALSE(calls.empty());
    for (size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "call " << n << ": " << ToString(calls[n - 1]));
        std::unique_ptr<Rig> rig = make();
        rig->dev->FailAt(static_cast<int>(n), code);
        const int ret = op(*rig);
        if (ignored(calls, n - 1)) {
            EXPECT_EQ(ret, 0);
        } else {
            EXPECT_EQ(ret, code);
            EXPECT_EQ(rig->dev->CountedCalls().size(), n) << ToString(rig->dev->CountedCalls());
        }
    }
}

}  // namespace nbxtest
