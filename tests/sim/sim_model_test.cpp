// The camera model on its own: storage images, request conventions, FPGA
// configuration, PLL port, frames and peripherals. Expected values are worked
// out by hand from the storage layouts and the USB protocol.
#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>

#include "FpgaImageHeader.h"
#include "SimCamera.h"
#include "SimFpgaTypes.h"
#include "SimProfile.h"
#include "SimStorage.h"

namespace nbxsim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes In(SimCamera& cam, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
         SimControlReply::Outcome* outcome = nullptr)
{
    SimSetup s{0xC0, request, value, index, length};
    SimControlReply r = cam.HandleControl(s, nullptr, 0);
    if (outcome)
        *outcome = r.outcome;
    return r.data;
}

SimControlReply::Outcome Out(SimCamera& cam, uint8_t request, uint16_t value, uint16_t index,
                             const Bytes& data)
{
    SimSetup s{0x40, request, value, index, static_cast<uint16_t>(data.size())};
    return cam.HandleControl(s, data.data(), data.size()).outcome;
}

uint8_t Sum8(const uint8_t* p, size_t n)
{
    return static_cast<uint8_t>(std::accumulate(p, p + n, 0u));
}

uint32_t Le32(const Bytes& b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

// A placeholder image as the firmware generator makes it.
Bytes MakeImage(uint32_t fpgaType, uint64_t sensors, uint16_t version, uint32_t payloadLen,
                size_t pad = 0)
{
    Bytes payload(payloadLen);
    for (uint32_t i = 0; i < payloadLen; ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    FpgaImageHeader h;
    h.fpgaType = fpgaType;
    h.sensorSet = sensors;
    h.version = version;
    h.payloadLength = payloadLen;
    h.payloadCrc32 = FpgaImageCrc32(payload.data(), payload.size());
    Bytes image(kFpgaImageHeaderSize + payload.size() + pad, 0);
    EncodeFpgaImageHeader(h, image.data());
    std::copy(payload.begin(), payload.end(), image.begin() + kFpgaImageHeaderSize);
    return image;
}

void SendConfigData(SimCamera& cam, const Bytes& image, uint16_t flags = 0)
{
    for (size_t off = 0; off < image.size(); off += 1024) {
        const size_t n = std::min<size_t>(1024, image.size() - off);
        Out(cam, 0xE4, flags, 0, Bytes(image.begin() + off, image.begin() + off + n));
    }
}

// PROGRAM pulse of a type with PROGRAM 64 / INIT 67; returns INIT reads until high.
int PulseProgram(SimCamera& cam, int program, int init)
{
    In(cam, 0xE2, static_cast<uint16_t>(program), 0, 1);
    In(cam, 0xE0, static_cast<uint16_t>(program), 0, 1);  // level 0
    In(cam, 0xE0, static_cast<uint16_t>(1 << 8 | program), 0, 1);
    In(cam, 0xE2, static_cast<uint16_t>(1 << 8 | program), 0, 1);
    int reads = 1;
    while (In(cam, 0xE1, static_cast<uint16_t>(init), 0, 1)[0] != 1 && reads < 1001)
        ++reads;
    return reads;
}

// Loads a valid image into a host-configured camera so its registers work.
void ConfigureFpga(SimCamera& cam, uint16_t version)
{
    const SimProfile& p = cam.Profile();
    const bool pins25 = p.fpgaType == 100 || p.fpgaType == 101 || p.fpgaType == 107 || p.fpgaType == 109;
    if (p.fpgaType == 109) {  // no INIT pin
        In(cam, 0xE2, 25, 0, 1);
        In(cam, 0xE0, 25, 0, 1);
        In(cam, 0xE0, 1 << 8 | 25, 0, 1);
    } else {
        PulseProgram(cam, pins25 ? 25 : 64, pins25 ? 23 : 67);
    }
    SendConfigData(cam, MakeImage(DesignFpgaType(p.fpgaType), 1ull << p.sensorType, version, 3000, p.fpgaType == 109 ? 200 : 0));
    ASSERT_EQ(In(cam, 0xE1, pins25 ? 27 : 65, 0, 1), Bytes{1});
}

// --- storage images ---------------------------------------------------------

TEST(SimStorageTest, CheckByteCompletesTheSumToFF)
{
    const uint8_t block[4] = {1, 2, 3, 0};
    EXPECT_EQ(CheckByteFor(block, 4, 3), 0xF9);  // 0xFF - (1 + 2 + 3)
}

TEST(SimStorageTest, FlashImageHoldsBothBlocksWithValidSums)
{
    Identity id = DefaultIdentity("SN-FLASH-1");
    id.property.boardId = 0xAA220006;
    const Bytes flash = BuildFlashImage(id);
    ASSERT_EQ(flash.size(), kFlashSize);
    const uint8_t* main = &flash[0x10000];
    EXPECT_EQ(Le32(flash, 0x10000), 0x55AA0002u);
    EXPECT_EQ(Sum8(main, 872), 0xFF);
    EXPECT_STREQ(reinterpret_cast<const char*>(main + 8), "SN-FLASH-1");
    EXPECT_STREQ(reinterpret_cast<const char*>(main + 72), "Kivra-C1");
    EXPECT_EQ(Le32(flash, 0x10000 + 144), 14u);           // sensor type
    EXPECT_EQ(Le32(flash, 0x10000 + 152 + 468), 1u);      // property valid
    EXPECT_EQ(Le32(flash, 0x10000 + 152 + 516), 0xAA220006u);
    EXPECT_EQ(Le32(flash, 0x10000 + 152 + 208), 1u);      // decoding list count
    EXPECT_EQ(flash[0x10000 + 900], 0);                  // page rest written 0
    EXPECT_EQ(Le32(flash, 0x11000), 0x55AA0001u);
    EXPECT_EQ(Sum8(&flash[0x11000], 108), 0xFF);
    EXPECT_STREQ(reinterpret_cast<const char*>(&flash[0x11000 + 72]), "Kivra-C1");
    EXPECT_EQ(flash[0x15000], 0xFF);  // user data erased
}

TEST(SimStorageTest, DamagedBlocksFailTheirChecks)
{
    const Identity id = DefaultIdentity("SN");
    StorageFaults f;
    f.badMainChecksum = true;
    f.badParamMagic = true;
    const Bytes flash = BuildFlashImage(id, f);
    EXPECT_NE(Sum8(&flash[0x10000], 872), 0xFF);
    EXPECT_NE(Le32(flash, 0x11000), 0x55AA0001u);
    f = {};
    f.badMainMagic = true;
    EXPECT_NE(Le32(BuildFlashImage(id, f), 0x10000), 0x55AA0002u);
}

TEST(SimStorageTest, EepromLayouts)
{
    Identity id = DefaultIdentity("SN-EE");
    id.deviceId = 0x12340000;
    id.sensorType = 0x22;
    const Bytes e1 = BuildEepromImage(id, 1);
    ASSERT_EQ(e1.size(), 32768u);
    EXPECT_EQ(Le32(e1, 0x3800), 0xEEAA0001u);
    EXPECT_EQ(Le32(e1, 0x3804), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&e1[0x3800 + 8]), "SN-EE");
    EXPECT_EQ(Le32(e1, 0x3800 + 240), 0x22u);
    EXPECT_EQ(Le32(e1, 0x3800 + 248 + 468), 1u);
    const Bytes e0 = BuildEepromImage(id, 0);
    EXPECT_NE(Le32(e0, 0x3800), 0xEEAA0001u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&e0[0x3800]), "SN-EE");
    EXPECT_EQ(Le32(e0, 0x3800 + 1020), 0x12340022u);  // low 16 bits: sensor type
    EXPECT_EQ(Le32(e0, 0x3800 + 192 + 468), 1u);
}

TEST(SimStorageTest, UnprogrammedProfileHasPropertyNotValid)
{
    const SimProfile p = UnprogrammedProfile("SN-UP");
    EXPECT_EQ(Le32(p.flash, 0x10000 + 152 + 468), 0u);
    EXPECT_EQ(Sum8(&p.flash[0x10000], 872), 0xFF);  // otherwise a sound block
}

// --- request conventions ----------------------------------------------------

