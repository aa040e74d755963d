#include "SimSensorBus.h"

#include <algorithm>
#include <iterator>

namespace nbxsim {
namespace {

// Width codes: 0x12 8-bit data and 16-bit addresses, 0x22 16-bit data and
// addresses, 0x21 16-bit data and 8-bit addresses, 0x11 8-bit both.
// The MT9V024, MT9J003, EV76C560/570 and PYTHON1300 drivers start the
// read-out with data-mode words that hold 0x10 in 8 bits as in 12 (0x9D,
// 0x9C, 0xDC, 0xD0 with the depth bits OR-ed in) and offer no 16-bit
// samples: 12 bits, depth 0x20, reach their FPGA as 0x30.
const SimSensorBus kSensors[] = {
    {1, "MT9T001", true, 0xBA, 0x21, {{0x00, 0x1621}}},
    {2, "AR0130", true, 0x20, 0x22, {{0x3000, 0x2402}}},
    {3, "MT9P031C", true, 0x90, 0x21, {{0x00, 0x1801}}},
    {4, "MT9P031M", true, 0x90, 0x21, {{0x00, 0x1801}}},
    {5, "MT9V024C", true, 0xB8, 0x21, {{0x00, 0x1324}}, 0x10},
    {6, "MT9V024M", true, 0xB8, 0x21, {{0x00, 0x1324}}, 0x10},
    {7, "MT9M001", true, 0xBA, 0x21, {{0x00, 0x8431}}},
    {8, "MT9J003C", true, 0x20, 0x22, {{0x0000, 0x2C01}}, 0x10},
    {9, "MT9J003M", true, 0x20, 0x22, {{0x0000, 0x2C01}}, 0x10},
    {10, "AR0134M", true, 0x20, 0x22, {{0x3000, 0x2406}}},
    {11, "AR0134C", true, 0x20, 0x22, {{0x3000, 0x2406}}},
    {12, "MT9M001B", true, 0xBA, 0x21, {{0x00, 0x8421}}},
    {13, "IMX290C_VOQ", true, 0x34, 0x12, {}},
    {14, "IMX290C", true, 0x34, 0x12, {}},
    {15, "OV5640", false, 0, 0, {}},
    {16, "IMX206", true, 0x81, 0x12, {}},
    {17, "IMX178C", true, 0x34, 0x12, {}},
    {18, "OV7725", true, 0x42, 0x11, {{0x0A, 0x77}}},
    {19, "AR0234M", true, 0x20, 0x22, {{0x3000, 0x0A56}}},
    {20, "AR0234C", true, 0x20, 0x22, {{0x3000, 0x0A56}}},
    {21, "IMX178M", true, 0x34, 0x12, {}},
    {22, "IMX183C", true, 0x81, 0x12, {}},
    {23, "IMX183M", true, 0x81, 0x12, {}},
    {24, "EV76C560C", true, 0x86, 0x21, {{0x7F, 0x0800}}, 0x10},
    {25, "EV76C560M", true, 0x86, 0x21, {{0x7F, 0x0800}}, 0x10},
    {26, "EV76C570C", true, 0x86, 0x21, {{0x7F, 0x0900}}, 0x10},
    {27, "EV76C570M", true, 0x86, 0x21, {{0x7F, 0x0900}}, 0x10},
    {28, "PYTHON1300C", true, 0x00, 0x22, {{0x0000, 0x50D0}, {0x0001, 0x0001}}, 0x10},
    {29, "PYTHON1300M", true, 0x00, 0x22, {{0x0000, 0x50D0}, {0x0001, 0x0001}}, 0x10},
    {30, "IMX226C", true, 0x81, 0x12, {}},
    {31, "IMX226M", true, 0x81, 0x12, {}},
    {32, "IMX264C", true, 0x00, 0x12, {}},
    {33, "IMX264M", true, 0x00, 0x12, {}},
    {34, "IMX265C", true, 0x00, 0x12, {}},
    {35, "IMX265M", true, 0x00, 0x12, {}},
    {36, "IMX290M_VOQ", true, 0x34, 0x12, {}},
    {37, "IMX290M", true, 0x34, 0x12, {}},
    {38, "IMX533C", true, 0x81, 0x12, {}},
    {39, "IMX294C", true, 0x34, 0x12, {}},
    {40, "IMX335C", true, 0x34, 0x12, {}},
    {41, "IMX335M", true, 0x34, 0x12, {}},
    {42, "IMX297C", true, 0x00, 0x12, {}},
    {43, "IMX297M", true, 0x00, 0x12, {}},
    {46, "IMX287C", true, 0x00, 0x12, {}},
    {47, "IMX287M", true, 0x00, 0x12, {}},
    {48, "IMX296C", true, 0x00, 0x12, {}},
    {49, "IMX296M", true, 0x00, 0x12, {}},
    // The companion processor of the WDR edition sits at bus address 0.
    {50, "IMX290C WDR", true, 0x00, 0x12, {}},
    {51, "IMX225C", true, 0x34, 0x12, {}},
    {52, "AR0144", true, 0x20, 0x22, {{0x3000, 0x0356}}},
    {53, "SC130GSC", true, 0x60, 0x12, {}},
    {54, "SC130GSM", true, 0x60, 0x12, {}},
    {55, "IMX464C", true, 0x34, 0x12, {}},
    {56, "IMX464C_VOQ", true, 0x34, 0x12, {}},
    {57, "IMX585C", true, 0x34, 0x12, {}},
    {58, "IMX585C_VOQ", true, 0x34, 0x12, {}},
};

// A window start as the sensor holds it: ((lo | (hi & hiMask) << 8) &
// mask) << shift; without a high register (hi 0) lo is one 16-bit register.
struct StartField {
    uint16_t lo, hi, hiMask, mask;
    uint8_t shift;
};

struct SensorWindowRegs {
    uint32_t sensorTypes[10];         // 0 ends the list
    uint16_t onReg, onMask, onValue;  // the window is on while (onReg & onMask) == onValue
    StartField x, y;
};

constexpr uint16_t kAll = 0xFFFF;

// From the window registers of the driver descriptions.
const SensorWindowRegs kWindows[] = {
    // IMX290: the window registers count only in crop mode (0x3007 bit 6).
    {{13, 14, 36, 37}, 0x3007, 0x40, 0x40, {0x3040, 0x3041, 0x07, kAll, 0}, {0x303C, 0x303D, 0x07, kAll, 0}},
    // IMX296 family, IMX265, IMX264: window on while 0x0500 is 3.
    {{32, 33, 34, 35, 42, 43, 46, 47, 48, 49}, 0x0500, 0x03, 0x03, {0x0510, 0x0511, 0x07, kAll, 0},
     {0x0512, 0x0513, 0x07, kAll, 0}},
    {{51}, 0, 0, 0, {0x303C, 0x303D, 0x07, kAll, 0}, {0x3038, 0x3039, 0x03, kAll, 0}},      // IMX225
    {{17, 21}, 0, 0, 0, {0x319C, 0x319D, 0x0F, kAll, 0}, {0x31A0, 0x31A1, 0x0F, kAll, 0}},  // IMX178
    // IMX533: the column in units of 16, its bit 12 alone in 0x00A7.
    {{38}, 0, 0, 0, {0x00A6, 0x00A7, 0x01, kAll, 4}, {0x0006, 0x0007, 0x3F, kAll, 0}},
    {{55, 56}, 0, 0, 0, {0x302C, 0x302D, 0x0F, kAll, 0}, {0x3074, 0x3075, 0x1F, kAll, 0}},  // IMX464
    {{57, 58}, 0, 0, 0, {0x303C, 0x303D, 0x1F, kAll, 0}, {0x3044, 0x3045, 0x1F, kAll, 0}},  // IMX585
    // PYTHON1300: the first kernel of 8 columns in the low byte of 0x0100.
    {{28, 29}, 0, 0, 0, {0x0100, 0, 0, 0xFF, 3}, {0x0101, 0, 0, kAll, 0}},
    {{24, 25, 26, 27}, 0, 0, 0, {0x94, 0, 0, kAll, 0}, {0x92, 0, 0, kAll, 0}},  // EV76C560, EV76C570
    {{53, 54}, 0, 0, 0, {0x3211, 0x3210, 0x07, kAll, 0}, {0x3213, 0x3212, 0x07, kAll, 0}},  // SC130GS
    // AR0130, AR0134, AR0144, AR0234, MT9J003.
    {{2, 8, 9, 10, 11, 19, 20, 52}, 0, 0, 0, {0x3004, 0, 0, kAll, 0}, {0x3002, 0, 0, kAll, 0}},
    // MT9T001, MT9P031, MT9V024, MT9M001.
    {{1, 3, 4, 5, 6, 7, 12}, 0, 0, 0, {0x02, 0, 0, kAll, 0}, {0x01, 0, 0, kAll, 0}},
};

int64_t StartValue(const StartField& f, const std::function<uint16_t(uint16_t)>& reg)
{
    uint32_t v = reg(f.lo);
    if (f.hi != 0)
        v |= static_cast<uint32_t>(reg(f.hi) & f.hiMask) << 8;
    return static_cast<int64_t>(v & f.mask) << f.shift;
}

}  // namespace

const SimSensorBus* FindSensorBus(uint32_t type)
{
    for (const SimSensorBus& s : kSensors) {
        if (s.sensorType == type)
            return &s;
    }
    return nullptr;
}

const SimSensorBus* SensorBusTable(size_t* count)
{
    *count = std::size(kSensors);
    return kSensors;
}

bool ProgrammedSensorOutput(uint32_t type, const std::function<uint16_t(uint16_t)>& reg, SimSensorOutput* out)
{
    if (type != 18)
        return false;
    // OV7725: width / 4 in 0x29, height / 2 in 0x2C, their low bits in 0x2A
    // (width bits 0-1, height bit 2).
    const uint32_t low = reg(0x2A);
    const uint32_t width = static_cast<uint32_t>(reg(0x29)) << 2 | (low & 3);
    const uint32_t height = static_cast<uint32_t>(reg(0x2C)) << 1 | ((low >> 2) & 1);
    if (width == 0 || height == 0)
        return false;
    *out = {2 * width, height};
    return true;
}

void ProgrammedSensorWindow(uint32_t type, const std::function<uint16_t(uint16_t)>& reg, int64_t* x, int64_t* y)
{
    *x = 0;
    *y = 0;
    if (type == 18) {
        // OV7725: column / 4 in 0x17, row / 2 in 0x19, their low bits in
        // 0x32 (column bits 4-5, row bit 6); two bytes a pixel.
        const uint16_t low = reg(0x32);
        *x = 2 * (static_cast<int64_t>(reg(0x17)) << 2 | ((low >> 4) & 3));
        *y = static_cast<int64_t>(reg(0x19)) << 1 | ((low >> 6) & 1);
        return;
    }
    const auto* const end = std::end(kWindows);
    const auto* w = type == 0 ? end : std::find_if(std::begin(kWindows), end, [type](const SensorWindowRegs& r) {
        return std::find(std::begin(r.sensorTypes), std::end(r.sensorTypes), type) != std::end(r.sensorTypes);
    });
    if (w == end || (w->onMask != 0 && (reg(w->onReg) & w->onMask) != w->onValue))
        return;
    *x = StartValue(w->x, reg);
    *y = StartValue(w->y, reg);
}

}  // namespace nbxsim
