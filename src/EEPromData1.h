// EEPROM layout 1: header with magic 0xEEAA0001 and version 1, sensor type
// in a field of its own.
#pragma once

#include "EEPromData.h"

class CEEPromData1 : public CEEPromData {
public:
    static constexpr uint32_t kMagic = 0xEEAA0001;
    static constexpr uint32_t kVersion = 1;

    explicit CEEPromData1(CQNDevice* dev);

    int FormatHeader() override;
    int GetSensorType(SensorTypeE* type) override;
    int SetSensorType(SensorTypeE type) override;
};