TEST(SimControlTest, StatusConventionsPerRequest)
{
    SimCamera cam(MainRoadProfile());
    struct Case {
        uint8_t request;
        uint16_t value, index, length;
        Bytes reply;
    } cases[] = {
        {0xB9, 0, 0, 2, {0x01, 0x13}},       // device type, no status
        {0xB6, 0, 0, 2, {0x34, 0x12}},       // firmware version word
        {0xD3, 0x2234, 0, 1, {0x00}},        // bus select (16-bit data): command
        {0xD0, 0xBEEF, 0x3000, 1, {0x08}},   // sensor write: register access
        {0xD1, 0, 0x3000, 3, {0xEF, 0xBE, 0x08}},
        {0xD6, 0x0055, 40, 1, {0x08}},
        {0xD7, 0, 40, 3, {0x55, 0x00, 0x08}},
        {0xD7, 0, 129, 3, {0x01, 0x22, 0x08}},  // version of the self-loaded design
        {0xD8, 0x2182, 0, 1, {0x00}},
        {0xE2, 0x0010, 0, 1, {0x00}},
        {0xE0, 0x0110, 0, 1, {0x00}},
        {0xE1, 0x0010, 0, 1, {0x01}},        // level byte only
        {0xB7, 0, 0, 1, {0x00}},
        {0xB8, 0, 0, 1, {0x00}},
        {0xB0, 0, 0, 1, {0x00}},
        {0xE3, 0, 160, 1, {0x00}},
        {0xD4, 0x41, 1, 3, {0x08, 0x00, 0x00}},  // I2C read: status first
    };
    for (const Case& c : cases) {
        SimControlReply::Outcome outcome;
        EXPECT_EQ(In(cam, c.request, c.value, c.index, c.length, &outcome), c.reply)
            << "request 0x" << std::hex << int(c.request) << " index " << std::dec << c.index;
        EXPECT_EQ(outcome, SimControlReply::Ok);
    }
    EXPECT_EQ(cam.SensorRegister(0x34, 0x3000), 0xBEEF);  // on the bus 0xD3 selected
}

TEST(SimControlTest, FaultsHitTheNextMatchingRequestsOnly)
{
    SimCamera cam(MainRoadProfile());
    cam.InjectControlFault(0xD0, ControlFault::WrongStatus);
    cam.InjectControlFault(0xD7, ControlFault::ShortReply, 1, 129);
    cam.InjectControlFault(0xB9, ControlFault::Stall, 2);
    cam.InjectControlFault(0xB7, ControlFault::Timeout);

    EXPECT_EQ(In(cam, 0xD0, 1, 2, 1), Bytes{0x00});
    EXPECT_EQ(In(cam, 0xD0, 1, 2, 1), Bytes{0x08});
    EXPECT_EQ(In(cam, 0xD7, 0, 40, 3).size(), 3u);  // other register: untouched
    EXPECT_EQ(In(cam, 0xD7, 0, 129, 3), (Bytes{0x01, 0x22}));
    SimControlReply::Outcome outcome;
    In(cam, 0xB9, 0, 0, 2, &outcome);
    EXPECT_EQ(outcome, SimControlReply::Stall);
    In(cam, 0xB9, 0, 0, 2, &outcome);
    EXPECT_EQ(outcome, SimControlReply::Stall);
    EXPECT_EQ(In(cam, 0xB9, 0, 0, 2, &outcome), (Bytes{0x01, 0x13}));
    In(cam, 0xB7, 0, 0, 1, &outcome);
    EXPECT_EQ(outcome, SimControlReply::Timeout);
    EXPECT_FALSE(cam.StreamOn());  // a timed-out request is not carried out
}

TEST(SimControlTest, RecordsRequestsWithOutData)
{
    SimCamera cam(MainRoadProfile());
    Out(cam, 0xA0, 0xE600, 0, {1});
    Out(cam, 0xA0, 0xE600, 0, {0});
    const auto log = cam.Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].request, 0xA0);
    EXPECT_EQ(log[0].requestType, 0x40);
    EXPECT_EQ(log[1].outData, Bytes{0});
    EXPECT_EQ(cam.ControllerResets(), 1u);
}

// --- memories ------------------------------------------------------------------

TEST(SimFlashTest, NorSemantics)
{
    SimCamera cam(MainRoadProfile());
    // Erase the 4 KiB sector holding 0x20010.
    EXPECT_EQ(Out(cam, 0xBC, 0, 0, {0x10, 0x00, 0x02, 0x00}), SimControlReply::Ok);
    EXPECT_EQ(cam.ReadFlash(0x20000, 1), Bytes{0xFF});
    EXPECT_EQ(cam.ReadFlash(0x20FFF, 1), Bytes{0xFF});
    // Programming only clears bits: 0xF0 then 0x0F leaves 0x00.
    Out(cam, 0xBE, 0x0002, 0x0010, {0xF0});
    Out(cam, 0xBE, 0x0002, 0x0010, {0x0F});
    EXPECT_EQ(In(cam, 0xBD, 0x0002, 0x0010, 1), Bytes{0x00});
    // A stuck bit stays 1.
    cam.SetStuckFlashBits(0x20020, 0x01);
    Out(cam, 0xBE, 0x0002, 0x0020, {0x00});
    EXPECT_EQ(cam.ReadFlash(0x20020, 1), Bytes{0x01});
    // Erase brings everything back.
    Out(cam, 0xBC, 0, 0, {0x00, 0x00, 0x02, 0x00});
    EXPECT_EQ(cam.ReadFlash(0x20010, 1), Bytes{0xFF});
    // Out of range and missing storage stall.
    SimControlReply::Outcome outcome;
    In(cam, 0xBD, 0x0100, 0, 16, &outcome);  // 16 MiB and beyond
    EXPECT_EQ(outcome, SimControlReply::Stall);
    In(cam, 0xA9, 0x3800, 0, 4, &outcome);   // no EEPROM on a USB 3.0 camera
    EXPECT_EQ(outcome, SimControlReply::Stall);
}

TEST(SimEepromTest, ReadWriteWithinThirtyTwoKiB)
{
    SimCamera cam(HostConfiguredPllUsb2Profile("SN-PL"));
    EXPECT_EQ(In(cam, 0xA9, 0x3800, 0, 4), (Bytes{0x01, 0x00, 0xAA, 0xEE}));
    EXPECT_EQ(Out(cam, 0xA9, 0x7FFC, 0, {1, 2, 3, 4}), SimControlReply::Ok);
    EXPECT_EQ(In(cam, 0xA9, 0x7FFC, 0, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Out(cam, 0xA9, 0x7FFE, 0, {1, 2, 3, 4}), SimControlReply::Stall);
    SimControlReply::Outcome outcome;
    In(cam, 0xBD, 0, 0x1000, 16, &outcome);  // no SPI flash on a USB 2.0 camera
    EXPECT_EQ(outcome, SimControlReply::Stall);
}

// --- FPGA configuration ---------------------------------------------------------

TEST(SimFpgaTest, HostConfiguredLoadSetsDoneAndVersion)
{
    SimCamera cam(HostConfiguredProfile());  // type 106, sensor 14
    SimControlReply::Outcome outcome;
    EXPECT_EQ(In(cam, 0xE1, 27, 0, 1), Bytes{0});  // DONE low at power-up
    EXPECT_EQ(In(cam, 0xD7, 0, 129, 3, &outcome), (Bytes{0, 0, 0}));  // no answer
    EXPECT_EQ(PulseProgram(cam, 64, 67), 3);  // INIT low for two reads by default
    EXPECT_EQ(In(cam, 0xE3, 0, 160, 1), Bytes{0});
    const Bytes image = MakeImage(106, 1ull << 14 | 1ull << 37, 0x1300, 5000);
    SendConfigData(cam, image);
    EXPECT_EQ(In(cam, 0xE1, 67, 0, 1), Bytes{1});  // INIT stays high
    EXPECT_EQ(In(cam, 0xE1, 65, 0, 1), Bytes{1});  // DONE
    EXPECT_EQ(In(cam, 0xE1, 27, 0, 1), Bytes{1});  // the first-test pin agrees
    EXPECT_EQ(In(cam, 0xD7, 0, 129, 3), (Bytes{0x00, 0x13, 0x08}));
    EXPECT_EQ(cam.FpgaLoads(), 1);
    EXPECT_EQ(cam.FpgaBytesReceived(), image.size());
}

TEST(SimFpgaTest, BadImagesDropInitAndLeaveDoneLow)
{
    const Bytes good = MakeImage(106, 1ull << 14, 0x1300, 4000);
    Bytes badCrc = good;
    badCrc[100] ^= 0x40;
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes extra = good;
    extra.push_back(0);
    struct Case {
        const char* what;
        Bytes image;
        uint16_t flags;
    } cases[] = {
        {"other FPGA type", MakeImage(102, 1ull << 14, 0x1300, 4000), 0},
        {"sensor not served", MakeImage(106, 1ull << 15, 0x1300, 4000), 0},
        {"payload corrupted", badCrc, 0},
        {"one byte missing", truncated, 0},
        {"one byte extra", extra, 0},
        {"bridge flags on a Spartan-6 load", good, 1},
        {"no header", Bytes(4048, 0x5A), 0},
    };
    for (const Case& c : cases) {
        SimCamera cam(HostConfiguredProfile());
        PulseProgram(cam, 64, 67);
        SendConfigData(cam, c.image, c.flags);
        EXPECT_EQ(In(cam, 0xE1, 67, 0, 1), Bytes{0}) << c.what;
        EXPECT_EQ(In(cam, 0xE1, 65, 0, 1), Bytes{0}) << c.what;
        EXPECT_FALSE(cam.FpgaConfigured()) << c.what;
        EXPECT_EQ(cam.FpgaLoadFailures(), 1) << c.what;
    }
}

TEST(SimFpgaTest, Type109WantsTheZeroPadAndDoneBeforeTheFirstRead)
{
    SimProfile p = HostConfiguredProfile();
    p.fpgaType = 109;
    p.sensorType = 56;
    for (size_t pad : {size_t(200), size_t(0), size_t(199)}) {
        SimCamera cam(p);
        In(cam, 0xE2, 25, 0, 1);
        In(cam, 0xE0, 25, 0, 1);
        In(cam, 0xE0, 1 << 8 | 25, 0, 1);
        SendConfigData(cam, MakeImage(109, 1ull << 56, 0x1306, 3000, pad));
        EXPECT_EQ(In(cam, 0xE1, 27, 0, 1), Bytes{pad == 200 ? uint8_t(1) : uint8_t(0)}) << pad;
    }
}

TEST(SimFpgaTest, InitAndDoneKnobs)
{
    SimCamera never(HostConfiguredProfile());
    never.SetInitDelayReads(INT_MAX);
    EXPECT_EQ(PulseProgram(never, 64, 67), 1001);

    SimCamera stuck(HostConfiguredProfile());
    stuck.SetDoneNeverRises(true);
    PulseProgram(stuck, 64, 67);
    SendConfigData(stuck, MakeImage(106, 1ull << 14, 0x1300, 2000));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(In(stuck, 0xE1, 67, 0, 1), Bytes{1});
        EXPECT_EQ(In(stuck, 0xE1, 65, 0, 1), Bytes{0});
    }
}

