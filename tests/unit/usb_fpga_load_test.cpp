// FPGA check and load at the first stream opening: self-loading boards,
// host-configured boards with their GPIO handshakes, the 0xE3 bridge, and
// every failure path that must leave the FPGA untouched.
#include <gtest/gtest.h>

#include <vector>

#include "../sim/FpgaImageHeader.h"
#include "FakeUsbCamera.h"

using nbxtest::FakeUsbCamera;
using nbxtest::UsbFault;
using nbxtest::UsbRequest;

namespace {

// The code LoadFpga answers on these failure paths; an unknown type (-4) and a failing reset pulse
// (-13) answer their own codes.
constexpr int kMismatch = -59;

// Decodes the image header at the start of captured data; a decode failure is recorded as a test
// failure and the default header is returned.
nbxsim::FpgaImageHeader HeaderOf(const std::vector<uint8_t>& data)
{
    nbxsim::FpgaImageHeader h;
    EXPECT_TRUE(nbxsim::DecodeFpgaImageHeader(data.data(), data.size(), &h));
    return h;
}

// Counts requests that match both the request code and the value, such as reads of one GPIO pin.
size_t Count(const std::vector<UsbRequest>& reqs, uint8_t request, uint16_t value)
{
    size_t n = 0;
    for (const auto& r : reqs) {
        n += r.request == request && r.value == value;
    }
    return n;
}

}  // namespace

// Self-loading boards get no image from the host: with the same type, version 0x2201 answers 0 and
// 0x2200 answers kMismatch, so the version register alone decides.
TEST(SelfLoadingFpga, VersionDecides)
{
    FakeUsbCamera cam(300, SENSOR_IMX290C);
    // Register 129 is where LoadFpga reads the version.
    cam.fpgaRegs[129] = 0x2201;
    EXPECT_EQ(cam.LoadFpga(), 0);
    const auto r = cam.Requests();
    ASSERT_GE(r.size(), 5u);
    // Reset pulse on GPIO 23, then the FPGA bus 0x82.
    EXPECT_EQ(r[0].request, 0xE2);
    EXPECT_EQ(r[0].value, 23);
    EXPECT_EQ(r[1].request, 0xE0);
    EXPECT_EQ(r[1].value, 23);
    // 0x0117 is 0x100 | 23, the same form the DONE pins use when set to input.
    EXPECT_EQ(r[2].value, 0x0117);
    EXPECT_EQ(r[3].request, 0xD8);
    EXPECT_EQ(r[3].value, 0x2182);
    EXPECT_TRUE(cam.configData.empty());

    FakeUsbCamera old(300, SENSOR_IMX290C);
    old.fpgaRegs[129] = 0x2200;
    EXPECT_EQ(old.LoadFpga(), kMismatch);
    EXPECT_TRUE(old.configData.empty());

    FakeUsbCamera t306(306, SENSOR_IMX290C);
    t306.fpgaRegs[129] = 0x2201;
    EXPECT_EQ(t306.LoadFpga(), 0);
    // Type 306 selects the bus with 0x21D8, where type 300 used 0x2182.
    EXPECT_EQ(t306.RequestsFor(0xD8)[0].value, 0x21D8);

    FakeUsbCamera unreadable(9);
    unreadable.InjectFault(0xD7, UsbFault::Stall);
    // A stalled version read is treated as a wrong version.
    EXPECT_EQ(unreadable.LoadFpga(), kMismatch);

    // A failing reset pulse answers its own code.
    FakeUsbCamera noGpio(9);
    noGpio.InjectFault(0xE0, UsbFault::Stall);
    EXPECT_EQ(noGpio.LoadFpga(), -13);
}

