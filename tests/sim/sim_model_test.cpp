// The camera model on its own: storage images, request conventions, FPGA
// configuration, PLL port, frames and peripherals. Expected values are worked
// out by hand from the storage layouts and the USB protocol.
#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

#include "FpgaImageHeader.h"
#include "SimCamera.h"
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
    const bool pins25 = p.fpgaType == 100 || p.fpgaType == 101 || p.fpgaType == 107;
    PulseProgram(cam, pins25 ? 25 : 64, pins25 ? 23 : 67);
    SendConfigData(cam, MakeImage(p.fpgaType, 1ull << p.sensorType, version, 3000));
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
        {0xD3, 0x1234, 0, 1, {0x00}},        // bus select: command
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
