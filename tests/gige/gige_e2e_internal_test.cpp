// The whole GigE transport as a component under the camera layer: a GigE
// factory registered with the device manager beside the USB factory (test
// code only; the library itself lists USB cameras alone), a simulated GigE
// camera in its own namespace, and the camera layer listing, opening,
// streaming through the host pipeline, changing settings while streaming,
// losing the camera when its link goes down and finding it again; and a
// firmware upgrade of a camera with 4 MiB flash through the camera layer,
// after which the camera opens again and streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "CameraApi.h"
#include "CameraFactory.h"
#include "CameraStatus.h"
#include "GigeCameraFactory.h"
#include "GigeFixture.h"
#include "GvcpProtocol.h"
#include "UpgradeTestFiles.h"
#include "SyslogCapture.h"
#include "VORavariMgr.h"

namespace {

using nbxgige::DefaultOptions;
using nbxgige::GigeNetTest;
using nbxgige::WaitFor;

// USB cameras first, then GigE cameras.
class CBothFactories : public CCameraFactory {
public:
    CBothFactories(CCameraFactory* usb, CCameraFactory* gige) : m_usb(usb), m_gige(gige) {}
    int GetDeviceList(std::vector<CQNDeviceShared>& devices) override
    {
        m_usb->GetDeviceList(devices);
        return m_gige->GetDeviceList(devices);
    }
    int UpdateDeviceList(std::list<CQNDeviceShared>& devices) override
    {
        m_usb->UpdateDeviceList(devices);
        return m_gige->UpdateDeviceList(devices);
    }

private:
    CCameraFactory* m_usb;
    CCameraFactory* m_gige;
};

struct Row {
    const char* name;
    uint32_t sensorType;
    uint32_t boardId;
    int fpgaType;
    const char* hardwareVersion;
    bool unplug;  // also take the link down and back up
    // CameraSetAnalogGain(gain) writes code to gainReg (0: the sensor keeps
    // the gain itself); an exposure of 1000 us writes exposureCode to
    // exposureReg and reads back as whole lines of lineTimeUs (0: not
    // checked).
    int gain;
    uint16_t gainReg, gainCode;
    uint16_t exposureReg, exposureCode;
    double lineTimeUs, exposureUs;
    bool resolutions;  // more than one preset: a resolution change is tried
};

// Sensors by GigE FPGA type, as far as their drivers exist: the sensors
// served only on type 201 and one on each other type. Opened at frame speed
// 2 with 8-bit samples at full size. Hand calculation:
//   IMX290: 2.4 dB below 8 dB is 2400 / 300 = 8 to 0x3014.
//   IMX290 WDR on 201: the processor's line of 20 us; 1000 us = 50 lines =
//     1 ms, shutter code 69 (1 ms up to 3 ms) to 0x803C; the gain stays in
//     the processor.
//   IMX464 on 201: HMAX 162 at 99 MHz = 1.636364 us; VMAX 1538 + 56 =
//     1594; 1000 us = 611 lines, shutter 1594 - 611 = 983 (0x3D7: 0xD7 to
//     0x3058), 611 x 1.636364 = 999.818 us; 2.4 dB (no HCG below 8.3 dB) is
//     code 8 to 0x30E8.
//   IMX585 on 201: HMAX 3856 x 226 / 3856 = 226 at 99 MHz = 2.282828 us;
//     VMAX max(2180 + 40, 1024) = 2220; 1000 us = 438 lines, shutter 2220 -
//     438 = 1782 (0x6F6: 0xF6 to 0x3050), 438 x 2.282828 = 999.879 us;
//     2.4 dB is code 8 to 0x306C.
//   AR0144 on 201: four sensors share 16.875 MHz; max(1280 + 208, 1430) =
//     1488 clocks = 88.177778 us; 1000 us = 11 lines to 0x3012 = 969.956
//     us; gain x 2.4 = coarse 1, trunc((2.4 / 2 - 1) x 16) = 3: 0x13 to
//     0x3060.
//   AR0134 on 203: 74.25 MHz, max(1280 + 10, 1430) = 1430 clocks =
//     19.259259 us; 1000 us = 52 lines to 0x3012 = 1001.481 us; gain x 2.5
//     is column x 2 with the fine x 1.25: 0x28 to 0x305E.
const Row kRows[] = {
    {"IMX290 on 200", 14, 0xAA310001, 200, "v2.0", false, 2400, 0x3014, 8, 0, 0, 0, 0, true},
    {"IMX290 on 201", 14, 0xAA310003, 201, "v2.0", true, 2400, 0x3014, 8, 0, 0, 0, 0, true},
    {"IMX290 on 202", 14, 0xAA310004, 202, "v2.0", false, 2400, 0x3014, 8, 0, 0, 0, 0, true},
    {"IMX290 on 204", 14, 0xAA310006, 204, "v3.0", false, 2400, 0x3014, 8, 0, 0, 0, 0, true},
    {"IMX290 WDR on 201", 50, 0xAA310003, 201, "v2.0", false, 2400, 0, 0, 0x803C, 69, 20.0, 1000.0, false},
    {"IMX464 on 201", 55, 0xAA310003, 201, "v2.0", false, 2400, 0x30E8, 8, 0x3058, 0xD7, 1.636364, 999.818,
     false},
    {"IMX585 on 201", 57, 0xAA310003, 201, "v2.0", false, 2400, 0x306C, 8, 0x3050, 0xF6, 2.282828, 999.879,
     false},
    {"AR0144 on 201", 52, 0xAA310003, 201, "v2.0", false, 2400, 0x3060, 0x13, 0x3012, 11, 88.177778, 969.956,
     false},
    {"AR0134 on 203", 10, 0xAA310005, 203, "v3.0", false, 2500, 0x305E, 0x28, 0x3012, 52, 19.259259, 1001.481,
     true},
};

class GigeCameraLayerBase : public GigeNetTest {
protected:
    void TearDown() override
    {
        if (m_handle != nullptr) {
            CameraDevUnInit(m_handle);
            m_handle = nullptr;
        }
        GetCameraMgr()->SetCameraFactory(nullptr);
        GetCameraMgr()->ClearDevices();
        m_both.reset();
        m_gige.reset();
        GigeNetTest::TearDown();
    }

