// Device records, the capability build and the device base's own behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeDevice.h"
#include "MediaType.h"
#include "QNDevice.h"
#include "SyslogCapture.h"

using nbxtest::FakeDevice;
using nbxtest::MakeValidProperty;

namespace {

// Splits the 64-bit mask into its low and high 32-bit words and sets the count to the number of
// set bits. For example, a mask of 1 << 33 gives a low word of 0, a high word of 2 and a count of
// 1. The maximum width and height bound the windows that presets are centred in.
CameraProperty PropertyWithMask(uint64_t mask, int widthMax = 1920, int heightMax = 1080)
{
    CameraProperty p = MakeValidProperty();
    p.uResolutionMaskLo = static_cast<uint32_t>(mask);
    p.uResolutionMaskHi = static_cast<uint32_t>(mask >> 32);
    p.iResolutionCount = __builtin_popcountll(mask);
    p.sResolutionRange.iWidthMax = widthMax;
    p.sResolutionRange.iHeightMax = heightMax;
    return p;
}

SensorCapability ColourSensor()
{
    SensorCapability cap;
    cap.vecMediaTypes = {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12};
    return cap;
}

// Collects the preset ids in the order the build listed them.
std::vector<int> Ids(const tDevCapability& cap)
{
    std::vector<int> ids;
    for (const ResolutionDesc& r : cap.vecResolutions) {
        ids.push_back(r.iIndex);
    }
    return ids;
}

}  // namespace

// Preset 33 outputs 960x600 for each of these sensors. The IMX290C reads a 960x600 window without
// binning. Both AR0234 types read a 1920x1200 window with bin mode 1. The window is centred in
// 1920x1200: for the IMX290C, x = (1920 - 960) / 2 = 480 and y = (1200 - 600) / 2 = 300, while the
// AR0234 windows start at 0,0.
TEST(Capability, OnlyPreset33Listed)
{
    struct Case {
        SensorTypeE type;
        const char* name;
        int roiW, roiH;
        uint32_t binMode;
    } cases[] = {
        {SENSOR_IMX290C, "960x600", 960, 600, 0},
        {SENSOR_AR0234M, "960x600 binning", 1920, 1200, 1},
        {SENSOR_AR0234C, "960x600 binning", 1920, 1200, 1},
    };
    for (const Case& c : cases) {
        tDevCapability cap;
        CameraProperty prop = PropertyWithMask(uint64_t{1} << 33, 1920, 1200);
        ASSERT_EQ(BuildCameraCapability(&cap, &prop, c.type, ColourSensor()), 0);
        ASSERT_EQ(cap.vecResolutions.size(), 1u);
        const ResolutionDesc& r = cap.vecResolutions[0];
        EXPECT_EQ(r.iIndex, 33);
        EXPECT_STREQ(r.szDescription, c.name);
        EXPECT_EQ(r.iOutWidth, 960);
        EXPECT_EQ(r.iOutHeight, 600);
        EXPECT_EQ(r.iRoiWidth, c.roiW);
        EXPECT_EQ(r.iRoiHeight, c.roiH);
        EXPECT_EQ(r.uBinMode, c.binMode);
        EXPECT_EQ(r.iRoiX, (1920 - c.roiW) / 2);
        EXPECT_EQ(r.iRoiY, (1200 - c.roiH) / 2);
    }
}

// With every low-word bit set and the high word zero, exactly 32 presets are listed, all below 32.
TEST(Capability, LowMaskWordNeverListsPresets32To35)
{
    tDevCapability cap;
    CameraProperty prop = PropertyWithMask(0xFFFFFFFFull);
    ASSERT_EQ(BuildCameraCapability(&cap, &prop, SENSOR_IMX290C, ColourSensor()), 0);
    ASSERT_EQ(cap.vecResolutions.size(), 32u);
    for (int id : Ids(cap)) {
        EXPECT_LT(id, 32);
    }
}

