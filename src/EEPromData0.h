// EEPROM layout 0: no header; the sensor type is the low half of the device ID.
#pragma once

#include "EEPromData.h"

class CEEPromData0 : public CEEPromData {
public:
    explicit CEEPromData0(CQNDevice* dev);

    int FormatHeader() override { return 0; }
    int GetSensorType(SensorTypeE* type) override;
    int SetSensorType(SensorTypeE type) override;
};