    // A frame through the whole path; its size in width and height. The
    // buffer takes the largest output, four bytes a pixel.
    int Grab(int* width, int* height, int waitMs = nbxtest::kWorkTimeoutMs)
    {
        const size_t pixels = static_cast<size_t>(m_sim->FpgaRegister(6)) * m_sim->FpgaRegister(7);
        if (m_image.size() < pixels * 4) {
            m_image.resize(pixels * 4);
        }
        stImageInfo info = {};
        const int ret = CameraGrabImage(m_handle, m_image.data(), &info, waitMs);
        *width = info.iWidth;
        *height = info.iHeight;
        return ret;
    }

    // The camera of `options` behind link 1, streaming every 100 ms, listed
    // by the camera layer (which sees USB and GigE cameras) and opened there.
    bool OpenListed(nbxsim::SimGigeOptions options)
    {
        options.framePeriodUs = 100000;
        m_sim = AddCamera(1, options);
        if (m_sim == nullptr) {
            return false;
        }
        m_gige = std::make_unique<CGigeCameraFactory>();
        m_both = std::make_unique<CBothFactories>(GetCameraMgr()->GetUsbFactory(), m_gige.get());
        GetCameraMgr()->SetCameraFactory(m_both.get());
        const int index = ListedIndex(options.identity.serial);
        EXPECT_GE(index, 0) << "not listed";
        const int ret = index >= 0 ? CameraInit(&m_handle, index) : -1;
        EXPECT_EQ(ret, 0);
        return ret == 0;
    }

    // A plain setting sent while the camera streams. Each of its commands
    // has three tries of 100 ms to be answered, which a simulated camera
    // sharing a loaded machine's processors with its stream and the
    // library's receiver may all miss (a camera's own processor would
    // not): only that answer, -12, is tried again.
    static int SetWhileStreaming(const std::function<int()>& set)
    {
        int ret = CAMERA_STATUS_WAIT_EXPIRED;
        WaitFor([&] {
            ret = set();
            return ret != CAMERA_STATUS_WAIT_EXPIRED;
        });
        return ret;
    }