// Preset 8 is listed ahead of presets 0 and 1, so the listing order is not the bit order.
TEST(Capability, PresetsFollowTheListingOrder)
{
    tDevCapability cap;
    CameraProperty prop = PropertyWithMask((1ull << 0) | (1ull << 1) | (1ull << 8) | (1ull << 15) | (1ull << 22));
    ASSERT_EQ(BuildCameraCapability(&cap, &prop, SENSOR_IMX290C, ColourSensor()), 0);
    EXPECT_EQ(Ids(cap), (std::vector<int>{8, 0, 1, 15, 22}));
}

// Each case sets a single preset bit, so the result holds just that preset. In the first case,
// 1920x1080 on a 1945x1097 sensor gives x = 25 / 2 = 12 and y = 17 / 2 = 8. For the MT9J003C,
// preset 5 gives x = (3664 - 2560) / 2 = 552 and y = (2748 - 1920) / 2 = 414.
TEST(Capability, PresetWindowsAndNamesBySensorType)
{
    struct Case {
        SensorTypeE type;
        int id;
        uint32_t decimationMask;
        int widthMax, heightMax;
        const char* name;
        int x, y, roiW, roiH;
        uint32_t decimation;
    } cases[] = {
        // Centred, halves truncated toward zero.
        {SENSOR_IMX290C, 15, 0, 1945, 1097, "1920X1080", 12, 8, 1920, 1080, 0},
        // 1280x720 of the IMX290 starts at the corner.
        {SENSOR_IMX290C, 4, 0, 1945, 1097, "1280X720", 0, 0, 1280, 720, 0},
        {SENSOR_IMX290M, 4, 0, 1945, 1097, "1280X720", 0, 0, 1280, 720, 0},
        {SENSOR_IMX290C, 8, 0, 1920, 1080, "320X240 crop", 800, 420, 320, 240, 0},
        {SENSOR_IMX290C, 19, 2, 1920, 1080, "640x360 skip", 0, 0, 1920, 1080, 2},
        {SENSOR_IMX178C, 19, 2, 3072, 2048, "640x360", 1216, 844, 640, 360, 2},
        {SENSOR_IMX178C, 19, 1, 3072, 2048, "640x360", 1216, 844, 640, 360, 0},
        {SENSOR_MT9P031C, 0, 4, 2592, 1944, "512X384", 272, 204, 2048, 1536, 3},
        {SENSOR_MT9P031C, 0, 3, 2592, 1944, "512X384", 272, 204, 2048, 1536, 0},
        {SENSOR_MT9M001, 0, 1, 1280, 1024, "512X384", 128, 128, 1024, 768, 1},
        {SENSOR_MT9P031M, 13, 2, 2592, 1944, "768X576", 144, 108, 2304, 1728, 2},
        {SENSOR_MT9J003C, 13, 1, 3664, 2748, "768X576", 1064, 798, 1536, 1152, 1},
        {SENSOR_MT9J003C, 5, 0, 3664, 2748, "1280X960", 552, 414, 2560, 1920, 0},
        {SENSOR_IMX206, 16, 0, 4608, 3456, "2304X1296 binning crop", 1152, 1080, 2304, 1296, 0},
        {SENSOR_IMX206, 17, 0, 4608, 3456, "2304X1728 binning", 1152, 864, 2304, 1728, 0},
        {SENSOR_IMX183C, 27, 0, 5472, 3648, "2736X1824(2 binning)", 1368, 912, 2736, 1824, 0},
        {SENSOR_IMX335C, 32, 0, 2592, 1944, "1296x972 skip", 0, 0, 2592, 1944, 1},
        {SENSOR_MT9V024C, 8, 1, 752, 480, "320X240", 56, 0, 640, 480, 1},
    };
    for (const Case& c : cases) {
        tDevCapability cap;
        CameraProperty prop = PropertyWithMask(uint64_t{1} << c.id, c.widthMax, c.heightMax);
        // The same preset can get a different decimation from this mask. On the IMX178C, preset 19
        // gives decimation 2 with mask 2 and 0 with mask 1. On the MT9P031C, preset 0 gives 3 with
        // mask 4 and 0 with mask 3.
        prop.sResolutionRange.uDecimationMask = c.decimationMask;
        ASSERT_EQ(BuildCameraCapability(&cap, &prop, c.type, ColourSensor()), 0);
        ASSERT_EQ(cap.vecResolutions.size(), 1u);
        const ResolutionDesc& r = cap.vecResolutions[0];
        SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " preset " + std::to_string(c.id));
        EXPECT_STREQ(r.szDescription, c.name);
        EXPECT_EQ(r.iRoiX, c.x);
        EXPECT_EQ(r.iRoiY, c.y);
        EXPECT_EQ(r.iRoiWidth, c.roiW);
        EXPECT_EQ(r.iRoiHeight, c.roiH);
        EXPECT_EQ(r.uDecimation, c.decimation);
        // None of these presets uses bin-sum mode or resizing.
        EXPECT_EQ(r.uBinSumMode, 0u);
        EXPECT_EQ(r.iResizeWidth, 0);
    }
}