TEST(SimFpgaTest, SelfLoadingFpgaRebootsOnTheGpio23RisingEdge)
{
    SimCamera cam(MainRoadProfile());
    cam.SetSelfLoadVersion(0x2200);
    EXPECT_EQ(cam.FpgaVersion(), 0x2201);  // booted before the knob
    In(cam, 0xE2, 23, 0, 1);
    In(cam, 0xE0, 23, 0, 1);
    EXPECT_EQ(cam.FpgaVersion(), 0x2201);  // low level alone does nothing
    In(cam, 0xE0, 1 << 8 | 23, 0, 1);
    EXPECT_EQ(In(cam, 0xD7, 0, 129, 3), (Bytes{0x00, 0x22, 0x08}));
}

TEST(SimFpgaTest, BridgeLoadThroughE3AndE4)
{
    SimCamera cam(BridgeLoadedUsb2Profile());  // type 108, own flash empty
    In(cam, 0xE2, 23, 0, 1);
    In(cam, 0xE0, 23, 0, 1);
    In(cam, 0xE0, 1 << 8 | 23, 0, 1);
    EXPECT_FALSE(cam.FpgaConfigured());
    auto set = [&](uint8_t a) { EXPECT_EQ(In(cam, 0xE3, static_cast<uint16_t>(a | 5 << 8), 162, 1), Bytes{0}); };
    auto status = [&] {
        set(0x41);
        return Le32(In(cam, 0xE3, 4 << 8, 163, 4), 0);
    };
    In(cam, 0xE3, 0, 160, 1);
    EXPECT_EQ(status() & 0x2000, 0u);
    set(0x15);
    set(0x12);
    set(0x17);
    const Bytes image = MakeImage(108, 1ull << 14, 0x1305, 2500);  // 3 chunks
    Out(cam, 0xE4, 1, 0, Bytes(image.begin(), image.begin() + 1024));
    Out(cam, 0xE4, 0, 0, Bytes(image.begin() + 1024, image.begin() + 2048));
    Out(cam, 0xE4, 0x500, 0, Bytes(image.begin() + 2048, image.end()));
    set(0x3A);
    set(0x02);
    EXPECT_EQ(status(), 0x2000u);
    In(cam, 0xE3, 0, 161, 1);
    EXPECT_EQ(In(cam, 0xD7, 0, 129, 3), (Bytes{0x05, 0x13, 0x08}));

    // Chunks out of order (no first flag) are rejected.
    set(0x15);
    set(0x12);
    set(0x17);
    Out(cam, 0xE4, 0, 0, Bytes(image.begin(), image.begin() + 1024));
    Out(cam, 0xE4, 0x500, 0, Bytes(image.begin() + 1024, image.end()));
    set(0x3A);
    set(0x02);
    EXPECT_EQ(status(), 0u);
}

// --- PLL port ------------------------------------------------------------------

void PortWrite(SimCamera& cam, uint8_t addr, uint16_t word)
{
    In(cam, 0xD6, static_cast<uint16_t>(addr * 2 + 1), 7, 1);
    In(cam, 0xD6, word, 8, 1);
    In(cam, 0xD6, 2, 6, 1);
    In(cam, 0xD6, 0, 6, 1);
}

uint16_t PortRead(SimCamera& cam, uint8_t addr)
{
    In(cam, 0xD6, static_cast<uint16_t>(addr * 2 + 1), 7, 1);
    In(cam, 0xD6, 1, 6, 1);
    In(cam, 0xD6, 0, 6, 1);
    const Bytes r = In(cam, 0xD7, 0, 9, 3);
    return static_cast<uint16_t>(r[0] | r[1] << 8);
}

TEST(SimPllTest, PortDecodesDividersAndLocksWhenSane)
{
    SimCamera cam(HostConfiguredPllUsb2Profile());
    ConfigureFpga(cam, 0x1302);
    // No-count bit (bit 12) of every counter: FB 0x0F.12, DIV 0x15.14,
    // O0 0x0F.3, O1 0x06.12, O2 0x08.11, O3 0x0A.7, O4 0x0C.2, O5 0x0E.1.
    // Feedback: high time 10 (word bits 7, 9) and low time 10 (bits 1, 3):
    // FB.1 -> 0x0F.11, FB.3 -> 0x0F.13, FB.7 -> 0x10.7, FB.9 -> 0x10.9.
    PortWrite(cam, 0x0F, 1 << 11 | 1 << 13 | 1 << 3);
    PortWrite(cam, 0x10, 1 << 7 | 1 << 9);
    PortWrite(cam, 0x15, 1 << 14);
    PortWrite(cam, 0x06, 1 << 12);
    PortWrite(cam, 0x08, 1 << 11);
    PortWrite(cam, 0x0A, 1 << 7);
    PortWrite(cam, 0x0C, 1 << 2);
    PortWrite(cam, 0x0E, 1 << 1);
    EXPECT_EQ(PortRead(cam, 0x10), 1 << 7 | 1 << 9);
    EXPECT_EQ(In(cam, 0xD7, 0, 131, 3)[0] & 1, 0);  // still in reset
    In(cam, 0xD6, 0, 7, 1);  // release
    EXPECT_EQ(In(cam, 0xD7, 0, 131, 3)[0] & 1, 1);
    EXPECT_EQ(cam.PllDividers(), (std::array<uint8_t, 8>{20, 1, 1, 1, 1, 1, 1, 1}));

    // A counter without times does not lock; nor does the knob.
    PortWrite(cam, 0x0E, 0);
    In(cam, 0xD6, 0, 7, 1);
    EXPECT_EQ(In(cam, 0xD7, 0, 131, 3)[0] & 1, 0);
    PortWrite(cam, 0x0E, 1 << 1);
    cam.SetPllNeverLocks(true);
    In(cam, 0xD6, 0, 7, 1);
    EXPECT_FALSE(cam.PllLocked());
}

// --- frames --------------------------------------------------------------------

class SimFramesTest : public ::testing::Test {
protected:
    // Main road (type 9, 1024-byte packets): frame bytes in registers 1/2,
    // data mode in register 0.
    void Start(uint32_t frameBytes)
    {
        cam.SetFramePeriodUs(0);
        In(cam, 0xD6, static_cast<uint16_t>(frameBytes >> 16), 1, 1);
        In(cam, 0xD6, static_cast<uint16_t>(frameBytes & 0xFFFF), 2, 1);
        In(cam, 0xD6, 0xC0, 0, 1);
        In(cam, 0xB7, 0, 0, 1);
    }
    struct Got {
        bool overflow;
        size_t length;
    };
    Got Fill(uint32_t length, Bytes* data = nullptr)
    {
        SimBulkFill f;
        EXPECT_TRUE(cam.FillBulkIn(length, &f));
        if (data)
            *data = f.data;
        return {f.overflow, f.data.size()};
    }
    SimCamera cam{MainRoadProfile()};
};

