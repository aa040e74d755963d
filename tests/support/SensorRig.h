// One test rig for any sensor driver: the driver built over the recording
// fake device, its pauses logged as "Sleep" notes, plus the helpers that read
// the log back (register writes, tables as the device received them) and the
// fault sweep every driver test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CameraInitParam.h"
#include "FakeDevice.h"
#include "SensorInf.h"

namespace nbxtest {

// The driver with its pauses recorded instead of slept. Tests that need a
// protected member derive from it and add an accessor.
template <class Driver>
class RecordingSensor : public Driver {
public:
    RecordingSensor(SensorTypeE type, FakeDevice* dev) : Driver(type, dev), m_dev(dev) {}
    void WaitMs(uint32_t ms) override { m_dev->Note("Sleep", {ms}); }

private:
    FakeDevice* m_dev;
};

// Stream parameters for a window at (x, y) of the output size, the sensor
// window the same size unless given.
struct InitWindow {
    int outW, outH;
    int x = 0, y = 0;
    uint32_t decimation = 0;
    int roiW = 0, roiH = 0;  // 0: the output size
};
CameraInitParam MakeInitParam(const InitWindow& w, int speed = 2, uint32_t mediaType = 0x01080008,
                              uint32_t sensorMask = 1);

// The fake device of a rig: of the given FPGA type, register tables noted
// ("Table" with the pair count) so that tests see where one ends, FPGA
// register 15 starting with the sensor out of reset, as on the GigE boards.
std::unique_ptr<FakeDevice> MakeRigDevice(int fpgaType);

// The driver's timing, exposure and gain as its getters report them, for a
// rig (Rig) whose member `cam` is the driver.
template <class Rig>
struct DriverReadBack {
    double LineUs()
    {
        double us = 0;
        Self().cam->GetLineTime(&us);
        return us;
    }
    double FrameUs()
    {
        double us = 0;
        Self().cam->GetFramePeriod(&us);
        return us;
    }
    double ExposureUs()
    {
        double us = 0;
        Self().cam->GetExposure(&us);
        return us;
    }
    int Gain()
    {
        int gain = 0;
        Self().cam->GetGain(&gain);
        return gain;
    }

private:
    Rig& Self() { return static_cast<Rig&>(*this); }
};

// A rig device and a driver of the given sensor type on it.
template <class Driver, class Sensor = RecordingSensor<Driver>>
struct SensorRig : DriverReadBack<SensorRig<Driver, Sensor>> {
    std::unique_ptr<FakeDevice> dev;
    std::unique_ptr<Sensor> cam;
    uint8_t bus;

    SensorRig(int fpgaType, SensorTypeE type, uint8_t busAddress) : bus(busAddress)
    {
        dev = MakeRigDevice(fpgaType);
        cam = std::make_unique<Sensor>(type, dev.get());
    }
    // A driver class chosen at run time (Sensor = SensorInf), for one table
    // of cases over a family's classes: make is MakeRecording<Driver> or a
    // test's own.
    SensorRig(int fpgaType, SensorTypeE type, uint8_t busAddress, Sensor* (*make)(SensorTypeE, FakeDevice*))
        : bus(busAddress)
    {
        dev = MakeRigDevice(fpgaType);
        cam.reset(make(type, dev.get()));
    }

    // A sensor register as last written (0 when never written).
    uint32_t Reg(uint16_t reg) { return dev->SensorRegs(bus)[reg]; }
    // A quantity spread low byte first over `count` consecutive 8-bit registers.
    uint32_t Field(uint16_t lowReg, int count)
    {
        uint32_t v = 0;
        for (int i = count - 1; i >= 0; --i) {
            v = v << 8 | (Reg(static_cast<uint16_t>(lowReg + i)) & 0xFF);
        }
        return v;
    }
    // Chip identifiers and other registers the sensor answers with.
    void Preset(std::initializer_list<std::pair<uint16_t, uint16_t>> regs)
    {
        for (const auto& r : regs) {
            dev->SensorRegs(bus)[r.first] = r.second;
        }
    }
    std::vector<DeviceCall> Named(const char* op) { return dev->CallsNamed(op); }

    // Initialize with stream parameters for the window; the record stays
    // here for the test to read back (the driver may rewrite its mask).
    int Init(const InitWindow& w, int speed = 2, uint32_t mediaType = 0x01080008, uint32_t sensorMask = 1);

