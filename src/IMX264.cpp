#include "IMX264.h"

#include "IMX265Design.h"

namespace {

constexpr Imx296FamilyModel MakeModel()
{
    Imx296FamilyModel m = Imx265Design();
    m.colourType = SENSOR_IMX264C;
    m.monoType = SENSOR_IMX264M;
    m.reservedValue = 23;
    m.limits.exposureLinesMax = 16384;
    m.limits.widthMax = 2448;
    m.limits.heightMax = 2048;
    m.full.vmax = 2088;
    m.speedHmax100 = 996;
    m.speedHmaxOther = 1482;
    // Its exposure is the shutter lines alone, sent once on entering a trigger mode.
    m.exposureOffsetUs = 0.0;
    m.exposureOnSoftwareTrigger = false;
    m.defaultResolution = 23;  // "2448X2048"
    m.wbR = 244;
    m.wbB = 234;
    return m;
}

constexpr Imx296FamilyModel kModel = MakeModel();

}  // namespace

CIMX264::CIMX264(SensorTypeE type, imginf* dev) : CIMX296Family(type, dev, kModel) {}
