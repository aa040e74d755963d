// Sensor interface: factory table, info records, pixel format, FPGA image
// set-up and the helpers every driver shares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "FakeDevice.h"
#include "AR0130_C.h"
#include "AR0134.h"
#include "AR0144.h"
#include "AR0234.h"
#include "EV76C560.h"
#include "EV76C570.h"
#include "IMX178.h"
#include "IMX183.h"
#include "IMX206.h"
#include "IMX225.h"
#include "IMX226.h"
#include "IMX264.h"
#include "IMX265.h"
#include "IMX287.h"
#include "IMX290.h"
#include "IMX290_WDR.h"
#include "IMX294.h"
#include "IMX296.h"
#include "IMX297.h"
#include "IMX335.h"
#include "IMX464.h"
#include "IMX533.h"
#include "IMX585.h"
#include "MT9J003.h"
#include "MT9M001.h"
#include "MT9P031.h"
#include "MT9T001.h"
#include "MT9V024.h"
#include "OV5640.h"
#include "OV7725.h"
#include "PYTHON1300.h"
#include "SC130GS.h"
#include "MediaType.h"
#include "SensorInf.h"
#include "SensorRegTable.h"
#include "SonySensor.h"
#include "SensorTiming.h"
#include "SyslogCapture.h"

using nbxtest::DeviceCall;
using nbxtest::FakeDevice;
using nbxtest::ToString;

namespace {

// A driver with a chosen media-type list, exposing the base state.
class StubSensor : public SensorInf {
public:
    // Registers with the base as SENSOR_IMX290C. The given format list is only handed out through
    // GetCapability, which is how SetPixelFormat learns which codes this driver accepts.
    StubSensor(imginf* dev, std::vector<uint32_t> formats) : SensorInf(SENSOR_IMX290C, dev), m_formats(formats) {}

    // A nonzero resetResult is returned before any device call, so the "reset fails" probe row
    // logs no counted call. Otherwise the bus select on 0x20 is the first counted call, which is
    // why the identifier reads fail at calls 2 and 3 in the probe rows.
    int ResetSensor() override { return resetResult != 0 ? resetResult : SetSensorBus(0x20, 0x22); }
    // The remaining overrides do nothing and answer 0, so only the base helpers under test reach
    // the device.
    int Initialize(CameraInitParam*) override { return 0; }
    int UnInit() override { return 0; }
    int SetReservedValue(uint32_t) override { return 0; }
    int GetLineTimeNs(uint32_t*) override { return 0; }
    int SetExposureLines(uint32_t) override { return 0; }
    int SetExposure(double) override { return 0; }
    int GetExposure(double*) override { return 0; }
    int GetLineTime(double*) override { return 0; }
    int SetFramePeriod(double) override { return 0; }
    int GetFramePeriod(double*) override { return 0; }
    int SetFrameSpeed(int) override { return 0; }
    int GetFrameSpeed(int*) override { return 0; }
    int GetFramePeriodRange(int*, int*) override { return 0; }
    int GetReservedRange(int*, int*) override { return 0; }
    int GetGainRange(int*, int*) override { return 0; }
    int SetGain(uint32_t) override { return 0; }
    int GetGain(int*) override { return 0; }
    int SetBlackLevel(int) override { return 0; }
    int GetBlackLevel(int*) override { return 0; }
    int StartSensor() override { return 0; }
    int StopSensor() override { return 0; }
    int SetTriggerMode(int) override { return 0; }
    int SoftTrigger() override { return 0; }
    int GetSensorInfo(SensorInfo*) override { return 0; }
    int GetSensorCfg(SensorCfg*) override { return 0; }
    int GetImageInfo(stImageInfo*) override { return 0; }
    int SetRoi(CameraInitParam*) override { return 0; }
    int GetRoi(CameraInitParam*) override { return 0; }
    // SetPixelFormat checks the requested code against this list. Its first entry is what a code
    // outside the list falls back to.
    void GetCapability(SensorCapability& cap) override { cap.vecMediaTypes = m_formats; }

    // Records the pause in the device log instead of sleeping, so expected call lists carry
    // {"Sleep", {ms}} entries. The static_cast requires that every StubSensor is built on a
    // FakeDevice.
    void WaitMs(uint32_t ms) override { static_cast<FakeDevice*>(m_ImgInf)->Note("Sleep", {ms}); }

