#include "IMX264.h"

#include "IMX265.h"

namespace {

constexpr Imx296FamilyModel MakeModel()
{
    Imx296FamilyModel m{};
    m.colourType = SENSOR_IMX264C;
    m.monoType = SENSOR_IMX264M;
    m.reservedValue = 23;
    m.limits = {60, 160, 1000, 30000, 1, 16384, 32, 2448, 32, 2048, 3, 0, 0};
    m.boards = kImx265Boards;
    m.boardCount = 3;
    m.common[0] = TableRef(kImx265CommonHead);
    m.common[1] = TableRef(kImx265CommonTail);
    m.second = TableRef(kImx265Second);
    m.full = {0, 2088, 0, 9, 15};
    m.window = {0, 0, 40, 0, 11};
    m.startXOffset = 1;
    m.speedHmax100 = 996;
    m.speedHmaxOther = 1482;
    m.doubleHmax12Everywhere = true;
    m.startFpgaFirst = true;
    m.triggerOffClearsLowLag = true;
    m.pulseStoresExposure = true;
    m.triggerTimingOnTrigger = true;
    m.initialGainAndExposure = true;
    m.defaultResolution = 23;  // "2448X2048"
    m.wbR = 244;
    m.wbG = 128;
    m.wbB = 234;
    return m;
}

constexpr Imx296FamilyModel kModel = MakeModel();

}  // namespace

CIMX264::CIMX264(SensorTypeE type, imginf* dev) : CIMX296Family(type, dev, kModel) {}