// Media types are numbered in the sensor's order. A code without a name is still listed, with
// "Unknow media type" as its name and its code unchanged.
TEST(Capability, MediaTypeNames)
{
    tDevCapability cap;
    CameraProperty prop = MakeValidProperty();
    SensorCapability sensor;
    sensor.vecMediaTypes = {0x01080008, 0x0210001F};
    ASSERT_EQ(BuildCameraCapability(&cap, &prop, SENSOR_IMX290C, sensor), 0);
    ASSERT_EQ(cap.vecMediaTypes.size(), 2u);
    EXPECT_EQ(cap.vecMediaTypes[0].iIndex, 0);
    EXPECT_STREQ(cap.vecMediaTypes[0].szDescription, "Bayer GRBG8");
    EXPECT_EQ(cap.vecMediaTypes[1].iIndex, 1);
    EXPECT_STREQ(cap.vecMediaTypes[1].szDescription, "Unknow media type");
    EXPECT_EQ(cap.vecMediaTypes[1].uMediaType, 0x0210001Fu);
}

// The MONO and YUV422 constants have no name in the map, so the lookup gives null.
TEST(Capability, MediaTypeNameMap)
{
    EXPECT_STREQ(GetMediaTypeName(0x0110002E), "Bayer GRBG16");
    EXPECT_STREQ(GetMediaTypeName(0x010C0006), "Mono12 Packed");
    EXPECT_STREQ(GetMediaTypeName(0x02200015), "BGRA8");
    EXPECT_EQ(GetMediaTypeName(CAMERA_MEDIA_TYPE_MONO), nullptr);
    EXPECT_EQ(GetMediaTypeName(CAMERA_MEDIA_TYPE_YUV422), nullptr);
}

// The format bits 0b11010 have bits 1, 3 and 4 set. In rising order they give RGB8, RGBA8 and
// BGRA8, indexed 0 to 2.
TEST(Capability, OutputFormatsFromBits)
{
    tDevCapability cap;
    CameraProperty prop = MakeValidProperty();
    prop.iOutputFormatCount = 3;
    prop.uOutputFormatBits = 0b11010;
    ASSERT_EQ(BuildCameraCapability(&cap, &prop, SENSOR_IMX290C, ColourSensor()), 0);
    ASSERT_EQ(cap.vecOutputFormats.size(), 3u);
    const struct {
        const char* name;
        uint32_t code;
    } expected[] = {{"CAMERA_MEDIA_TYPE_RGB8", 0x02180014},
                    {"CAMERA_MEDIA_TYPE_RGBA8", 0x02200014},
                    {"CAMERA_MEDIA_TYPE_BGRA8", 0x02200015}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cap.vecOutputFormats[i].iIndex, i);
        EXPECT_STREQ(cap.vecOutputFormats[i].szDescription, expected[i].name);
        EXPECT_EQ(cap.vecOutputFormats[i].uMediaType, expected[i].code);
    }
}