    using SensorInf::ApplyFpgaTriggerMode;
    using SensorInf::BufModeFromParam;
    using SensorInf::ProbeChipIds;
    using SensorInf::PulseReset;
    using SensorInf::PulseResetFpgaReg;
    using SensorInf::PulseResetGpio;
    using SensorInf::SetPixelFormat;
    using SensorInf::SetupImage;
    using SensorInf::WriteTable;
    // These accessors expose protected base state so the tests can assert on it directly.
    uint32_t PixelFormat() const { return m_PixelFormat; }
    uint16_t DepthBits() const { return m_DepthBits; }
    uint32_t FramesPerTrigger() const { return m_FramesPerTrigger; }
    uint32_t FrameCounter() const { return m_FrameCounter; }
    // Presetting the counter or depth lets a test see whether a later call overwrites it.
    void SetFrameCounter(uint32_t n) { m_FrameCounter = n; }
    void SetDepthBits(uint16_t bits) { m_DepthBits = bits; }
    // Read by ResetSensor. Any nonzero value is returned as the reset's own result.
    int resetResult = 0;

private:
    // Held unchanged for the driver's lifetime and copied out on each GetCapability call.
    std::vector<uint32_t> m_formats;
};

// gtest builds a new fixture for each test, so every TEST_F starts with an empty device log and
// default registers.
struct DeviceFixture : ::testing::Test {
    FakeDevice dev{"SN0001"};
};

// ---------------------------------------------------------------------------
// Factory

struct InfoRow {
    uint32_t type;
    const char* model;
    const char* sizeClass;
    // Differs from type for several rows: IMX178M (21) reports 17, PYTHON1300M (29) reports 28,
    // and each mono twin of 32, 34, 40, 42, 46 and 48 reports the colour type.
    uint32_t uType;
};

// The info records as GetSensorInfoByType reports them.
const InfoRow kInfoRows[] = {
    {1, "MT9T001", "CMOS_3M", 1},           {2, "AR0130", "CMOS_1.2M", 2},
    {3, "MT9P031C", "CMOS_5M", 3},          {4, "MT9P031M", "CMOS_5M", 4},
    {5, "MT9V024C", "CMOS_0.36M", 5},       {6, "MT9V024M", "CMOS_0.36M", 6},
    {7, "MT9M001", "CMOS_1.3M", 7},         {8, "MT9J003C", "CMOS_10M", 8},
    {9, "MT9J003M", "CMOS_10M", 9},         {10, "AR0134M", "CMOS_1.2M", 10},
    {11, "AR0134C", "CMOS_1.2M", 11},       {13, "IMX290C_VOQ", "CMOS_2M", 13},
    {14, "IMX290C", "CMOS_2M", 14},         {15, "OV5640", "CMOS_5M", 15},
    {16, "IMX206", "CMOS_16M", 16},         {17, "IMX178C", "CMOS_6M", 17},
    {18, "OV7725", "CMOS_36W", 18},         {19, "AR0234M", "CMOS_2M10B", 19},
    {20, "AR0234C", "CMOS_2M10B", 20},      {21, "IMX178M", "CMOS_6M", 17},
    {22, "IMX183C", "CMOS_20M", 22},        {23, "IMX183M", "CMOS_20M", 23},
    {24, "EV76C560C", "CMOS_1.3M10B", 24},  {25, "EV76C560M", "CMOS_1.3M10B", 25},
    {26, "EV76C570C", "CMOS_2M10B", 26},    {27, "EV76C570M", "CMOS_2M10B", 27},
    {28, "PYTHON1300C", "CMOS_1.2M", 28},   {29, "PYTHON1300M", "CMOS_1.2M", 28},
    {30, "IMX226C", "CMOS_12M", 30},        {31, "IMX226M", "CMOS_12M", 31},
    {32, "IMX264C", "CMOS_5M", 32},         {33, "IMX264M", "CMOS_5M", 32},
    {34, "IMX265C", "CMOS_3M", 34},         {35, "IMX265M", "CMOS_3M", 34},
    {36, "IMX290M_VOQ", "CMOS_2M", 36},     {37, "IMX290M", "CMOS_2M", 37},
    {38, "IMX533C", "CMOS_9M14B", 38},      {39, "IMX294C", "CMOS_10M", 39},
    {40, "IMX335C", "CMOS_5M", 40},         {41, "IMX335M", "CMOS_5M", 40},
    {42, "IMX297C", "CMOS_0.4M", 42},       {43, "IMX297M", "CMOS_0.4M", 42},
    {46, "IMX287C", "CMOS_0.4M", 46},       {47, "IMX287M", "CMOS_0.4M", 46},
    {48, "IMX296C", "CMOS_160M", 48},       {49, "IMX296M", "CMOS_160M", 48},
    {50, "IMX290C WDR", "CMOS_2M", 50},     {51, "IMX225C", "CMOS_1.2M", 51},
    {52, "AR0144", "CMOS_1M", 52},          {53, "SC130GSC", "CMOS_1.3M", 53},
    {54, "SC130GSM", "CMOS_1.3M", 54},      {55, "IMX464C", "CMOS_4M", 55},
    {56, "IMX464C_VOQ", "CMOS_4M", 56},     {57, "IMX585C", "CMOS_8.3M", 57},
    {58, "IMX585C_VOQ", "CMOS_8.3M", 58},
};

// Every row must be found and must report the listed uType and texts, byte for byte up to the
// terminator.
TEST(SensorFactory, InfoRecordsByType)
{
    for (const InfoRow& row : kInfoRows) {
        SCOPED_TRACE(row.type);
        SensorInfo info;
        // The 0xAB fill makes any unwritten byte visible. If the lookup copied the texts only up
        // to their terminator, the checks at index 31 would still see 0xAB.
        std::memset(&info, 0xAB, sizeof(info));
        ASSERT_EQ(GetSensorInfoByType(static_cast<SensorTypeE>(row.type), &info), 0);
        // Compared with row.uType, not row.type, because shared records report one type for both
        // colour and mono codes.
        EXPECT_EQ(info.uType, row.uType);
        EXPECT_STREQ(info.szModel, row.model);
        EXPECT_STREQ(info.szClass, row.sizeClass);
        // The texts are NUL-padded: the record is copied whole into device records.
        EXPECT_EQ(info.szModel[31], '\0');
        EXPECT_EQ(info.szClass[31], '\0');
    }
}

// Covers the gaps inside the table (12, 44, 45), the first code past it (59), and the ends of the
// value range.
TEST(SensorFactory, TypesWithoutInfoRecordAreZeroedAndAnswerNoSensor)
{
    const SensorInfo zero{};
    for (uint32_t type : {0u, 12u, 44u, 45u, 59u, 255u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        SensorInfo info;
        // The pre-fill lets the memcmp against a value-initialised record prove that a failed
        // lookup clears every byte, not just the fields.
        std::memset(&info, 0xAB, sizeof(info));
        EXPECT_EQ(GetSensorInfoByType(static_cast<SensorTypeE>(type), &info), CAMERA_STATUS_NO_SENSOR);
        EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
    }
    // A null output is refused with BAD_ARGUMENT instead of being written.
    EXPECT_EQ(GetSensorInfoByType(SENSOR_IMX290C, nullptr), CAMERA_STATUS_BAD_ARGUMENT);
}

// Unlike the shared table, a driver's own record keeps the exact type passed in and its own texts.
// For example, IMX178M reports 21 rather than 17, PYTHON1300M reports "CMOS_1.3M" rather than
// "CMOS_1.2M", and IMX294C reports "CMOS_10M14B".
TEST(SensorFactory, DriverOwnRecordCarriesItsOwnTypeAndTexts)
{
    struct Row {
        SensorTypeE type;
        const char* model;
        const char* sizeClass;
    };
    const Row rows[] = {
        {SENSOR_IMX178M, "IMX178", "CMOS_6M"},       {SENSOR_PYTHON1300M, "PYTHON1300", "CMOS_1.3M"},
        {SENSOR_IMX294C, "IMX294C", "CMOS_10M14B"},  {SENSOR_IMX335M, "IMX335", "CMOS_5M"},
        {SENSOR_IMX290M_VOQ, "IMX290M_VOQ", "CMOS_2M"}, {SENSOR_AR0134C, "AR0134C", "CMOS_1.2M"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const SensorInfo info = MakeDriverSensorInfo(row.type);
        EXPECT_EQ(info.uType, row.type);
        EXPECT_STREQ(info.szModel, row.model);
        EXPECT_STREQ(info.szClass, row.sizeClass);
    }
    const SensorInfo zero{};
    // SENSOR_MT9M001B and code 44 have no driver record and come back all zero.
    for (SensorTypeE type : {SENSOR_MT9M001B, static_cast<SensorTypeE>(44)}) {
        const SensorInfo info = MakeDriverSensorInfo(type);
        EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
    }
}

// Types that have a driver so far; every other code answers as a code
// without a driver.
const std::set<uint32_t> kImx290Types = {13, 14, 36, 37};

// dynamic_cast of a null pointer yields null, so a factory that returned nothing counts as "not
// this class" instead of crashing.
template <class Driver>
bool IsDriver(SensorInf* s)
{
    return dynamic_cast<Driver*>(s) != nullptr;
}

// The driver class of each type that has one so far, and whether the
// factory probes its chip first.
struct DriverOf {
    // Checks the runtime class of a built driver.
    bool (*isClass)(SensorInf*);
    // True when CreateSensor and IsSensorPresent reset the board and read chip identifiers before
    // answering.
    bool chipProbe;
};
// Type 12 has a driver here (CMT9M001) even though it has no info record. SC130GS (53, 54) and
// OV5640 (15) are built without a probe.
const std::map<uint32_t, DriverOf> kDrivers = {
    {13, {IsDriver<CIMX290>, false}}, {14, {IsDriver<CIMX290>, false}},
    {36, {IsDriver<CIMX290>, false}}, {37, {IsDriver<CIMX290>, false}},
    // Sony
    {17, {IsDriver<CIMX178>, false}},     {21, {IsDriver<CIMX178>, false}},
    {38, {IsDriver<CIMX533>, false}},     {39, {IsDriver<CIMX294>, false}},
    {40, {IsDriver<CIMX335>, false}},     {41, {IsDriver<CIMX335>, false}},
    {50, {IsDriver<CIMX290_WDR>, false}}, {51, {IsDriver<CIMX225>, false}},
    {55, {IsDriver<CIMX464>, false}},     {56, {IsDriver<CIMX464>, false}},
    {57, {IsDriver<CIMX585>, false}},     {58, {IsDriver<CIMX585>, false}},
    {16, {IsDriver<CIMX206>, false}},     {22, {IsDriver<CIMX183>, false}},
    {23, {IsDriver<CIMX183>, false}},     {30, {IsDriver<CIMX226>, false}},
    {31, {IsDriver<CIMX226>, false}},     {32, {IsDriver<CIMX264>, false}},
    {33, {IsDriver<CIMX264>, false}},     {34, {IsDriver<CIMX265>, false}},
    {35, {IsDriver<CIMX265>, false}},     {42, {IsDriver<CIMX297>, false}},
    {43, {IsDriver<CIMX297>, false}},     {46, {IsDriver<CIMX287>, false}},
    {47, {IsDriver<CIMX287>, false}},     {48, {IsDriver<CIMX296>, false}},
    {49, {IsDriver<CIMX296>, false}},
    // onsemi, Aptina, OmniVision and SmartSens
    {1, {IsDriver<CMT9T001>, true}},   {2, {IsDriver<CAR0130C>, true}},  {3, {IsDriver<CMT9P031>, true}},
    {4, {IsDriver<CMT9P031>, true}},   {5, {IsDriver<CMT9V024>, true}},  {6, {IsDriver<CMT9V024>, true}},
    {7, {IsDriver<CMT9M001>, true}},   {8, {IsDriver<CMT9J003>, true}},  {9, {IsDriver<CMT9J003>, true}},
    {10, {IsDriver<CAR0134>, true}},   {11, {IsDriver<CAR0134>, true}},  {12, {IsDriver<CMT9M001>, true}},
    {15, {IsDriver<COV5640>, false}},  {18, {IsDriver<COV7725>, true}},  {19, {IsDriver<CAR0234>, true}},
    {20, {IsDriver<CAR0234>, true}},   {52, {IsDriver<CAR0144>, true}},  {53, {IsDriver<CSC130GS>, false}},
    {54, {IsDriver<CSC130GS>, false}},
    // e2v and the PYTHON1300
    {24, {IsDriver<CEV76C560>, true}},  {25, {IsDriver<CEV76C560>, true}},  {26, {IsDriver<CEV76C570>, true}},
    {27, {IsDriver<CEV76C570>, true}},  {28, {IsDriver<CPYTHON1300>, true}}, {29, {IsDriver<CPYTHON1300>, true}},
};

// Walks every code from 0 to 60, so each table gap and each code past the end is checked alongside
// the listed drivers.
TEST_F(DeviceFixture, FactoryBuildsTheDriverClassOfEachTypeWithoutTouchingTheDevice)
{
    for (uint32_t type = 0; type <= 60; ++type) {
        SCOPED_TRACE(type);
        const SensorTypeE t = static_cast<SensorTypeE>(type);
        // Clearing per type keeps one type's probe traffic from being counted against the next.
        dev.ClearLog();
        std::unique_ptr<SensorInf> noProbe(CreateSensorNoProbe(t, &dev));
        // Constructors write nothing.
        EXPECT_TRUE(dev.Calls().empty()) << ToString(dev.Calls());
        // The fake's chip-id registers read 0: a probed chip is not found.
        std::unique_ptr<SensorInf> probed(CreateSensor(t, &dev));
        // Probes the same device again after CreateSensor, so probed types are read twice in this
        // iteration.
        const int present = IsSensorPresent(t, &dev);
        const auto driver = kDrivers.find(type);
        if (driver != kDrivers.end()) {
            EXPECT_TRUE(driver->second.isClass(noProbe.get()));
            EXPECT_EQ(noProbe->GetSensorType(), t);
            // With identifier registers at 0 no probe can match, so both probing entry points must
            // report absence.
            if (driver->second.chipProbe) {
                EXPECT_EQ(probed, nullptr);
                EXPECT_EQ(present, 0);
            } else {
                EXPECT_TRUE(driver->second.isClass(probed.get()));
                EXPECT_EQ(present, 1);
                // Built without a probe, or one that always finds the chip.
                EXPECT_TRUE(dev.Calls().empty()) << ToString(dev.Calls());
            }
        } else {
            EXPECT_EQ(noProbe, nullptr);
            EXPECT_EQ(probed, nullptr);
            EXPECT_EQ(present, 0);
            EXPECT_TRUE(dev.Calls().empty()) << ToString(dev.Calls());
        }
    }
}

// Every driver family answers a null output of a single-value getter alike:
// skipped, with 0.
TEST_F(DeviceFixture, EveryDriverSkipsANullGetterOutput)
{
    // CreateSensorNoProbe is used so that probed drivers are also built on a device whose chip
    // never answers.
    for (const auto& driver : kDrivers) {
        SCOPED_TRACE(driver.first);
        std::unique_ptr<SensorInf> s(CreateSensorNoProbe(static_cast<SensorTypeE>(driver.first), &dev));
        // Fails if kDrivers lists a type the factory cannot build.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetGain(nullptr), 0);
        EXPECT_EQ(s->GetGainRange(nullptr, nullptr), 0);
        EXPECT_EQ(s->GetExposure(nullptr), 0);
        EXPECT_EQ(s->GetLineTime(nullptr), 0);
        EXPECT_EQ(s->GetLineTimeNs(nullptr), 0);
        EXPECT_EQ(s->GetFramePeriod(nullptr), 0);
        EXPECT_EQ(s->GetFrameSpeed(nullptr), 0);
        EXPECT_EQ(s->GetBlackLevel(nullptr), 0);
    }
}

// A probed type is built once its chip answers with its identifier (on a
// board the driver resets): the factory pairs every such driver with its probe.
TEST(SensorFactory, ProbedTypesAreBuiltWhenTheChipAnswers)
{
    // Each row gives a board FPGA type, the sensor bus the identifiers are read on, and
    // register/value pairs that must all match.
    struct Row {
        uint32_t type;
        int fpga;
        uint8_t bus;
        std::vector<std::pair<uint16_t, uint16_t>> ids;
    };
    const Row rows[] = {
        {1, 1, 0xBA, {{0x00, 0x1621}}},      {2, 1, 0x20, {{0x3000, 0x2402}}},    {3, 1, 0x90, {{0x00, 0x1801}}},
        {4, 1, 0x90, {{0x00, 0x1801}}},      {5, 1, 0xB8, {{0x00, 0x1324}}},      {6, 1, 0xB8, {{0x00, 0x1324}}},
        {7, 1, 0xBA, {{0x00, 0x8431}}},      {8, 1, 0x20, {{0x0000, 0x2C01}}},    {9, 1, 0x20, {{0x0000, 0x2C01}}},
        {10, 1, 0x20, {{0x3000, 0x2406}}},   {11, 1, 0x20, {{0x3000, 0x2406}}},   {12, 1, 0xBA, {{0x00, 0x8421}}},
        {18, 1, 0x42, {{0x0A, 0x77}}},       {19, 201, 0x20, {{0x3000, 0x0A56}}}, {20, 201, 0x20, {{0x3000, 0x0A56}}},
        {52, 201, 0x20, {{0x3000, 0x0356}}},
        {24, 100, 0x86, {{0x7F, 0x0800}}},   {25, 305, 0x86, {{0x7F, 0x0800}}},
        {26, 201, 0x86, {{0x7F, 0x0900}}},   {27, 203, 0x86, {{0x7F, 0x0900}}},
        {28, 100, 0x00, {{0x0000, 0x50D0}, {0x0001, 0x0001}}},
        {29, 203, 0x00, {{0x0000, 0x50D0}, {0x0001, 0x0001}}},
    };
    // Rows cover every probed entry of kDrivers, so a probed driver without a working probe would
    // stay unbuilt here.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const auto driver = kDrivers.find(row.type);
        ASSERT_NE(driver, kDrivers.end());
        // Guards against a row naming a type that the driver map marks as built without a probe.
        EXPECT_TRUE(driver->second.chipProbe);
        // A fresh device per row keeps identifier registers from one bus leaking into another row.
        FakeDevice dev("SN");
        // Set because the driver's reset sequence depends on the board type.
        dev.fpgaType = row.fpga;
        // Matches the value used in ResetByBoardWiring, where the FPGA-register pulse writes
        // register 15 with bit 16 cleared and then writes the old value back.
        dev.FpgaRegs()[15] = 0x00010000;
        // PYTHON1300 rows carry two identifier registers, and the probe must see both values.
        for (const auto& id : row.ids) {
            dev.SensorRegs(row.bus)[id.first] = id.second;
        }
        std::unique_ptr<SensorInf> s(CreateSensor(static_cast<SensorTypeE>(row.type), &dev));
        EXPECT_TRUE(driver->second.isClass(s.get()));
        EXPECT_EQ(IsSensorPresent(static_cast<SensorTypeE>(row.type), &dev), 1);
    }
}

// Each IMX290 variant built by the factory reports the code it was built for, the same model text
// as the shared table, and "CMOS_2M".
TEST_F(DeviceFixture, DriverFromFactoryReportsItsOwnRecord)
{
    for (uint32_t type : kImx290Types) {
        std::unique_ptr<SensorInf> s(CreateSensorNoProbe(static_cast<SensorTypeE>(type), &dev));
        ASSERT_NE(s, nullptr);
        SensorInfo info{};
        ASSERT_EQ(s->GetSensorInfo(&info), 0);
        SensorInfo byType{};
        ASSERT_EQ(GetSensorInfoByType(static_cast<SensorTypeE>(type), &byType), 0);
        EXPECT_EQ(info.uType, type);
        EXPECT_STREQ(info.szModel, byType.szModel);
        EXPECT_STREQ(info.szClass, "CMOS_2M");
        // The driver's own getter refuses a null record just as GetSensorInfoByType does.
        EXPECT_EQ(s->GetSensorInfo(nullptr), CAMERA_STATUS_BAD_ARGUMENT);
    }
}

// ---------------------------------------------------------------------------
// Pixel format

const std::vector<uint32_t> kAllDepthCodes = {
    0x01080000, 0x01080002, 0x01080008, 0x01080009, 0x0108000A, 0x0108000B, 0x01100005, 0x010C0006,
    0x01100010, 0x01100011, 0x01100012, 0x01100013, 0x01100007, 0x0110002E, 0x0110002F, 0x01100030,
    0x01100031, 0x0210001F, 0x02180014,
};

TEST_F(DeviceFixture, PixelFormatDepthOfEveryListedCode)
{
    struct Row {
        uint32_t code;
        uint16_t depth;
    };
    // kAllDepthCodes has 19 entries but only 18 rows appear here. The last code, 0x02180014, has
    // no depth rule and is covered by ListedCodeWithoutDepthRuleLogsAndTakesDepthZero.
    const Row rows[] = {
        {0x01080000, 0},    {0x01080002, 0},    {0x01080008, 0},    {0x01080009, 0},    {0x0108000A, 0},
        {0x0108000B, 0},    {0x01100005, 0x20}, {0x010C0006, 0x20}, {0x01100010, 0x20}, {0x01100011, 0x20},
        {0x01100012, 0x20}, {0x01100013, 0x20}, {0x01100007, 0x30}, {0x0110002E, 0x30}, {0x0110002F, 0x30},
        {0x01100030, 0x30}, {0x01100031, 0x30}, {0x0210001F, 0x30},
    };
    // Listing every code keeps SetPixelFormat from falling back to a default for any row.
    StubSensor s(&dev, kAllDepthCodes);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // The 0xFFFF preset proves that each code writes its depth, including 0, instead of
        // leaving the previous one.
        s.SetDepthBits(0xFFFF);
        EXPECT_EQ(s.SetPixelFormat(row.code), 0);
        EXPECT_EQ(s.PixelFormat(), row.code);
        EXPECT_EQ(s.DepthBits(), row.depth);
    }
}

// A code missing from the capability list is accepted with 0 but replaced by the list's first
// entry. That entry's depth (0x20 for BAYGR12) applies, and only the "don't support" line is
// logged.
TEST_F(DeviceFixture, PixelFormatOutsideTheListTakesTheDefault)
{
    nbxtest::ClearSyslog();
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR8});
    EXPECT_EQ(s.SetPixelFormat(CAMERA_MEDIA_TYPE_MONO10), 0);
    EXPECT_EQ(s.PixelFormat(), CAMERA_MEDIA_TYPE_BAYGR12);
    EXPECT_EQ(s.DepthBits(), 0x20);
    EXPECT_TRUE(nbxtest::SyslogHas(
        "[ZDebug 115] Set the pixel format 17825795 current sensor don't support, use the default format\r\n"));
    EXPECT_EQ(nbxtest::SyslogCount("we don't recognize"), 0);
}

