/*
 * Builds the IMX265's constant model at compile time and hands it to the IMX296 family base. It
 * starts from the IMX265 design it shares with the IMX264, then overrides the sensor types,
 * limits, frame length, line lengths per speed, trigger exposure and the 14 us exposure offset.
 */
#include "IMX265.h"

#include "IMX265Design.h"

namespace {

constexpr RegVal kPair120D[] = {{0x120D, 0xB8}};
static_assert(IsValidTable(kPair120D), "table");

constexpr Imx296FamilyModel MakeModel()
{
    Imx296FamilyModel m = Imx265Design();
    m.colourType = SENSOR_IMX265C;
    m.monoType = SENSOR_IMX265M;
    m.reservedValue = 7;
    m.limits.exposureLinesMax = 12288;
    m.limits.widthMax = 2048;
    m.limits.heightMax = 1536;
    // The second and third common slots get the single 0x120D pair and the shared tail, which the
    // IMX264's model leaves as the design has them.
    m.common[1] = TableRef(kPair120D);
    m.common[2] = TableRef(kImx265CommonTail);
    m.full.vmax = 1576;
    m.speedHmax100 = 846;
    m.speedHmaxOther = 1254;
    m.exposureOffsetUs = 14.0;
    m.exposureOnSoftwareTrigger = true;
    m.defaultResolution = 7;  // "2048X1536"
    return m;
}

constexpr Imx296FamilyModel kModel = MakeModel();

}  // namespace

CIMX265::CIMX265(SensorTypeE type, imginf* dev) : CIMX296Family(type, dev, kModel) {}