TEST(SelfLoadingFpga, Type108LoadsThroughTheBridgeWhenUnconfigured)
{
    FakeUsbCamera cam(108, SENSOR_IMX290C);
    cam.fpgaRegs[129] = 0x1305;
    // With bit 13 of the bridge status clear, the image goes through the bridge; with it set, as
    // in the second camera, nothing is sent.
    cam.bridgeStatus = 0;  // unconfigured; stays so: the version read decides
    EXPECT_EQ(cam.LoadFpga(), 0);
    ASSERT_EQ(cam.configData.size(), 577174u);
    EXPECT_EQ(HeaderOf(cam.configData).fpgaType, 108u);
    const auto& flags = cam.configChunkFlags;
    // One flag per 1024-byte chunk: (577174 + 1023) / 1024 gives 564 chunks, flagged 1 first, 0 in
    // between and 0x500 last.
    ASSERT_EQ(flags.size(), (577174u + 1023) / 1024);
    EXPECT_EQ(flags.front(), 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags.back(), 0x500);
    EXPECT_EQ(cam.RequestsFor(0xD8)[0].value, 0x21D8);
    // The bridge was opened and closed around it.
    const auto bridge = cam.RequestsFor(0xE3);
    // Index 160 opens the bridge before the image and 161 closes it after.
    EXPECT_EQ(bridge.front().index, 160);
    EXPECT_EQ(bridge.back().index, 161);

    FakeUsbCamera configured(108, SENSOR_IMX290C);
    configured.fpgaRegs[129] = 0x1305;
    configured.bridgeStatus = 1u << 13;
    EXPECT_EQ(configured.LoadFpga(), 0);
    EXPECT_TRUE(configured.configData.empty());
}

TEST(HostConfiguredFpga, NothingLoadedWhenDoneAndVersionMatch)
{
    struct Case {
        int type;
        SensorTypeE sensor;
        uint8_t donePin;
        uint16_t version;
    };
    // Each case has DONE high and a version the type accepts; type 100 accepts both 0x1306 and
    // 0x1301.
    const Case cases[] = {
        {100, SENSOR_IMX183M, 27, 0x1306},
        {100, SENSOR_IMX183M, 27, 0x1301},
        {106, SENSOR_IMX290C, 27, 0x1300},
        {102, SENSOR_AR0130, 65, 0x1302},
        {107, SENSOR_IMX533C, 27, 0x1204},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        FakeUsbCamera cam(c.type, c.sensor);
        cam.gpio[c.donePin] = 1;
        cam.fpgaRegs[129] = c.version;
        EXPECT_EQ(cam.LoadFpga(), 0);
        EXPECT_TRUE(cam.configData.empty());
        EXPECT_TRUE(cam.RequestsFor(0xE3).empty());
        // DONE set to input and read before anything else.
        const auto r = cam.Requests();
        // The first two requests set the DONE pin to input (0x100 | pin) and read it with 0xE1.
        EXPECT_EQ(r[0].request, 0xE2);
        EXPECT_EQ(r[0].value, 0x100 | c.donePin);
        EXPECT_EQ(r[1].request, 0xE1);
        EXPECT_EQ(r[1].value, c.donePin);
    }
}

