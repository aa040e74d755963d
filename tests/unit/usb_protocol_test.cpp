// The vendor control protocol: request packing, status rules and result
// codes of every operation, against a fake camera whose replies pass through
// the library's own transfer-result check.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "FakeUsbCamera.h"
#include "UsbProtocol.h"

using nbxtest::FakeUsbCamera;
using nbxtest::UsbFault;
using nbxtest::UsbRequest;

namespace {

// One row per protocol operation. It records the request code to fault, which failure injections
// apply, and the code expected when the handle is closed.
struct StatusCase {
    const char* name;
    uint8_t request;
    bool hasStatus;   // acknowledged by a status byte (wrong status is a failure)
    bool hasReply;    // reads data (a short reply is a failure)
    int handleGone;   // answer without an open handle
    // Runs the operation with fixed arguments on the fake it is given and returns the result code.
    std::function<int(FakeUsbCamera&)> call;
};

const std::vector<StatusCase>& Cases()
{
    // Scratch buffer shared by every call that moves bytes. Being static, the capture-less lambdas
    // can use it, and its 512 bytes cover the largest size used, 256.
    static uint8_t buf[512];
    // Built once on the first call; later calls return the same vector. GetDeviceType,
    // GetFirmwareVersion and ResetController expect -56 without a handle, and every other row
    // expects -13.
    static const std::vector<StatusCase> cases = {
        {"WriteSensorReg", 0xD0, true, true, -13, [](FakeUsbCamera& c) { return c.WriteSensorReg(0x3000, 1); }},
        {"ReadSensorReg", 0xD1, true, true, -13, [](FakeUsbCamera& c) { uint16_t v; return c.ReadSensorReg(0x3000, &v); }},
        {"SetSensorBus", 0xD3, true, true, -13, [](FakeUsbCamera& c) { return c.SetSensorBus(0x34, 0x22); }},
        {"I2cRead", 0xD4, true, true, -13, [](FakeUsbCamera& c) { return c.I2cRead(0x50, buf, 4); }},
        {"WriteFpgaReg", 0xD6, true, true, -13, [](FakeUsbCamera& c) { return c.WriteFpgaReg(10, 1); }},
        {"ReadFpgaReg", 0xD7, true, true, -13, [](FakeUsbCamera& c) { uint32_t v; return c.ReadFpgaReg(129, &v); }},
        {"SetFpgaBus", 0xD8, true, true, -13, [](FakeUsbCamera& c) { return c.SetFpgaBus(0xD8, 0x21); }},
        {"WritePeripheralReg", 0xDA, true, true, -13, [](FakeUsbCamera& c) { return c.WritePeripheralReg(1, 2); }},
        {"ReadPeripheralReg", 0xDB, true, true, -13, [](FakeUsbCamera& c) { uint16_t v; return c.ReadPeripheralReg(0, &v); }},
        {"SelectPeripheral", 0xDC, true, true, -13, [](FakeUsbCamera& c) { return c.SelectPeripheral(0x90, 0x21); }},
        {"SetGpio", 0xE0, true, true, -13, [](FakeUsbCamera& c) { return c.SetGpio(23, 1); }},
        {"SetGpioDir", 0xE2, true, true, -13, [](FakeUsbCamera& c) { return c.SetGpioDir(23, 0); }},
        {"StartStream", 0xB7, true, true, -13, [](FakeUsbCamera& c) { return c.StartStream(); }},
        {"StopStream", 0xB8, true, true, -13, [](FakeUsbCamera& c) { return c.StopStream(); }},
        {"ReadStatus", 0xB0, true, true, -13, [](FakeUsbCamera& c) { return c.ReadStatus(); }},
        {"ResetPIPO", 0xBB, true, true, -13, [](FakeUsbCamera& c) { return c.ResetPIPO(); }},
        {"FpgaBridgeBegin", 0xE3, true, true, -13, [](FakeUsbCamera& c) { return c.FpgaBridgeBegin(); }},
        {"GetGpio", 0xE1, false, true, -13, [](FakeUsbCamera& c) { uint8_t l; return c.GetGpio(27, &l); }},
        {"ReadEEProm", 0xA9, false, true, -13, [](FakeUsbCamera& c) { return c.ReadEEProm(0x3800, buf, 16); }},
        {"ReadFlash", 0xBD, false, true, -13, [](FakeUsbCamera& c) { return c.ReadFlash(0x10000, 256, buf); }},
        {"FpgaBridgeRead", 0xE3, false, true, -13, [](FakeUsbCamera& c) { return c.FpgaBridgeRead(buf, 4); }},
        {"GetDeviceType", 0xB9, false, true, -56, [](FakeUsbCamera& c) { uint16_t t; return c.GetDeviceType(&t); }},
        {"GetFirmwareVersion", 0xB6, false, true, -56, [](FakeUsbCamera& c) { uint16_t v; return c.GetFirmwareVersion(&v); }},
        {"WriteEEProm", 0xA9, false, false, -13, [](FakeUsbCamera& c) { return c.WriteEEProm(0x3800, buf, 16); }},
        {"WriteFlash", 0xBE, false, false, -13, [](FakeUsbCamera& c) { return c.WriteFlash(0x15000, 256, buf); }},
        {"EraseFlash", 0xBC, false, false, -13, [](FakeUsbCamera& c) { return c.EraseFlash(0x15000, 0); }},
        {"I2cWrite", 0xD4, false, false, -13, [](FakeUsbCamera& c) { return c.I2cWrite(0x50, buf, 2); }},
        {"WriteFpgaConfigData", 0xE4, false, false, -13, [](FakeUsbCamera& c) { return c.WriteFpgaConfigData(buf, 100); }},
        {"ResetController", 0xA0, false, false, -56, [](FakeUsbCamera& c) { return c.ResetController(); }},
    };
    return cases;
}

}  // namespace

