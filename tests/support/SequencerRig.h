// One rig for the sequencer-sensor drivers (PYTHON1300, EV76C560,
// EV76C570): the driver of the sensor type over the recording fake device,
// seen through the sensor interface so that one table of cases can span
// the three classes, and what their tests read back.
#pragma once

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

struct SequencerRig : DriverReadBack<SequencerRig> {
    std::unique_ptr<FakeDevice> dev;
    std::unique_ptr<SensorInf> cam;
    uint8_t bus = 0;
    std::function<int()> probe;  // the driver's chip probe

    uint16_t Reg(uint16_t reg) { return dev->SensorRegs(bus)[reg]; }
    std::vector<DeviceCall> Named(const char* op) { return dev->CallsNamed(op); }
};

template <class Driver>
std::unique_ptr<SequencerRig> MakeSequencerRigOf(SensorTypeE type, int fpga, uint8_t bus)
{
    auto rig = std::make_unique<SequencerRig>();
    rig->dev = MakeRigDevice(fpga);
    auto* driver = new RecordingSensor<Driver>(type, rig->dev.get());
    rig->cam.reset(driver);
    rig->bus = bus;
    rig->probe = [driver] { return driver->Probe(); };
    return rig;
}

// The driver class of the sensor type (24 to 29) on FPGA type fpga.
inline std::unique_ptr<SequencerRig> MakeSequencerRig(SensorTypeE type, int fpga)
{
    switch (type) {
    case SENSOR_EV76C560C:
    case SENSOR_EV76C560M:
        return MakeSequencerRigOf<CEV76C560>(type, fpga, kEv76Bus);
    case SENSOR_EV76C570C:
    case SENSOR_EV76C570M:
        return MakeSequencerRigOf<CEV76C570>(type, fpga, kEv76Bus);
    default:
        return MakeSequencerRigOf<CPYTHON1300>(type, fpga, kPythonBus);
    }
}

// Sensor writes outside register tables, in order.
inline RegPairs SingleWrites(const std::vector<DeviceCall>& calls)
{
    RegPairs out;
    int64_t inTable = 0;
    for (const DeviceCall& c : calls) {
        if (c.op == "Table") {
            inTable = c.args[0];
        } else if (c.op == "WriteSensorReg") {
            if (inTable > 0) {
                --inTable;
            } else {
                out.emplace_back(c.args[0], c.args[1]);
            }
        }
    }
    return out;
}

// Index of the first call named op, or calls.size().
inline size_t IndexOf(const std::vector<DeviceCall>& calls, const char* op)
{
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == op) {
            return i;
        }
    }
    return calls.size();
}

}  // namespace nbxtest
