// The image sensor as the sensor bus shows it, one row per sensor type: the
// bus address and width code its driver selects, the chip-identifier
// registers its probe reads and the data-mode bits its driver keeps for
// itself. Written from the sensor-driver descriptions, without the
// library's headers.
#ifndef NBX_TESTS_SIM_SIM_SENSOR_BUS_H
#define NBX_TESTS_SIM_SIM_SENSOR_BUS_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace nbxsim {

struct SimChipId {
    uint16_t reg;
    uint16_t value;
};

struct SimSensorBus {
    uint32_t sensorType;
    const char* model;
    bool onBus;         // false: the driver never touches the bus (OV5640)
    uint8_t busAddr;    // 0xD3 wValue low byte
    uint8_t widthCode;  // 0xD3 wValue high byte: data bytes << 4 | address bytes
    SimChipId ids[2];   // read-only identifier registers, value 0 ends
    // Bits of the depth field (0x30) of the FPGA data-mode word that the
    // driver sets whatever the depth when it starts the read-out: the FPGA
    // design serving the sensor takes the rest of the field as the depth.
    uint16_t ownDepthFieldBits = 0;
};

// Row of sensor type `type`, or null for a code without a sensor.
const SimSensorBus* FindSensorBus(uint32_t type);
// Every row, in table order.
const SimSensorBus* SensorBusTable(size_t* count);

// What a sensor sends as its own registers program it, for the boards that
// store it as it comes (FPGA types 0 and 303): samples a row and rows.
struct SimSensorOutput {
    uint32_t rowSamples, rows;
};
// The output of sensor type `type`, reading its registers through `reg`;
// false for a sensor whose output size the simulator does not decode, or
// before one was programmed. The OV7725 sends two bytes a pixel.
bool ProgrammedSensorOutput(uint32_t type, const std::function<uint16_t(uint16_t)>& reg, SimSensorOutput* out);

// Where the window that the registers of sensor type `type` program starts
// on its pixel array (read through `reg`): column and row of the first
// sample it sends. (0, 0) while the sensor sends its whole array, and for a
// sensor whose window registers the simulator does not read (IMX183,
// IMX206, IMX226, IMX294, IMX335, OV5640); the scene (SimScene.h) takes
// those windows to start at (0, 0).
void ProgrammedSensorWindow(uint32_t type, const std::function<uint16_t(uint16_t)>& reg, int64_t* x, int64_t* y);

}  // namespace nbxsim

#endif