TEST(UsbStatusRules, EveryOperationMapsEveryOutcome)
{
    for (const StatusCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        {
            // Each outcome uses a fresh fake, so an injected fault never carries over into the
            // next check.
            FakeUsbCamera cam;
            EXPECT_EQ(c.call(cam), 0) << "right status";
        }
        // A stall and a timeout of the operation's request must both map to -13.
        for (UsbFault fault : {UsbFault::Stall, UsbFault::Timeout}) {
            FakeUsbCamera cam;
            cam.InjectFault(c.request, fault);
            EXPECT_EQ(c.call(cam), -13) << "transfer failure";
        }
        // Only operations that read back a status byte can fail on a wrong status.
        if (c.hasStatus) {
            FakeUsbCamera cam;
            cam.InjectFault(c.request, UsbFault::WrongStatus);
            EXPECT_EQ(c.call(cam), -13) << "wrong status";
        }
        // A reply shorter than requested counts as a failure wherever data is read.
        if (c.hasReply) {
            FakeUsbCamera cam;
            cam.InjectFault(c.request, UsbFault::ShortReply);
            EXPECT_EQ(c.call(cam), -13) << "short reply";
        }
        {
            FakeUsbCamera cam;
            cam.handleOpen = false;
            EXPECT_EQ(c.call(cam), c.handleGone) << "no handle";
        }
    }
}

TEST(UsbStatusRules, NullOutputsAnswerBadArgument)
{
    FakeUsbCamera cam;
    EXPECT_EQ(cam.GetDeviceType(nullptr), -6);
    EXPECT_EQ(cam.GetFirmwareVersion(nullptr), -6);
    EXPECT_EQ(cam.ReadSensorReg(1, nullptr), -6);
    EXPECT_EQ(cam.ReadFpgaReg(1, nullptr), -6);
    EXPECT_EQ(cam.GetGpio(1, nullptr), -6);
    // The null checks run before any transfer, so nothing was recorded.
    EXPECT_TRUE(cam.Requests().empty());
}

TEST(UsbStatusRules, TransferResultCheck)
{
    // The first argument is the transfer result and the last is the length expected. An IN
    // transfer that moved the expected 1 byte passes.
    EXPECT_EQ(CheckControlResult(1, 0xD0, 0, 0, 1), 0);
    EXPECT_EQ(CheckControlResult(0, 0x40, 0, 0, 0), 0);  // OUT: the count moved is not compared
    // Moving 2 of 3 bytes fails, and so does any negative transfer result.
    EXPECT_EQ(CheckControlResult(2, 0xD7, 0, 0, 3), -13);
    EXPECT_EQ(CheckControlResult(-9, 0xD6, 0, 0, 0), -13);
    EXPECT_EQ(CheckControlResult(-7, 0xD7, 0, 0, 3), -13);
}

