/*
 * Builds stream parameters and rig devices for sensor-driver tests, and reads the fake device's
 * call log back in several views. Skeleton, RegWrites, Tables and Sleeps each filter the same
 * DeviceCall log by op name; Tables and IgnoredCalls depend on each "Table" note carrying its
 * entry count, so the writes and waits after it can be grouped. IgnoredCalls gives one flag per
 * log entry that is not a note, so its flags line up with the device's counted calls for the fault
 * sweep.
 */
#include "SensorRig.h"

namespace nbxtest {

CameraInitParam MakeInitParam(const InitWindow& w, int speed, uint32_t mediaType, uint32_t sensorMask)
{
    CameraInitParam p;
    // Zeroing first leaves every field not set below at 0.
    std::memset(&p, 0, sizeof(p));
    p.sResolution.iIndex = 255;
    p.sResolution.uDecimation = w.decimation;
    p.sResolution.iRoiX = w.x;
    p.sResolution.iRoiY = w.y;
    // A zero ROI size means the output size: outW 640 with roiW 0 gives a 640-wide sensor window.
    p.sResolution.iRoiWidth = w.roiW != 0 ? w.roiW : w.outW;
    p.sResolution.iRoiHeight = w.roiH != 0 ? w.roiH : w.outH;
    p.sResolution.iOutWidth = w.outW;
    p.sResolution.iOutHeight = w.outH;
    p.iFrameSpeed = speed;
    p.uMediaType = mediaType;
    p.uSensorMask = sensorMask;
    return p;
}

std::unique_ptr<FakeDevice> MakeRigDevice(int fpgaType)
{
    auto dev = std::make_unique<FakeDevice>("SN0001");
    dev->fpgaType = fpgaType;
    dev->noteTables = true;
    // Bit 0x10000 set is the level ResetPulseCalls(-1) leaves register 15 at.
    dev->FpgaRegs()[15] = 0x00010000;
    return dev;
}

SensorCapability CapabilityOf(SensorTypeE type, int fpgaType)
{
    FakeDevice dev("SN");
    dev.fpgaType = fpgaType;
    std::unique_ptr<SensorInf> s(CreateSensorNoProbe(type, &dev));
    SensorCapability cap;
    // EXPECT_NE does not stop the test, so a missing driver still returns a default-constructed
    // capability.
    EXPECT_NE(s, nullptr) << "no driver for type " << type;
    if (s) {
        s->GetCapability(cap);
    }
    return cap;
}

namespace {

// Table markers and the waits inside tables belong to the register traffic.
bool IsTableEntry(const std::string& op)
{
    return op == "Table" || op == "Wait";
}

}  // namespace

std::vector<DeviceCall> Skeleton(const std::vector<DeviceCall>& calls, std::initializer_list<const char*> alsoDrop)
{
    std::vector<DeviceCall> out;
    for (const DeviceCall& c : calls) {
        // Table notes and their waits go together with the sensor writes; alsoDrop only adds ops
        // to drop.
        bool drop = c.op == "WriteSensorReg" || IsTableEntry(c.op);
        for (const char* op : alsoDrop) {
            drop = drop || c.op == op;
        }
        if (!drop) {
            out.push_back(c);
        }
    }
    return out;
}

RegPairs RegWrites(const std::vector<DeviceCall>& calls)
{
    RegPairs out;
    for (const DeviceCall& c : calls) {
        if (c.op == "WriteSensorReg") {
            out.emplace_back(c.args[0], c.args[1]);
        }
    }
    return out;
}

std::vector<RegPairs> Tables(const std::vector<DeviceCall>& calls)
{
    std::vector<RegPairs> out;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op != "Table") {
            continue;
        }
        RegPairs pairs;
        size_t j = i + 1;
        // Only writes and waits count toward the note's count; other calls in between are skipped,
        // and the table ends early if the log does. Table{2}, WriteSensorReg(5,7), Sleep, Wait(3)
        // gives {(5,7),(0xFFFF,3)}.
        for (int64_t n = 0; n < calls[i].args[0] && j < calls.size(); ++j) {
            if (calls[j].op == "WriteSensorReg") {
                pairs.emplace_back(calls[j].args[0], calls[j].args[1]);
                ++n;
            } else if (calls[j].op == "Wait") {
                pairs.emplace_back(0xFFFF, calls[j].args[0]);
                ++n;
            }
        }
        out.push_back(pairs);
    }
    return out;
}

RegPairs FindTable(const std::vector<RegPairs>& tables, RegPair first, size_t count)
{
    for (const RegPairs& t : tables) {
        // The size must match exactly, so a longer table starting with the same pair is not found.
        if (!t.empty() && t.front() == first && t.size() == count) {
            return t;
        }
    }
    return {};
}

std::vector<int64_t> Sleeps(const std::vector<DeviceCall>& calls)
{
    std::vector<int64_t> out;
    for (const DeviceCall& c : calls) {
        if (c.op == "Sleep") {
            out.push_back(c.args.at(0));
        }
    }
    return out;
}

std::vector<DeviceCall> ResetPulseCalls(int pin)
{
    if (pin < 0) {
        // A negative pin pulses the reset through FPGA register 15 instead of a GPIO.
        return {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}},
                {"WriteFpgaReg", {15, 0x10000}}, {"Sleep", {10}}};
    }
    return {{"SetGpioDir", {pin, 0}}, {"SetGpio", {pin, 0}}, {"Sleep", {10}}, {"SetGpio", {pin, 1}}, {"Sleep", {10}}};
}

std::vector<bool> IgnoredCalls(const std::vector<DeviceCall>& log,
                               const std::function<bool(const RegPairs&)>& tableIgnored)
{
    std::vector<bool> out;
    int depth = 0;
    size_t tableLeft = 0;  // entries of an ignored table still to come
    for (size_t i = 0; i < log.size(); ++i) {
        const DeviceCall& c = log[i];
        if (c.op == "IgnoreBegin") {
            ++depth;
        } else if (c.op == "IgnoreEnd") {
            --depth;
        } else if (c.op == "Table") {
            // Slicing from this note makes the first table Tables finds the one starting here.
            const std::vector<DeviceCall> rest(log.begin() + static_cast<std::ptrdiff_t>(i), log.end());
            if (tableIgnored && tableIgnored(Tables(rest).front())) {
                tableLeft = static_cast<size_t>(c.args.at(0));
            }
        } else if (c.op != "Sleep") {
            out.push_back(depth > 0 || tableLeft > 0);
            // Counting down only writes and waits keeps the span equal to what Tables groups.
            if (tableLeft > 0 && (c.op == "WriteSensorReg" || c.op == "Wait")) {
                --tableLeft;
            }
        }
    }
    return out;
}

}  // namespace nbxtest