// The trigger bits 0b101 give two set bits but the count asks for three entries. The two real
// entries get indexes 0 and 1, and the third entry gets index 0. The decoding list takes its first
// name, "Bayer_AVG", from the options value that open writes.
TEST(Capability, OptionListsTakeCountsAndBits)
{
    tDevCapability cap;
    CameraProperty prop = MakeValidProperty();
    prop.iTriggerOptionCount = 3;
    prop.uTriggerOptionBits = 0b101;
    prop.iFrameSpeedCount = 2;
    prop.uFrameSpeedBits = 0b110;
    prop.iDecodingCount = 2;
    prop.uDecodingOptions = 0x101;  // as open fixes it up
    ASSERT_EQ(BuildCameraCapability(&cap, &prop, SENSOR_IMX290C, ColourSensor()), 0);
    ASSERT_EQ(cap.vecTriggerOptions.size(), 3u);
    EXPECT_EQ(cap.vecTriggerOptions[0].iIndex, 0);
    EXPECT_EQ(cap.vecTriggerOptions[1].iIndex, 1);
    EXPECT_EQ(cap.vecTriggerOptions[2].iIndex, 0);  // only two bits set
    ASSERT_EQ(cap.vecFrameSpeeds.size(), 2u);
    ASSERT_EQ(cap.vecDecodingOptions.size(), 2u);
    EXPECT_STREQ(cap.vecDecodingOptions[0].szDescription, "Bayer_AVG");
    EXPECT_EQ(cap.sSaturationRange.iMax, 255);
    EXPECT_EQ(cap.asReserved[2].iMax, 511);
    EXPECT_EQ(cap.iOutputPinCount, 2);
    EXPECT_EQ(cap.iTriggerInputCount, 1);
}

// Each list is built from its count and its bits, with damaged counts taken into account. A count
// of 0 or a negative count gives an empty list, and a huge count still gives at most 64 entries. A
// count of 1 over many set bits keeps only the first entry in listing order: MONO for the formats,
// and preset 8 for the resolutions, as in the listing-order test.
TEST(Capability, DamagedCountsNeverWritePastTheirLists)
{
    tDevCapability cap;
    CameraProperty prop = MakeValidProperty();
    prop.iDecodingCount = 0;       // an empty list takes no "Bayer_AVG" entry
    prop.uDecodingOptions = 0x101;
    prop.iTriggerOptionCount = -5;
    prop.iFrameSpeedCount = 0x7FFFFFFF;
    prop.iOutputFormatCount = 1;
    prop.uOutputFormatBits = 0x1F;
    prop.iResolutionCount = 1;     // fewer entries than mask bits
    prop.uResolutionMaskLo = 0xFFFF;
    ASSERT_EQ(BuildCameraCapability(&cap, &prop, SENSOR_IMX290C, ColourSensor()), 0);
    EXPECT_TRUE(cap.vecDecodingOptions.empty());
    EXPECT_TRUE(cap.vecTriggerOptions.empty());
    EXPECT_LE(cap.vecFrameSpeeds.size(), 64u);
    ASSERT_EQ(cap.vecOutputFormats.size(), 1u);
    EXPECT_STREQ(cap.vecOutputFormats[0].szDescription, "CAMERA_MEDIA_TYPE_MONO");
    ASSERT_EQ(cap.vecResolutions.size(), 1u);
    EXPECT_EQ(cap.vecResolutions[0].iIndex, 8);
}

// An invalid property record gives -58, while a null capability or property record gives -6.
TEST(Capability, InvalidPropertyOrMissingRecords)
{
    tDevCapability cap;
    CameraProperty prop = MakeValidProperty();
    prop.iValid = 0;
    EXPECT_EQ(BuildCameraCapability(&cap, &prop, SENSOR_IMX290C, ColourSensor()), -58);
    EXPECT_EQ(BuildCameraCapability(nullptr, &prop, SENSOR_IMX290C, ColourSensor()), -6);
    EXPECT_EQ(BuildCameraCapability(&cap, nullptr, SENSOR_IMX290C, ColourSensor()), -6);
}