// A listed code without a depth rule is stored as asked, its depth drops to 0, and the code is
// logged in hex without its leading zero.
TEST_F(DeviceFixture, ListedCodeWithoutDepthRuleLogsAndTakesDepthZero)
{
    nbxtest::ClearSyslog();
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_RGB8});
    s.SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR16);
    // Establishes a nonzero depth first so that the drop to 0 is observable.
    ASSERT_EQ(s.DepthBits(), 0x30);
    EXPECT_EQ(s.SetPixelFormat(CAMERA_MEDIA_TYPE_RGB8), 0);
    EXPECT_EQ(s.PixelFormat(), CAMERA_MEDIA_TYPE_RGB8);
    EXPECT_EQ(s.DepthBits(), 0);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] The bayer format we don't recognize, format 0x2180014\r\n"));
    EXPECT_EQ(nbxtest::SyslogCount("current sensor don't support"), 0);
}

// ---------------------------------------------------------------------------
// FPGA image set-up

TEST_F(DeviceFixture, SetupImageSlotIsRoundedToWholeMegabytes)
{
    struct Row {
        uint16_t depth;
        uint16_t width, height;
        uint32_t slot;
        uint32_t total;
        int bpp;
    };
    const Row rows[] = {
        // 1280 x 819 = 1,048,320 pixels + 256 is exactly 1 MiB: 128 slots.
        {0, 1280, 819, 0x100000, 0x8000000, 8},
        // One pixel more (37 x 28333 = 1,048,321): 2 MiB, 64 slots.
        {0, 37, 28333, 0x200000, 0x8000000, 8},
        // 16-bit: (1920 x 1080 + 128) x 2 = 0x3F4900 -> 4 MiB.
        {0x30, 1920, 1080, 0x400000, 0x8000000, 16},
        {0x20, 1920, 1080, 0x400000, 0x8000000, 16},
        // 3 MiB slots: 42 of them fit into 128 MiB.
        {0, 2048, 1500, 0x300000, 42 * 0x300000, 8},
    };
    // Each row uses its own device so the call list holds only that SetupImage.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        FakeDevice d("SN");
        StubSensor s(&d, {CAMERA_MEDIA_TYPE_BAYGR8});
        s.SetPixelFormat(CAMERA_MEDIA_TYPE_BAYGR8);
        s.SetDepthBits(row.depth);
        // The window call passes the first six arguments through and adds bits per pixel: 8 for
        // depth 0, and 16 for 0x20 or 0x30. The buffer call gets offset 0, the total, the slot
        // size and the last argument.
        ASSERT_EQ(s.SetupImage(3, 4, row.width, row.height, 1936, 1096, 0x8000000, 2), 0);
        // Traced for the last row, 2048 x 1500 + 256 = 3,072,256 bytes rounds up to 3 MiB
        // (3,145,728). floor(128 / 3) = 42 slots then gives a total of 42 x 3 MiB.
        const std::vector<DeviceCall> expected = {
            {"SetFpgaWindow", {3, 4, row.width, row.height, 1936, 1096, row.bpp}},
            {"SetFpgaBuffer", {0, row.total, row.slot, 2}},
            {"SetFpgaPixelFormat", {CAMERA_MEDIA_TYPE_BAYGR8}},
        };
        EXPECT_EQ(d.Calls(), expected) << ToString(d.Calls());
    }
}

