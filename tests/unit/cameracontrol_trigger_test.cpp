// Trigger inputs, output pins, guide pulses and device commands of the camera
// control against the recording fake device.
//
// Defaults of a fresh parameter set: input 0 not on hold, signal type 1,
// parameter 50000; output pin 0 in trigger-output mode (type 0, delay 0,
// polarity 1, duration 1000), the other pins in level mode (level 0).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CameraApi.h"
#include "CameraControl.h"
#include "ControlsFakeDevice.h"
#include "TempWorkDir.h"
#include "VORavariMgr.h"

using nbxtest::ControlsFakeDevice;
using nbxtest::DeviceCall;

namespace {

using Calls = std::vector<DeviceCall>;

// Device operations of the trigger and output settings.
bool IsTriggerOrOutputCall(const DeviceCall& c)
{
    // A logged call counts when its op equals one of these names. Any other device traffic is left
    // out of the comparisons below.
    static const char* const kOps[] = {"SetOutputMode",        "SetOutputType",        "SetOutputDelay",
                                       "SetOutputPolarity",    "SetOutputDuration",    "SetOutputLevel",
                                       "SetOutputPwm",         "SetTriggerSignalType", "SetTriggerInputParam",
                                       "SetTriggerFrameCount", "SetTriggerDelay"};
    for (const char* op : kOps) {
        if (c.op == op) {
            return true;
        }
    }
    return false;
}

// Each test gets a fresh fake device. The camera control is built in Init rather than SetUp, so a
// test can change `dev->storage` first, as the missing-pin and no-hardware-trigger tests do.
class CameraTriggerTest : public ::testing::Test {
protected:
    void SetUp() override { dev = std::make_shared<ControlsFakeDevice>("SN-TRIG-1"); }
    void TearDown() override { cam.reset(); }

    // Opens the fake device, builds the control and runs CameraInit on it. The log is then
    // cleared, so later checks see only the calls the test itself causes. Returns CameraInit's
    // answer.
    int Init()
    {
        dev->Open(0);
        cam = std::make_unique<CameraControl>(GetCameraMgr());
        const int ret = cam->CameraInit(dev, -1, -1);
        dev->ClearLog();
        return ret;
    }
    // Keeps the logged calls in the order they were made, dropping every operation that
    // IsTriggerOrOutputCall does not list.
    Calls TriggerAndOutputCalls() const
    {
        Calls out;
        for (const DeviceCall& c : dev->Calls()) {
            if (IsTriggerOrOutputCall(c)) {
                out.push_back(c);
            }
        }
        return out;
    }

    // Declared first, so it is destroyed last, after `cam` and `dev`.
    nbxtest::TempWorkDir workDir;
    std::shared_ptr<ControlsFakeDevice> dev;
    std::unique_ptr<CameraControl> cam;
};

// The camera here has only output pin 1 being the first missing pin, since the pin count is set to
// 1 before Init. Each setter or getter for a missing pin answers -6 or -4, depending on the
// operation. Pin 4 answers -6 through the type setter, and pin -1 answers -4 through the mode
// setter.
TEST_F(CameraTriggerTest, PinsTheCameraDoesNotHaveAnswerWithoutADeviceCall)
{
    dev->storage.property.iOutputPinCount = 1;
    ASSERT_EQ(Init(), 0);
    CameraControl& c = *cam;
    int value = 0;
    uint32_t a = 0, b = 0;
    struct Case {
        const char* name;
        int answer;
    };
    // All calls run while the vector is built, in list order, before any answer is checked. The
    // `Case` half holds the expected answer, and the `int` half holds the one actually returned.
    const std::vector<std::pair<Case, int>> cases = {
        {{"type", -6}, c.CameraSetOutputType(1, 0)},
        {{"delay", -6}, c.CameraSetOutputDelay(1, 5)},
        {{"polarity", -6}, c.CameraSetOutputPolarity(1, 1)},
        {{"duration", -6}, c.CameraSetOutputDuration(1, 20)},
        {{"get type", -6}, c.CameraGetOutputType(1, &value)},
        {{"get delay", -6}, c.CameraGetOutputDelay(1, &value)},
        {{"mode", -4}, c.CameraSetOutputMode(1, 0)},
        {{"get mode", -4}, c.CameraGetOutputMode(1, &value)},
        {{"level", -4}, c.CameraSetOutputLevel(1, 1)},
        {{"pwm", -4}, c.CameraSetOutputPwm(1, 20, 10)},
        {{"get pwm", -4}, c.CameraGetOutputPwm(1, &a, &b)},
        {{"pin 4", -6}, c.CameraSetOutputType(4, 0)},
        {{"pin -1", -4}, c.CameraSetOutputMode(-1, 0)},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.second, entry.first.answer) << entry.first.name;
    }
    // The whole device log is checked here, not the trigger/output filter, so a missing pin must
    // not cause any device call at all.
    EXPECT_TRUE(dev->Calls().empty()) << nbxtest::ToString(dev->Calls());
}

