#include "SimProfile.h"

namespace nbxsim {

Identity DefaultIdentity(const std::string& serial)
{
    Identity id;
    id.serial = serial;
    return id;
}

void SetStorage(SimProfile* p, const Identity& id, const StorageFaults& faults, int eepromLayout)
{
    if (p->deviceType == 0x1201) {
        p->flash.clear();
        p->eeprom = BuildEepromImage(id, eepromLayout);
    } else {
        p->eeprom.clear();
        p->flash = BuildFlashImage(id, faults);
    }
}

namespace {

SimProfile Make(const std::string& name, const std::string& serial, SimSpeed speed,
                uint16_t deviceType, uint32_t boardId, uint32_t fpgaType, uint32_t sensorType,
                const std::string& product, uint32_t deviceId, int eepromLayout)
{
    SimProfile p;
    p.name = name;
    p.speed = speed;
    p.deviceType = deviceType;
    p.fpgaType = fpgaType;
    p.sensorType = sensorType;
    Identity id = DefaultIdentity(serial);
    id.productName = product;
    id.portType = speed == SimSpeed::High ? "USB2.0" : "USB3.0";
    id.sensorType = sensorType;
    id.deviceId = deviceId;
    id.property.boardId = boardId;
    SetStorage(&p, id, {}, eepromLayout);
    return p;
}

}  // namespace

SimProfile MainRoadProfile(const std::string& serial)
{
    SimProfile p = Make("main-road", serial, SimSpeed::Super, 0x1301, 0xAA0C0001, 9, 14,
                        "Kivra-C1", 0x02900000, 1);
    p.selfLoadVersion = 0x2201;
    return p;
}

SimProfile HostConfiguredProfile(const std::string& serial)
{
    return Make("host-configured", serial, SimSpeed::Super, 0x1301, 0xAA220006, 106, 14,
                "Kivra-C2", 0x02910000, 1);
}

SimProfile HostConfiguredPllUsb2Profile(const std::string& serial)
{
    SimProfile p = Make("host-configured-pll", serial, SimSpeed::High, 0x1201, 0xAA220002, 102,
                        14, "Kivra-C3", 0x02920000, 1);
    p.productId = 0x3C11;
    return p;
}

SimProfile CooledProfile(const std::string& serial)
{
    SimProfile p = Make("cooled", serial, SimSpeed::Super, 0x1301, 0xAA220007, 107, 38,
                        "Kivra-C6", 0x05330000, 1);
    p.cooled = true;
    p.patternWidth = 3008;
    p.framePeriodUs = 100000;
    return p;
}

SimProfile BridgeLoadedUsb2Profile(const std::string& serial)
{
    // EEPROM layout 0, so both layouts have a profile.
    SimProfile p = Make("bridge-loaded", serial, SimSpeed::High, 0x1201, 0xAA220008, 108, 14,
                        "Kivra-C4", 0x02930000, 0);
    p.selfLoadVersion = 0x1305;
    p.bridgeFlashValid = false;
    return p;
}

SimProfile UnprogrammedProfile(const std::string& serial)
{
    SimProfile p = MainRoadProfile(serial);
    p.name = "unprogrammed";
    Identity id = DefaultIdentity(serial);
    id.property.valid = 0;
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
    p.vendorId = 0x1D50;
    p.productId = 0x3C10;
    return p;
}

std::vector<std::string> ProfileNames()
{
    return {"main-road",    "host-configured", "host-configured-pll", "cooled",
            "bridge-loaded", "unprogrammed",   "decoy-product",       "decoy-vendor"};
}

bool ProfileByName(const std::string& name, const std::string& serial, SimProfile* out)
{
    using Builder = SimProfile (*)(const std::string&);
    static const struct {
        const char* name;
        Builder build;
    } kTable[] = {
        {"main-road", MainRoadProfile},
        {"host-configured", HostConfiguredProfile},
        {"host-configured-pll", HostConfiguredPllUsb2Profile},
        {"cooled", CooledProfile},
        {"bridge-loaded", BridgeLoadedUsb2Profile},
        {"unprogrammed", UnprogrammedProfile},
        {"decoy-product", DecoyProductProfile},
        {"decoy-vendor", DecoyVendorProfile},
    };
    for (const auto& entry : kTable) {
        if (name == entry.name) {
            *out = entry.build(serial);
            return true;
        }
    }
    return false;
}

}  // namespace nbxsim