// Rows pair types that produce the three set-up calls with neighbours that do not. Both kinds
// return 0.
TEST_F(DeviceFixture, SetupImageOnlyForMappedFpgaTypes)
{
    struct Row {
        int fpga;
        bool mapped;
    };
    // Mapped: 1, 9, 100, 109, 200, 204, 300, 302, 304, 306. Not mapped: 0, 10, 110, 205, 303, 307.
    const Row rows[] = {{0, false}, {1, true},    {9, true},    {10, false},  {100, true}, {109, true},
                        {110, false}, {200, true}, {204, true}, {205, false}, {300, true}, {302, true},
                        {303, false}, {304, true}, {306, true}, {307, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fpga);
        FakeDevice d("SN");
        d.fpgaType = row.fpga;
        StubSensor s(&d, {CAMERA_MEDIA_TYPE_MONO8});
        EXPECT_EQ(s.SetupImage(0, 0, 640, 480, 640, 480, 0x8000000, 0), 0);
        EXPECT_EQ(d.Calls().size(), row.mapped ? 3u : 0u) << ToString(d.Calls());
    }
}

TEST_F(DeviceFixture, SetupImageStopsAtTheFirstFailingCall)
{
    // Each of the three set-up calls is made to fail in turn.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        FakeDevice d("SN");
        StubSensor s(&d, {CAMERA_MEDIA_TYPE_MONO8});
        d.FailAt(n, -13);
        EXPECT_EQ(s.SetupImage(0, 0, 640, 480, 640, 480, 0x8000000, 0), -13);
        // The failing call is the last one logged, and its code is returned unchanged.
        EXPECT_EQ(d.Calls().size(), static_cast<size_t>(n));
    }
}