    // The camera layer's index of the camera with `serial` (the first
    // discovery cycle may outlast the factory's first wait on a loaded
    // machine: enumerate again until it is there); -1 when not listed.
    int ListedIndex(const std::string& serial)
    {
        int index = -1;
        WaitFor(
            [&] {
                int count = 0;
                if (GetCameraCount(&count) != 0) {
                    return false;  // none listed yet
                }
                for (int i = 0; i < count; ++i) {
                    tDevListInfo record;
                    if (GetDevListInfo(i, &record) == 0 && serial == record.info.acSn) {
                        index = i;
                        EXPECT_STREQ(record.info.acPortType, "GigE 1000M Full");
                        EXPECT_STREQ(record.info.acDescription, "GigE Vision");
                    }
                }
                return index >= 0;
            });
        return index;
    }

    std::unique_ptr<CGigeCameraFactory> m_gige;
    std::unique_ptr<CBothFactories> m_both;
    nbxsim::SimGigeCamera* m_sim = nullptr;
    CameraHandle m_handle = nullptr;
    std::vector<uint8_t> m_image;
};

class GigeCameraLayerTest : public GigeCameraLayerBase, public ::testing::WithParamInterface<Row> {};

TEST_P(GigeCameraLayerTest, ListedOpenedStreamedChangedLostFoundClosed)
{
    const Row row = GetParam();
    nbxsim::SimGigeOptions options = DefaultOptions("NBXE2E01", row.boardId);
    options.identity.sensorType = row.sensorType;
    options.hardwareVersion = row.hardwareVersion;

    // Listed and opened: control privilege, the sensor driver set the FPGA
    // window.
    ASSERT_TRUE(OpenListed(options));
    nbxsim::SimGigeCamera* sim = m_sim;
    EXPECT_TRUE(sim->HasController());
    const int width = static_cast<int>(sim->FpgaRegister(6));
    const int height = static_cast<int>(sim->FpgaRegister(7));
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);

    // Frames of the programmed geometry through the host pipeline.
    ASSERT_EQ(CameraStartCapture(m_handle), 0);
    int w = 0, h = 0;
    ASSERT_EQ(Grab(&w, &h), 0);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);

    // Settings while streaming: plain ones reach the sensor at once, a
    // resolution reopens the stream with the new geometry.
    EXPECT_EQ(SetWhileStreaming([&] { return CameraSetAnalogGain(m_handle, row.gain); }), 0);
    if (row.gainReg != 0) {
        EXPECT_EQ(sim->SensorRegister(row.gainReg), row.gainCode);
    }
    EXPECT_EQ(SetWhileStreaming([&] { return CameraSetExposureTime(m_handle, 1000.0); }), 0);
    if (row.lineTimeUs > 0) {
        double lineUs = 0, exposureUs = 0;
        EXPECT_EQ(CameraGetLineTime(m_handle, &lineUs), 0);
        EXPECT_NEAR(lineUs, row.lineTimeUs, 1e-6);
        EXPECT_EQ(CameraGetExposureTime(m_handle, &exposureUs), 0);
        EXPECT_NEAR(exposureUs, row.exposureUs, 1e-3);
        EXPECT_EQ(sim->SensorRegister(row.exposureReg), row.exposureCode);
    }
    int width2 = width, height2 = height;
    if (row.resolutions) {
        tDevCapability cap;
        ASSERT_EQ(CameraGetCapability(m_handle, &cap), 0);
        ASSERT_GT(cap.vecResolutions.size(), 1u);
        const ResolutionDesc& other = cap.vecResolutions[1];
        // A reopen programs the sensor anew with many commands of 3 x 100 ms
        // at most each: a starved sanitizer build may miss one, so it may try
        // again.
        ASSERT_TRUE(WaitFor([&] { return CameraSetResolution(m_handle, &other) == 0; }));
        width2 = static_cast<int>(sim->FpgaRegister(6));
        height2 = static_cast<int>(sim->FpgaRegister(7));
        EXPECT_NE(width2 * height2, width * height);
    }
    EXPECT_TRUE(WaitFor([&] { return Grab(&w, &h, 1000) == 0 && w == width2 && h == height2; }));

    if (row.unplug) {
        // Unplugged: the heartbeat finds the camera gone, the camera layer
        // declares it lost; back on the link, it reconnects and streams.
        nbxtest::ClearSyslog();
        ASSERT_TRUE(nbxsim::SetLinkUp("nbxh1", false));
        EXPECT_TRUE(
            WaitFor([&] { return Grab(&w, &h, 200) != 0 && nbxtest::SyslogCount("lost device register") > 0; }));
        ASSERT_TRUE(nbxsim::SetLinkUp("nbxh1", true));
        EXPECT_TRUE(WaitFor([&] { return Grab(&w, &h, 500) == 0; }, 2 * nbxtest::kWorkTimeoutMs));
        EXPECT_EQ(w, width2);
        EXPECT_TRUE(sim->HasController());
    }

    // Closed: the privilege is given back.
    EXPECT_EQ(CameraStopCapture(m_handle), 0);
    EXPECT_EQ(CameraDevUnInit(m_handle), 0);
    m_handle = nullptr;
    EXPECT_FALSE(sim->HasController());
}

