#include "SimSensorBus.h"

#include <iterator>

namespace nbxsim {
namespace {

// Width codes: 0x12 8-bit data and 16-bit addresses, 0x22 16-bit data and
// addresses, 0x21 16-bit data and 8-bit addresses, 0x11 8-bit both.
const SimSensorBus kSensors[] = {
    {1, "MT9T001", true, 0xBA, 0x21, {{0x00, 0x1621}}},
    {2, "AR0130", true, 0x20, 0x22, {{0x3000, 0x2402}}},
    {3, "MT9P031C", true, 0x90, 0x21, {{0x00, 0x1801}}},
    {4, "MT9P031M", true, 0x90, 0x21, {{0x00, 0x1801}}},
    {5, "MT9V024C", true, 0xB8, 0x21, {{0x00, 0x1324}}},
    {6, "MT9V024M", true, 0xB8, 0x21, {{0x00, 0x1324}}},
    {7, "MT9M001", true, 0xBA, 0x21, {{0x00, 0x8431}}},
    {8, "MT9J003C", true, 0x20, 0x22, {{0x0000, 0x2C01}}},
    {9, "MT9J003M", true, 0x20, 0x22, {{0x0000, 0x2C01}}},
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
    {24, "EV76C560C", true, 0x86, 0x21, {{0x7F, 0x0800}}},
    {25, "EV76C560M", true, 0x86, 0x21, {{0x7F, 0x0800}}},
    {26, "EV76C570C", true, 0x86, 0x21, {{0x7F, 0x0900}}},
    {27, "EV76C570M", true, 0x86, 0x21, {{0x7F, 0x0900}}},
    {28, "PYTHON1300C", true, 0x00, 0x22, {{0x0000, 0x50D0}, {0x0001, 0x0001}}},
    {29, "PYTHON1300M", true, 0x00, 0x22, {{0x0000, 0x50D0}, {0x0001, 0x0001}}},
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

}  // namespace nbxsim