TEST(HostConfiguredFpga, LoadsTheImageForTheSensor)
{
    struct Case {
        const char* why;
        int type;
        SensorTypeE sensor;
        uint8_t firstDone, done, init;
        uint8_t doneLevel;
        uint16_t version;
        uint32_t length;
        uint64_t sensorBit;
    };
    // In every case an image is sent: its length must match and its header's sensor set must
    // contain the sensor's bit; firstDone is the pin checked before loading, done and init the
    // pins of the handshake.
    const Case cases[] = {
        {"wrong version", 100, SENSOR_IMX183M, 27, 27, 23, 1, 0x1305, 431262, 1ull << 23},
        {"DONE low", 102, SENSOR_AR0130, 65, 65, 67, 0, 0x1302, 427024, 1ull << 2},
        {"always loaded", 106, SENSOR_OV5640, 27, 65, 67, 1, 0x1300, 451838, 1ull << 15},
        {"always loaded", 101, SENSOR_MT9T001, 27, 27, 23, 1, 0x1207, 440344, 1ull << 1},
        {"version of another image", 106, SENSOR_IMX290M, 27, 65, 67, 1, 0x1301, 451998, 1ull << 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeUsbCamera cam(c.type, c.sensor);
        cam.gpio[c.firstDone] = c.doneLevel;
        cam.gpio[c.done] = 1;
        cam.gpio[c.init] = 1;
        // When DONE starts low, the hook raises pin 65 on any 0xE4 data transfer, so DONE turns
        // high only once image data is sent.
        if (c.doneLevel == 0) {
            // DONE rises only once the image is in.
            cam.hook = [&cam](const UsbRequest& req, std::vector<uint8_t>*, int*) {
                if (req.request == 0xE4) {
                    cam.gpio[65] = 1;
                }
                return false;
            };
            cam.gpio[c.done] = 0;
        }
        cam.fpgaRegs[129] = c.version;
        EXPECT_EQ(cam.LoadFpga(), 0);
        ASSERT_EQ(cam.configData.size(), c.length);
        const nbxsim::FpgaImageHeader h = HeaderOf(cam.configData);
        EXPECT_NE(h.sensorSet & c.sensorBit, 0u);
        // Host-configured loads flag every chunk 0, unlike the bridge load of type 108.
        for (uint16_t flag : cam.configChunkFlags) {
            ASSERT_EQ(flag, 0);
        }
        for (const auto& chunk : cam.RequestsFor(0xE4)) {
            ASSERT_LE(chunk.length, 1024);
        }
        // Bridge opened after PROGRAM, closed after DONE; bus 0xD8 selected last.
        const auto bridge = cam.RequestsFor(0xE3);
        ASSERT_EQ(bridge.size(), 2u);
        EXPECT_EQ(bridge[0].index, 160);
        EXPECT_EQ(bridge[1].index, 161);
        EXPECT_EQ(cam.Requests().back().request, 0xD8);
        EXPECT_EQ(cam.Requests().back().value, 0x21D8);
    }
}

TEST(HostConfiguredFpga, HandshakeOrderOfType102)
{
    FakeUsbCamera cam(102, SENSOR_AR0130);
    cam.gpio[67] = 1;
    cam.gpio[65] = 1;
    cam.fpgaRegs[129] = 0;
    ASSERT_EQ(cam.LoadFpga(), 0);
    std::vector<std::pair<int, int>> gpio;  // (request, value) of the GPIO writes
    for (const auto& r : cam.Requests()) {
        // Collects the GPIO writes up to the first 0xE3, so only the handshake before the bridge
        // is compared.
        if (r.request == 0xE0 || r.request == 0xE2) {
            gpio.emplace_back(r.request, r.value);
        }
        if (r.request == 0xE3) {
            break;  // up to the bridge
        }
    }
    // The first test sets DONE to input, then PROGRAM is made an output, DONE and INIT inputs,
    // PROGRAM pulsed low and high and finally released.
    const std::vector<std::pair<int, int>> expected = {
        {0xE2, 0x141},  // DONE 65 input (first test)
        {0xE2, 0x040},  // PROGRAM 64 output
        {0xE2, 0x141},  // DONE 65 input
        {0xE2, 0x143},  // INIT 67 input
        {0xE0, 0x040},  // PROGRAM low
        {0xE0, 0x140},  // PROGRAM high
        {0xE2, 0x140},  // PROGRAM released (input)
    };
    EXPECT_EQ(gpio, expected);
}

TEST(HostConfiguredFpga, Type109SendsTheImageWith200ZeroBytes)
{
    FakeUsbCamera cam(109, SENSOR_IMX464C_VOQ);
    cam.gpio[27] = 0;
    cam.hook = [&cam](const UsbRequest& req, std::vector<uint8_t>*, int*) {
        if (req.request == 0xE4) {
            cam.gpio[27] = 1;
        }
        return false;
    };
    ASSERT_EQ(cam.LoadFpga(), 0);
    // The 1016361-byte image is followed by exactly 200 bytes, each of them zero.
    ASSERT_EQ(cam.configData.size(), 1016361u + 200);
    for (size_t i = 1016361; i < cam.configData.size(); ++i) {
        ASSERT_EQ(cam.configData[i], 0);
    }
    EXPECT_EQ(HeaderOf(cam.configData).fpgaType, 109u);
}

TEST(HostConfiguredFpga, FailuresAnswerMismatch)
{
    {
        SCOPED_TRACE("no image for the sensor: nothing at all is sent");
        // Without an image for this sensor, LoadFpga stops before opening the bridge or pulling
        // PROGRAM.
        FakeUsbCamera cam(107, SENSOR_IMX335C);
        cam.gpio[27] = 1;
        EXPECT_EQ(cam.LoadFpga(), kMismatch);
        EXPECT_TRUE(cam.configData.empty());
        EXPECT_TRUE(cam.RequestsFor(0xE3).empty());
        EXPECT_EQ(Count(cam.Requests(), 0xE0, 0x019), 0u);  // PROGRAM never pulled
    }
    {
        SCOPED_TRACE("INIT never rises");
        FakeUsbCamera cam(102, SENSOR_AR0130);
        cam.gpio[67] = 0;
        EXPECT_EQ(cam.LoadFpga(), kMismatch);
        // INIT is read 1001 times before the load gives up.
        EXPECT_EQ(Count(cam.Requests(), 0xE1, 67), 1001u);
        EXPECT_TRUE(cam.configData.empty());
    }
    {
        SCOPED_TRACE("configuration error: INIT drops before DONE");
        FakeUsbCamera cam(102, SENSOR_AR0130);
        cam.gpio[67] = 1;
        cam.hook = [&cam](const UsbRequest& req, std::vector<uint8_t>*, int*) {
            if (req.request == 0xE4) {
                cam.gpio[67] = 0;
            }
            return false;
        };
        EXPECT_EQ(cam.LoadFpga(), kMismatch);
        // A configuration error leaves only the opening 0xE3; the closing one comes only after
        // DONE.
        EXPECT_EQ(cam.RequestsFor(0xE3).size(), 1u);  // the bridge is not closed as success
    }
    {
        SCOPED_TRACE("DONE never rises");
        FakeUsbCamera cam(102, SENSOR_AR0130);
        cam.gpio[67] = 1;
        EXPECT_EQ(cam.LoadFpga(), kMismatch);
        // One DONE read at the first test, then 1002 polls before giving up.
        EXPECT_EQ(Count(cam.Requests(), 0xE1, 65), 1 + 1002u);
    }
    {
        SCOPED_TRACE("the DONE read fails");
        FakeUsbCamera cam(102, SENSOR_AR0130);
        cam.InjectFault(0xE1, UsbFault::Stall);
        EXPECT_EQ(cam.LoadFpga(), kMismatch);
        // A failing DONE read ends the load before the bridge is touched.
        EXPECT_TRUE(cam.RequestsFor(0xE3).empty());
    }
    {
        SCOPED_TRACE("the bridge refuses");
        FakeUsbCamera cam(102, SENSOR_AR0130);
        cam.gpio[67] = 1;
        cam.InjectFault(0xE3, UsbFault::WrongStatus);
        EXPECT_EQ(cam.LoadFpga(), kMismatch);
        // A refused bridge ends the load before any image data is sent.
        EXPECT_TRUE(cam.configData.empty());
    }
    {
        SCOPED_TRACE("a transfer of the image fails");
        FakeUsbCamera cam(102, SENSOR_AR0130);
        cam.gpio[67] = 1;
        cam.InjectFault(0xE4, UsbFault::Stall);
        EXPECT_EQ(cam.LoadFpga(), kMismatch);
    }
}

TEST(HostConfiguredFpga, UnknownTypeIsNotServed)
{
    FakeUsbCamera cam(0);
    // Type 0 answers -4 before any request is sent.
    EXPECT_EQ(cam.LoadFpga(), -4);
    EXPECT_TRUE(cam.Requests().empty());
}

TEST(HostConfiguredFpga, Type7WritesItsSecondStageToTheConfigurationFlash)
{
    FakeUsbCamera cam(7, SENSOR_MT9T001);
    cam.gpio[67] = 1;
    cam.gpio[65] = 0;
    cam.hook = [&cam](const UsbRequest& req, std::vector<uint8_t>*, int*) {
        if (req.request == 0xE4) {
            cam.gpio[65] = 1;
        }
        return false;
    };
    ASSERT_EQ(cam.LoadFpga(), 0);
    // 129412 bytes go to the FPGA, while the second stage goes to the flash.
    EXPECT_EQ(cam.configData.size(), 129412u);
    // The second stage lands at flash address 0 in 1 KiB requests.
    std::vector<uint8_t> stage2(cam.flash.begin(), cam.flash.begin() + 447854);
    const nbxsim::FpgaImageHeader h = HeaderOf(stage2);
    EXPECT_EQ(h.stage, nbxsim::kFpgaImageStageConfigFlash);
    EXPECT_EQ(h.fpgaType, 7u);
    const auto writes = cam.RequestsFor(0xBE);
    // 447854 bytes in 1024-byte writes make 438 requests; the second one at index 1024 shows the
    // index is the flash address.
    ASSERT_EQ(writes.size(), (447854u + 1023) / 1024);
    EXPECT_EQ(writes[1].index, 1024);
    // 0xBC 4, 3 before and 5 after, without data.
    const auto marks = cam.RequestsFor(0xBC);
    ASSERT_EQ(marks.size(), 3u);
    // Three 0xBC requests with indexes 4, 3 and 5 and no data, placed before and after the flash
    // writes.
    EXPECT_EQ(marks[0].index, 4);
    EXPECT_EQ(marks[1].index, 3);
    EXPECT_EQ(marks[2].index, 5);
    EXPECT_EQ(marks[0].length, 0);
}