TEST_F(SimFramesTest, PacketRulesDecideHowTransfersComplete)
{
    struct Case {
        const char* what;
        uint32_t frameBytes;
        std::vector<FrameFault> faults;
        int frames;
        std::vector<uint32_t> transfers;
        std::vector<Got> expected;
    } cases[] = {
        {"exact fill", 100000, {}, 1, {100016}, {{false, 100016}}},
        {"chunked", 100000, {}, 1, {65536, 34480}, {{false, 65536}, {false, 34480}}},
        {"bigger buffer ends on the short packet", 100000, {}, 1, {200000}, {{false, 100016}}},
        {"short frame", 100000, {FrameFault::Short}, 1, {100016}, {{false, 50008}}},
        {"zero-length packet", 100000, {FrameFault::ZeroLength}, 1, {100016}, {{false, 0}}},
        // 97 packets fit (99328 bytes), the 98th is babble; its frame's last
        // 688 bytes then end the next transfer short.
        {"oversize frame", 100000, {FrameFault::Oversize}, 1, {100016, 100016},
         {{true, 99328}, {false, 688}}},
        // 102400 bytes are 100 full packets: a ZLP follows and ends the next transfer.
        {"exact multiple then ZLP", 102384, {}, 2, {102400, 102400, 102400, 102400},
         {{false, 102400}, {false, 0}, {false, 102400}, {false, 0}}},
        {"exact multiple in a bigger buffer", 102384, {}, 1, {110000}, {{false, 102400}}},
    };
    for (const Case& c : cases) {
        cam.PowerOn();
        Start(c.frameBytes);
        for (FrameFault f : c.faults)
            cam.InjectFrameFault(f);
        cam.EmitFrames(1);
        for (size_t i = 0; i < c.transfers.size(); ++i) {
            if (i == 1 && c.frames == 2)
                cam.EmitFrames(1);
            const Got got = Fill(c.transfers[i]);
            EXPECT_EQ(got.overflow, c.expected[i].overflow) << c.what << " transfer " << i;
            EXPECT_EQ(got.length, c.expected[i].length) << c.what << " transfer " << i;
        }
        SimBulkFill rest;
        EXPECT_FALSE(cam.FillBulkIn(1024, &rest)) << c.what << ": nothing may be left";
    }
}

TEST_F(SimFramesTest, HeaderAndPattern)
{
    Start(1920 * 4);
    cam.EmitFrames(1);
    Bytes data;
    Fill(1920 * 4 + 16, &data);
    ASSERT_EQ(data.size(), 1920u * 4 + 16);
    uint64_t number = 0;
    for (int i = 0; i < 8; ++i)
        number |= static_cast<uint64_t>(data[8 + i]) << (8 * i);
    EXPECT_EQ(number, 1u);
    // (x + 3y + frame) & 0xFF with 1920 samples per row.
    EXPECT_EQ(data[16 + 0], 1);
    EXPECT_EQ(data[16 + 5], 6);
    EXPECT_EQ(data[16 + 1920], 4);       // x 0, y 1
    EXPECT_EQ(data[16 + 1920 + 300], 48);  // (300 + 3 + 1) & 0xFF
    EXPECT_EQ(SimCamera::PatternByte(1, 1920 + 300, 1920, 1), 48);
    // 16-bit samples: 12-bit value, little-endian.
    EXPECT_EQ(SimCamera::PatternByte(0, 2 * 4095, 10000, 2), 0xFF);
    EXPECT_EQ(SimCamera::PatternByte(0, 2 * 4095 + 1, 10000, 2), 0x0F);
    EXPECT_EQ(SimCamera::PatternByte(0, 2 * 4096, 10000, 2), 0x00);  // wraps at 12 bits
}

TEST_F(SimFramesTest, FifoKeepsOnlyTheNewestFrame)
{
    Start(5000);
    cam.EmitFrames(3);
    EXPECT_EQ(cam.FramesProduced(), 3u);
    EXPECT_EQ(cam.FramesDroppedInDevice(), 2u);
    Bytes data;
    Fill(5016, &data);
    EXPECT_EQ(data[8], 3);
}

TEST_F(SimFramesTest, StreamOffDropsThePartlySentFrame)
{
    Start(100000);
    cam.EmitFrames(1);
    EXPECT_EQ(Fill(65536).length, 65536u);
    In(cam, 0xB8, 0, 0, 1);
    SimBulkFill f;
    EXPECT_FALSE(cam.FillBulkIn(34480, &f));
    In(cam, 0xB7, 0, 0, 1);
    cam.EmitFrames(1);
    Bytes data;
    EXPECT_EQ(Fill(100016, &data).length, 100016u);
    EXPECT_EQ(data[8], 2);  // a whole new frame from its header on
}

TEST_F(SimFramesTest, NoFramesUntilTheSensorRuns)
{
    cam.SetFramePeriodUs(0);
    In(cam, 0xD6, 0, 1, 1);
    In(cam, 0xD6, 5000, 2, 1);
    In(cam, 0xD6, 0x40, 0, 1);  // data mode without the run bit
    In(cam, 0xB7, 0, 0, 1);
    cam.EmitFrames(1);
    EXPECT_EQ(cam.FramesProduced(), 0u);
    In(cam, 0xD6, 0xC0, 0, 1);
    cam.SetFramesStopped(true);
    cam.EmitFrames(1);
    EXPECT_EQ(cam.FramesProduced(), 0u);
    cam.SetFramesStopped(false);
    cam.EmitFrames(1);
    EXPECT_EQ(cam.FramesProduced(), 1u);
}

// A silent camera answers no request (each recorded), holds back the frame
// it has and makes none; once it answers again, all goes on as before.
TEST_F(SimFramesTest, SilentCameraAnswersNothingAndSendsNoFrame)
{
    Start(5000);
    cam.EmitFrames(1);
    cam.ClearRequests();
    cam.SetSilent(true);
    SimControlReply::Outcome outcome = SimControlReply::Ok;
    In(cam, 0xB9, 0, 0, 2, &outcome);
    EXPECT_EQ(outcome, SimControlReply::Timeout);
    EXPECT_EQ(Out(cam, 0xD6, 0, 0, {}), SimControlReply::Timeout);
    EXPECT_EQ(cam.Requests().size(), 2u);
    SimBulkFill f;
    EXPECT_FALSE(cam.FillBulkIn(5016, &f));
    cam.EmitFrames(1);
    EXPECT_EQ(cam.FramesProduced(), 1u);

    cam.SetSilent(false);
    EXPECT_EQ(In(cam, 0xB9, 0, 0, 2, &outcome).size(), 2u);
    EXPECT_EQ(outcome, SimControlReply::Ok);
    Bytes data;
    EXPECT_EQ(Fill(5016, &data).length, 5016u);
    EXPECT_EQ(data[8], 1);  // the frame it held back
}

TEST_F(SimFramesTest, SoftwareTriggerEmitsFramesPerTrigger)
{
    Start(5000);
    In(cam, 0xD6, 0x1C, 10, 1);  // enable, signal 6 (software)
    In(cam, 0xD6, 2, 3, 1);      // two frames per trigger
    cam.EmitFrames(0);
    EXPECT_EQ(cam.FramesProduced(), 0u);
    In(cam, 0xD6, 1, 128, 1);
    EXPECT_EQ(cam.FramesProduced(), 2u);
    cam.InjectTrigger();  // external input: same burst
    EXPECT_EQ(cam.FramesProduced(), 4u);
}

// --- FPGA types --------------------------------------------------------------------

// A camera of any FPGA type (EEPROM storage: cheap to build), with a
// type-108 design in its own flash and a sensor each image serves.
SimProfile OnFpgaType(uint32_t fpgaType, uint32_t sensorType = 0)
{
    SimProfile p = HostConfiguredPllUsb2Profile("SN-TYPE");
    p.fpgaType = fpgaType;
    p.sensorType = sensorType != 0 ? sensorType : fpgaType == 107 ? 38 : fpgaType == 109 ? 56 : 14;
    const SimFpgaType* row = FindFpgaType(fpgaType);
    p.selfLoadVersion = row != nullptr ? row->bootVersion : 0;
    p.bridgeFlashValid = true;
    p.patternWidth = 320;
    p.patternHeight = 240;
    return p;
}

// A running camera of the type: host-configured designs loaded.
std::unique_ptr<SimCamera> RunningCamera(const SimProfile& p)
{
    auto cam = std::make_unique<SimCamera>(p);
    if (!cam->FpgaConfigured())
        ConfigureFpga(*cam, 0x1306);
    return cam;
}