// Pin 1 starts in level mode, so trigger-output settings given to it are only stored until the pin
// is switched to trigger output.
TEST_F(CameraTriggerTest, SettingsOfAPinInAnotherModeWaitForTheModeSwitch)
{
    ASSERT_EQ(Init(), 0);
    // Pin 1 is in level mode: the delay is kept, not sent.
    EXPECT_EQ(cam->CameraSetOutputDelay(1, 7), 0);
    EXPECT_EQ(cam->CameraSetOutputPolarity(1, 0), 0);
    EXPECT_TRUE(TriggerAndOutputCalls().empty());
    int delay = 0;
    EXPECT_EQ(cam->CameraGetOutputDelay(1, &delay), 0);
    EXPECT_EQ(delay, 7);

    // Switching it to trigger output sends the pin's whole configuration.
    EXPECT_EQ(cam->CameraSetOutputMode(1, 0), 0);
    // The switch first sets mode 255 and then sends the stored settings in this order: type 0,
    // polarity 0, delay 7, and the default duration 1000. Only after that does it send the new
    // mode 0.
    const Calls expected = {
        {"SetOutputMode", {1, 255}},  {"SetOutputType", {1, 0}},     {"SetOutputPolarity", {1, 0}},
        {"SetOutputDelay", {1, 7}},   {"SetOutputDuration", {1, 1000}}, {"SetOutputMode", {1, 0}},
    };
    EXPECT_EQ(TriggerAndOutputCalls(), expected);

    // The same mode again: nothing sent.
    dev->ClearLog();
    // Pin 1 is already in mode 0, so asking for mode 0 again sends nothing.
    EXPECT_EQ(cam->CameraSetOutputMode(1, 0), 0);
    EXPECT_TRUE(TriggerAndOutputCalls().empty());

    // In its mode a setting goes to the device at once.
    EXPECT_EQ(cam->CameraSetOutputDuration(1, 30), 0);
    EXPECT_EQ(TriggerAndOutputCalls(), Calls({{"SetOutputDuration", {1, 30}}}));
}

// Pin 0 starts in trigger-output mode, so PWM and level values are only stored until its mode
// changes.
TEST_F(CameraTriggerTest, LevelAndPwmModes)
{
    ASSERT_EQ(Init(), 0);
    // A period of 10 with a width of 20 is refused with -6, while a period of 100 with a width of
    // 40 is taken.
    EXPECT_EQ(cam->CameraSetOutputPwm(0, 10, 20), -6);
    EXPECT_EQ(cam->CameraSetOutputPwm(0, 100, 40), 0);
    EXPECT_EQ(cam->CameraSetOutputLevel(0, 300), 0);
    EXPECT_TRUE(TriggerAndOutputCalls().empty()) << "pin 0 is in trigger-output mode";
    int level = 0;
    cam->CameraGetOutputLevel(0, &level);
    EXPECT_EQ(level, 255) << "one byte, clamped";

    // Each mode switch is framed the same way: mode 255 first, then the one stored setting the new
    // mode needs, then the new mode. Mode 2 gets the PWM pair (100, 40), and mode 1 gets the level
    // 255 that was clamped from 300.
    EXPECT_EQ(cam->CameraSetOutputMode(0, 2), 0);
    EXPECT_EQ(TriggerAndOutputCalls(),
              Calls({{"SetOutputMode", {0, 255}}, {"SetOutputPwm", {0, 100, 40}}, {"SetOutputMode", {0, 2}}}));
    dev->ClearLog();
    EXPECT_EQ(cam->CameraSetOutputMode(0, 1), 0);
    EXPECT_EQ(TriggerAndOutputCalls(),
              Calls({{"SetOutputMode", {0, 255}}, {"SetOutputLevel", {0, 255}}, {"SetOutputMode", {0, 1}}}));
    uint32_t period = 0, width = 0;
    // Switching to level mode leaves the stored PWM pair as it was.
    EXPECT_EQ(cam->CameraGetOutputPwm(0, &period, &width), 0);
    EXPECT_EQ(period, 100u);
    EXPECT_EQ(width, 40u);
    EXPECT_EQ(cam->CameraSetOutputMode(0, 256), -6) << "the mode is kept in one byte";
}