// At 16 bits, (65535 x 65535 + 128) x 2 is about 8.6 GB, more than a 32-bit buffer size holds. The
// window call is still made, then the set-up stops with BAD_ARGUMENT before the buffer call.
TEST_F(DeviceFixture, SetupImageRefusesAFrameLargerThanTheBufferAddressing)
{
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_MONO16});
    s.SetDepthBits(0x30);
    EXPECT_EQ(s.SetupImage(0, 0, 65535, 65535, 65535, 65535, 0x8000000, 0), CAMERA_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(dev.Calls().size(), 1u);
    EXPECT_EQ(dev.Calls()[0].op, "SetFpgaWindow");
}

// Only 1 and 2 pass through. Every other value, negative or large, maps to 0.
TEST(SensorHelpers, BufferModeFromParameter)
{
    EXPECT_EQ(StubSensor::BufModeFromParam(1), 1);
    EXPECT_EQ(StubSensor::BufModeFromParam(2), 2);
    for (int mode : {0, 3, -1, 255}) {
        EXPECT_EQ(StubSensor::BufModeFromParam(mode), 0) << mode;
    }
}

// A new driver starts at one frame per trigger with a zero counter. Changing the count also clears
// a counter already at 4.
TEST_F(DeviceFixture, FramesPerTriggerSetsTheCountAndClearsTheCounter)
{
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_MONO8});
    EXPECT_EQ(s.FramesPerTrigger(), 1u);
    EXPECT_EQ(s.FrameCounter(), 0u);
    s.SetFrameCounter(4);
    s.SetFramesPerTrigger(5);
    EXPECT_EQ(s.FramesPerTrigger(), 5u);
    EXPECT_EQ(s.FrameCounter(), 0u);
}

