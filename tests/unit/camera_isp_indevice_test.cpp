// The in-device image pipeline: the settings it writes into the camera
// (through a camera object attached to a recording fake device, and down to
// the FPGA registers of a USB camera of FPGA type 109), and the host packing,
// demosaic, grey conversion and flips, with hand-computed results.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraISPInDevice.h"
#include "CameraStatus.h"
#include "DeviceTypes.h"
#include "FakeDevice.h"
#include "FakeUsbCamera.h"
#include "MediaType.h"
#include "QNCamObject.h"
#include "QNDeviceMgr.h"

using nbxtest::DeviceCall;

namespace {

// A fake device whose FPGA carries the colour pipeline; the last tone table
// is kept whole.
class ColourDevice : public nbxtest::FakeDevice {
public:
    ColourDevice() : FakeDevice("SN-ISP") {}
    // Holds a copy of the last tone table the pipeline sent, FPGA_GAMMA_WORDS words long, since
    // the call log records only the operation's name for that call.
    std::vector<uint32_t> gamma;

    int SetFpgaGammaTable(const uint32_t* t) override
    {
        gamma.assign(t, t + FPGA_GAMMA_WORDS);
        return Log("SetFpgaGammaTable");
    }
    // All twelve matrix entries go into the log, so an expectation must list the three trailing
    // entries too; Matrix adds them as zeros.
    int SetFpgaColorMatrix(const uint16_t* m) override
    {
        return Log("SetFpgaColorMatrix", {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]});
    }
    int EnableFpgaColorMatrix(int on) override { return Log("EnableFpgaColorMatrix", {on}); }
    int SetFpgaHotPixel(int on, int threshold) override { return Log("SetFpgaHotPixel", {on, threshold}); }
    int SetFpgaSharpness(int on, int level) override { return Log("SetFpgaSharpness", {on, level}); }
};

DeviceCall Call(const char* op, std::vector<int64_t> args = {}) { return DeviceCall{op, std::move(args)}; }
// Takes the nine coefficients of a worked matrix and appends three zeros, so the expectation has
// the same twelve entries the fake logs.
DeviceCall Matrix(std::vector<int64_t> nine)
{
    nine.insert(nine.end(), {0, 0, 0});
    return Call("SetFpgaColorMatrix", std::move(nine));
}
using Calls = std::vector<DeviceCall>;

// Matrices of the worked saturations (rows red, green, blue), in 1/128.
const DeviceCall kGreyMatrix = Matrix({27, 91, 9, 27, 91, 9, 27, 91, 9});
// Each entry lies halfway between the grey row's entry and 128 times the identity, truncated: red
// of the red row is (27 + 128) / 2 = 77.5, so 77; green of the red row is 91 / 2 = 45.5, so 45.
const DeviceCall kMatrix64 = Matrix({77, 45, 4, 13, 109, 4, 13, 45, 68});
// At saturation 256 the off-diagonal entries are all 0, where moving away from the grey rows would
// push them below zero.
const DeviceCall kMatrix256 = Matrix({228, 0, 0, 0, 164, 0, 0, 0, 246});

