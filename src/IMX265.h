// Sony IMX265, 2048 x 1536 global shutter: sensor types 34 (colour) and 35
// (mono), on FPGA types 100, 201 and 203. It reports its exposure with the
// 14 us the sensor exposes beyond the shutter lines or the trigger pulse.
#pragma once

#include "IMX296Family.h"

class CIMX265 : public CIMX296Family {
public:
    CIMX265(SensorTypeE type, imginf* dev);
};

// What the IMX264 shares: the boards, the second set-up table and the
// common one around its pair 0x120D = 0xB8, which the IMX264 leaves out.
extern const Imx296Board kImx265Boards[3];
extern const RegVal kImx265CommonHead[16];
extern const RegVal kImx265CommonTail[178];
extern const RegVal kImx265Second[11];