// The base answers UNSUPPORTED for WDR and AE target, and GetWdr still writes 0 into its output
// (preset 7). SetRoiOffset succeeds, and none of them reaches the device.
TEST_F(DeviceFixture, BaseOperationsKeepTheirAnswers)
{
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_MONO8});
    int on = 7;
    EXPECT_EQ(s.SetWdr(1), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(s.GetWdr(&on), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(s.SetAeTarget(50), CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(s.SetRoiOffset(10, 10), 0);
    EXPECT_TRUE(dev.Calls().empty());
}

// ---------------------------------------------------------------------------
// Shared driver helpers

TEST_F(DeviceFixture, ResetPulses)
{
    // GPIO pulse: set the line's direction, drive it to 0, wait 10 ms, drive it to 1, wait 10 ms.
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_MONO8});
    ASSERT_EQ(s.PulseResetGpio(28), 0);
    std::vector<DeviceCall> expected = {
        {"SetGpioDir", {28, 0}}, {"SetGpio", {28, 0}}, {"Sleep", {10}}, {"SetGpio", {28, 1}}, {"Sleep", {10}},
    };
    EXPECT_EQ(dev.Calls(), expected) << ToString(dev.Calls());

    dev.ClearLog();
    // Only bit 16 is pulsed. 0x12345 is written back as 0x02345 and then restored, so every other
    // bit of register 15 survives.
    dev.FpgaRegs()[15] = 0x00012345;
    ASSERT_EQ(s.PulseResetFpgaReg(), 0);
    expected = {
        {"ReadFpgaReg", {15}},          {"WriteFpgaReg", {15, 0x02345}}, {"Sleep", {10}},
        {"WriteFpgaReg", {15, 0x12345}}, {"Sleep", {10}},
    };
    EXPECT_EQ(dev.Calls(), expected) << ToString(dev.Calls());
}

TEST_F(DeviceFixture, ResetByBoardWiring)
{
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_MONO8});
    dev.FpgaRegs()[15] = 0x00010000;
    struct Row {
        SensorReset reset;
        std::vector<DeviceCall> calls;
    };
    // The reset descriptors are plain values, so each row can state the exact call sequence its
    // wiring produces.
    const Row rows[] = {
        {ResetByGpio(29),
         {{"SetGpioDir", {29, 0}}, {"SetGpio", {29, 0}}, {"Sleep", {10}}, {"SetGpio", {29, 1}}, {"Sleep", {10}}}},
        // Both lines go low before either rises.
        {ResetByGpioPair(23, 71),
         {{"SetGpioDir", {23, 0}},
          {"SetGpio", {23, 0}},
          {"SetGpioDir", {71, 0}},
          {"SetGpio", {71, 0}},
          {"Sleep", {10}},
          {"SetGpio", {23, 1}},
          {"SetGpio", {71, 1}},
          {"Sleep", {10}}}},
        {kResetByFpgaReg,
         {{"ReadFpgaReg", {15}}, {"WriteFpgaReg", {15, 0}}, {"Sleep", {10}}, {"WriteFpgaReg", {15, 0x10000}},
          {"Sleep", {10}}}},
        {kNoReset, {}},
    };
    // kNoReset answers 0 without any call.
    for (const Row& row : rows) {
        SCOPED_TRACE(ToString(row.calls));
        dev.ClearLog();
        EXPECT_EQ(s.PulseReset(row.reset), 0);
        EXPECT_EQ(dev.Calls(), row.calls) << ToString(dev.Calls());
    }
    // A failing step ends the pulse with its code.
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        dev.ClearLog();
        dev.FailAt(n, -13);
        EXPECT_EQ(s.PulseReset(ResetByGpioPair(23, 71)), -13);
        EXPECT_EQ(dev.CountedCalls().size(), static_cast<size_t>(n));
    }
    // Disarms the failure so no later call in this test sees it.
    dev.FailAt(0, 0);
}