// Gives zeroed settings with the identity colour matrix (256 on the diagonal), saturation 128,
// contrast 50 and gamma 100; the tests below show these send no matrix and switch the curve off.
tCameraSettings Settings(uint32_t outType)
{
    tCameraSettings s;
    std::memset(&s, 0, sizeof s);
    const int id[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    std::memcpy(s.aiColorMatrix, id, sizeof id);
    s.uIspOutMediaType = outType;
    s.iSaturation = 128;
    s.iContrast = 50;
    s.iGamma = 100;
    s.iGammaContrast = 100;
    return s;
}

// Only width, height and media type are set; every other field stays zero.
stImageInfo Info(int w, int h, uint32_t type)
{
    stImageInfo i{};
    i.iWidth = w;
    i.iHeight = h;
    i.uMediaType = type;
    return i;
}

// ------------------------------------------------------------ device settings

class IspInDevice : public ::testing::TestWithParam<int> {
protected:
    // Every test of the suite starts from an attached device and an initialised pipeline whose log
    // is empty.
    void SetUp() override
    {
        dev = std::make_shared<ColourDevice>();
        // The FPGA type is set before Attach, so the attach already sees the type under test.
        dev->fpgaType = GetParam();
        ASSERT_EQ(cam.Attach(dev), 0);
        tCameraSettings s = Settings(CAMERA_MEDIA_TYPE_RGB8);
        ASSERT_EQ(isp.CISP_Init(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
        // Init may already talk to the device; clearing the log leaves only the calls of the
        // action under test.
        dev->ClearLog();
    }
    void TearDown() override { cam.Detach(); }

    CQNDeviceMgr mgr;
    // Members are built in declaration order, so the manager exists before the camera object and
    // the camera object before the pipeline that points at it.
    CQNCamObject cam{&mgr};
    std::shared_ptr<ColourDevice> dev;
    CameraISPInDevice isp{&cam};
};

// Each device test runs once per FPGA type, and the expectations do not depend on the parameter,
// so every listed type must give the same calls and values.
INSTANTIATE_TEST_SUITE_P(FpgaTypes, IspInDevice, ::testing::Values(200, 201, 202, 203, 204, 109),
                         [](const ::testing::TestParamInfo<int>& p) { return "Type" + std::to_string(p.param); });

// Each case builds a fresh pipeline on the shared camera, so a saturation or monochrome state left
// by one case cannot change the calls of the next.
TEST_P(IspInDevice, EachSettingIsSentAtOnce)
{
    struct Case {
        const char* name;
        std::function<int(CameraISPInDevice&)> set;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"sharpness 5", [](CameraISPInDevice& i) { return i.CISP_CameraSetSharpness(5); },
         {Call("SetFpgaSharpness", {1, 5})}},
        {"sharpness 0", [](CameraISPInDevice& i) { return i.CISP_CameraSetSharpness(0); },
         {Call("SetFpgaSharpness", {0, 0})}},
        {"hot pixel on", [](CameraISPInDevice& i) { return i.CISP_CameraSetHotPixel(1); },
         {Call("SetFpgaHotPixel", {1, 60})}},
        {"hot pixel off", [](CameraISPInDevice& i) { return i.CISP_CameraSetHotPixel(0); },
         {Call("SetFpgaHotPixel", {0, 60})}},
        {"saturation 128: matrix off",
         [](CameraISPInDevice& i) { return i.CISP_CameraSetSaturation(128); },
         {Call("EnableFpgaColorMatrix", {0})}},
        {"saturation 0: grey rows", [](CameraISPInDevice& i) { return i.CISP_CameraSetSaturation(0); },
         {kGreyMatrix, Call("EnableFpgaColorMatrix", {1})}},
        {"saturation 64", [](CameraISPInDevice& i) { return i.CISP_CameraSetSaturation(64); },
         {kMatrix64, Call("EnableFpgaColorMatrix", {1})}},
        {"saturation 256: off-diagonals 0",
         [](CameraISPInDevice& i) { return i.CISP_CameraSetSaturation(256); },
         {kMatrix256, Call("EnableFpgaColorMatrix", {1})}},
        {"contrast: nothing sent", [](CameraISPInDevice& i) { return i.CISP_CameraSetContrast(80); }, {}},
        {"monochrome on: grey matrix", [](CameraISPInDevice& i) { return i.CISP_CameraSetMonochrome(1); },
         {kGreyMatrix, Call("EnableFpgaColorMatrix", {1})}},
        {"monochrome off at saturation 128",
         [](CameraISPInDevice& i) { return i.CISP_CameraSetMonochrome(0); },
         {Call("EnableFpgaColorMatrix", {0})}},
        {"saturation while monochrome: kept for later",
         [](CameraISPInDevice& i) {
             // Monochrome comes first, so the saturation of 64 adds no calls: the log holds only
             // the grey matrix and its enable.
             i.CISP_CameraSetMonochrome(1);
             return i.CISP_CameraSetSaturation(64);
         },
         {kGreyMatrix, Call("EnableFpgaColorMatrix", {1})}},
        {"monochrome off restores the stored saturation",
         [](CameraISPInDevice& i) {
             // Turning monochrome off sends the stored 64 matrix, which shows the saturation set
             // during monochrome was kept.
             i.CISP_CameraSetMonochrome(1);
             i.CISP_CameraSetSaturation(64);
             return i.CISP_CameraSetMonochrome(0);
         },
         {kGreyMatrix, Call("EnableFpgaColorMatrix", {1}), kMatrix64, Call("EnableFpgaColorMatrix", {1})}},
        {"gamma", [](CameraISPInDevice& i) { return i.CISP_CameraSetGamma(50); }, {Call("SetFpgaGammaTable")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fresh pipeline is Init'ed with the neutral settings, so every case starts at
        // saturation 128 with monochrome off.
        CameraISPInDevice fresh(&cam);
        tCameraSettings s = Settings(CAMERA_MEDIA_TYPE_RGB8);
        ASSERT_EQ(fresh.CISP_Init(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
        dev->ClearLog();
        EXPECT_EQ(c.set(fresh), 0);
        // Comparison is of the whole ordered list, so an extra, missing or reordered device call
        // fails the case.
        EXPECT_EQ(dev->Calls(), c.expected);
    }
}

TEST_P(IspInDevice, ToneTables)
{
    // Gamma 100 switches the curve off: 1025 zero words.
    ASSERT_EQ(isp.CISP_CameraSetGamma(100), 0);
    // 1025 words is the length the device table takes for every gamma here.
    EXPECT_EQ(dev->gamma, std::vector<uint32_t>(1025, 0));

    // Gamma 50: v(x) = trunc(64 sqrt(x) - 0.5); v(0.5) 44, v(4.5) 135,
    // v(8.5) 186, v(4088.5) 4091, v(4092.5) 4093, v(4095.5) 4095.
    ASSERT_EQ(isp.CISP_CameraSetGamma(50), 0);
    ASSERT_EQ(dev->gamma.size(), 1025u);
    // Each word holds a base value in bits 0-11 and the rise to the next word's base above it: 44
    // is v(0.5) and 135 - 44 = 91; word 0 carries bit 25 where the others carry bit 24.
    EXPECT_EQ(dev->gamma[0], 44u | 91u << 12 | 1u << 25);
    // The rise field is 186 - 135 = 51, from v(8.5) of the next word.
    EXPECT_EQ(dev->gamma[1], 135u | 51u << 12 | 1u << 24);
    // Rise 4093 - 4091 = 2 toward v(4092.5).
    EXPECT_EQ(dev->gamma[1022], 4091u | 2u << 12 | 1u << 24);
    // The last table word holds v(4095.5) = 4095 with an empty rise field.
    EXPECT_EQ(dev->gamma[1023], 4095u | 1u << 24);
    // The final extra word is 1 for a real curve, against 0 when gamma 100 switches the curve off.
    EXPECT_EQ(dev->gamma[1024], 1u);

    // Gamma 200: v(x) = trunc(x^2 / 4096 - 0.5); the small values are
    // negative before truncation and become 0; v(4088.5) 4080, v(4092.5) 4088,
    // v(4095.5) 4094.
    ASSERT_EQ(isp.CISP_CameraSetGamma(200), 0);
    // v(0.5) and v(4.5) both truncate to 0, so base and rise are both 0 and only the flag bit
    // remains.
    EXPECT_EQ(dev->gamma[0], 1u << 25);
    EXPECT_EQ(dev->gamma[1], 1u << 24);
    // 4088 - 4080 = 8 in the rise field.
    EXPECT_EQ(dev->gamma[1022], 4080u | 8u << 12 | 1u << 24);
    EXPECT_EQ(dev->gamma[1023], 4094u | 1u << 24);
    EXPECT_EQ(dev->gamma[1024], 1u);
    // The curve rises: every difference field fits and the bases never fall.
    for (int i = 1; i < 1024; ++i) {
        // Only the 12-bit base fields are compared, so the flag bits cannot mask a falling curve.
        EXPECT_GE(dev->gamma[i] & 0xFFF, dev->gamma[i - 1] & 0xFFF) << i;
    }

    // No LUT-mode test: gamma reaches the device in the custom-table mode too.
    tCameraSettings s = Settings(CAMERA_MEDIA_TYPE_RGB8);
    // Init is called again on the same pipeline with the custom LUT source; the gamma setter still
    // writes the device table.
    s.iLutSource = ISP_LUT_CUSTOM;
    ASSERT_EQ(isp.CISP_Init(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
    EXPECT_EQ(isp.CISP_CameraSetGamma(50), 0);
    EXPECT_EQ(dev->gamma[0], 44u | 91u << 12 | 1u << 25);
}

TEST_P(IspInDevice, StartPushesTheStoredSettingsInOrder)
{
    tCameraSettings s = Settings(CAMERA_MEDIA_TYPE_RGB8);
    // Non-neutral values for each of the pushed settings, so Start has something to send for each.
    s.iSaturation = 64;
    s.iGamma = 50;
    s.bHotPixel = 1;
    s.iSharpness = 3;
    ASSERT_EQ(isp.CISP_Init(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
    dev->ClearLog();
    // Start answers 0 and sends the stored settings; the order checked below is part of what the
    // device sees.
    EXPECT_EQ(isp.CISP_Start(), 0);
    // Monochrome (off: the matrix of the saturation), saturation, gamma, hot pixel, sharpness.
    EXPECT_EQ(dev->Calls(), (Calls{kMatrix64, Call("EnableFpgaColorMatrix", {1}), kMatrix64,
                                   Call("EnableFpgaColorMatrix", {1}), Call("SetFpgaGammaTable"),
                                   Call("SetFpgaHotPixel", {1, 60}), Call("SetFpgaSharpness", {1, 3})}));
    // Word 1024 is 1, so the table sent came from gamma 50 and not the neutral 100.
    EXPECT_EQ(dev->gamma[1024], 1u);

    // Monochrome on: the grey matrix once; the saturation waits.
    s.iMonochrome = 1;
    // Monochrome on: the monochrome step sends the grey matrix, and the saturation step then sends
    // nothing, as in the setter cases.
    ASSERT_EQ(isp.CISP_Init(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
    dev->ClearLog();
    EXPECT_EQ(isp.CISP_Start(), 0);
    EXPECT_EQ(dev->Calls(), (Calls{kGreyMatrix, Call("EnableFpgaColorMatrix", {1}), Call("SetFpgaGammaTable"),
                                   Call("SetFpgaHotPixel", {1, 60}), Call("SetFpgaSharpness", {1, 3})}));

    // A device without the hot-pixel and sharpness operations: the rest is
    // still sent and the start succeeds.
    dev->ClearLog();
    // Calls count from 1, as the failure cases below show; the fourth call here is the hot-pixel
    // one, and it answers unsupported.
    dev->FailAt(4, CAMERA_STATUS_UNSUPPORTED);
    EXPECT_EQ(isp.CISP_Start(), 0);
    // Start still answers 0 and all five calls are in the log, so an unsupported answer does not
    // cut the sequence short.
    EXPECT_EQ(dev->Calls().size(), 5u);
    EXPECT_EQ(isp.CISP_Stop(), 0);
}

// Setters store the value where the getters read it at once, and the frame path's application of
// its pending copy must not bring back the older values.
TEST_P(IspInDevice, SettingsAreStoredInBothCopies)
{
    // Visible at once, and kept by the next frame's application of the
    // pending copy (another setter has marked a change).
    ASSERT_EQ(isp.CISP_CameraSetSaturation(64), 0);
    ASSERT_EQ(isp.CISP_CameraSetSharpness(7), 0);
    ASSERT_EQ(isp.CISP_CameraSetContrast(80), 0);
    ASSERT_EQ(isp.CISP_CameraSetGamma(45), 0);
    ASSERT_EQ(isp.CISP_CameraSetFlip(0, 1), 0);
    // The getters are members of the base CameraISP and are reached through a member pointer; -1
    // shows a getter that wrote nothing.
    auto get = [&](int (CameraISP::*getter)(int*)) {
        int v = -1;
        (isp.*getter)(&v);
        return v;
    };
    EXPECT_EQ(get(&CameraISP::CISP_CameraGetSaturation), 64);

    std::vector<uint8_t> src(4 * 4, 100), dst(4 * 4 * 3);
    stImageInfo in = Info(4, 4, CAMERA_MEDIA_TYPE_BAYGR8), out{};
    // A frame runs with neutral gains only to make the pipeline apply the pending copy; its pixels
    // are not checked.
    ASSERT_EQ(isp.ISPProcess(&in, src.data(), &out, dst.data(), 128, 128, 128), 0);
    EXPECT_EQ(get(&CameraISP::CISP_CameraGetSaturation), 64);
    EXPECT_EQ(get(&CameraISP::CISP_CameraGetSharpness), 7);
    EXPECT_EQ(get(&CameraISP::CISP_CameraGetContrast), 80);
    EXPECT_EQ(get(&CameraISP::CISP_CameraGetGamma), 45);
}

// A failing device call is passed back as the setter's result, yet the value is stored and read
// back unchanged.
TEST_P(IspInDevice, DeviceFailuresAreAnsweredAndTheValueKept)
{
    struct Case {
        const char* name;
        std::function<int(CameraISPInDevice&)> set;
        // Counted from 1 among the calls of the setter: for a saturation other than 128, 1 is the
        // matrix and 2 is its enable.
        int failingCall;
        std::function<int(CameraISPInDevice&)> get;
        int stored;
    };
    // The saturation getter is shared by the three saturation cases and by the detached check
    // below.
    auto getSat = [](CameraISPInDevice& i) { int v = 0; i.CISP_CameraGetSaturation(&v); return v; };
    const std::vector<Case> cases = {
        {"gamma", [](CameraISPInDevice& i) { return i.CISP_CameraSetGamma(70); }, 1,
         [](CameraISPInDevice& i) { int v = 0; i.CISP_CameraGetGamma(&v); return v; }, 70},
        {"sharpness", [](CameraISPInDevice& i) { return i.CISP_CameraSetSharpness(9); }, 1,
         [](CameraISPInDevice& i) { int v = 0; i.CISP_CameraGetSharpness(&v); return v; }, 9},
        {"saturation: matrix", [](CameraISPInDevice& i) { return i.CISP_CameraSetSaturation(64); }, 1, getSat, 64},
        {"saturation: enable", [](CameraISPInDevice& i) { return i.CISP_CameraSetSaturation(64); }, 2, getSat, 64},
        {"saturation 128", [](CameraISPInDevice& i) { return i.CISP_CameraSetSaturation(128); }, 1, getSat, 128},
        {"monochrome", [](CameraISPInDevice& i) { return i.CISP_CameraSetMonochrome(1); }, 2, nullptr, 0},
        {"hot pixel", [](CameraISPInDevice& i) { return i.CISP_CameraSetHotPixel(1); }, 1, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraISPInDevice fresh(&cam);
        tCameraSettings s = Settings(CAMERA_MEDIA_TYPE_RGB8);
        ASSERT_EQ(fresh.CISP_Init(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
        dev->ClearLog();
        // The failure is armed after Init and the log clear, so the count starts at the setter's
        // first call.
        dev->FailAt(c.failingCall, CAMERA_STATUS_TRANSFER_ERROR);
        EXPECT_EQ(c.set(fresh), CAMERA_STATUS_TRANSFER_ERROR);
        // Monochrome and hot pixel have no getter in these cases; only their returned error is
        // checked.
        if (c.get) {
            EXPECT_EQ(c.get(fresh), c.stored);
        }
        // FailAt(0, 0) disarms the failure so the next case's Init is not hit by it.
        dev->FailAt(0, 0);
    }

    // Without a device: -1, stored all the same.
    cam.Detach();
    // With the camera detached, each device-sending setter answers CAMERA_STATUS_ERROR but still
    // stores the value, as the saturation read-back of 30 shows.
    EXPECT_EQ(isp.CISP_CameraSetGamma(60), CAMERA_STATUS_ERROR);
    EXPECT_EQ(isp.CISP_CameraSetSaturation(30), CAMERA_STATUS_ERROR);
    EXPECT_EQ(isp.CISP_CameraSetHotPixel(1), CAMERA_STATUS_ERROR);
    EXPECT_EQ(isp.CISP_CameraSetSharpness(2), CAMERA_STATUS_ERROR);
    EXPECT_EQ(getSat(isp), 30);
    // Start with no device still answers 0.
    EXPECT_EQ(isp.CISP_Start(), 0);
    CameraISPInDevice detached(nullptr);
    EXPECT_EQ(detached.CISP_CameraSetMonochrome(1), CAMERA_STATUS_ERROR);
    // Contrast sends nothing to the device, so even a pipeline built on a null camera answers 0
    // for it.
    EXPECT_EQ(detached.CISP_CameraSetContrast(60), 0);
}

// ------------------------------------------------------------ FPGA registers of type 109

TEST(IspInDeviceRegisters, Type109UsbCamera)
{
    // Here a fake USB camera of FPGA type 109 stands behind the camera object, and the settings
    // are checked as register values.
    auto usb = std::make_shared<nbxtest::FakeUsbCamera>(109);
    CQNDeviceMgr mgr;
    CQNCamObject cam(&mgr);
    ASSERT_EQ(cam.Attach(usb), 0);
    CameraISPInDevice isp(&cam);
    tCameraSettings s = Settings(CAMERA_MEDIA_TYPE_RGB8);
    ASSERT_EQ(isp.CISP_Init(&s, 0, 0, CAMERA_MEDIA_TYPE_BAYGR8), 0);
    // Registers 41 and 50 are cleared after Init, so each bit seen below comes from the setters
    // that follow.
    usb->fpgaRegs[41] = 0;
    usb->fpgaRegs[50] = 0;

    // Saturation 0: coefficients into 51-62, matrix enable (register 41 bit 3).
    ASSERT_EQ(isp.CISP_CameraSetSaturation(0), 0);
    // The grey coefficients land in twelve consecutive registers in the order of the logged
    // matrix, the last three 0.
    const uint16_t grey[12] = {27, 91, 9, 27, 91, 9, 27, 91, 9, 0, 0, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(usb->fpgaRegs[51 + i], grey[i]) << 51 + i;
    }
    EXPECT_EQ(usb->fpgaRegs[41], 1 << 3);

    // Only some entries are checked: the diagonal 228, 164, 246 in registers 51, 55, 59 and one
    // zeroed off-diagonal in 52.
    ASSERT_EQ(isp.CISP_CameraSetSaturation(256), 0);
    EXPECT_EQ(usb->fpgaRegs[51], 228);
    EXPECT_EQ(usb->fpgaRegs[52], 0);
    EXPECT_EQ(usb->fpgaRegs[55], 164);
    EXPECT_EQ(usb->fpgaRegs[59], 246);

    // Hot pixel: threshold 60 in register 50 bits 0-7, enable in register 41 bit 1.
    ASSERT_EQ(isp.CISP_CameraSetHotPixel(1), 0);
    EXPECT_EQ(usb->fpgaRegs[50], 60);
    // The enable bits share register 41 and are set without clearing the matrix bit already there.
    EXPECT_EQ(usb->fpgaRegs[41], (1 << 3) | (1 << 1));

    // Sharpness: level in bits 8-15, enable in register 41 bit 4.
    ASSERT_EQ(isp.CISP_CameraSetSharpness(7), 0);
    // Level 7 is placed above the threshold in the same register, so the threshold 60 survives the
    // write.
    EXPECT_EQ(usb->fpgaRegs[50], (7 << 8) | 60);
    EXPECT_EQ(usb->fpgaRegs[41], (1 << 3) | (1 << 1) | (1 << 4));

    // Saturation 128 switches only the matrix off.
    ASSERT_EQ(isp.CISP_CameraSetSaturation(128), 0);
    // Bit 3 is cleared while the hot-pixel and sharpness bits stay.
    EXPECT_EQ(usb->fpgaRegs[41], (1 << 1) | (1 << 4));
    ASSERT_EQ(isp.CISP_CameraSetSharpness(0), 0);
    ASSERT_EQ(isp.CISP_CameraSetHotPixel(0), 0);
    EXPECT_EQ(usb->fpgaRegs[41], 0);
    // Switching both features off clears only their enable bits; register 50 keeps the threshold
    // 60 and a level of 0.
    EXPECT_EQ(usb->fpgaRegs[50], 60);

    // The USB transport takes the tone table without traffic.
    usb->ClearRequests();
    EXPECT_EQ(isp.CISP_CameraSetGamma(50), 0);
    // The setter answers 0 with no USB request recorded for the gamma call.
    EXPECT_TRUE(usb->Requests().empty());
    cam.Detach();
}

// ------------------------------------------------------------ host processing

class IspHost : public ::testing::Test {
protected:
    // Initialises for one input and output type, flips given.
    void Init(uint32_t inType, uint32_t outType, int flipH = 0, int flipV = 0, int saturation = 128,
              int monochrome = 0)
    {
        // Built from the neutral settings, with only the flips, saturation and monochrome changed.
        tCameraSettings s = Settings(outType);
        s.iMirrorH = flipH;
        s.iMirrorV = flipV;
        s.iSaturation = saturation;
        s.iMonochrome = monochrome;
        ASSERT_EQ(isp.CISP_Init(&s, 0, 0, inType), 0);
    }
    template <typename S>
    int Run(std::vector<S>& src, int w, int h, uint32_t inType, std::vector<uint8_t>& dst)
    {
        stImageInfo in = Info(w, h, inType);
        out = stImageInfo{};
        // Gains of 300, 90 and 200 are passed, yet none of the expected pixels in the host tests
        // carry any gain scaling.
        return isp.ISPProcess(&in, reinterpret_cast<uint8_t*>(src.data()), &out, dst.data(), 300, 90, 200);
    }

    // No camera object: host processing works without a device, and device setters answer
    // CAMERA_STATUS_ERROR.
    CameraISPInDevice isp{nullptr};
    stImageInfo out{};
};

// Reads the output bytes back as 16-bit words in host byte order, the way 12- and 16-bit samples
// are stored.
std::vector<uint16_t> Words(const std::vector<uint8_t>& bytes)
{
    std::vector<uint16_t> w(bytes.size() / 2);
    std::memcpy(w.data(), bytes.data(), w.size() * 2);
    return w;
}

TEST_F(IspHost, RawCopiesWithFlipsKeepTheBayerOrder)
{
    // 4 x 4 Bayer GR8, 1 to 16 row by row; gains are ignored. A flipped
    // axis takes the mirrored place one sample over (n - 2 - i), so every
    // place keeps a sample of its own colour; the last column (row) repeats
    // the one two before it.
    struct Case {
        int flipH, flipV;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {1, 0, {3, 2, 1, 2, 7, 6, 5, 6, 11, 10, 9, 10, 15, 14, 13, 14}},
        {0, 1, {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
        {1, 1, {11, 10, 9, 10, 7, 6, 5, 6, 3, 2, 1, 2, 7, 6, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flipH " << c.flipH << " flipV " << c.flipV);
        Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR8, c.flipH, c.flipV);
        std::vector<uint8_t> src(16), dst(16, 0xAA);
        for (int i = 0; i < 16; ++i) {
            // Values 1 to 16 make each sample's source place visible in the output.
            src[i] = static_cast<uint8_t>(i + 1);
        }
        ASSERT_EQ(Run(src, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
        EXPECT_EQ(dst, c.expected);
        // A raw copy keeps the input's size and media type.
        EXPECT_EQ(out.uBytes, 16u);
        EXPECT_EQ(out.uMediaType, CAMERA_MEDIA_TYPE_BAYGR8);
    }

    // 12- and 16-bit samples move whole: 4 x 2 mirrored, 2 x 4 flipped
    // (one cell wide: the columns stay).
    Init(CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR12, 1, 0);
    // Row one, 0x101 0x202 0xFFF 0x404, mirrors to 0xFFF 0x202 0x101 0x202: places 0-2 read source
    // places 2-0 and the last place repeats place 1.
    std::vector<uint16_t> s12 = {0x101, 0x202, 0xFFF, 0x404, 5, 6, 7, 8};
    std::vector<uint8_t> dst(16, 0xAA);
    ASSERT_EQ(Run(s12, 4, 2, CAMERA_MEDIA_TYPE_BAYGR12, dst), 0);
    EXPECT_EQ(Words(dst), (std::vector<uint16_t>{0xFFF, 0x202, 0x101, 0x202, 7, 6, 5, 6}));
    EXPECT_EQ(out.uBytes, 16u);

    Init(CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_BAYGR16, 1, 1);
    std::vector<uint16_t> s16 = {0xFF01, 2, 3, 4, 5, 6, 7, 0x8008};
    ASSERT_EQ(Run(s16, 2, 4, CAMERA_MEDIA_TYPE_BAYGR16, dst), 0);
    // Rows r0 to r3 come out as r2, r1, r0 and again r1, the same rule on the vertical axis.
    EXPECT_EQ(Words(dst), (std::vector<uint16_t>{5, 6, 3, 4, 0xFF01, 2, 3, 4}));

    Init(CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_BAYGR16);
    ASSERT_EQ(Run(s16, 4, 2, CAMERA_MEDIA_TYPE_BAYGR16, dst), 0);
    // With no flips, 16-bit samples come out unchanged, including 0xFF01 and 0x8008.
    EXPECT_EQ(Words(dst), s16);
}

TEST_F(IspHost, GreyConversionOfMonoFrames)
{
    // 3 x 2 Mono8: 1 2 3 / 4 5 6.
    std::vector<uint8_t> m8 = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> dst(24, 0xAA);

    // Mono to colour copies each grey value into all three channels; 3 x 2 pixels give 18 bytes.
    Init(CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_RGB8);
    ASSERT_EQ(Run(m8, 3, 2, CAMERA_MEDIA_TYPE_MONO8, dst), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 18),
              (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}));
    EXPECT_EQ(out.uBytes, 18u);

    // For mono input a flip is a true mirror (3 2 1), not the Bayer rule; the fourth byte of each
    // pixel is 255.
    Init(CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_BGRA8, 1, 0);
    ASSERT_EQ(Run(m8, 3, 2, CAMERA_MEDIA_TYPE_MONO8, dst), 0);
    EXPECT_EQ(dst, (std::vector<uint8_t>{3, 3, 3, 255, 2, 2, 2, 255, 1, 1, 1, 255,
                                         6, 6, 6, 255, 5, 5, 5, 255, 4, 4, 4, 255}));

    Init(CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO8, 0, 1);
    ASSERT_EQ(Run(m8, 3, 2, CAMERA_MEDIA_TYPE_MONO8, dst), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));

    // Mono12: sample >> 4; Mono16: sample >> 8; both flips rotate by 180 degrees.
    std::vector<uint16_t> m12 = {0x010, 0xFF0, 0x7F8, 0x020, 0x0AF, 0x000};
    // 0x7F8 >> 4 = 0x7F and 0x0AF >> 4 = 0x0A; reversing the six results gives the 180-degree
    // turn.
    Init(CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO8, 1, 1);
    ASSERT_EQ(Run(m12, 3, 2, CAMERA_MEDIA_TYPE_MONO12, dst), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 6), (std::vector<uint8_t>{0, 0x0A, 2, 0x7F, 0xFF, 1}));

    std::vector<uint16_t> m16 = {0xFF00, 0x1234, 0x00FF, 0x8000, 0x0100, 0xABCD};
    // The top byte of each 16-bit sample becomes all three channels, for example 0xABCD to 0xAB.
    Init(CAMERA_MEDIA_TYPE_MONO16, CAMERA_MEDIA_TYPE_BGR8);
    ASSERT_EQ(Run(m16, 3, 2, CAMERA_MEDIA_TYPE_MONO16, dst), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 18),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x12, 0x12, 0x12, 0, 0, 0, 0x80, 0x80, 0x80, 1, 1, 1,
                                    0xAB, 0xAB, 0xAB}));
    EXPECT_EQ(out.uMediaType, CAMERA_MEDIA_TYPE_BGR8);
}

// 4 x 4 GRBG frame (rows G R G R / B G B G) and its demosaic, worked by hand
// from the neighbour rules: red, green, blue per pixel.
const std::vector<uint8_t> kFrame = {
    12, 200, 34, 180,
    90, 56, 70, 44,
    23, 150, 61, 240,
    110, 80, 130, 17,
};
// Indexed by row, column, then red, green, blue.
const int kDemosaic[4][4][3] = {
    {{200, 12, 90}, {200, 34, 80}, {190, 34, 70}, {180, 39, 70}},
    {{175, 30, 90}, {175, 56, 80}, {192, 48, 70}, {210, 44, 70}},
    {{150, 23, 100}, {150, 55, 100}, {195, 61, 100}, {240, 40, 100}},
    // The corner's blue is the blue sample to its left (130).
    {{150, 51, 110}, {150, 80, 120}, {195, 52, 130}, {240, 17, 130}},
};

// A flip reads the mirrored entry 3 - y or 3 - x, a full mirror; redFirst off swaps the first and
// third bytes for the blue-first layouts.
void ExpectDemosaic(const std::vector<uint8_t>& dst, int bpp, bool redFirst, bool flipH, bool flipV)
{
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int* e = kDemosaic[flipV ? 3 - y : y][flipH ? 3 - x : x];
            const uint8_t* p = &dst[static_cast<size_t>(y * 4 + x) * bpp];
            SCOPED_TRACE(testing::Message() << "pixel (" << y << ", " << x << ")");
            EXPECT_EQ(p[0], redFirst ? e[0] : e[2]);
            EXPECT_EQ(p[1], e[1]);
            EXPECT_EQ(p[2], redFirst ? e[2] : e[0]);
            if (bpp == 4) {
                EXPECT_EQ(p[3], 255);
            }
        }
    }
}

TEST_F(IspHost, BayerDemosaicAtEveryDepth)
{
    std::vector<uint8_t> dst(64, 0xAA);
    std::vector<uint8_t> f8 = kFrame;
    Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_RGB8);
    ASSERT_EQ(Run(f8, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
    ExpectDemosaic(dst, 3, true, false, false);
    // 16 pixels times 3 bytes.
    EXPECT_EQ(out.uBytes, 48u);

    Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BGRA8, 1, 1);
    ASSERT_EQ(Run(f8, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
    ExpectDemosaic(dst, 4, false, true, true);

    Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_RGBA8, 1, 0);
    ASSERT_EQ(Run(f8, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
    ExpectDemosaic(dst, 4, true, true, false);

    // 12- and 16-bit frames with the same top bits give the same pixels.
    std::vector<uint16_t> f12(16), f16(16);
    for (int i = 0; i < 16; ++i) {
        // Shifting up by 4 and 8 bits keeps the same top 8 bits, so both depths must match the
        // 8-bit table.
        f12[i] = static_cast<uint16_t>(kFrame[i] << 4);
        f16[i] = static_cast<uint16_t>(kFrame[i] << 8);
    }
    Init(CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BGR8, 0, 1);
    ASSERT_EQ(Run(f12, 4, 4, CAMERA_MEDIA_TYPE_BAYGR12, dst), 0);
    ExpectDemosaic(dst, 3, false, false, true);
    Init(CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_RGB8);
    ASSERT_EQ(Run(f16, 4, 4, CAMERA_MEDIA_TYPE_BAYGR16, dst), 0);
    ExpectDemosaic(dst, 3, true, false, false);

    // A mean is reduced to 8 bits in one shift: red of (0, 2) is
    // (24 + 8) >> 5 = 1, where shifting each sample first would give 0.
    std::vector<uint16_t> low(16, 0);
    low[1] = 24;
    low[3] = 8;
    Init(CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_RGB8);
    ASSERT_EQ(Run(low, 4, 4, CAMERA_MEDIA_TYPE_BAYGR12, dst), 0);
    // Pixel (0, 2) is green with red samples 24 and 8 on either side; its red is byte 2 x 3 of the
    // output.
    EXPECT_EQ(dst[2 * 3], 1);
}

TEST_F(IspHost, UniformPlanesAndGreyPacking)
{
    // Planes red 200, green 100, blue 50 over a frame wide and tall enough
    // for several interior cells: every pixel is (200, 100, 50).
    const int w = 8, h = 6;
    std::vector<uint8_t> f(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool even = (y & 1) == 0, left = (x & 1) == 0;
            f[y * w + x] = static_cast<uint8_t>(even ? (left ? 100 : 200) : (left ? 50 : 100));
        }
    }
    // Four bytes per pixel leave room for every output below and for a sentinel after the Mono8
    // result.
    std::vector<uint8_t> dst(w * h * 4, 0xAA);
    Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_RGB8);
    // With a constant value in each colour plane the demosaic must give the plane values at every
    // pixel, border pixels included.
    ASSERT_EQ(Run(f, w, h, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(dst[3 * i], 200) << i;
        ASSERT_EQ(dst[3 * i + 1], 100) << i;
        ASSERT_EQ(dst[3 * i + 2], 50) << i;
    }

    // One-byte and two-byte outputs take the grey value
    // (150 x 100 + 76 x 200 + 29 x 50) >> 8 = 123.
    Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_MONO8);
    std::fill(dst.begin(), dst.end(), 0xAA);
    ASSERT_EQ(Run(f, w, h, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + w * h), std::vector<uint8_t>(w * h, 123));
    // The byte after the last pixel keeps its fill, so Mono8 writes exactly w x h bytes.
    EXPECT_EQ(dst[w * h], 0xAA);

    Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_MONO12);
    ASSERT_EQ(Run(f, w, h, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
    const std::vector<uint16_t> words = Words(dst);
    // Mono12 output holds the same 8-bit grey value 123 in each 16-bit word, not scaled up.
    EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.begin() + w * h), std::vector<uint16_t>(w * h, 123));
    EXPECT_EQ(out.uBytes, static_cast<uint32_t>(w * h * 2));
}

TEST_F(IspHost, ColourOffGivesTheRawSamplesAsGrey)
{
    struct Case {
        const char* name;
        int saturation, monochrome;
    };
    // Saturation 0 and monochrome on must give the same output.
    for (const Case& c : {Case{"saturation 0", 0, 0}, Case{"monochrome", 128, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f8 = kFrame, dst(48, 0xAA);
        Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_RGB8, 0, 0, c.saturation, c.monochrome);
        ASSERT_EQ(Run(f8, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
        for (int i = 0; i < 16; ++i) {
            // With colour off the Bayer samples are not demosaiced: each channel of a pixel is
            // that pixel's own raw sample.
            EXPECT_EQ(dst[3 * i], kFrame[i]);
            EXPECT_EQ(dst[3 * i + 1], kFrame[i]);
            EXPECT_EQ(dst[3 * i + 2], kFrame[i]);
        }

        std::vector<uint16_t> f12(16);
        for (int i = 0; i < 16; ++i) {
            // The low four bits are set and must be shifted away, leaving exactly the 8-bit frame.
            f12[i] = static_cast<uint16_t>(kFrame[i] << 4 | 0xF);
        }
        Init(CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_MONO8, 1, 0, c.saturation, c.monochrome);
        ASSERT_EQ(Run(f12, 4, 4, CAMERA_MEDIA_TYPE_BAYGR12, dst), 0);
        // Mirrored row 0 starts with its last sample, kFrame[3]; dst[4] starts row 1 with
        // kFrame[7].
        EXPECT_EQ(dst[0], kFrame[3]);
        EXPECT_EQ(dst[3], kFrame[0]);
        EXPECT_EQ(dst[4], kFrame[7]);
    }

    // Saturation set on the object reaches the next frame.
    std::vector<uint8_t> f8 = kFrame, dst(48, 0xAA);
    Init(CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_RGB8);
    // With no device the setter answers CAMERA_STATUS_ERROR, but the value is still stored for the
    // frame path.
    ASSERT_EQ(isp.CISP_CameraSetSaturation(0), CAMERA_STATUS_ERROR);  // no device
    ASSERT_EQ(Run(f8, 4, 4, CAMERA_MEDIA_TYPE_BAYGR8, dst), 0);
    EXPECT_EQ(dst[3], 200);
    // Green of pixel 1 equals its raw red sample 200 instead of the demosaiced 34, so the frame
    // went the grey way.
    EXPECT_EQ(dst[4], 200);
}

TEST_F(IspHost, OutputsThatCannotBeProducedWriteNothing)
{
    struct Case {
        const char* name;
        uint32_t in, out;
        int w, h;
    };
    const std::vector<Case> cases = {
        {"Bayer GR8 to Bayer GR12", CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12, 4, 4},
        {"Bayer GR12 to Bayer GR8", CAMERA_MEDIA_TYPE_BAYGR12, CAMERA_MEDIA_TYPE_BAYGR8, 4, 4},
        {"Mono8 to Mono12", CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO12, 4, 4},
        {"Mono12 to Mono12", CAMERA_MEDIA_TYPE_MONO12, CAMERA_MEDIA_TYPE_MONO12, 4, 4},
        {"Mono16 to Mono16", CAMERA_MEDIA_TYPE_MONO16, CAMERA_MEDIA_TYPE_MONO16, 4, 4},
        {"colour in two bytes", CAMERA_MEDIA_TYPE_BAYGR8, 0x02100014, 4, 4},
        {"Mono8 to colour in two bytes", CAMERA_MEDIA_TYPE_MONO8, 0x02100014, 4, 4},
        {"grey in three bytes", CAMERA_MEDIA_TYPE_BAYGR8, 0x02180008, 4, 4},
        {"plain mono code", CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_MONO, 4, 4},
        {"odd Bayer width", CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_RGB8, 5, 4},
        {"odd Bayer height", CAMERA_MEDIA_TYPE_BAYGR16, CAMERA_MEDIA_TYPE_BAYGR16, 4, 3},
        {"Bayer RGGB", CAMERA_MEDIA_TYPE_BAYRG8, CAMERA_MEDIA_TYPE_RGB8, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Init(c.in, c.out);
        // Sixteen-bit source words are large enough for both the 8-bit and the 16-bit inputs of
        // the list.
        std::vector<uint16_t> src(static_cast<size_t>(c.w) * c.h, 0x55);
        std::vector<uint8_t> dst(static_cast<size_t>(c.w) * c.h * 4, 0xAA);
        EXPECT_EQ(Run(src, c.w, c.h, c.in, dst), CAMERA_STATUS_UNSUPPORTED);
        // Every destination byte keeps its 0xAA fill: an unsupported pair is rejected before any
        // write.
        EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xAA));
    }
}

}  // namespace
