// Cooler of FPGA type 107: temperature conversion, the cooler thread's power
// steps, and its start and stop with the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CameraInitParam.h"
#include "FakeUsbCamera.h"
#include "WorkTimeout.h"

using nbxtest::FakeUsbCamera;

namespace {

// Sensor register value for a temperature (0.0625 degrees per step in bits 4-15).
uint16_t Raw(double celsius)
{
    // Two's complement of the step count, shifted as unsigned.
    return static_cast<uint16_t>(static_cast<uint16_t>(static_cast<int16_t>(celsius / 0.0625)) << 4);
}

// Polls the condition every 5 ms until it holds or the timeout in milliseconds runs out; the check
// after the deadline still counts a condition that turned true during the last sleep.
bool WaitFor(const std::function<bool()>& condition, int ms = nbxtest::kWorkTimeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Starts at -1, so a GetCoolerPower call that leaves its output unwritten reads as -1 rather than
// as a plausible power.
int Power(FakeUsbCamera& cam)
{
    int p = -1;
    cam.GetCoolerPower(&p);
    return p;
}

// Reads an FPGA register under the fake's lock, because the cooler thread updates these registers
// while the test runs.
uint16_t Reg(FakeUsbCamera& cam, uint16_t reg)
{
    auto lock = cam.Lock();
    return cam.fpgaRegs[reg];
}

}  // namespace

TEST(Cooler, TemperatureConversion)
{
    FakeUsbCamera cam(107, SENSOR_IMX533C);
    // Pairs of raw register value and expected degrees: 0xFF00 as a signed value shifted right by
    // four is -16 steps, and -16 × 0.0625 = -1.0; 0xFFF0 is one step below zero, -0.0625.
    const std::pair<uint16_t, float> table[] = {{0xFF00, -1.0f}, {0x1900, 25.0f}, {0x0000, 0.0f},
                                                {0xC900, -55.0f}, {0x7FF0, 127.9375f}, {0xFFF0, -0.0625f}};
    for (const auto& [raw, celsius] : table) {
        cam.peripheralRegs[0] = raw;
        float t = 99.0f;
        ASSERT_EQ(cam.GetTemperature(&t), 0);
        EXPECT_FLOAT_EQ(t, celsius) << std::hex << raw;
    }
    // With request 0xDB stalled, GetTemperature answers -1 instead of a temperature.
    cam.InjectFault(0xDB, nbxtest::UsbFault::Stall);
    float t;
    EXPECT_EQ(cam.GetTemperature(&t), -1);
}

TEST(Cooler, OnlyTheCooledType)
{
    FakeUsbCamera cam(106);
    float t;
    int p;
    // Type 106 has no cooler: all four cooler calls answer -4, and opening its stream leaves the
    // request log empty.
    EXPECT_EQ(cam.GetTemperature(&t), -4);
    EXPECT_EQ(cam.SetTargetTemperature(-10), -4);
    EXPECT_EQ(cam.GetCoolerPower(&p), -4);
    EXPECT_EQ(cam.SetCooler(1), -4);
    CameraInitParam param = {};
    EXPECT_EQ(cam.OpenStream(nullptr, &param), 0);
    EXPECT_TRUE(cam.Requests().empty());
}

TEST(Cooler, StepsThePowerTowardsTheTarget)
{
    FakeUsbCamera cam(107, SENSOR_IMX533C);
    {
        auto lock = cam.Lock();
        // Raw(20.0) is 320 steps, 0x1400 in the register, which puts the sensor 30 degrees above
        // the -10 target.
        cam.peripheralRegs[0] = Raw(20.0);
    }
    ASSERT_EQ(cam.SetTargetTemperature(-10.0f), 0);
    ASSERT_EQ(cam.SetCooler(1), 0);
    // A second SetCooler(1) while cooling still answers 0; the count of drive starts below shows
    // that only one thread drives the cooler.
    ASSERT_EQ(cam.SetCooler(1), 0);  // one thread only
    // 30 degrees too warm: +3 at once, PWM period 100000, width 3000, drive on.
    ASSERT_TRUE(WaitFor([&] { return Power(cam) == 3; }));
    ASSERT_TRUE(WaitFor([&] { return (Reg(cam, 38) & 0x10) != 0; }));
    EXPECT_EQ(Reg(cam, 22), 1);
    // The register holds only the low 16 bits of the period, so 100000 is compared as 100000 &
    // 0xFFFF.
    EXPECT_EQ(Reg(cam, 23), 100000 & 0xFFFF);
    EXPECT_EQ(Reg(cam, 21), 3000);
    // Cooling by 0.5 degrees a period while above the target: the power holds.
    {
        auto lock = cam.Lock();
        cam.peripheralRegs[0] = Raw(19.5);
    }
    // Sleeps across several cooler periods while the temperature sits half a degree lower, then
    // expects the power still at 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    EXPECT_EQ(Power(cam), 3);
    int starts = 0;
    // Counts 0xD6 writes of 45 to register 38; exactly one means the drive was started once and
    // not again on later periods.
    for (const auto& r : cam.RequestsFor(0xD6)) {
        starts += r.index == 38 && r.value == 45;
    }
    EXPECT_EQ(starts, 1);

    // SetCooler(0) returns only after the power is 0 and bits 0x30 of register 38 are clear;
    // stopping a stopped cooler still answers 0.
    ASSERT_EQ(cam.SetCooler(0), 0);
    EXPECT_EQ(Power(cam), 0);
    EXPECT_EQ(Reg(cam, 38) & 0x30, 0);
    EXPECT_EQ(cam.SetCooler(0), 0);
}

TEST(Cooler, WarmSideAndClamp)
{
    FakeUsbCamera cam(107, SENSOR_IMX533C);
    {
        auto lock = cam.Lock();
        // -20 degrees is 30 below the target of 10, so the cooler has nothing to add and nothing
        // to drop.
        cam.peripheralRegs[0] = Raw(-20.0);
    }
    cam.SetTargetTemperature(10.0f);
    cam.SetCooler(1);
    // Too cold with no power: the power stays at 0 and the drive off.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Power(cam), 0);
    EXPECT_EQ(Reg(cam, 38) & 0x10, 0);
    cam.SetCooler(0);
}

TEST(Cooler, StreamCloseStopsItUnlessReopening)
{
    FakeUsbCamera cam(107, SENSOR_IMX533C);
    CameraInitParam param = {};
    ASSERT_EQ(cam.OpenStream(nullptr, &param), 0);
    {
        auto lock = cam.Lock();
        // Opening the stream writes these peripheral registers; 0xC900 and 0x7FF0 are the raw
        // forms of -55 and 127.9375 from the conversion table.
        EXPECT_EQ(cam.peripheralRegs[1], 0x6000);
        EXPECT_EQ(cam.peripheralRegs[2], 0xC900);
        EXPECT_EQ(cam.peripheralRegs[3], 0x7FF0);
    }
    EXPECT_EQ(cam.RequestsFor(0xDC)[0].value, 0x2190);
    cam.SetTargetTemperature(-10.0f);
    {
        auto lock = cam.Lock();
        cam.peripheralRegs[0] = Raw(20.0);
    }
    cam.SetCooler(1);
    ASSERT_TRUE(WaitFor([&] { return Power(cam) == 3; }));

    // CloseStream(1) leaves the cooler at power 3, and the following reopen with bReopen set sends
    // no 0xDA request.
    ASSERT_EQ(cam.CloseStream(1), 0);  // a reopen keeps cooling
    EXPECT_EQ(Power(cam), 3);
    param.bReopen = 1;
    cam.ClearRequests();
    ASSERT_EQ(cam.OpenStream(nullptr, &param), 0);
    EXPECT_TRUE(cam.RequestsFor(0xDA).empty());

    // CloseStream(0) stops the cooler: power 0, peripheral register 1 set to 1 and bits 0x30 of
    // register 38 cleared.
    ASSERT_EQ(cam.CloseStream(0), 0);
    EXPECT_EQ(Power(cam), 0);
    {
        auto lock = cam.Lock();
        EXPECT_EQ(cam.peripheralRegs[1], 1);
    }
    EXPECT_EQ(Reg(cam, 38) & 0x30, 0);
}

TEST(Cooler, DestroyingACoolingDeviceJoinsTheThread)
{
    auto cam = std::make_unique<FakeUsbCamera>(107, SENSOR_IMX533C);
    cam->SetCooler(1);
    // Destroys the fake while its cooler thread runs; a thread that was not joined would keep the
    // test from finishing.
    cam.reset();  // returns only after the thread ended
    SUCCEED();
}