// The 300-series sensor pair with GPIO 65 driven before the pulse, after it
// or before its closing pause; GPIO 66 of the boards without an FPGA held low
// for 100 ms beside GPIO 65.
TEST_F(DeviceFixture, ResetWithAFurtherOrHeldLine)
{
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_MONO8});
    const std::vector<DeviceCall> pairLow = {
        {"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"SetGpioDir", {71, 0}}, {"SetGpio", {71, 0}}, {"Sleep", {10}},
        {"SetGpio", {23, 1}},    {"SetGpio", {71, 1}}};
    // The further line: set direction, then drive it to the given level 1.
    const std::vector<DeviceCall> line65 = {{"SetGpioDir", {65, 0}}, {"SetGpio", {65, 1}}};
    // Concatenates call fragments in order, so each row reads as its ordering of the same pieces.
    auto join = [](std::initializer_list<std::vector<DeviceCall>> parts) {
        std::vector<DeviceCall> all;
        for (const auto& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    const std::vector<DeviceCall> pause = {{"Sleep", {10}}};
    struct Row {
        SensorReset reset;
        std::vector<DeviceCall> calls;
    };
    const SensorReset pair = ResetByGpioPair(23, 71);
    // BeforePulse puts the line first, AfterPulse after the closing pause, and BeforePause between
    // the rising edges and that pause. The single-GPIO row shows that AfterPulse works the same
    // way for a one-line reset.
    const Row rows[] = {
        {WithResetLine(pair, SensorResetLine::BeforePulse, 65, 1), join({line65, pairLow, pause})},
        {WithResetLine(pair, SensorResetLine::AfterPulse, 65, 1), join({pairLow, pause, line65})},
        {WithResetLine(pair, SensorResetLine::BeforePause, 65, 1), join({pairLow, line65, pause})},
        {WithResetLine(ResetByGpio(23), SensorResetLine::AfterPulse, 65, 1),
         {{"SetGpioDir", {23, 0}}, {"SetGpio", {23, 0}}, {"Sleep", {10}}, {"SetGpio", {23, 1}}, {"Sleep", {10}},
          {"SetGpioDir", {65, 0}}, {"SetGpio", {65, 1}}}},
        {ResetByGpioHeld(66, 65, 1, 20),
         {{"SetGpioDir", {66, 0}}, {"SetGpioDir", {65, 0}}, {"SetGpio", {66, 0}}, {"SetGpio", {65, 1}},
          {"Sleep", {100}}, {"SetGpio", {66, 1}}, {"Sleep", {20}}}},
        {ResetByGpioHeld(66, 65, 0, 0),
         {{"SetGpioDir", {66, 0}}, {"SetGpioDir", {65, 0}}, {"SetGpio", {66, 0}}, {"SetGpio", {65, 0}},
          {"Sleep", {100}}, {"SetGpio", {66, 1}}}},
    };
    // Each row starts from a cleared log so the comparison covers that reset alone.
    for (const Row& row : rows) {
        SCOPED_TRACE(ToString(row.calls));
        dev.ClearLog();
        EXPECT_EQ(s.PulseReset(row.reset), 0);
        EXPECT_EQ(dev.Calls(), row.calls) << ToString(dev.Calls());
    }
    // A failing further line ends the reset with its code, before the pulse
    // when it comes first.
    dev.ClearLog();
    // With the line placed first, failing the first counted call means the pair pulse never
    // starts.
    dev.FailAt(1, -13);
    EXPECT_EQ(s.PulseReset(WithResetLine(pair, SensorResetLine::BeforePulse, 65, 1)), -13);
    EXPECT_EQ(dev.CountedCalls().size(), 1u);
    dev.FailAt(0, 0);
}

TEST_F(DeviceFixture, ChipProbeResetsThenComparesEveryIdentifier)
{
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_MONO8});
    struct Row {
        const char* what;
        uint16_t reg0, reg1;
        int failAt;
        int resetResult;
        int expected;
        // Counts the bus select and identifier reads. The reset itself makes none once resetResult
        // is set.
        size_t calls;  // counted calls made
    };
    // A mismatch in either identifier answers NO_HANDLE. A read failure returns the read's own
    // code, and a reset failure returns before any read.
    const Row rows[] = {
        {"both match", 0x50D0, 0x0001, 0, 0, 0, 3},
        {"second differs", 0x50D0, 0x0002, 0, 0, CAMERA_STATUS_NO_HANDLE, 3},
        // The second identifier is read even when the first already differs.
        {"first differs", 0x50D1, 0x0001, 0, 0, CAMERA_STATUS_NO_HANDLE, 3},
        {"reset fails", 0x50D0, 0x0001, 0, -13, -13, 0},
        {"first read fails", 0x50D0, 0x0001, 2, 0, -7, 2},
        {"second read fails", 0x50D0, 0x0001, 3, 0, -7, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        dev.ClearLog();
        // Bus 0x20 is the one the stub's ResetSensor selects, so these are the registers the probe
        // reads.
        dev.SensorRegs(0x20)[0x0000] = row.reg0;
        dev.SensorRegs(0x20)[0x0001] = row.reg1;
        // A failAt of 0 leaves every call succeeding.
        dev.FailAt(row.failAt, -7);
        s.resetResult = row.resetResult;
        // Each pair is register then expected value. Every pair is read in list order before the
        // result is decided.
        EXPECT_EQ(s.ProbeChipIds({{0x0000, 0x50D0}, {0x0001, 0x0001}}), row.expected);
        EXPECT_EQ(dev.CountedCalls().size(), row.calls) << ToString(dev.Calls());
    }
    dev.FailAt(0, 0);
}

TEST(SensorHelpers, FrameSpeedRulesScaleTheModeTiming)
{
    struct Row {
        SpeedRule rule;
        uint32_t hmax, vmax;  // from the window step's 4400 and 1125
    };
    // Traced from these rows, hmax is 4400 halved once per step of the second field (2200, 1100,
    // 550) and raised to the fifth field's floor (550 becomes 1000). Scale gives 2 x floor(30 x
    // 1125 / fourth field), Even takes 1125 down to 1124, and Scale60of114 gives 2 x floor(60 x
    // 1125 / 114).
    const Row rows[] = {
        {{2, 0, VmaxRule::Keep, 0, 0, {nullptr, 0}}, 4400, 1125},
        {{1, 1, VmaxRule::Keep, 0, 1000, {nullptr, 0}}, 2200, 1125},
        {{0, 2, VmaxRule::Keep, 0, 1000, {nullptr, 0}}, 1100, 1125},
        {{0, 3, VmaxRule::Keep, 0, 1000, {nullptr, 0}}, 1000, 1125},  // 550 raised to the floor
        {{2, 0, VmaxRule::Scale, 46, 0, {nullptr, 0}}, 4400, 1466},   // 2 x floor(33750 / 46)
        {{2, 0, VmaxRule::Scale, 20, 0, {nullptr, 0}}, 4400, 3374},   // 2 x floor(33750 / 20)
        {{2, 0, VmaxRule::Even, 0, 1000, {nullptr, 0}}, 4400, 1124},
        {{1, 1, VmaxRule::Scale60of114, 0, 1000, {nullptr, 0}}, 2200, 1184},  // 2 x floor(67500 / 114)
    };
    for (const Row& row : rows) {
        const SpeedTiming t = ApplySpeedRule(row.rule, 4400, 1125);
        EXPECT_EQ(t.hmax, row.hmax);
        EXPECT_EQ(t.vmax, row.vmax);
    }
    // Frame lengths near the top of 32 bits scale without overflow.
    const SpeedTiming big = ApplySpeedRule({2, 0, VmaxRule::Scale, 40, 0, {nullptr, 0}}, 4400, 0xFFFFFFF0u);
    EXPECT_EQ(big.vmax, static_cast<uint32_t>(2 * (30ull * 0xFFFFFFF0u / 40)));
}

TEST_F(DeviceFixture, TriggerModes)
{
    // Preset so that GetTriggerConfig returns these values to ApplyFpgaTriggerMode.
    dev.triggerModeBits = 0x21;
    dev.triggerSignal = 3;
    StubSensor s(&dev, {CAMERA_MEDIA_TYPE_MONO8});
    struct Row {
        int mode;
        std::vector<DeviceCall> calls;
    };
    // Every handled mode first reads the configuration and writes 0x129 as its first argument.
    // Modes 1 and 2 also pass the two timing arguments (10, 0xFFFF) through. Mode 0 sets no
    // timing, and modes 3 and -1 make no call yet still answer 0.
    const Row rows[] = {
        {0, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x129, 0, 1, 0}}}},
        {1, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x129, 6, 1, 1}}, {"SetTriggerTiming", {10, 0xFFFF}}}},
        {2, {{"GetTriggerConfig", {}}, {"SetTriggerConfig", {0x129, 3, 1, 1}}, {"SetTriggerTiming", {10, 0xFFFF}}}},
        {3, {}},
        {-1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        dev.ClearLog();
        EXPECT_EQ(s.ApplyFpgaTriggerMode(row.mode, 10, 0xFFFF), 0);
        EXPECT_EQ(dev.Calls(), row.calls) << ToString(dev.Calls());
    }
}