TEST(UsbRequests, Packing)
{
    FakeUsbCamera cam;
    ASSERT_EQ(cam.WriteFpgaReg(0x12345, 0x1ABCD), 0);
    ASSERT_EQ(cam.WriteSensorReg(0x3018, 0x0465), 0);
    ASSERT_EQ(cam.SetSensorBus(0x34, 0x22), 0);
    ASSERT_EQ(cam.SetGpio(23, 1), 0);
    ASSERT_EQ(cam.SetGpioDir(65, 1), 0);
    ASSERT_EQ(cam.ReadFlash(0x123456, 16, std::vector<uint8_t>(16).data()), 0);
    ASSERT_EQ(cam.EraseFlash(0x15000, 0), 0);
    ASSERT_EQ(cam.FpgaBridgeSet(0x41, 5), 0);
    const std::vector<UsbRequest> r = cam.Requests();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0].request, 0xD6);
    // Register and value are both cut to 16 bits: 0x12345 becomes index 0x2345, and 0x1ABCD
    // becomes value 0xABCD.
    EXPECT_EQ(r[0].value, 0xABCD);
    EXPECT_EQ(r[0].index, 0x2345);
    // A register write is sent as an IN request of length 1, so a status byte comes back.
    EXPECT_TRUE(r[0].in);
    EXPECT_EQ(r[0].length, 1);
    EXPECT_EQ(r[1].value, 0x0465);
    EXPECT_EQ(r[1].index, 0x3018);
    // Bus setup puts the second argument in the high byte: 0x22 << 8 | 0x34 = 0x2234.
    EXPECT_EQ(r[2].value, 0x2234);
    // GPIO requests put the level or direction in the high byte and the pin in the low byte. Pin
    // 23 is 0x17 and pin 65 is 0x41.
    EXPECT_EQ(r[3].value, 0x0117);
    EXPECT_EQ(r[4].value, 0x0141);
    // The flash address 0x123456 splits into value 0x0012 (bits 16-23) and index 0x3456.
    EXPECT_EQ(r[5].value, 0x0012);
    EXPECT_EQ(r[5].index, 0x3456);
    EXPECT_EQ(r[6].index, 0);
    EXPECT_FALSE(r[6].in);
    // Erase is an OUT request with index 0 that carries the address 0x15000 as a 4-byte
    // little-endian payload.
    EXPECT_EQ(r[6].out, (std::vector<uint8_t>{0x00, 0x50, 0x01, 0x00}));
    EXPECT_EQ(r[7].request, 0xE3);
    EXPECT_EQ(r[7].value, 0x0541);
    EXPECT_EQ(r[7].index, 162);
}

TEST(UsbRequests, RegisterReadsAreLittleEndianAndZeroExtended)
{
    FakeUsbCamera cam;
    cam.fpgaRegs[129] = 0x2201;
    cam.sensorRegs[0x3000] = 0xBEEF;
    // The output is preset to all ones so the check catches any upper bits the 16-bit reply leaves
    // set.
    uint32_t fpga = 0xFFFFFFFF;
    ASSERT_EQ(cam.ReadFpgaReg(129, &fpga), 0);
    EXPECT_EQ(fpga, 0x2201u);
    uint16_t sensor = 0;
    ASSERT_EQ(cam.ReadSensorReg(0x3000, &sensor), 0);
    EXPECT_EQ(sensor, 0xBEEF);
}

TEST(UsbRequests, I2cReadSkipsTheStatusByte)
{
    FakeUsbCamera cam;
    cam.hook = [](const UsbRequest& req, std::vector<uint8_t>* reply, int* result) {
        *reply = {8, 0x11, 0x22, 0x33};
        *result = req.length;
        // Returning true makes the fake use this reply and this result instead of its own.
        return true;
    };
    uint8_t data[3] = {};
    ASSERT_EQ(cam.I2cRead(0x50, data, 3), 0);
    // The leading status byte is dropped, and the remaining bytes fill data.
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[2], 0x33);
    // The request asks for one byte more than the caller wants, to make room for the status byte.
    EXPECT_EQ(cam.Requests()[0].length, 4);
    EXPECT_EQ(cam.Requests()[0].index, 0);
}