void Reg(SimCamera& cam, uint16_t reg, uint16_t value)
{
    EXPECT_EQ(In(cam, 0xD6, value, reg, 1), Bytes{0x08}) << "register " << reg;
}

// The FPGA types the sensor drivers name, and every one of them in the table.
const uint32_t kUsbFpgaTypes[] = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   100, 101, 102, 103,
                                  104, 105, 106, 107, 108, 109, 300, 301, 302, 303, 304, 305, 306};

TEST(SimFpgaTypesTest, HostConfiguredTypesLoadThroughTheirOwnPins)
{
    // PROGRAM, DONE, INIT and the DONE pin tested first, by type group.
    struct Pins {
        int program, done, init, firstDone;
    };
    auto pinsOf = [](uint32_t t) {
        if (t == 100 || t == 101 || t == 107)
            return Pins{25, 27, 23, 27};
        if (t == 109)
            return Pins{25, 27, -1, 27};
        return Pins{64, 65, 67, t == 106 ? 27 : 65};
    };
    for (uint32_t t : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 100u, 101u, 102u, 103u, 104u, 105u, 106u, 107u, 109u}) {
        SCOPED_TRACE(t);
        const uint32_t sensor = t == 107 ? 38 : t == 109 ? 56 : 22;
        SimCamera cam(OnFpgaType(t, sensor));
        // Type 7 loads in slave mode: GPIO 16 high.
        In(cam, 0xE0, 1 << 8 | 16, 0, 1);
        const Pins pins = pinsOf(t);
        EXPECT_EQ(In(cam, 0xE1, static_cast<uint16_t>(pins.firstDone), 0, 1), Bytes{0});
        EXPECT_EQ(In(cam, 0xD7, 0, 129, 3), (Bytes{0, 0, 0}));  // unconfigured: no answer
        In(cam, 0xE2, static_cast<uint16_t>(pins.program), 0, 1);
        In(cam, 0xE0, static_cast<uint16_t>(pins.program), 0, 1);
        In(cam, 0xE0, static_cast<uint16_t>(1 << 8 | pins.program), 0, 1);
        if (pins.init >= 0) {
            int reads = 1;
            while (In(cam, 0xE1, static_cast<uint16_t>(pins.init), 0, 1)[0] != 1 && reads < 10)
                ++reads;
            EXPECT_EQ(reads, 3);
        }
        SendConfigData(cam, MakeImage(DesignFpgaType(t), 1ull << sensor, 0x1234, 2000, t == 109 ? 200 : 0));
        EXPECT_EQ(In(cam, 0xE1, static_cast<uint16_t>(pins.done), 0, 1), Bytes{1});
        EXPECT_EQ(In(cam, 0xE1, static_cast<uint16_t>(pins.firstDone), 0, 1), Bytes{1});
        EXPECT_EQ(In(cam, 0xD7, 0, 129, 3), (Bytes{0x34, 0x12, 0x08}));
    }
}

TEST(SimFpgaTypesTest, SelfLoadingTypesBootTheirDesign)
{
    struct Case {
        uint32_t type;
        Bytes version;  // register 129 after power-up
    } cases[] = {
        {8, {0x01, 0x22, 0x08}},   {9, {0x01, 0x22, 0x08}},   {300, {0x01, 0x22, 0x08}},
        {301, {0x01, 0x22, 0x08}}, {302, {0x01, 0x22, 0x08}}, {303, {0x01, 0x22, 0x08}},
        {304, {0x01, 0x22, 0x08}}, {305, {0x01, 0x22, 0x08}}, {306, {0x01, 0x22, 0x08}},
        {108, {0x05, 0x13, 0x08}},
        // An unknown board: a running FPGA without a version.
        {0, {0x00, 0x00, 0x08}},
    };
    for (const Case& c : cases) {
        SimCamera cam(OnFpgaType(c.type));
        EXPECT_EQ(In(cam, 0xD7, 0, 129, 3), c.version) << c.type;
    }
    // 108 runs only once a design came through the bridge.
    SimProfile empty = OnFpgaType(108);
    empty.bridgeFlashValid = false;
    SimCamera cam(empty);
    EXPECT_EQ(In(cam, 0xD7, 0, 129, 3), (Bytes{0, 0, 0}));
}

// Frames from the registers each family keeps them in: a 640 x 480 picture
// at (16, 8) from a 640 x 480 window, as the window operation writes it.
void ProgramWindow(SimCamera& cam, uint32_t type, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t x2,
                   uint16_t y2, uint32_t bytes)
{
    const bool newMap = type == 8 || type == 9 || (type >= 300 && type <= 306 && type != 303);
    if (newMap) {
        Reg(cam, 1, static_cast<uint16_t>(bytes >> 16));
        Reg(cam, 2, static_cast<uint16_t>(bytes & 0xFFFF));
        const uint16_t xy = static_cast<uint16_t>((x & 0xFF) << 8 | (y & 0xFF));
        if (type == 8 || type == 9) {
            Reg(cam, 12, xy);
            Reg(cam, 13, static_cast<uint16_t>(x + x2));
            Reg(cam, 14, static_cast<uint16_t>(y + y2));
        } else if (type == 304) {
            Reg(cam, 3, xy);
            Reg(cam, 4, w);
            Reg(cam, 5, h);
        } else if (type == 306) {
            Reg(cam, 3, xy);
            Reg(cam, 4, static_cast<uint16_t>(w + x));
            Reg(cam, 5, static_cast<uint16_t>(h + y));
        }
        return;
    }
    Reg(cam, 25, y);
    Reg(cam, 26, x);
    Reg(cam, 27, x2);
    Reg(cam, 28, y2);
    Reg(cam, 33, static_cast<uint16_t>(bytes >> 16));
    Reg(cam, 34, static_cast<uint16_t>(bytes & 0xFFFF));
}

uint16_t DataModeRegister(uint32_t type)
{
    return type == 8 || type == 9 || (type >= 300 && type <= 306) ? 0 : 19;
}

// The frame the camera sends next: its image bytes (header stripped when
// `header`), with the pattern geometry the camera used.
Bytes NextFrame(SimCamera& cam, size_t imageBytes, bool header)
{
    cam.EmitFrames(1);
    SimBulkFill f;
    EXPECT_TRUE(cam.FillBulkIn(static_cast<uint32_t>(imageBytes + 16), &f));
    const size_t skip = header ? 16 : 0;
    if (f.data.size() < skip)
        return {};
    return Bytes(f.data.begin() + static_cast<long>(skip), f.data.end());
}

size_t PatternMismatch(const Bytes& image, uint32_t width, uint32_t bps)
{
    const uint64_t frameNo = bps == 2 ? image[0] | image[1] << 8 : image[0];
    for (size_t k = 0; k < image.size(); ++k) {
        if (image[k] != SimCamera::PatternByte(frameNo, k, width, bps))
            return k;
    }
    return image.size();
}

TEST(SimFpgaTypesTest, FramesFollowTheWindowAndDepthEachTypeIsProgrammedFor)
{
    struct Shape {
        const char* what;
        uint16_t x, y, w, h, x2, y2;
        uint16_t depth;  // data-mode depth bits
        uint32_t bps;
    } shapes[] = {
        {"window", 16, 8, 640, 480, 640, 480, 0x00, 1},
        {"16-bit samples", 16, 8, 640, 480, 640, 480, 0x30, 2},
        {"12-bit samples", 16, 8, 640, 480, 640, 480, 0x20, 2},
        // The x/y word keeps the low bytes of a start of 300 and 270.
        {"start beyond 255", 300, 270, 640, 480, 640, 480, 0x00, 1},
        // A sensor window of 1920 x 1080 decimated to 640 x 360.
        {"decimation", 16, 8, 640, 360, 1920, 1080, 0x00, 1},
        // Four channels of 640 x 480 side by side.
        {"four channels", 1, 0, 2560, 480, 640, 480, 0x00, 1},
    };
    for (uint32_t t : kUsbFpgaTypes) {
        if (t == 0 || t == 303)
            continue;  // nothing programs a frame there (below)
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::to_string(t) + ": " + s.what);
            SimProfile p = OnFpgaType(t);
            // Types whose registers hold no window use the profile's width.
            const bool noWindow = t == 300 || t == 301 || t == 302 || t == 305;
            if (noWindow)
                p.patternWidth = s.w;
            if (noWindow && (std::string(s.what) == "decimation" || std::string(s.what) == "four channels"))
                continue;
            auto running = RunningCamera(p);
            SimCamera& cam = *running;
            cam.SetFramePeriodUs(0);
            const uint32_t bytes = static_cast<uint32_t>(s.w) * s.h * s.bps;
            ProgramWindow(cam, t, s.x, s.y, s.w, s.h, s.x2, s.y2, bytes);
            Reg(cam, DataModeRegister(t), static_cast<uint16_t>(0x40 | s.depth));
            In(cam, 0xB7, 0, 0, 1);
            cam.EmitFrames(1);
            EXPECT_EQ(cam.FramesProduced(), 0u);  // no run bit yet
            Reg(cam, DataModeRegister(t), static_cast<uint16_t>(0xC0 | s.depth));
            EXPECT_EQ(cam.PatternGeometry(), std::make_pair(static_cast<uint32_t>(s.w), s.bps));
            const Bytes image = NextFrame(cam, bytes, true);
            ASSERT_EQ(image.size(), bytes);
            EXPECT_EQ(PatternMismatch(image, s.w, s.bps), image.size());
        }
    }
}