    CameraInitParam param{};
};

template <class Driver, class Sensor>
int SensorRig<Driver, Sensor>::Init(const InitWindow& w, int speed, uint32_t mediaType, uint32_t sensorMask)
{
    param = MakeInitParam(w, speed, mediaType, sensorMask);
    return cam->Initialize(&param);
}

// The capability of the factory's driver for type on a board of fpgaType;
// a failing test when the type has no driver.
SensorCapability CapabilityOf(SensorTypeE type, int fpgaType);

// A wait inside a register table: the fake carries it out and never fails it.
inline bool IsTableWait(const DeviceCall& call)
{
    return call.op == "Wait";
}

template <class Driver>
SensorInf* MakeRecording(SensorTypeE type, FakeDevice* dev)
{
    return new RecordingSensor<Driver>(type, dev);
}

// The recording driver with the calls that its Initialize makes through its
// own frame speed, gain and exposure bracketed by the notes "IgnoreBegin" and
// "IgnoreEnd" (see IgnoredCalls), for drivers whose Initialize does not look
// at those results.
template <class Driver>
class SettersIgnoredInInit : public RecordingSensor<Driver> {
public:
    SettersIgnoredInInit(SensorTypeE type, FakeDevice* dev) : RecordingSensor<Driver>(type, dev), m_dev(dev) {}
    int Initialize(CameraInitParam* param) override
    {
        m_inInit = true;
        const int ret = Driver::Initialize(param);
        m_inInit = false;
        return ret;
    }
    int SetFrameSpeed(int speed) override
    {
        return Bracket([&] { return Driver::SetFrameSpeed(speed); });
    }
    int SetGain(uint32_t gain) override
    {
        return Bracket([&] { return Driver::SetGain(gain); });
    }
    int SetExposureLines(uint32_t lines) override
    {
        return Bracket([&] { return Driver::SetExposureLines(lines); });
    }

private:
    template <class F>
    int Bracket(F f)
    {
        if (!m_inInit) {
            return f();
        }
        m_dev->Note("IgnoreBegin");
        const int ret = f();
        m_dev->Note("IgnoreEnd");
        return ret;
    }
    FakeDevice* m_dev;
    bool m_inInit = false;
};

template <class Driver>
SensorInf* MakeSettersIgnoredInInit(SensorTypeE type, FakeDevice* dev)
{
    return new SettersIgnoredInInit<Driver>(type, dev);
}

// A sensor reset as the log shows it: GPIO pin low then high, or for pin -1
// bit 0x10000 of FPGA register 15, each followed by 10 ms.
std::vector<DeviceCall> ResetPulseCalls(int pin);

using RegPair = std::pair<int64_t, int64_t>;
using RegPairs = std::vector<RegPair>;

// The log without sensor-register traffic (and the test's own notes named in
// alsoDrop): resets, clocks, FPGA calls and the pauses between them.
std::vector<DeviceCall> Skeleton(const std::vector<DeviceCall>& calls, std::initializer_list<const char*> alsoDrop = {});
// Sensor-register writes in order, as (register, value).
RegPairs RegWrites(const std::vector<DeviceCall>& calls);
// Register tables as the device received them; a wait is (0xFFFF, ms).
std::vector<RegPairs> Tables(const std::vector<DeviceCall>& calls);
// The table that starts with `first` and has `count` pairs; empty when none.
RegPairs FindTable(const std::vector<RegPairs>& tables, RegPair first, size_t count);
// The pauses of the calling thread, in order.
std::vector<int64_t> Sleeps(const std::vector<DeviceCall>& calls);

// The fault sweep: `make` builds a rig brought to the state before the
// operation, with a clean log; `op` runs the operation. It runs once cleanly
// (it must succeed and make at least one call), then once per counted call
// with that call failing with `code`: the operation answers the code and
// makes no further call, unless `ignored` says the driver does not look at
// that call's result, in which case it must still succeed. `ignored` gets
// the clean run's counted calls and the index of the failing one, for runs
// that check a call at one place and not at another; with ignoredRunsOn an
// ignored failure must also let the operation run on to its last call.
template <class Rig>
void ExpectStopsAtEachFailureAt(const std::function<std::unique_ptr<Rig>()>& make,
                                const std::function<int(Rig&)>& op,
                                const std::function<bool(const std::vector<DeviceCall>&, size_t)>& ignored,
                                int code = -13, bool ignoredRunsOn = false)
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
        if (ignored && ignored(calls, n - 1)) {
            EXPECT_EQ(ret, 0);
            if (ignoredRunsOn) {
                const std::vector<DeviceCall> made = rig->dev->CountedCalls();
                ASSERT_FALSE(made.empty());
                EXPECT_EQ(made.back().op, calls.back().op);
            }
        } else {
            EXPECT_EQ(ret, code);
            EXPECT_EQ(rig->dev->CountedCalls().size(), n) << ToString(rig->dev->CountedCalls());
        }
    }
}

// The same with the ignored calls told by the call alone.
template <class Rig>
void ExpectStopsAtEachFailure(const std::function<std::unique_ptr<Rig>()>& make,
                              const std::function<int(Rig&)>& op,
                              const std::function<bool(const DeviceCall&)>& ignored = nullptr, int code = -13)
{
    ExpectStopsAtEachFailureAt<Rig>(
        make, op,
        [&ignored](const std::vector<DeviceCall>& calls, size_t i) { return ignored && ignored(calls[i]); }, code);
}

// Which counted calls of a log the driver does not look at: the pairs (and
// waits) of the register tables that tableIgnored picks by their pairs as
// received, and every call between the notes "IgnoreBegin" and "IgnoreEnd"
// that a test's driver subclass writes around such calls. Notes ("Sleep",
// "Table" and these) are not calls.
std::vector<bool> IgnoredCalls(const std::vector<DeviceCall>& log,
                               const std::function<bool(const RegPairs&)>& tableIgnored = nullptr);

// The same with the ignored calls known by their place in the clean run's
// whole log, notes included (IgnoredCalls); a failure of an ignored call also
// lets the operation run on to its last call.
template <class Rig>
void ExpectStopsAtEachFailureExcept(const std::function<std::unique_ptr<Rig>()>& make,
                                    const std::function<int(Rig&)>& op,
                                    const std::function<std::vector<bool>(const std::vector<DeviceCall>&)>& ignoredOf,
                                    int code = -13)
{
    std::unique_ptr<Rig> clean = make();
    ASSERT_TRUE(clean);
    ASSERT_EQ(op(*clean), 0);
    const std::vector<bool> ignored = ignoredOf(clean->dev->Calls());
    ASSERT_EQ(ignored.size(), clean->dev->CountedCalls().size());
    ExpectStopsAtEachFailureAt<Rig>(
        make, op, [&ignored](const std::vector<DeviceCall>&, size_t i) { return ignored.at(i); }, code, true);
}

}  // namespace nbxtest