TEST(UsbRequests, WriteSensorRegsHonoursWaitsAndStopsAtTheFirstFailure)
{
    FakeUsbCamera cam;
    // The table holds address/value pairs, and the count is in 16-bit entries. Address 0xFFFF
    // means wait for the value in milliseconds, so this table waits 10 ms and then makes one write
    // to 0x3000.
    const uint16_t table[] = {0xFFFF, 10, 0x3000, 1};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(cam.WriteSensorRegs(table, 4), 0);
    // At least 10 ms must pass, and the wait itself sends no request.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    ASSERT_EQ(cam.Requests().size(), 1u);
    EXPECT_EQ(cam.Requests()[0].index, 0x3000);

    const uint16_t waitsOnly[] = {0xFFFF, 0, 0xFFFF, 1};
    // A table holding only waits returns -1.
    EXPECT_EQ(cam.WriteSensorRegs(waitsOnly, 4), -1);

    const uint16_t three[] = {0x3000, 1, 0x3001, 2, 0x3002, 3};
    cam.ClearRequests();
    cam.InjectFault(0xD0, UsbFault::WrongStatus);
    cam.hook = nullptr;
    // The first write fails: nothing after it is sent.
    EXPECT_EQ(cam.WriteSensorRegs(three, 6), -13);
    // Only the failing first write is recorded.
    EXPECT_EQ(cam.Requests().size(), 1u);
}

TEST(UsbRequests, WriteFpgaRegsInOrderFirstFailureEnds)
{
    FakeUsbCamera cam;
    const uint32_t regs[] = {42, 1, 43, 2, 44, 3};
    // Entries are register/value pairs counted in 32-bit words, so 6 entries mean 3 writes in
    // order.
    ASSERT_EQ(cam.WriteFpgaRegs(regs, 6), 0);
    EXPECT_EQ(cam.fpgaRegs[44], 3);
    cam.ClearRequests();
    cam.InjectFault(0xD6, UsbFault::Stall);
    EXPECT_EQ(cam.WriteFpgaRegs(regs, 6), -13);
    // A stall on the first write stops the loop.
    EXPECT_EQ(cam.Requests().size(), 1u);
}

TEST(UsbRequests, ConfigDataGoesInChunksOfAtMost1024)
{
    FakeUsbCamera cam;
    std::vector<uint8_t> data(2500, 0x3C);
    ASSERT_EQ(cam.WriteFpgaConfigData(data.data(), 2500), 0);
    const auto chunks = cam.RequestsFor(0xE4);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].length, 1024);
    EXPECT_EQ(chunks[1].length, 1024);
    // 2500 bytes go out as 1024 + 1024 + 452.
    EXPECT_EQ(chunks[2].length, 452);
    for (const auto& c : chunks) {
        EXPECT_EQ(c.value, 0);
    }
    cam.ClearRequests();
    cam.InjectFault(0xE4, UsbFault::Stall);
    EXPECT_EQ(cam.WriteFpgaConfigData(data.data(), 2500), -13);
    // After the first chunk stalls, the rest are not sent.
    EXPECT_EQ(cam.RequestsFor(0xE4).size(), 1u);
}

TEST(UsbRequests, ResetControllerHoldsThenReleases)
{
    FakeUsbCamera cam;
    ASSERT_EQ(cam.ResetController(), 0);
    const auto r = cam.Requests();
    ASSERT_EQ(r.size(), 2u);
    // The first request carries value 0xE600 and the byte 1; the second carries the byte 0.
    EXPECT_EQ(r[0].value, 0xE600);
    EXPECT_EQ(r[0].out, std::vector<uint8_t>{1});
    EXPECT_EQ(r[1].out, std::vector<uint8_t>{0});
    FakeUsbCamera failing;
    failing.InjectFault(0xA0, UsbFault::Stall);
    EXPECT_EQ(failing.ResetController(), -13);
    // If the first request stalls, the releasing request is never sent.
    EXPECT_EQ(failing.Requests().size(), 1u);
}

TEST(UsbRequests, ReachableWhenTheDeviceTypeAnswers)
{
    FakeUsbCamera cam;
    EXPECT_TRUE(cam.IsReachable());
    // Reachability depends on the device type request 0xB9: a short reply, or a closed handle,
    // makes it false.
    cam.InjectFault(0xB9, UsbFault::ShortReply);
    EXPECT_FALSE(cam.IsReachable());
    cam.handleOpen = false;
    EXPECT_FALSE(cam.IsReachable());
}