TEST(SimFpgaTypesTest, TypesWithoutFrameRegistersSendTheProfilesFrameWhileStreaming)
{
    for (uint32_t t : {0u, 303u}) {
        SCOPED_TRACE(t);
        SimCamera cam(OnFpgaType(t, t == 0 ? 10 : 2));
        cam.SetFramePeriodUs(0);
        In(cam, 0xB7, 0, 0, 1);
        const Bytes image = NextFrame(cam, 320 * 240, t != 0);  // type 0: no header
        ASSERT_EQ(image.size(), 320u * 240u);
        EXPECT_EQ(PatternMismatch(image, 320, 1), image.size());
        In(cam, 0xB8, 0, 0, 1);
        cam.EmitFrames(1);
        EXPECT_EQ(cam.FramesProduced(), 1u);
    }
}

// An OV7725 on type 303: frames of what its window registers program, two
// bytes a pixel. 640 x 240 is 0x29 = 160, 0x2C = 120; 322 x 241 spreads its
// low bits into 0x2A (width bits 0-1, height bit 2).
TEST(SimFpgaTypesTest, Type303FramesTheOv7725sProgrammedOutput)
{
    struct Size {
        uint16_t r29, r2C, r2A;
        uint32_t width, height;
    } sizes[] = {{160, 120, 0, 640, 240}, {80, 120, 0x06, 322, 241}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.width);
        SimCamera cam(OnFpgaType(303, 18));
        cam.SetFramePeriodUs(0);
        In(cam, 0xD3, 0x1142, 0, 1);
        for (const auto& reg : {std::make_pair(0x29, s.r29), std::make_pair(0x2C, s.r2C), std::make_pair(0x2A, s.r2A)})
            In(cam, 0xD0, reg.second, static_cast<uint16_t>(reg.first), 1);
        In(cam, 0xB7, 0, 0, 1);
        EXPECT_EQ(cam.PatternGeometry(), std::make_pair(2 * s.width, 1u));
        const Bytes image = NextFrame(cam, 2 * s.width * s.height, true);
        ASSERT_EQ(image.size(), 2u * s.width * s.height);
        EXPECT_EQ(PatternMismatch(image, 2 * s.width, 1), image.size());
    }
}

TEST(SimFpgaTypesTest, SoftwareTriggerThroughEachTypesTriggerWord)
{
    struct Case {
        uint32_t type;
        uint16_t triggerWord;
        uint16_t countHi, countLo;  // 0: no such register
        uint64_t frames;            // per trigger with a count of 2 written
    } cases[] = {
        {9, 10, 0, 3, 2},    {300, 10, 0, 3, 2},  {305, 10, 0, 3, 2},  {8, 10, 0, 0, 1},
        {304, 6, 0, 0, 1},   {306, 6, 0, 0, 1},   {5, 16, 10, 11, 2},  {102, 16, 10, 11, 2},
        {108, 16, 10, 11, 2}, {109, 16, 10, 11, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto running = RunningCamera(OnFpgaType(c.type));
        SimCamera& cam = *running;
        cam.SetFramePeriodUs(0);
        ProgramWindow(cam, c.type, 0, 0, 320, 240, 320, 240, 320 * 240);
        Reg(cam, DataModeRegister(c.type), 0xC0);
        Reg(cam, c.triggerWord, 0x1C);  // enable, software signal
        if (c.countLo != 0)
            Reg(cam, c.countLo, 2);
        if (c.countHi != 0)
            Reg(cam, c.countHi, 0);
        In(cam, 0xB7, 0, 0, 1);
        Reg(cam, 128, 1);
        EXPECT_EQ(cam.FramesProduced(), c.frames);
    }
}

TEST(SimFpgaTypesTest, ClockHardwareOfEachType)
{
    // 9 and 108: with a0 = 20, a1 = 1, a2 = 8 the host writes M = 60 and
    // N = 0x3F2C, then M + 0x8000 to load them.
    for (uint32_t t : {9u, 108u}) {
        SCOPED_TRACE(t);
        SimCamera cam(OnFpgaType(t));
        const uint16_t m = t == 9 ? 17 : 7;
        const uint16_t n = t == 9 ? 16 : 6;
        Reg(cam, m, 60);
        Reg(cam, n, 0x3F2C);
        EXPECT_EQ(cam.RegisterClock(), (std::array<uint8_t, 3>{0, 0, 0}));  // not loaded yet
        Reg(cam, m, 0x803C);
        EXPECT_EQ(cam.RegisterClock(), (std::array<uint8_t, 3>{20, 1, 4}));
        EXPECT_TRUE(cam.ClockChipWrites().empty());
    }
    // The clock chip at I2C 0x41 answers on 300-302, 304 and 305 only.
    for (uint32_t t : kUsbFpgaTypes) {
        SCOPED_TRACE(t);
        SimCamera cam(OnFpgaType(t));
        EXPECT_EQ(Out(cam, 0xD4, 0x41, 1, {200, 33}), SimControlReply::Ok);
        const bool chip = t == 300 || t == 301 || t == 302 || t == 304 || t == 305;
        EXPECT_EQ(cam.ClockChipRegister(200), chip ? 33 : 0);
    }
    // The PLL port sits behind registers 6-9 on the host-configured types
    // other than 109, on 303 and on an unknown board; elsewhere register 9
    // is a plain register.
    for (uint32_t t : kUsbFpgaTypes) {
        SCOPED_TRACE(t);
        auto running = RunningCamera(OnFpgaType(t));
        SimCamera& cam = *running;
        const bool pll = t <= 7 || (t >= 100 && t <= 107) || t == 303;
        PortWrite(cam, 0x13, 0xA5A5 & ~0x5120);
        Reg(cam, 9, 0x1111);
        EXPECT_EQ(PortRead(cam, 0x13) == (0xA5A5 & ~0x5120), pll);
    }
}

// --- sensor bus ----------------------------------------------------------------------

TEST(SimSensorBusTest, ProbesReadTheirChipIdentifiers)
{
    struct Case {
        uint32_t sensorType;
        uint16_t bus;  // 0xD3 wValue: width code << 8 | address
        uint16_t reg, id;
    } cases[] = {
        {10, 0x2220, 0x3000, 0x2406},  // AR0134
        {2, 0x2220, 0x3000, 0x2402},   // AR0130
        {52, 0x2220, 0x3000, 0x0356},  // AR0144
        {19, 0x2220, 0x3000, 0x0A56},  // AR0234
        {28, 0x2200, 0x0000, 0x50D0},  // PYTHON1300
        {29, 0x2200, 0x0001, 0x0001},
        {24, 0x2186, 0x7F, 0x0800},    // EV76C560
        {27, 0x2186, 0x7F, 0x0900},    // EV76C570
        {7, 0x21BA, 0x00, 0x8431},     // MT9M001
        {12, 0x21BA, 0x00, 0x8421},    // MT9M001B
        {1, 0x21BA, 0x00, 0x1621},     // MT9T001
        {6, 0x21B8, 0x00, 0x1324},     // MT9V024
        {3, 0x2190, 0x00, 0x1801},     // MT9P031
        {9, 0x2220, 0x0000, 0x2C01},   // MT9J003
        {18, 0x1142, 0x0A, 0x77},      // OV7725
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensorType);
        SimCamera cam(OnFpgaType(100, c.sensorType));
        EXPECT_EQ(In(cam, 0xD3, c.bus, 0, 1), Bytes{0x00});
        const Bytes id = {static_cast<uint8_t>(c.id & 0xFF), static_cast<uint8_t>(c.id >> 8), 0x08};
        EXPECT_EQ(In(cam, 0xD1, 0, c.reg, 3), id);
        // Read-only, and only at the sensor's own address.
        In(cam, 0xD0, 0x1234, c.reg, 1);
        EXPECT_EQ(In(cam, 0xD1, 0, c.reg, 3), id);
        In(cam, 0xD3, static_cast<uint16_t>((c.bus & 0xFF00) | ((c.bus + 2) & 0xFF)), 0, 1);
        EXPECT_EQ(In(cam, 0xD1, 0, c.reg, 3), (Bytes{0, 0, 0x08}));
    }
}