// FailAt makes a later device call answer the given code. Checking the values afterwards shows
// which setting was kept even though the device refused it.
TEST_F(CameraTriggerTest, DeviceFailuresAreAnsweredAndNotStored)
{
    ASSERT_EQ(Init(), 0);
    dev->FailAt(1, -13);
    EXPECT_EQ(cam->CameraSetOutputType(0, 3), -13);
    int type = -1;
    // Reads back type 0, the default, not the refused 3.
    EXPECT_EQ(cam->CameraGetOutputType(0, &type), 0);
    EXPECT_EQ(type, 0);

    // A mode switch answers the combination of the device results.
    dev->FailAt(2, -13);
    // The switch's second device call fails, so the answer is nonzero. The mode still reads back
    // as 0, the new value, not pin 1's former level mode.
    EXPECT_NE(cam->CameraSetOutputMode(1, 0), 0);
    int mode = -1;
    cam->CameraGetOutputMode(1, &mode);
    EXPECT_EQ(mode, 0);

    // Counting the sensor call as the first, the failing second call is the device's
    // SetTriggerFrameCount. The count then stays at its value of 1 until a retry succeeds.
    dev->FailAt(2, -13);  // the sensor is told first, then the device
    EXPECT_EQ(cam->CameraSetTriggerFrameCount(3), -13);
    int frames = -1;
    EXPECT_EQ(cam->CameraGetTriggerFrameCount(&frames), 0);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(cam->CameraSetTriggerFrameCount(3), 0);
    EXPECT_EQ(cam->CameraGetTriggerFrameCount(&frames), 0);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(cam->CameraSetTriggerDelay(250), 0);
    int delay = 0;
    EXPECT_EQ(cam->CameraGetTriggerDelay(&delay), 0);
    EXPECT_EQ(delay, 250);
    // A null out pointer and a negative delay are both answered with -6.
    EXPECT_EQ(cam->CameraGetTriggerDelay(nullptr), -6);
    EXPECT_EQ(cam->CameraSetTriggerDelay(-1), -6);
}

// While the camera is not in hardware trigger mode, the input parameter goes out at once but the
// signal type is only stored.
TEST_F(CameraTriggerTest, SignalTypeSetInContinuousModeIsSentWhenHardwareTriggerOpens)
{
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(cam->CameraSetTriggerSignalType(0, 3), 0);
    EXPECT_EQ(cam->CameraSetTriggerInputParam(0, 1200), 0);
    EXPECT_EQ(TriggerAndOutputCalls(), Calls({{"SetTriggerInputParam", {0, 1200}}}));
    dev->ClearLog();
    // Switching to trigger mode 2 may send other trigger calls first. Only the last two calls are
    // fixed: the parameter 1200, then the stored signal type 3.
    ASSERT_EQ(cam->CameraSetTriggerMode(2), 0);
    const Calls calls = TriggerAndOutputCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()),
              Calls({{"SetTriggerInputParam", {0, 1200}}, {"SetTriggerSignalType", {0, 3}}}));

    // In hardware trigger mode a type goes out at once; a refusal keeps the old one.
    dev->ClearLog();
    EXPECT_EQ(cam->CameraSetTriggerSignalType(0, 2), 0);
    EXPECT_EQ(TriggerAndOutputCalls(), Calls({{"SetTriggerSignalType", {0, 2}}}));
    // The device refuses type 4, so the type already sent, 2, stays.
    dev->FailAt(1, -13);
    EXPECT_EQ(cam->CameraSetTriggerSignalType(0, 4), -13);
    int type = -1;
    EXPECT_EQ(cam->CameraGetTriggerSignalType(0, &type), 0);
    EXPECT_EQ(type, 2);
}