TEST(SensorHelpers, RegisterFieldsSplitLowByteFirst)
{
    CSensorRegTable t;
    t.Add(RegField(0x3018, 20), 0x3FFFF)           // three registers, top masked to 4 bits
        .Add(RegField(0x3020, 17, true), 0x1ABCD)  // top first, bit 16 only
        .Add(RegField(0x3040, 11), 0xFFFF)         // bits 8-10
        .Add(Reg8(0x3014), 0x1DC)
        .Wait(5);
    // Traced: 0x3FFFF splits low byte first into 0xFF, 0xFF and 0x03 (top masked to 4 bits). The
    // reversed 17-bit field writes 0x3022 = 0x01 first. The 11-bit field gives 0xFF and 0x07, Reg8
    // keeps 0xDC of 0x1DC, and Wait becomes the marker pair 0xFFFF, 5.
    const std::vector<uint16_t> expected = {
        0x3018, 0xFF, 0x3019, 0xFF, 0x301A, 0x03, 0x3022, 0x01, 0x3021, 0xAB, 0x3020, 0xCD,
        0x3040, 0xFF, 0x3041, 0x07, 0x3014, 0xDC, 0xFFFF, 5,
    };
    EXPECT_EQ(std::vector<uint16_t>(t.Words(), t.Words() + t.WordCount()), expected);
    // The wait marker counts as a pair, so six registers across three fields plus one byte
    // register and one wait make 10.
    EXPECT_EQ(t.PairCount(), 10u);
}

TEST(SensorHelpers, TableValidity)
{
    // IsValidTable is constexpr, so these checks run at compile time. Waits of 50 ms pass while
    // 5000 ms fails, and values above 0xFF fail unless a wider maximum is passed.
    constexpr RegVal good[] = {{0x3000, 0x01}, {kRegWaitMs, 50}, {0x3002, 0xFF}};
    constexpr RegVal longWait[] = {{kRegWaitMs, 5000}};
    constexpr RegVal wide[] = {{0x3000, 0x100}};
    static_assert(IsValidTable(good), "valid");
    static_assert(!IsValidTable(longWait), "wait too long");
    static_assert(!IsValidTable(wide), "value beyond 8 bits");
    static_assert(IsValidTable(wide, 0xFFFF), "16-bit registers");
}

TEST(SensorTiming, MicrosecondsToLinesSaturates)
{
    constexpr double kLineNs = 30555.555555555555;  // 4400 clocks of 144 MHz
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double us;
        uint32_t lines;
    };
    // Lines are us x 1000 / kLineNs rounded to nearest, then raised to the minimum 2. For example,
    // 1000 us / 30.5556 us = 32.73 gives 33, and 76.39 us = 2.50003 lines gives 3. Zero, negative,
    // NaN and -inf all land on 2, while +inf and 1e300 saturate to 0xFFFFFFFF.
    const Row rows[] = {
        {1000.0, 33},  // 32.73 lines
        {1e6, 32727},
        {45.83, 2},    // 1.4999 lines: rounds to 1, raised to the minimum
        {45.84, 2},
        {76.39, 3},    // 2.50003 lines
        {0.0, 2},
        {-5.0, 2},
        {nan, 2},
        {-inf, 2},
        {inf, 0xFFFFFFFFu},
        {1e300, 0xFFFFFFFFu},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.us);
        // The preset shows that each valid call writes its result.
        uint32_t lines = 12345;
        ASSERT_EQ(ExposureUsToLines(row.us, kLineNs, 2, &lines), 0);
        EXPECT_EQ(lines, row.lines);
    }
    uint32_t lines = 12345;
    // A zero, negative or NaN line time is refused with NOT_INITED and leaves the output at its
    // previous value.
    for (double lineNs : {0.0, -1.0, nan}) {
        EXPECT_EQ(ExposureUsToLines(1000.0, lineNs, 2, &lines), CAMERA_STATUS_NOT_INITED);
        EXPECT_EQ(lines, 12345u);
    }
}

TEST(SensorTiming, LineTimingFromClockAndLengths)
{
    // 1e9 / 144e6 = 6.9444 ns per clock, and 4400 clocks make 30555.56 ns = 30.5556 us per line.
    // 1466 lines make 44,794,444.44 ns per frame.
    const LineTiming t = ComputeLineTiming(144000000, 4400, 1466);
    EXPECT_NEAR(t.nsPerClock, 6.944444, 1e-6);
    EXPECT_NEAR(t.lineTimeUs, 30.555556, 1e-6);
    EXPECT_NEAR(t.frameTimeNs, 44794444.44, 0.01);
    // A zero pixel clock yields zero times rather than a division by zero.
    const LineTiming none = ComputeLineTiming(0, 4400, 1466);
    EXPECT_EQ(none.lineTimeNs, 0.0);
    EXPECT_EQ(none.frameTimeNs, 0.0);
    // Conversion clamps below at 0 and above at 0xFFFFFFFF, and truncates in between (7.9 gives
    // 7).
    EXPECT_EQ(SaturateToU32(-1.0), 0u);
    EXPECT_EQ(SaturateToU32(4294967295.5), 0xFFFFFFFFu);
    EXPECT_EQ(SaturateToU32(7.9), 7u);
}

}  // namespace