TEST(SimSensorBusTest, WidthCodeCutsValuesAndAddressesToOneByte)
{
    SimCamera cam(MainRoadProfile());
    In(cam, 0xD3, 0x1234, 0, 1);  // IMX290: 8-bit data, 16-bit addresses
    In(cam, 0xD0, 0x1FF, 0x3014, 1);
    EXPECT_EQ(cam.SensorRegister(0x34, 0x3014), 0xFF);
    In(cam, 0xD3, 0x2186, 0, 1);  // 16-bit data, 8-bit addresses
    In(cam, 0xD0, 0xABCD, 0x1207, 1);
    EXPECT_EQ(cam.SensorRegister(0x86, 0x07), 0xABCD);
    EXPECT_EQ(In(cam, 0xD1, 0, 0x3307, 3), (Bytes{0xCD, 0xAB, 0x08}));
}

// --- profiles ------------------------------------------------------------------------

TEST(SimProfileTableTest, EveryRowIsReachableByNameWithItsBoard)
{
    for (const SimProfileRow& row : ProfileTable()) {
        const std::string name = TableProfileName(row.sensorType, row.fpgaType);
        SCOPED_TRACE(name);
        SimProfile p;
        ASSERT_TRUE(ProfileByName(name, "SN-ROW", &p));
        EXPECT_EQ(p.name, name);
        EXPECT_EQ(p.sensorType, row.sensorType);
        EXPECT_EQ(p.fpgaType, row.fpgaType);
        // Storage by device type: SPI flash on USB 3.0, EEPROM on USB 2.0.
        const bool usb3 = row.deviceType == 0x1301;
        EXPECT_EQ(p.flash.empty(), !usb3);
        EXPECT_EQ(p.eeprom.empty(), usb3);
        const uint32_t boardId = usb3 ? Le32(p.flash, 0x10000 + 152 + 516) : Le32(p.eeprom, 0x3800 + 248 + 516);
        EXPECT_EQ(boardId, FindFpgaType(row.fpgaType)->boardId);
        EXPECT_TRUE(std::find(ProfileNames().begin(), ProfileNames().end(), name) != ProfileNames().end());
        SimSensorColour colour;
        EXPECT_TRUE(FindSensorColour(row.sensorType, row.fpgaType, &colour)) << "no colours for the chart";
    }
    SimProfile p;
    EXPECT_FALSE(ProfileByName("sensor14-fpga7", "SN", &p));   // no such row
    EXPECT_FALSE(ProfileByName("sensor14-fpga9x", "SN", &p));
    EXPECT_FALSE(ProfileByName("sensor014-fpga9", "SN", &p));
    EXPECT_TRUE(ProfileByName("main-road", "SN", &p));
}

// --- scene ---------------------------------------------------------------------------

// The sensors' own orders, from where their drivers start the default
// picture (GRBG as delivered): IMX290 on board 9 at column 13, row 28; on
// board 105 at row 13; IMX297 at 0, 0; IMX225 at column 29, row 25; OV7725
// at byte column 272, row 15; IMX464 at column 37, row 60.
TEST(SimSceneTest, EachSensorsOwnBayerOrder)
{
    struct Case {
        uint32_t sensor, fpga;
        SimCfa cfa;
    } cases[] = {
        {14, 9, SimCfa::RGGB},  {14, 105, SimCfa::GBRG}, {42, 100, SimCfa::GRBG},
        {51, 100, SimCfa::GBRG}, {18, 303, SimCfa::BGGR}, {56, 109, SimCfa::RGGB},
    };
    for (const Case& c : cases) {
        SimSensorColour colour;
        ASSERT_TRUE(FindSensorColour(c.sensor, c.fpga, &colour));
        EXPECT_EQ(SensorCfa(colour), c.cfa) << "sensor " << c.sensor << " on " << c.fpga;
    }
}

uint32_t SampleAt(const Bytes& frame, uint32_t width, uint32_t bps, uint32_t x, uint32_t y)
{
    const size_t k = (static_cast<size_t>(y) * width + x) * bps;
    return bps == 1 ? frame[k] : static_cast<uint32_t>(frame[k] | frame[k + 1] << 8);
}

// A 96 x 96 chart rendered alone: gutters of 4; patch rows 4-27 (red,
// green, blue) and 36-59 (cyan, magenta, yellow), ramp rows 68-91; patch
// columns 4-27, 36-59, 68-91; ramp steps 12 columns wide, white from 84.
// IMX290 (gains 231, 128, 253; GRBG from column 13, row 28): red cells at
// even rows and even columns, blue cells at odd rows and odd columns.
TEST(SimSceneTest, ChartThroughTheSensorsFilterAndResponse)
{
    struct Case {
        const char* what;
        uint32_t sensor;
        uint32_t bits;
        uint64_t frame;
        uint32_t decimation;
        int64_t originX;
        bool deviceGains;
        uint32_t x, y;
        uint32_t expected;
    } cases[] = {
        {"red patch, red cell: round(200 x 128 / 231)", 14, 8, 0, 1, 0, false, 10, 10, 111},
        {"red patch, green cell", 14, 8, 0, 1, 0, false, 11, 10, 0},
        {"red patch, blue cell", 14, 8, 0, 1, 0, false, 11, 11, 0},
        {"green patch, green cell", 14, 8, 0, 1, 0, false, 41, 10, 200},
        {"white, red cell: round(255 x 128 / 231)", 14, 8, 0, 1, 0, false, 88, 80, 141},
        {"white, green cell", 14, 8, 0, 1, 0, false, 89, 80, 255},
        {"white, blue cell: round(255 x 128 / 253)", 14, 8, 0, 1, 0, false, 89, 81, 129},
        {"surround 24, red cell", 14, 8, 0, 1, 0, false, 0, 0, 13},
        {"12 bits: round(255 x 16 x 128 / 231)", 14, 12, 0, 1, 0, false, 88, 80, 2261},
        {"16 bits: round(255 x 256 x 128 / 231)", 14, 16, 0, 1, 0, false, 88, 80, 36172},
        {"frame 3: the chart three columns on, surround", 14, 8, 3, 1, 0, false, 5, 10, 24},
        {"frame 0 there: red patch, green cell", 14, 8, 0, 1, 0, false, 5, 10, 0},
        {"a frame one column on: a green cell", 14, 8, 0, 1, 1, false, 10, 10, 0},
        {"decimation 2: column 21 is 41", 14, 8, 0, 2, 0, false, 21, 10, 200},
        {"decimation 2: column 20 is 40, a red cell", 14, 8, 0, 2, 0, false, 20, 10, 0},
        {"device gain 256 at the top left: 282 saturates", 14, 8, 0, 1, 0, true, 88, 80, 255},
        {"device gain 64 at the top right: round(127.5)", 14, 8, 0, 1, 0, true, 89, 80, 128},
        // IMX297M: round(0.299 R + 0.587 G + 0.114 B).
        {"mono, red", 43, 8, 0, 1, 0, false, 10, 10, 60},
        {"mono, green", 43, 8, 0, 1, 0, false, 41, 11, 117},
        {"mono, blue", 43, 8, 0, 1, 0, false, 72, 10, 23},
        {"mono, white", 43, 8, 0, 1, 0, false, 88, 81, 255},
    };
    const uint16_t gains[4] = {256, 64, 128, 128};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimSensorColour sensor;
        ASSERT_TRUE(FindSensorColour(c.sensor, c.sensor == 43 ? 100 : 9, &sensor));
        SimSceneGeometry g;
        g.chartWidth = 96;
        g.chartHeight = 96;
        g.originX = c.originX;
        g.decimation = c.decimation;
        g.sampleBits = c.bits;
        const uint32_t bps = c.bits > 8 ? 2 : 1;
        Bytes frame(96 * 96 * bps);
        RenderChart(sensor, g, c.frame, 96, bps, c.deviceGains ? gains : nullptr, frame.data(), frame.size());
        EXPECT_EQ(SampleAt(frame, 96, bps, c.x, c.y), c.expected);
    }
}

