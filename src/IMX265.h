// Sony IMX265, 2048 x 1536 global shutter: sensor types 34 (colour) and 35
// (mono), on FPGA types 100, 201 and 203. It reports its exposure with the
// 14 us the sensor exposes beyond the shutter lines or the trigger pulse.
#pragma once

#include "IMX296Family.h"

class CIMX265 : public CIMX296Family {
public:
    CIMX265(SensorTypeE type, imginf* dev);
};

// The IMX265's boards and tables; its common table is head, the pair
// 0x120D = 0xB8 and tail.
extern const Imx296Board kImx265Boards[3];
extern const RegVal kImx265CommonHead[16];
extern const RegVal kImx265Pair120D[1];
extern const RegVal kImx265CommonTail[178];
extern const RegVal kImx265Second[11];

// The IMX265's model, which the IMX264 starts from.
constexpr Imx296FamilyModel Imx265Model()
{
    Imx296FamilyModel m = Imx296Design();
    m.colourType = SENSOR_IMX265C;
    m.monoType = SENSOR_IMX265M;
    m.reservedValue = 7;
    m.limits.exposureLinesMax = 12288;
    m.limits.widthMax = 2048;
    m.limits.heightMax = 1536;
    m.boards = BoardTable(kImx265Boards);
    m.modeBits8 = 0;
    m.modeBits12 = 0;
    m.common[0] = TableRef(kImx265CommonHead);
    m.common[1] = TableRef(kImx265Pair120D);
    m.common[2] = TableRef(kImx265CommonTail);
    m.second = TableRef(kImx265Second);
    m.full = {0, 1576, 0, 9, 15};
    m.window = {0, 0, 40, 0, 11};
    m.startXOffset = 1;
    m.speedHmax100 = 846;
    m.speedHmaxOther = 1254;
    m.doubleHmax12Everywhere = true;
    m.startPauseMs = 0;
    m.startFpgaFirst = true;
    m.exposureOffsetUs = 14.0;
    m.pulseStoresExposure = true;
    m.triggerTimingOnTrigger = true;
    m.exposureOnSoftwareTrigger = true;
    m.initialGainAndExposure = true;
    m.bayerDefaultForMono = false;
    m.defaultResolution = 7;  // "2048X1536"
    return m;
}
