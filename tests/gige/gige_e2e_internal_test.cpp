// The whole GigE transport as a component under the camera layer: a GigE
// factory registered with the device manager beside the USB factory (test
// code only; the library itself lists USB cameras alone), a simulated GigE
// camera in its own namespace, and the camera layer listing, opening,
// streaming through the host pipeline, changing settings while streaming,
// losing the camera when its link goes down and finding it again.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "CameraApi.h"
#include "CameraFactory.h"
#include "GigeCameraFactory.h"
#include "GigeFixture.h"
#include "SyslogCapture.h"
#include "VORavariMgr.h"

namespace {

using nbxgige::DefaultOptions;
using nbxgige::GigeNetTest;
using nbxgige::WaitFor;

// Bound of a wait for a frame that should come: generous for loaded machines
// and the sanitizer builds (the largest frames are 8 MB).
constexpr int kFrameWaitMs = 20000;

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
    bool unplug;  // also take the link down and back up
};

// Sensors by GigE FPGA type, as far as their drivers exist.
const Row kRows[] = {
    {"IMX290 on 200", 14, 0xAA310001, 200, false},
    {"IMX290 on 201", 14, 0xAA310003, 201, true},
    {"IMX290 on 202", 14, 0xAA310004, 202, false},
    {"IMX290 on 204", 14, 0xAA310006, 204, false},
};

class GigeCameraLayerTest : public GigeNetTest, public ::testing::WithParamInterface<Row> {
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
    int Grab(int* width, int* height, int waitMs = kFrameWaitMs)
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

    std::unique_ptr<CGigeCameraFactory> m_gige;
    std::unique_ptr<CBothFactories> m_both;
    nbxsim::SimGigeCamera* m_sim = nullptr;
    CameraHandle m_handle = nullptr;
    std::vector<uint8_t> m_image;
};

TEST_P(GigeCameraLayerTest, ListedOpenedStreamedChangedLostFoundClosed)
{
    const Row row = GetParam();
    nbxsim::SimGigeOptions options = DefaultOptions("NBXE2E01", row.boardId);
    options.identity.sensorType = row.sensorType;
    options.framePeriodUs = 100000;
    nbxsim::SimGigeCamera* sim = m_sim = AddCamera(1, options);
    ASSERT_NE(sim, nullptr);
    m_gige = std::make_unique<CGigeCameraFactory>();
    m_both = std::make_unique<CBothFactories>(GetCameraMgr()->GetUsbFactory(), m_gige.get());
    GetCameraMgr()->SetCameraFactory(m_both.get());

    // Listed (the first discovery cycle may outlast the factory's first
    // wait on a loaded machine: enumerate again until it is there).
    int index = -1;
    WaitFor(
        [&] {
            int count = 0;
            EXPECT_EQ(GetCameraCount(&count), 0);
            for (int i = 0; i < count; ++i) {
                tDevListInfo record;
                if (GetDevListInfo(i, &record) == 0 && std::string(record.info.acSn) == "NBXE2E01") {
                    index = i;
                    EXPECT_STREQ(record.info.acPortType, "GigE 1000M Full");
                    EXPECT_STREQ(record.info.acDescription, "GigE Vision");
                }
            }
            return index >= 0;
        },
        10000);
    ASSERT_GE(index, 0);

    // Opened: control privilege, the sensor driver set the FPGA window.
    ASSERT_EQ(CameraInit(&m_handle, index), 0);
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
    const uint16_t before = sim->SensorRegister(0x3014);
    EXPECT_EQ(CameraSetAnalogGain(m_handle, 2400), 0);
    EXPECT_NE(sim->SensorRegister(0x3014), before);
    EXPECT_EQ(CameraSetExposureTime(m_handle, 5000.0), 0);
    tDevCapability cap;
    ASSERT_EQ(CameraGetCapability(m_handle, &cap), 0);
    ASSERT_GT(cap.vecResolutions.size(), 1u);
    const ResolutionDesc& other = cap.vecResolutions[1];
    // A reopen programs the sensor anew with many commands of 3 x 100 ms at
    // most each: a starved sanitizer build may miss one, so it may try again.
    ASSERT_TRUE(WaitFor([&] { return CameraSetResolution(m_handle, &other) == 0; }, kFrameWaitMs));
    const int width2 = static_cast<int>(sim->FpgaRegister(6));
    const int height2 = static_cast<int>(sim->FpgaRegister(7));
    EXPECT_NE(width2 * height2, width * height);
    EXPECT_TRUE(WaitFor([&] { return Grab(&w, &h, 1000) == 0 && w == width2 && h == height2; }, kFrameWaitMs));

    if (row.unplug) {
        // Unplugged: the heartbeat finds the camera gone, the camera layer
        // declares it lost; back on the link, it reconnects and streams.
        nbxtest::ClearSyslog();
        ASSERT_TRUE(nbxsim::SetLinkUp("nbxh1", false));
        EXPECT_TRUE(WaitFor([&] { return Grab(&w, &h, 200) != 0 && nbxtest::SyslogCount("lost device register") > 0; },
                            15000));
        ASSERT_TRUE(nbxsim::SetLinkUp("nbxh1", true));
        EXPECT_TRUE(WaitFor([&] { return Grab(&w, &h, 500) == 0; }, 2 * kFrameWaitMs));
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

}  // namespace