// Where a frame lies on the array: the FPGA's picture start plus the
// sensor's window, here an IMX297 (window registers 0x0500, 0x0510-0x0513)
// on board 100 (picture start in registers 26 and 25, the sensor's window
// size in 27 and 28) and an IMX290 on board 9 (the x/y word keeps the low
// bytes of the start, the end registers the rest).
TEST(SimSceneTest, FramesFollowTheProgrammedWindows)
{
    SimProfile p;
    ASSERT_TRUE(TableProfile(42, 100, "SN-SCENE", &p));
    p.scene = SimScene::Chart;
    auto cam = RunningCamera(p);
    cam->SetFramePeriodUs(0);
    In(*cam, 0xD3, 0x1200, 0, 1);
    auto sensorReg = [&](uint16_t reg, uint16_t value) { In(*cam, 0xD0, value, reg, 1); };
    struct Case {
        const char* what;
        uint16_t fpgaX, fpgaY, windowW, windowH, outW, outH;
        bool sensorWindow;
        uint16_t depth;
        SimSceneGeometry expected;
    } cases[] = {
        {"picture start", 3, 11, 640, 480, 640, 480, false, 0, {3, 11, 1, 1, 640, 0, 0, 720, 540, 8}},
        {"and the sensor's window at 100, 300", 3, 11, 640, 480, 640, 480, true, 0,
         {103, 311, 1, 1, 640, 0, 0, 720, 540, 8}},
        {"decimated", 0, 0, 1280, 960, 640, 480, false, 0, {0, 0, 2, 1, 640, 0, 0, 720, 540, 8}},
        {"12-bit samples", 0, 0, 640, 480, 640, 480, false, 0x20, {0, 0, 1, 1, 640, 0, 0, 720, 540, 12}},
        {"16-bit samples", 0, 0, 640, 480, 640, 480, false, 0x30, {0, 0, 1, 1, 640, 0, 0, 720, 540, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t bytes = static_cast<uint32_t>(c.outW) * c.outH * (c.depth != 0 ? 2 : 1);
        ProgramWindow(*cam, 100, c.fpgaX, c.fpgaY, c.outW, c.outH, c.windowW, c.windowH, bytes);
        Reg(*cam, 19, static_cast<uint16_t>(0xC0 | c.depth));
        sensorReg(0x0500, c.sensorWindow ? 0x03 : 0x00);
        sensorReg(0x0510, 100);
        sensorReg(0x0511, 0);
        sensorReg(0x0512, 300 & 0xFF);
        sensorReg(0x0513, 300 >> 8);
        const SimSceneGeometry g = cam->SceneGeometry();
        EXPECT_EQ(g.originX, c.expected.originX);
        EXPECT_EQ(g.originY, c.expected.originY);
        EXPECT_EQ(g.decimation, c.expected.decimation);
        EXPECT_EQ(g.channels, 1u);
        EXPECT_EQ(g.channelWidth, c.expected.channelWidth);
        EXPECT_EQ(g.chartWidth, c.expected.chartWidth);
        EXPECT_EQ(g.chartHeight, c.expected.chartHeight);
        EXPECT_EQ(g.sampleBits, c.expected.sampleBits);
    }
    // A frame from the array's origin, the second (the chart one column on):
    // column 101 of row 100 is in the red patch (columns 27 to 212, rows 27
    // to 152 of 720 x 540), a red cell: round(200 x 128 / 184); column 100
    // a green one.
    ProgramWindow(*cam, 100, 0, 0, 640, 480, 640, 480, 640 * 480);
    Reg(*cam, 19, 0xC0);
    sensorReg(0x0500, 0x00);
    In(*cam, 0xB7, 0, 0, 1);
    NextFrame(*cam, 640 * 480, true);
    const Bytes image = NextFrame(*cam, 640 * 480, true);
    ASSERT_EQ(image.size(), 640u * 480u);
    EXPECT_EQ(image[100 * 640 + 101], 139);
    EXPECT_EQ(image[100 * 640 + 100], 0);

    SimProfile mainRoad = MainRoadProfile();
    mainRoad.scene = SimScene::Chart;
    SimCamera board9(mainRoad);
    ProgramWindow(board9, 9, 300, 270, 640, 480, 640, 480, 640 * 480);
    Reg(board9, 0, 0xC0);
    const SimSceneGeometry g = board9.SceneGeometry();
    EXPECT_EQ(g.originX, 300);
    EXPECT_EQ(g.originY, 270);
    EXPECT_EQ(g.chartX, 13);
    EXPECT_EQ(g.chartY, 28);
}

// --- peripherals -----------------------------------------------------------------

TEST(SimCoolerTest, TemperatureRegisterFormat)
{
    SimCamera cam(CooledProfile());
    In(cam, 0xDC, 0x2190, 0, 1);
    cam.SetThermalModel(35.0, 0);  // no drift while reading
    cam.SetTemperature(25.0);
    cam.SetAmbientTemperature(25.0);
    EXPECT_EQ(In(cam, 0xDB, 0, 0, 3), (Bytes{0x00, 0x19, 0x08}));
    cam.SetAmbientTemperature(-1.0);
    EXPECT_EQ(In(cam, 0xDB, 0, 0, 3), (Bytes{0x00, 0xFF, 0x08}));
    // Shut down (configuration 1): reads keep the last conversion.
    In(cam, 0xDA, 1, 1, 1);
    cam.SetAmbientTemperature(30.0);
    EXPECT_EQ(In(cam, 0xDB, 0, 0, 3), (Bytes{0x00, 0xFF, 0x08}));
}

TEST(SimCoolerTest, TemperatureFollowsTheDutyWithTheTimeConstant)
{
    SimCamera cam(CooledProfile());
    ConfigureFpga(cam, 0x1204);
    cam.SetManualClock(true);
    cam.SetAmbientTemperature(25.0);
    cam.SetTemperature(25.0);
    cam.SetThermalModel(35.0, 5.0);
    In(cam, 0xD6, 1, 22, 1);       // period 100000 = 0x186A0
    In(cam, 0xD6, 0x86A0, 23, 1);
    In(cam, 0xD6, 0, 20, 1);       // width 50000
    In(cam, 0xD6, 50000, 21, 1);
    In(cam, 0xD6, 0x10, 38, 1);    // drive on
    EXPECT_DOUBLE_EQ(cam.CoolerDuty(), 0.5);
    cam.AdvanceClockUs(5000000);
    // T_eq = 25 - 35 * 0.5 = 7.5; after one time constant 7.5 + 17.5 / e.
    EXPECT_NEAR(cam.Temperature(), 13.938, 0.01);
    In(cam, 0xD6, 0x00, 38, 1);    // drive off: back towards ambient
    cam.AdvanceClockUs(50000000);
    EXPECT_NEAR(cam.Temperature(), 25.0, 0.01);
}

void Xo2Write(SimCamera& cam, const Bytes& cmd, uint16_t flag = 1)
{
    Out(cam, 0xD4, 0x40, flag, cmd);
}

Bytes Xo2Read(SimCamera& cam, uint16_t n)
{
    const Bytes r = In(cam, 0xD4, 0x40, 1, static_cast<uint16_t>(n + 1));
    EXPECT_EQ(r[0], 8);
    return Bytes(r.begin() + 1, r.end());
}

TEST(SimMachXO2Test, EraseProgramVerifyAndDone)
{
    SimCamera cam(BridgeLoadedUsb2Profile());
    auto status = [&] {
        Xo2Write(cam, {0x3C, 0, 0, 0}, 0);
        return Xo2Read(cam, 4)[2];
    };
    Xo2Write(cam, {0x74, 0x08, 0x00});
    Xo2Write(cam, {0x0E, 0x0C, 0, 0});
    EXPECT_EQ(status(), 0x10);  // busy, not done
    status();
    status();
    EXPECT_EQ(status(), 0x00);
    Xo2Write(cam, {0x46, 0, 0, 0});
    Bytes row = {0x70, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        row.push_back(static_cast<uint8_t>(i * 3));
    Xo2Write(cam, row);
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // a row programs in 150 us
    EXPECT_EQ(status(), 0x00);
    Xo2Write(cam, {0x46, 0, 0, 0});
    Xo2Write(cam, {0x73, 0, 0, 1}, 0);
    EXPECT_EQ(Xo2Read(cam, 16), Bytes(row.begin() + 4, row.end()));
    Xo2Write(cam, {0x5E, 0, 0, 0});
    EXPECT_EQ(status(), 0x01);
    EXPECT_TRUE(cam.MachXO2Done());

    cam.SetMachXO2Faults(false, true, 0);
    EXPECT_EQ(status(), 0x21);  // FAIL bit
    Xo2Write(cam, {0x46, 0, 0, 0});
    Xo2Write(cam, {0x73, 0, 0, 1}, 0);
    EXPECT_NE(Xo2Read(cam, 16), Bytes(row.begin() + 4, row.end()));
    cam.SetMachXO2Faults(true, false, -1);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(status() & 0x10, 0x10);
}

}  // namespace
}  // namespace nbxsim