// While input 0 is on hold, a new signal type is stored but not sent. Releasing the hold sends the
// type 4, then the input parameter, which is still the default 50000.
TEST_F(CameraTriggerTest, InputOnHoldKeepsItsSettingsUntilReleased)
{
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(cam->CameraSetTriggerMode(2), 0);
    ASSERT_EQ(cam->CameraSetTriggerInputHold(0, 1), 0);
    dev->ClearLog();
    EXPECT_EQ(cam->CameraSetTriggerSignalType(0, 4), 0);
    EXPECT_TRUE(TriggerAndOutputCalls().empty());
    uint8_t hold = 0;
    EXPECT_EQ(cam->CameraGetTriggerInputHold(0, &hold), 0);
    EXPECT_EQ(hold, 1);
    EXPECT_EQ(cam->CameraSetTriggerInputHold(0, 0), 0);
    EXPECT_EQ(TriggerAndOutputCalls(),
              Calls({{"SetTriggerSignalType", {0, 4}}, {"SetTriggerInputParam", {0, 50000}}}));
}

// There is only input 0. Parameter and signal-type calls answer -6 for other inputs, while hold
// and level calls answer -4.
TEST_F(CameraTriggerTest, InputsTheCameraDoesNotHave)
{
    ASSERT_EQ(Init(), 0);  // one trigger input
    int value = 0;
    uint8_t hold = 0;
    EXPECT_EQ(cam->CameraSetTriggerInputParam(1, 5), -6);
    EXPECT_EQ(cam->CameraGetTriggerInputParam(1, &value), -6);
    EXPECT_EQ(cam->CameraSetTriggerSignalType(1, 1), -6);
    EXPECT_EQ(cam->CameraGetTriggerSignalType(-1, &value), -6);
    EXPECT_EQ(cam->CameraSetTriggerInputHold(1, 0), -4);
    EXPECT_EQ(cam->CameraGetTriggerInputHold(1, &hold), -4);
    EXPECT_EQ(cam->CameraGetTriggerInputLevel(1, &value), -4);
    EXPECT_EQ(cam->CameraGetTriggerInputParam(0, nullptr), -6);
    EXPECT_EQ(cam->CameraGetTriggerInputLevel(0, &value), 0);
    // Only the trigger/output filter is checked here. The level read of input 0 at 242 answers 0,
    // and this test does not check whether it reached the device under an op outside that filter.
    EXPECT_TRUE(TriggerAndOutputCalls().empty());
}

TEST_F(CameraTriggerTest, NoHardwareTrigger)
{
    dev->storage.property.uTriggerOptionBits = 3;  // continuous and software only
    ASSERT_EQ(Init(), 0);
    int value = 0;
    EXPECT_EQ(cam->CameraSetTriggerInputParam(0, 5), -4);
    EXPECT_EQ(cam->CameraGetTriggerInputParam(0, &value), -4);
    EXPECT_EQ(cam->CameraSetTriggerSignalType(0, 1), -4);
    EXPECT_EQ(CameraGetTriggerSignalType(cam.get(), 0, &value), -4);
}

TEST_F(CameraTriggerTest, GuidePulsesAndDeviceCommands)
{
    ASSERT_EQ(Init(), 0);
    // The guide pulse reaches the device unchanged as PulseGuide(2, 150), and a device failure is
    // passed back as -13.
    EXPECT_EQ(cam->CameraPulseGuide(2, 150), 0);
    EXPECT_EQ(dev->CallsNamed("PulseGuide"), Calls({{"PulseGuide", {2, 150}}}));
    dev->FailAt(1, -13);
    EXPECT_EQ(cam->CameraPulseGuide(0, 10), -13);

    // Before capture starts, the stream command answers -1 without asking the device. Once
    // capturing, it passes on the device's -4.
    EXPECT_EQ(cam->CameraStreamAuxCommand(), -1) << "not capturing";
    ASSERT_EQ(cam->CameraStartCapture(), 0);
    EXPECT_EQ(cam->CameraStreamAuxCommand(), -4) << "the device's answer";
    // These run through the C entry points. With no lost event, the lost count is still 0.
    EXPECT_EQ(CameraFpgaAuxCommand(cam.get()), 0);
    EXPECT_EQ(CameraResetController(cam.get()), 0);
    int lost = -1;
    EXPECT_EQ(CameraGetLostCount(cam.get(), &lost), 0);
    EXPECT_EQ(lost, 0);
}

}  // namespace