namespace {

// Reads the record back through a real Open of a fake device, so whatever open changes in the
// stored property shows up in the result.
CameraProperty ReadThroughOpen(const CameraProperty& stored)
{
    FakeDevice dev("SN-PROP");
    dev.storage.property = stored;
    EXPECT_EQ(dev.Open(0), 0);
    CameraProperty prop = {};
    EXPECT_EQ(dev.GetDeviceProperty(&prop), 0);
    dev.Close();
    return prop;
}

// Gives each field that open may replace a distinctive marker, so a test can tell a replaced value
// from a kept one.
CameraProperty StoredWithMarkers(uint32_t formatCode)
{
    CameraProperty p = MakeValidProperty();
    p.uFormatCode = formatCode;
    for (int i = 0; i < 9; ++i) {
        p.sDefaults.aiColorMatrix[i] = 100 + i;
    }
    p.aiGammaRange[0] = 5;
    p.aiGammaRange[1] = 6;
    p.sDefaults.iGamma = 7;
    p.sDefaults.iGammaContrast = 8;
    p.sDefaults.iPresetLut = 9;
    p.iThirdOptionCount = 1;
    p.uThirdOptionBits = 1;
    p.aiGammaContrastRange[0] = 10;
    p.aiGammaContrastRange[1] = 11;
    p.iOption136 = 77;
    p.uDecodingOptions = 0;
    p.sDefaults.iAnalogGain = 300;
    p.sDefaults.iAeGainMin = 40;
    p.sDefaults.iLightFrequency = 7;
    return p;
}

}  // namespace

// Some fields are replaced for every code. The colour matrix is replaced only for codes up to
// 0x1008, and the gamma-related fields only for codes up to 0x1009. So 0x1009 keeps the marker
// matrix, and 5000, which is above 0x1009, keeps every marker in those groups.
TEST(ReadDeviceProperty, FixUpsByFormatCode)
{
    const int32_t defaultMatrix[9] = {336, -40, -40, -40, 336, -40, -40, -40, 336};
    for (uint32_t code : {0x1008u, 0x1000u, 0x1009u, 5000u}) {
        SCOPED_TRACE(code);
        CameraProperty p = ReadThroughOpen(StoredWithMarkers(code));
        // Every format code.
        EXPECT_EQ(p.iOption136, 2);
        EXPECT_EQ(p.uDecodingOptions, 0x101u);
        EXPECT_EQ(p.sDefaults.iAnalogGain, 0);
        EXPECT_EQ(p.sDefaults.iAeGainMin, 0);
        EXPECT_EQ(p.sDefaults.iLightFrequency, 1);
        const bool matrix = code <= 0x1008;
        const bool rest = code <= 0x1009;
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(p.sDefaults.aiColorMatrix[i], matrix ? defaultMatrix[i] : 100 + i);
        }
        EXPECT_EQ(p.aiGammaRange[1], rest ? 1000 : 6);
        EXPECT_EQ(p.aiGammaRange[0], rest ? 0 : 5);
        EXPECT_EQ(p.sDefaults.iGamma, rest ? 100 : 7);
        EXPECT_EQ(p.sDefaults.iGammaContrast, rest ? 100 : 8);
        EXPECT_EQ(p.sDefaults.iPresetLut, rest ? 0 : 9);
        EXPECT_EQ(p.iThirdOptionCount, rest ? 3 : 1);
        EXPECT_EQ(p.uThirdOptionBits, rest ? 7u : 1u);
        EXPECT_EQ(p.aiGammaContrastRange[1], rest ? 200 : 11);
    }
}

// Mains values 1 and 2 are kept, while the marker 7 used elsewhere comes back as 1.
TEST(ReadDeviceProperty, MainsFrequencyKeptWhenValid)
{
    for (int mains : {1, 2}) {
        CameraProperty stored = StoredWithMarkers(0x1008);
        stored.sDefaults.iLightFrequency = mains;
        EXPECT_EQ(ReadThroughOpen(stored).sDefaults.iLightFrequency, mains);
    }
}

