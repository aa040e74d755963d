/*
 * Builds simulated camera profiles: eight hand-named variants and one camera per row of a (sensor
 * type, FPGA type) table. Every profile comes from Make, which fills the bus identity and FPGA
 * fields and then calls SetStorage to write that identity into an EEPROM or a flash image. The
 * named builders start from Make, or from MainRoadProfile, and then change individual fields.
 * ProfileByName maps a launcher name back to a builder or a table row, and ProfileNames lists
 * those same names.
 */
#include "SimProfile.h"

#include <cstdio>

#include "SimFpgaTypes.h"

namespace nbxsim {

// Only the serial is set; every other identity field keeps its Identity default, so callers fill
// product, port, sensor, device and board fields themselves.
Identity DefaultIdentity(const std::string& serial)
{
    Identity id;
    id.serial = serial;
    return id;
}

void SetStorage(SimProfile* p, const Identity& id, const StorageFaults& faults, int eepromLayout)
{
    // Device type 0x1201 gets an EEPROM image and ignores faults; every other type gets a flash
    // image built with faults and ignores eepromLayout. The unused buffer is cleared, so a profile
    // never carries both images.
    if (p->deviceType == 0x1201) {
        p->flash.clear();
        p->eeprom = BuildEepromImage(id, eepromLayout);
    } else {
        p->eeprom.clear();
        p->flash = BuildFlashImage(id, faults);
    }
}

namespace {

// Storage is built with no faults. An FPGA type unknown to FindFpgaType leaves selfLoadVersion at
// its default and gives board id 0; a known self-loading type supplies its boot version instead.
SimProfile Make(const std::string& name, const std::string& serial, SimSpeed speed,
                uint16_t deviceType, uint32_t fpgaType, uint32_t sensorType, const std::string& product,
                uint32_t deviceId, int eepromLayout)
{
    SimProfile p;
    p.name = name;
    p.speed = speed;
    p.deviceType = deviceType;
    p.fpgaType = fpgaType;
    p.sensorType = sensorType;
    const SimFpgaType* fpga = FindFpgaType(fpgaType);
    if (fpga != nullptr && fpga->selfLoading)
        p.selfLoadVersion = fpga->bootVersion;
    Identity id = DefaultIdentity(serial);
    id.productName = product;
    // Only High reports USB2.0; Super and SuperPlus both report USB3.0.
    id.portType = speed == SimSpeed::High ? "USB2.0" : "USB3.0";
    id.sensorType = sensorType;
    id.deviceId = deviceId;
    id.property.boardId = fpga != nullptr ? fpga->boardId : 0;
    SetStorage(&p, id, {}, eepromLayout);
    return p;
}

// Cameras by sensor type and FPGA type. Self-loading boards of the 8/9 and
// 300 families are USB 3.0; the older host-configured boards 1-7 and the
// 102 and 108 boards USB 2.0; the other 100 boards USB 3.0.
const std::vector<SimProfileRow> kProfileRows = {
    // sensor, FPGA, speed, device type, product id and name, device id, geometry[, sensors]
    {14, 9, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C1", 0x02900000, 1920, 1080, 1},
    {13, 102, SimSpeed::High, 0x1201, 0x3C11, "Kivra-C3", 0x02920000, 1920, 1080, 1},
    {36, 4, SimSpeed::High, 0x1201, 0x3C11, "Kivra-M7", 0x02940000, 1920, 1080, 1},
    {37, 5, SimSpeed::High, 0x1201, 0x3C11, "Kivra-M8", 0x02950000, 1920, 1080, 1},
    {14, 105, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C9", 0x02960000, 1920, 1080, 1},
    {37, 106, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M2", 0x02970000, 7680, 1080, 1, 4},
    {36, 108, SimSpeed::High, 0x1201, 0x3C10, "Kivra-M4", 0x02980000, 1920, 1080, 1},
    {13, 304, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C10", 0x02990000, 1920, 1080, 1},
    {58, 109, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C58", 0x029B0000, 3856, 2180, 1},
    {56, 109, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C56", 0x029D0000, 2712, 1538, 1},
    {40, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C40", 0x029E0000, 2592, 1944, 1},
    {41, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M41", 0x029F0000, 2592, 1944, 1},
    {51, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C51", 0x02A00000, 1280, 960, 1},
    {17, 104, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C17", 0x02A10000, 3072, 2048, 1},
    {21, 104, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M21", 0x02A20000, 3072, 2048, 1},
    {39, 107, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C39", 0x02A30000, 4144, 2822, 1},
    {38, 107, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C38", 0x02A40000, 3008, 3008, 1},
    // The serial-bus global-shutter sensors and the FPGA-synced large ones.
    {48, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C48", 0x02A50000, 1440, 1080, 1},
    {49, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M49", 0x02A60000, 1440, 1080, 1},
    {42, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C42", 0x02A70000, 720, 540, 1},
    {43, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M43", 0x02A80000, 720, 540, 1},
    {46, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C46", 0x02A90000, 720, 540, 1},
    {47, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M47", 0x02AA0000, 720, 540, 1},
    {34, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C34", 0x02AB0000, 2048, 1536, 1},
    {35, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M35", 0x02AC0000, 2048, 1536, 1},
    {32, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C32", 0x02AD0000, 2448, 2048, 1},
    {33, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M33", 0x02AE0000, 2448, 2048, 1},
    {22, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C22", 0x02AF0000, 5472, 3648, 1},
    {23, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M23", 0x02B00000, 5472, 3648, 1},
    {30, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C30", 0x02B10000, 4000, 3000, 1},
    {31, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-M31", 0x02B20000, 4000, 3000, 1},
    {16, 103, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-C16", 0x02B30000, 4608, 3456, 1},
    // onsemi, Aptina and SmartSens sensors
    {1, 1, SimSpeed::High, 0x1201, 0x3C11, "Kivra-T1", 0x00010000, 2048, 1536, 1},
    {2, 2, SimSpeed::High, 0x1201, 0x3C11, "Kivra-A2", 0x00020000, 1280, 960, 1},
    {3, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-P3", 0x00030000, 2592, 1944, 1},
    {4, 3, SimSpeed::High, 0x1201, 0x3C11, "Kivra-P4", 0x00040000, 2592, 1944, 1},
    {5, 3, SimSpeed::High, 0x1201, 0x3C11, "Kivra-V5", 0x00050000, 752, 480, 1},
    {6, 1, SimSpeed::High, 0x1201, 0x3C11, "Kivra-V6", 0x00060000, 752, 480, 1},
    {7, 3, SimSpeed::High, 0x1201, 0x3C11, "Kivra-M7M", 0x00070000, 1280, 1024, 1},
    {8, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-J8", 0x00080000, 3664, 2748, 1},
    {9, 7, SimSpeed::High, 0x1201, 0x3C11, "Kivra-J9", 0x00090000, 7328, 2748, 1, 2},
    {10, 1, SimSpeed::High, 0x1201, 0x3C11, "Kivra-A10", 0x000A0000, 1280, 960, 1},
    {11, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-A11", 0x000B0000, 1280, 960, 1},
    {12, 1, SimSpeed::High, 0x1201, 0x3C11, "Kivra-M12", 0x000C0000, 1280, 1024, 1},
    {19, 106, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-A19", 0x00130000, 7680, 1200, 1, 4},
    {20, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-A20", 0x00140000, 1920, 1200, 1},
    {53, 9, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-S53", 0x00350000, 1280, 1024, 1},
    {54, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-S54", 0x00360000, 1280, 1024, 1},
    // Two bytes a pixel: 640 x 480 as 1280 bytes a row.
    {18, 303, SimSpeed::High, 0x1201, 0x3C11, "Kivra-O18", 0x00120000, 1280, 480, 1},
    // The placeholder driver's fixed output.
    {15, 0, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-O15", 0x000F0000, 1280, 720, 1},
    // e2v and PYTHON1300 global-shutter cameras on the USB 3.0 board 100.
    {24, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-G1", 0x07600000, 1280, 1024, 1},
    {25, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-G2", 0x07610000, 1280, 1024, 1},
    {26, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-G3", 0x07700000, 1600, 1200, 1},
    {27, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-G4", 0x07710000, 1600, 1200, 1},
    {28, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-G5", 0x13000000, 1280, 1024, 1},
    {29, 100, SimSpeed::Super, 0x1301, 0x3C10, "Kivra-G6", 0x13010000, 1280, 1024, 1},
};

}  // namespace

SimProfile MainRoadProfile(const std::string& serial)
{
    SimProfile p;
    // Row (14, 9) is in kProfileRows, so TableProfile always fills p here; the table name it sets
    // is replaced on the next line.
    TableProfile(14, 9, serial, &p);
    p.name = "main-road";
    return p;
}

SimProfile HostConfiguredProfile(const std::string& serial)
{
    // This is not a table row: FPGA 106 with sensor 14 keeps the default product id 0x3C10 and the
    // default 1920 x 1080 pattern and chart geometry.
    return Make("host-configured", serial, SimSpeed::Super, 0x1301, 106, 14, "Kivra-C2",
                0x02910000, 1);
}

SimProfile HostConfiguredPllUsb2Profile(const std::string& serial)
{
    SimProfile p = Make("host-configured-pll", serial, SimSpeed::High, 0x1201, 102, 14,
                        "Kivra-C3", 0x02920000, 1);
    // Make leaves productId at the default 0x3C10, so the id is set afterwards, as TableProfile
    // does for its rows.
    p.productId = 0x3C11;
    return p;
}

SimProfile CooledProfile(const std::string& serial)
{
    SimProfile p = Make("cooled", serial, SimSpeed::Super, 0x1301, 107, 38, "Kivra-C6",
                        0x05330000, 1);
    p.cooled = true;
    p.patternWidth = 3008;
    p.patternHeight = 3008;
    p.chartWidth = 3008;
    p.chartHeight = 3008;
    // 100000 us between frames gives 10 frames a second. The 3008 x 3008 geometry matches the
    // table row for sensor 38 on FPGA 107.
    p.framePeriodUs = 100000;
    return p;
}

SimProfile BridgeLoadedUsb2Profile(const std::string& serial)
{
    // EEPROM layout 0, so both layouts have a profile.
    SimProfile p = Make("bridge-loaded", serial, SimSpeed::High, 0x1201, 108, 14, "Kivra-C4",
                        0x02930000, 0);
    p.bridgeFlashValid = false;
    return p;
}

SimProfile UnprogrammedProfile(const std::string& serial)
{
    SimProfile p = MainRoadProfile(serial);
    p.name = "unprogrammed";
    // A fresh identity holds only the serial, so besides the cleared valid flag, the rebuilt image
    // lacks the product name, port type and board id that Make wrote.
    Identity id = DefaultIdentity(serial);
    id.property.valid = 0;
    // Default faults and layout 1. With main-road's device type 0x1301, this writes a new flash
    // image and clears the EEPROM.
    SetStorage(&p, id);
    return p;
}

SimProfile DecoyProductProfile(const std::string& serial)
{
    SimProfile p = MainRoadProfile(serial);
    p.name = "decoy-product";
    p.productId = 0x3C12;
    return p;
}

SimProfile DecoyVendorProfile(const std::string& serial)
{
    SimProfile p = MainRoadProfile(serial);
    p.name = "decoy-vendor";
    // Only the bus ids differ from main-road; the storage image stays the main-road one.
    p.vendorId = 0x1D50;
    p.productId = 0x3C10;
    return p;
}

const std::vector<SimProfileRow>& ProfileTable()
{
    return kProfileRows;
}

std::string TableProfileName(uint32_t sensorType, uint32_t fpgaType)
{
    // Sensor 14 on FPGA 9 gives "sensor14-fpga9". ProfileByName depends on this function producing
    // the same string again.
    return "sensor" + std::to_string(sensorType) + "-fpga" + std::to_string(fpgaType);
}

bool TableProfile(uint32_t sensorType, uint32_t fpgaType, const std::string& serial, SimProfile* out)
{
    // The first matching row wins; out is left untouched when no row matches.
    for (const SimProfileRow& r : kProfileRows) {
        if (r.sensorType != sensorType || r.fpgaType != fpgaType)
            continue;
        *out = Make(TableProfileName(sensorType, fpgaType), serial, r.speed, r.deviceType, fpgaType,
                    sensorType, r.productName, r.deviceId, 1);
        out->productId = r.productId;
        out->patternWidth = r.width;
        out->patternHeight = r.height;
        out->bytesPerSample = r.bytesPerSample;
        // Each sensor's chart gets an equal share of the pattern width. For example, the row for
        // sensor 37 on FPGA 106 has width 7680 and four sensors, giving a chart width of 1920.
        out->chartWidth = r.width / r.sensorsSideBySide;
        out->chartHeight = r.height;
        return true;
    }
    return false;
}

std::vector<std::string> ProfileNames()
{
    // These eight names must match the kNamed entries in ProfileByName. The table names follow in
    // table order, so the list has eight more entries than there are rows.
    std::vector<std::string> names = {"main-road",     "host-configured", "host-configured-pll",
                                      "cooled",        "bridge-loaded",   "unprogrammed",
                                      "decoy-product", "decoy-vendor"};
    for (const SimProfileRow& r : kProfileRows)
        names.push_back(TableProfileName(r.sensorType, r.fpgaType));
    return names;
}

bool ProfileByName(const std::string& name, const std::string& serial, SimProfile* out)
{
    using Builder = SimProfile (*)(const std::string&);
    // Function-local static table pairing each launcher name with its builder. Every builder takes
    // only the serial.
    static const struct {
        const char* name;
        Builder build;
    } kNamed[] = {
        {"main-road", MainRoadProfile},
        {"host-configured", HostConfiguredProfile},
        {"host-configured-pll", HostConfiguredPllUsb2Profile},
        {"cooled", CooledProfile},
        {"bridge-loaded", BridgeLoadedUsb2Profile},
        {"unprogrammed", UnprogrammedProfile},
        {"decoy-product", DecoyProductProfile},
        {"decoy-vendor", DecoyVendorProfile},
    };
    // The hand-named builders are checked first, by exact, case-sensitive comparison.
    for (const auto& entry : kNamed) {
        if (name == entry.name) {
            *out = entry.build(serial);
            return true;
        }
    }
    unsigned sensor = 0;
    unsigned fpga = 0;
    char tail = 0;
    // The trailing %c makes sscanf return 3 when anything follows the FPGA number, so only exactly
    // two conversions pass. Comparing against the rebuilt name then rejects spellings that %u
    // accepts, such as "sensor014-fpga9" or a space before a number. A well-formed name that has
    // no table row still fails, through TableProfile.
    if (std::sscanf(name.c_str(), "sensor%u-fpga%u%c", &sensor, &fpga, &tail) == 2 &&
        name == TableProfileName(sensor, fpga))
        return TableProfile(sensor, fpga, serial, out);
    return false;
}

}  // namespace nbxsim