INSTANTIATE_TEST_SUITE_P(Sensors, GigeCameraLayerTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

class GigeCameraLayerUpgradeTest : public GigeCameraLayerBase {};

TEST_F(GigeCameraLayerUpgradeTest, UpgradedThroughTheCameraLayerAndStreamsAfterwards)
{
    // FPGA type 204: the 4 MiB flash, element areas 0x185000 and 0x1C5000,
    // the marker block at 0x184000, identity storage from 0x102000.
    nbxsim::SimGigeOptions options = DefaultOptions("NBXE2E02", 0xAA310006);
    options.hardwareVersion = "v3.0";
    ASSERT_TRUE(OpenListed(options));
    nbxsim::SimGigeCamera* sim = m_sim;
    const std::vector<uint8_t> identity = sim->FlashBytes(0x102000, 0x184000 - 0x102000);

    nbxtest::UpgradeFileParts file;
    file.deviceId = 0x0290;
    file.cameras = {{14, 0xAA310006}};
    nbxtest::UpgradeElementParts fw, fpga;
    fw.type = 1;
    fw.payload = nbxtest::PayloadBytes(10000, 1);
    fpga.type = 2;
    fpga.payload = nbxtest::PayloadBytes(20000, 2);
    file.elements = {fw, fpga};
    ASSERT_TRUE(nbxtest::WriteFileBytes("./upgrade.bin", nbxtest::BuildUpgradeFile(file)));
    nbxtest::ProgressLog log;
    ASSERT_EQ(CameraUpgrade(m_handle, "./upgrade.bin", &nbxtest::ProgressLog::Record, &log), 0);
    EXPECT_EQ(sim->FlashBytes(0x185000, fw.payload.size()), fw.payload);
    EXPECT_EQ(sim->FlashBytes(0x1C5000, fpga.payload.size()), fpga.payload);
    EXPECT_EQ(sim->FlashBytes(0x184000, 8), (std::vector<uint8_t>{0x19, 0x07, 0x19, 0x20, 0x19, 0x07, 0x19, 0x20}));
    EXPECT_EQ(sim->FlashBytes(0x102000, identity.size()), identity);
    ASSERT_FALSE(log.percents.empty());
    EXPECT_EQ(log.percents.front(), 0);
    EXPECT_EQ(log.percents.back(), 100);

    // A file for another board is refused; the camera goes on streaming.
    file.cameras = {{14, 0xAA310003}};
    ASSERT_TRUE(nbxtest::WriteFileBytes("./other.bin", nbxtest::BuildUpgradeFile(file)));
    EXPECT_EQ(CameraUpgrade(m_handle, "./other.bin", nullptr, nullptr), -4);
    EXPECT_TRUE(sim->HasController());
    ASSERT_EQ(CameraStartCapture(m_handle), 0);
    int w = 0, h = 0;
    EXPECT_EQ(Grab(&w, &h), 0);
    EXPECT_EQ(w, static_cast<int>(sim->FpgaRegister(6)));
    EXPECT_EQ(CameraStopCapture(m_handle), 0);

    // Closed and opened again, it streams.
    EXPECT_EQ(CameraDevUnInit(m_handle), 0);
    m_handle = nullptr;
    const int index = ListedIndex("NBXE2E02");
    ASSERT_GE(index, 0);
    ASSERT_EQ(CameraInit(&m_handle, index), 0);
    ASSERT_EQ(CameraStartCapture(m_handle), 0);
    EXPECT_EQ(Grab(&w, &h), 0);
    EXPECT_EQ(w, static_cast<int>(sim->FpgaRegister(6)));
    EXPECT_EQ(CameraStopCapture(m_handle), 0);
}

// ---------------------------------------------------------------------------
// A camera whose control channel stops answering

// Once one command went unanswered through all its tries (three of up to
// 1.3 s each), the rest of the call does not wait on the camera again: each
// call returns within one command's tries, and the camera saw only the one
// command's tries during the call (the heartbeat's own aside).
constexpr int64_t kCommandTriesMs = 3 * 1300;
constexpr int64_t kGigeSlackMs = 2000;  // a loaded machine under the sanitizers
constexpr int kGigeTries = 3;

bool IsCcpWrite(const nbxsim::SimGvcpCommand& c)
{
    return c.code == gvcp::WRITEREG_CMD && c.payload.size() >= 8 &&
           nbxgige::Be32s({gvcp::REG_CCP}) == std::vector<uint8_t>(c.payload.begin(), c.payload.begin() + 4);
}

// Commands a call sent since `before`: those on the camera's control socket
// (the one that took control at the open), but not the heartbeat's nor the
// stream receiver's resend requests. Reachability probes of the keep-alive
// service come from sockets of their own; `others` gets what was left out.
std::vector<uint16_t> CallCommands(nbxsim::SimGigeCamera* sim, size_t before, std::vector<uint16_t>* others)
{
    const std::vector<nbxsim::SimGvcpCommand> commands = sim->Commands();
    auto control = std::find_if(commands.begin(), commands.end(), IsCcpWrite);
    std::vector<uint16_t> codes;
    for (size_t i = before; i < commands.size(); ++i) {
        const nbxsim::SimGvcpCommand& c = commands[i];
        const bool heartbeat = IsCcpWrite(c) && c.payload.size() == 8;
        const bool onControl = control != commands.end() && c.from.sin_port == control->from.sin_port;
        if (onControl && !heartbeat && c.code != gvcp::PACKETRESEND_CMD) {
            codes.push_back(c.code);
        } else if (!heartbeat && c.code != gvcp::DISCOVERY_CMD) {
            others->push_back(c.code);
        }
    }
    return codes;
}

struct GigeSilentCall {
    const char* name;
    bool softTrigger;
    int (*call)(CameraHandle handle, const ResolutionDesc& other);
};

const GigeSilentCall kGigeSilentCalls[] = {
    {"Resolution", false, [](CameraHandle h, const ResolutionDesc& other) { return CameraSetResolution(h, &other); }},
    {"Gain", false, [](CameraHandle h, const ResolutionDesc&) { return CameraSetAnalogGain(h, 2400); }},
    {"Exposure", false, [](CameraHandle h, const ResolutionDesc&) { return CameraSetExposureTime(h, 1000.0); }},
    {"SoftTrigger", true, [](CameraHandle h, const ResolutionDesc&) { return CameraSoftTrigger(h); }},
    {"Stop", false, [](CameraHandle h, const ResolutionDesc&) { return CameraStopCapture(h); }},
    {"Close", false, [](CameraHandle h, const ResolutionDesc&) { return CameraDevUnInit(h); }},
};

void PrintTo(const GigeSilentCall& c, std::ostream* os)
{
    *os << c.name;
}

class GigeSilentCallTest : public GigeCameraLayerBase, public ::testing::WithParamInterface<GigeSilentCall> {};

TEST_P(GigeSilentCallTest, ReturnsWithinOneCommandsTries)
{
    const GigeSilentCall& row = GetParam();
    ASSERT_TRUE(OpenListed(DefaultOptions("NBXE2E03")));
    tDevCapability cap;
    ASSERT_EQ(CameraGetCapability(m_handle, &cap), 0);
    ASSERT_GT(cap.vecResolutions.size(), 1u);
    const ResolutionDesc other = cap.vecResolutions[1];
    if (row.softTrigger) {
        ASSERT_TRUE(WaitFor([&] { return CameraSetTriggerMode(m_handle, 1) == 0; }));
    }
    ASSERT_EQ(CameraStartCapture(m_handle), 0);
    if (row.softTrigger) {
        ASSERT_EQ(SetWhileStreaming([&] { return CameraSoftTrigger(m_handle); }), 0);
    }
    int w = 0, h = 0;
    ASSERT_EQ(Grab(&w, &h), 0);

    m_sim->SetSilent(true);
    const size_t before = m_sim->Commands().size();
    const auto t0 = std::chrono::steady_clock::now();
    row.call(m_handle, other);
    const int64_t ms = nbxtest::MsSince(t0);
    if (std::string(row.name) == "Close") {
        m_handle = nullptr;
    }
    std::printf("figure: GigE %s %lld ms\n", row.name, static_cast<long long>(ms));
    EXPECT_LE(ms, kCommandTriesMs + kGigeSlackMs);
    std::vector<uint16_t> others;
    const std::vector<uint16_t> sent = CallCommands(m_sim, before, &others);
    if (!others.empty()) {
        std::printf("note: commands of other threads during the call: %s\n",
                    ::testing::PrintToString(others).c_str());
    }
    EXPECT_FALSE(sent.empty()) << "the call's own commands were not told apart";
    EXPECT_LE(sent.size(), static_cast<size_t>(kGigeTries)) << "commands the call sent: " << ::testing::PrintToString(sent);
}

INSTANTIATE_TEST_SUITE_P(Calls, GigeSilentCallTest, ::testing::ValuesIn(kGigeSilentCalls),
                         [](const ::testing::TestParamInfo<GigeSilentCall>& info) { return info.param.name; });

// Listed while it answered, silent at the open: the open fails within one
// command's tries and holds nothing; answering again, it opens and streams.
TEST_F(GigeCameraLayerBase, AnOpenOfASilentCameraFailsAndItOpensOnceItAnswers)
{
    nbxsim::SimGigeOptions options = DefaultOptions("NBXE2E04");
    options.framePeriodUs = 100000;
    m_sim = AddCamera(1, options);
    ASSERT_NE(m_sim, nullptr);
    m_gige = std::make_unique<CGigeCameraFactory>();
    m_both = std::make_unique<CBothFactories>(GetCameraMgr()->GetUsbFactory(), m_gige.get());
    GetCameraMgr()->SetCameraFactory(m_both.get());
    const int index = ListedIndex(options.identity.serial);
    ASSERT_GE(index, 0);

    m_sim->SetSilent(true);
    const auto t0 = std::chrono::steady_clock::now();
    const int ret = CameraInit(&m_handle, index);
    const int64_t ms = nbxtest::MsSince(t0);
    std::printf("figure: GigE Open %lld ms\n", static_cast<long long>(ms));
    EXPECT_NE(ret, 0);
    if (ret == 0) {
        CameraDevUnInit(m_handle);
    }
    m_handle = nullptr;
    EXPECT_LE(ms, kCommandTriesMs + kGigeSlackMs);

    m_sim->SetSilent(false);
    ASSERT_EQ(CameraInit(&m_handle, index), 0);
    ASSERT_EQ(CameraStartCapture(m_handle), 0);
    int w = 0, h = 0;
    EXPECT_EQ(Grab(&w, &h), 0);
}

}  // namespace