// Open builds the info even when no driver exists for sensor code 44. The device id is expected to
// be the stored value's upper 16 bits (0xABCD). The sensor class is "Sensor Unknow" and the sensor
// type is 0.
TEST(DeviceInfo, BuiltAtOpenWithoutDriver)
{
    FakeDevice dev("SN-INFO", "bus:3:address:7");
    dev.storage.deviceId = 0xABCD0022;
    dev.storage.sensorType = static_cast<SensorTypeE>(44);  // a code without a driver
    ASSERT_EQ(dev.Open(0), 0);
    tDevInfo info;
    ASSERT_EQ(dev.GetDeviceInfo(&info, nullptr), 0);
    EXPECT_EQ(info.uDeviceId, 0xABCDu);
    EXPECT_EQ(info.uInfoVersion, 0x1216);
    EXPECT_STREQ(info.acSn, "SN-INFO");
    EXPECT_STREQ(info.acAddress, "bus:3:address:7");
    EXPECT_STREQ(info.acDescription, "fake camera");
    EXPECT_STREQ(info.acDriverVersion, "V1.0");
    EXPECT_STREQ(info.acFriendlyName, "Kivra-C1");
    EXPECT_STREQ(info.acProductName, "Kivra-C1");
    EXPECT_STREQ(info.acSensorClass, "Sensor Unknow");
    EXPECT_EQ(info.uSensorType, 0u);
    EXPECT_EQ(info.uDeviceType, 0x1301);
    EXPECT_EQ(info.uFirmwareVersion, 0x1234);
    dev.Close();
}

// With no driver, asking for a capability record answers -57. Without that record, the other
// records are filled and the answer is 0.
TEST(DeviceInfo, DevParamWithoutDriverAnswersNoSensor)
{
    FakeDevice dev("SN-PARAM");
    dev.storage.sensorType = static_cast<SensorTypeE>(45);
    ASSERT_EQ(dev.Open(0), 0);
    tDevCapability cap;
    tDevInfo info;
    CameraProperty prop;
    DeviceMiscInfo misc;
    EXPECT_EQ(dev.GetCameraDevParam(&cap, &info, &prop, &misc), -57);
    // Without a capability record nothing needs the driver.
    EXPECT_EQ(dev.GetCameraDevParam(nullptr, &info, &prop, &misc), 0);
    EXPECT_EQ(dev.GetCameraDevParam(nullptr, &info, nullptr, &misc), 0);
    dev.Close();
}

// With no sensor driver, each sensor operation answers -57. SetFramesPerTrigger returns nothing,
// so it is only called here, not checked.
TEST(DeviceBase, SensorOperationsWithoutDriver)
{
    FakeDevice dev("SN-BASE");
    double d = 0;
    int i = 0;
    uint32_t u = 0;
    SensorInfo sensorInfo;
    SensorCfg cfg;
    stImageInfo image;
    EXPECT_EQ(dev.SetExposure(1000.0), -57);
    EXPECT_EQ(dev.GetExposure(&d), -57);
    EXPECT_EQ(dev.GetLineTime(&d), -57);
    EXPECT_EQ(dev.GetLineTimeNs(&u), -57);
    EXPECT_EQ(dev.SetGain(100), -57);
    EXPECT_EQ(dev.GetGain(&i), -57);
    EXPECT_EQ(dev.SetFrameSpeed(1), -57);
    EXPECT_EQ(dev.Img_Enable(), -57);
    EXPECT_EQ(dev.Img_Disable(), -57);
    EXPECT_EQ(dev.SetTriggerMode(0), -57);
    EXPECT_EQ(dev.GetSensorInfo(&sensorInfo), -57);
    EXPECT_EQ(dev.GetSensorCfg(&cfg), -57);
    EXPECT_EQ(dev.GetImageInfo(&image), -57);
    EXPECT_EQ(dev.SetRoiOffset(2, 2), -57);
    EXPECT_EQ(dev.SetAeTarget(100), -57);
    EXPECT_EQ(dev.UnInitSensor(), -57);
    dev.SetFramesPerTrigger(3);  // no driver: nothing happens
}

// The device base answers -4 to guide pulses, cooling, network and FPGA settings.
TEST(DeviceBase, TransportSpecificOperationsAreUnsupported)
{
    FakeDevice dev("SN-BASE");
    float f = 0;
    int i = 0;
    uint16_t gains[4] = {};
    EXPECT_EQ(dev.PulseGuide(0, 10), -4);
    EXPECT_EQ(dev.SetCooler(1), -4);
    EXPECT_EQ(dev.SetTargetTemperature(-10.0f), -4);
    EXPECT_EQ(dev.GetTemperature(&f), -4);
    EXPECT_EQ(dev.GetCoolerPower(&i), -4);
    EXPECT_EQ(dev.SetPacketDelay(10), -4);
    EXPECT_EQ(dev.GetNetworkConfig(nullptr), -4);
    EXPECT_EQ(dev.SetFpgaWbGains(gains), -4);
    EXPECT_EQ(dev.SetFpgaSharpness(1, 2), -4);
}

