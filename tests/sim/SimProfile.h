// Simulated camera profiles: identity on the bus, storage contents, FPGA
// board and sensor. Built by small functions so a test can start from a
// profile and change what it needs.
#ifndef NBX_TESTS_SIM_SIM_PROFILE_H
#define NBX_TESTS_SIM_SIM_PROFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "SimStorage.h"

namespace nbxsim {

enum class SimSpeed { High, Super, SuperPlus };

// What the frames show: the deterministic byte pattern, or the colour chart
// of SimScene.h.
enum class SimScene { Pattern, Chart };

struct SimProfile {
    std::string name;
    uint16_t vendorId = 0x5A7C;
    uint16_t productId = 0x3C10;
    SimSpeed speed = SimSpeed::Super;
    uint16_t deviceType = 0x1301;     // answer to 0xB9
    uint16_t firmwareVersion = 0x1234;  // answer to 0xB6
    uint32_t fpgaType = 9;            // the board's real design family
    uint32_t sensorType = 14;
    uint16_t selfLoadVersion = 0x2201;  // what a self-loading FPGA boots into
    bool bridgeFlashValid = false;    // type 108: own flash holds a design
    std::vector<uint8_t> flash;       // USB 3.0 profiles
    std::vector<uint8_t> eeprom;      // USB 2.0 profiles
    // Frame pattern geometry where the FPGA registers do not tell it: the
    // row width when they hold no window, the whole frame on FPGA types 0
    // and 303, whose frame size nothing programs.
    uint32_t patternWidth = 1920;     // samples per pattern row
    uint32_t patternHeight = 1080;
    uint32_t bytesPerSample = 1;
    uint64_t framePeriodUs = 40000;   // 25 fps; 0 = frames on request only
    bool cooled = false;
    SimScene scene = SimScene::Pattern;
    // The sensor's pixel array, which the chart covers (each sensor's, where
    // several send side by side).
    uint32_t chartWidth = 1920;
    uint32_t chartHeight = 1080;
    // Where the chart starts, from the start of the driver's default
    // picture (SimSensorColour): a smaller chart may lie inside the array.
    uint32_t chartX = 0;
    uint32_t chartY = 0;
};

// The identity the profile builders start from (serial, names, property).
Identity DefaultIdentity(const std::string& serial);

SimProfile MainRoadProfile(const std::string& serial = "NBXSIM-MR01");
SimProfile HostConfiguredProfile(const std::string& serial = "NBXSIM-HC01");
SimProfile HostConfiguredPllUsb2Profile(const std::string& serial = "NBXSIM-PL01");
SimProfile CooledProfile(const std::string& serial = "NBXSIM-CO01");
SimProfile BridgeLoadedUsb2Profile(const std::string& serial = "NBXSIM-BR01");
SimProfile UnprogrammedProfile(const std::string& serial = "NBXSIM-UP01");
// Same vendor, product 0x3C12; and another vendor with product 0x3C10.
SimProfile DecoyProductProfile(const std::string& serial = "NBXSIM-DP01");
SimProfile DecoyVendorProfile(const std::string& serial = "NBXSIM-DV01");

// USB descriptors of the profile: device descriptor, then the configuration
// (interface 0, bulk IN endpoint 0x82).
std::vector<uint8_t> Descriptors(const SimProfile& profile);

// Rebuilds the storage image of `profile` from `id` (for tests that change
// names, the property block or break a checksum).
void SetStorage(SimProfile* profile, const Identity& id, const StorageFaults& faults = {},
                int eepromLayout = 1);

// One (sensor type, FPGA type) camera: a row of the profile table.
struct SimProfileRow {
    uint32_t sensorType;
    uint32_t fpgaType;
    SimSpeed speed;
    uint16_t deviceType;  // 0x1301: SPI flash; 0x1201: EEPROM (layout 1)
    uint16_t productId;
    const char* productName;
    uint32_t deviceId;
    uint32_t width, height, bytesPerSample;  // frame pattern geometry
    uint32_t sensorsSideBySide = 1;          // in the pattern width
};

// The rows, in table order; a driver issue adds its rows there.
const std::vector<SimProfileRow>& ProfileTable();
// "sensor<S>-fpga<F>", the name of a table profile.
std::string TableProfileName(uint32_t sensorType, uint32_t fpgaType);
// The camera of a table row; false when the table has no such row.
bool TableProfile(uint32_t sensorType, uint32_t fpgaType, const std::string& serial, SimProfile* out);

// By the names the launcher accepts: main-road, host-configured,
// host-configured-pll, cooled, bridge-loaded, unprogrammed, decoy-product,
// decoy-vendor, and the table's sensor<S>-fpga<F>. False for an unknown name.
bool ProfileByName(const std::string& name, const std::string& serial, SimProfile* out);
std::vector<std::string> ProfileNames();

}  // namespace nbxsim

#endif