// Serial matching is exact: a different letter case or a prefix does not match. Symbolic names
// compare by their text. GetDescription accepts a null buffer and answers 0, while GetDeviceSN
// answers -6 for one.
TEST(DeviceBase, NamesAndIdentity)
{
    FakeDevice dev("Ab12", "bus:1:address:5");
    ASSERT_EQ(dev.Open(0), 0);
    EXPECT_TRUE(dev.IsSameDevice("Ab12"));
    EXPECT_FALSE(dev.IsSameDevice("AB12"));
    EXPECT_FALSE(dev.IsSameDevice("Ab1"));
    EXPECT_TRUE(dev.IsSameSymbolicName("bus:1:address:5"));
    EXPECT_FALSE(dev.IsSameSymbolicName("bus:1:address:6"));
    FakeDevice other("X", "bus:1:address:5");
    EXPECT_TRUE(dev.HasSameSymbolicName(&other));
    EXPECT_STREQ(dev.GetSymbolicName(), "bus:1:address:5");
    char text[256] = "unchanged";
    EXPECT_EQ(dev.GetDescription(nullptr), 0);
    EXPECT_EQ(dev.GetDescription(text), 0);
    EXPECT_STREQ(text, "fake camera");
    EXPECT_EQ(dev.GetDriverVersion(text), 0);
    EXPECT_STREQ(text, "V1.0");
    char serial[32];
    EXPECT_EQ(dev.GetDeviceSN(nullptr), -6);
    EXPECT_EQ(dev.GetDeviceSN(serial), 0);
    EXPECT_STREQ(serial, "Ab12");
    dev.Close();
}

// Busy is read from the device status. When that read fails, the device counts as not busy.
TEST(DeviceBase, BusyFollowsTheStatus)
{
    FakeDevice dev("SN-BUSY");
    EXPECT_FALSE(dev.IsBusy());
    dev.busy = true;
    EXPECT_TRUE(dev.IsBusy());
    dev.reachable = false;  // the status read fails: not busy
    EXPECT_FALSE(dev.IsBusy());
}

// Every case fails to set up a sensor and leaves GetSensor null. With FPGA type 9, LoadFpga is
// called whether it succeeds or answers -59, and the missing driver then gives -57. With FPGA type
// 0, LoadFpga is not called. A failing sensor-type read gives -13 and its own log line before any
// FPGA load.
TEST(DeviceBase, InitSensorFailures)
{
    struct Case {
        int fpgaType;
        int loadFpga;
        bool sensorTypeFails;
        int expected;
        const char* log;
        bool loadCalled;
    } cases[] = {
        {9, -59, false, -57, "[ZDebug 115] sensor manual set failed\r\n", true},
        // No driver for the stored type: -57 after the FPGA check.
        {9, 0, false, -57, "[ZDebug 115] sensor manual set failed\r\n", true},
        {0, 0, false, -57, "[ZDebug 115] sensor manual set failed\r\n", false},
        {9, 0, true, -13, "[ZDebug 115] get sensor type failed\r\n", false},
    };
    for (const Case& c : cases) {
        FakeDevice dev("SN-INIT");
        dev.fpgaType = c.fpgaType;
        dev.loadFpgaResult = c.loadFpga;
        dev.storage.sensorType = static_cast<SensorTypeE>(44);
        ASSERT_EQ(dev.Open(0), 0);
        // Set only after Open, so the failure applies to the InitSensor call below.
        dev.storage.failSensorType = c.sensorTypeFails;
        nbxtest::ClearSyslog();
        CameraInitParam param = {};
        EXPECT_EQ(dev.InitSensor(&param), c.expected);
        EXPECT_TRUE(nbxtest::SyslogHas(c.log)) << c.log;
        EXPECT_EQ(dev.CallsNamed("LoadFpga").size(), c.loadCalled ? 1u : 0u);
        EXPECT_EQ(dev.GetSensor(), nullptr);
        dev.Close();
    }
}
