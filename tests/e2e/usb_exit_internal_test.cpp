// Process exit with cameras still open: while capturing, and while a camera
// is lost and waits for its device. The exit handlers must shut libusb down
// once, and nothing may call libusb after that.
//
// This executable interposes the libusb functions the library uses: each one
// forwards to libusb and, once libusb_exit has run on the default context,
// reports the late call and aborts.
#include <dlfcn.h>
#include <libusb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ApiCallGate.h"
#include "CameraInitParam.h"
#include "LibUsbCamera.h"
#include "LibUsbCameraFactory.h"
#include "NBXCameraSDK.h"
#include "SimFixture.h"
#include "../support/SyslogCapture.h"
#include "../support/WorkTimeout.h"

namespace {

std::atomic<bool> g_exited{false};

void Say(const char* text)
{
    const ssize_t n = write(2, text, std::strlen(text));
    (void)n;
}

void Check(const char* name, bool defaultContext = true)
{
    if (g_exited && defaultContext) {
        Say("late libusb call: ");
        Say(name);
        Say("\n");
        std::abort();
    }
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Forwarders: same names and signatures as libusb's.
#define NBX_FORWARD(ret, name, params, args, ctxCheck)                       \
    extern "C" ret name params                                               \
    {                                                                        \
        Check(#name, ctxCheck);                                              \
        static auto real = Next<ret(*) params>(#name);                       \
        return real args;                                                    \
    }

NBX_FORWARD(int, libusb_handle_events_timeout, (libusb_context * ctx, struct timeval* tv), (ctx, tv), ctx == nullptr)
NBX_FORWARD(ssize_t, libusb_get_device_list, (libusb_context * ctx, libusb_device*** list), (ctx, list),
            ctx == nullptr)
NBX_FORWARD(int, libusb_open, (libusb_device * dev, libusb_device_handle** h), (dev, h), true)
NBX_FORWARD(int, libusb_control_transfer,
            (libusb_device_handle * h, uint8_t t, uint8_t r, uint16_t v, uint16_t i, unsigned char* d, uint16_t l,
             unsigned int to),
            (h, t, r, v, i, d, l, to), true)
NBX_FORWARD(int, libusb_reset_device, (libusb_device_handle * h), (h), true)
NBX_FORWARD(int, libusb_claim_interface, (libusb_device_handle * h, int n), (h, n), true)
NBX_FORWARD(int, libusb_release_interface, (libusb_device_handle * h, int n), (h, n), true)
NBX_FORWARD(struct libusb_transfer*, libusb_alloc_transfer, (int n), (n), true)
NBX_FORWARD(int, libusb_submit_transfer, (struct libusb_transfer * t), (t), true)
NBX_FORWARD(int, libusb_cancel_transfer, (struct libusb_transfer * t), (t), true)
NBX_FORWARD(int, libusb_get_device_speed, (libusb_device * d), (d), true)

extern "C" void libusb_close(libusb_device_handle* h)
{
    Check("libusb_close");
    static auto real = Next<void (*)(libusb_device_handle*)>("libusb_close");
    real(h);
}

extern "C" void libusb_free_transfer(struct libusb_transfer* t)
{
    Check("libusb_free_transfer");
    static auto real = Next<void (*)(struct libusb_transfer*)>("libusb_free_transfer");
    real(t);
}

extern "C" void libusb_unref_device(libusb_device* d)
{
    Check("libusb_unref_device");
    static auto real = Next<void (*)(libusb_device*)>("libusb_unref_device");
    real(d);
}

extern "C" void libusb_exit(libusb_context* ctx)
{
    Check("libusb_exit (second time)", ctx == nullptr);
    static auto real = Next<void (*)(libusb_context*)>("libusb_exit");
    real(ctx);
    if (ctx == nullptr) {
        g_exited = true;
        Say("libusb_exit(default)\n");
    }
}

namespace {

// The library's exit handlers give running calls 5 s to end; a call that
// runs on past that is left in place, libusb with it.
constexpr auto kExitWait = std::chrono::milliseconds(5000);
std::atomic<int64_t> g_exitCalledNs{0};

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Built before the library's objects, so destroyed after its exit handlers:
// says when those handlers waited the whole time for a call that ran on.
struct LateExitReport {
    ~LateExitReport()
    {
        const int64_t called = g_exitCalledNs.load();
        if (called != 0 && ApiCallGate::CallsOutliveExit() &&
            std::chrono::nanoseconds(NowNs() - called) >= kExitWait) {
            Say("exit waited out a running call\n");
        }
    }
};
LateExitReport g_lateExitReport __attribute__((init_priority(101)));

class ExitTest : public nbxsim::SimCameraTest {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SimCameraTest::SetUp();
    }

    // Opens the one camera and starts capturing; the camera id.
    int OpenAndCapture(int frameWidth = 1920, int frameHeight = 1080)
    {
        if (NBXGetNumOfConnectedCameras() != 1) {
            Say("no camera\n");
            std::_Exit(10);
        }
        NBX_CAMERA_INFO info{};
        if (NBXGetCameraInfo(&info, 0) != NBX_OK || NBXOpenCamera(info.CameraID) != NBX_OK ||
            NBXStartVideoCapture(info.CameraID) != NBX_OK) {
            Say("no capture\n");
            std::_Exit(11);
        }
        std::vector<unsigned char> buf(static_cast<size_t>(frameWidth) * frameHeight * 4);
        const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (NBXGetVideoData(info.CameraID, buf.data(), static_cast<long>(buf.size()), 1000) == NBX_OK) {
                return info.CameraID;
            }
        }
        Say("no frame\n");
        std::_Exit(12);
    }
};

TEST_F(ExitTest, WhileCapturing)
{
    EXPECT_EXIT(
        {
            AddCamera(nbxsim::MainRoadProfile("EXIT-CAP"));
            OpenAndCapture();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "libusb_exit\\(default\\)");
}

TEST_F(ExitTest, WhileTheCameraIsLost)
{
    EXPECT_EXIT(
        {
            auto cam = AddCamera(nbxsim::MainRoadProfile("EXIT-LOST"));
            const int id = OpenAndCapture();
            Unplug(cam);
            std::vector<unsigned char> buf(1920 * 1080 * 4);
            // Five seconds without frames: the camera is declared lost and
            // waits for its device in the keep-alive service.
            const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
            while (nbxtest::SyslogCount("lost device register") == 0 && std::chrono::steady_clock::now() < deadline) {
                NBXGetVideoData(id, buf.data(), static_cast<long>(buf.size()), 1000);
            }
            if (NBXGetVideoData(id, buf.data(), static_cast<long>(buf.size()), 1000) == NBX_OK) {
                Say("still streaming\n");
                std::_Exit(13);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "libusb_exit\\(default\\)");
}

// Another thread is inside NBXOpenCamera (loading the FPGA design of a
// host-configured camera) when the process exits: the exit handlers wait for
// it instead of destroying the camera manager under it, and calls after
// that are refused. On a loaded machine the open can take longer than the
// exit handlers wait: then libusb is left in place, after the whole wait.
TEST_F(ExitTest, WhileAnotherThreadOpensTheCamera)
{
    EXPECT_EXIT(
        {
            AddCamera(nbxsim::HostConfiguredProfile("EXIT-OPEN"));
            NBX_CAMERA_INFO info{};
            if (NBXGetNumOfConnectedCameras() != 1 || NBXGetCameraInfo(&info, 0) != NBX_OK) {
                Say("no camera\n");
                std::_Exit(10);
            }
            static std::atomic<bool> opening{false};
            const int id = info.CameraID;
            std::thread([id] {
                for (;;) {
                    opening = true;
                    NBXOpenCamera(id);
                    NBXCloseCamera(id);
                    usleep(1000);
                }
            }).detach();
            while (!opening) {
                usleep(100);
            }
            usleep(20000);
            g_exitCalledNs = NowNs();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "libusb_exit\\(default\\)|exit waited out a running call");
}

TEST_F(ExitTest, FactoryShutdownStopsACoolingCamera)
{
    // A camera still held elsewhere when libusb goes: its cooler thread
    // talks to the camera on its own and must be gone first.
    EXPECT_EXIT(
        {
            AddCamera(nbxsim::CooledProfile("EXIT-COOL"));
            auto* factory = new CLibUsbCameraFactory;
            std::vector<CQNDeviceShared> devices;
            factory->GetDeviceList(devices);
            if (devices.size() != 1) {
                Say("no camera\n");
                std::_Exit(10);
            }
            CameraInitParam param = {};
            devices[0]->InitSensor(&param);  // loads the FPGA design
            dynamic_cast<CLibUsbCamera*>(devices[0].get())->PrepareTemperatureSensor(&param);
            devices[0]->SetTargetTemperature(-10.0f);
            devices[0]->SetCooler(1);
            int power = 0;
            const auto deadline = std::chrono::steady_clock::now() + nbxtest::kWorkTimeout;
            while (power == 0 && std::chrono::steady_clock::now() < deadline) {
                devices[0]->GetCoolerPower(&power);
                usleep(10000);
            }
            if (power == 0) {
                Say("cooler idle\n");
                std::_Exit(15);
            }
            static auto* held = new CQNDeviceShared(devices[0]);  // held past the factory on purpose
            (void)held;
            delete factory;
            usleep(3500000);  // longer than a cooler period
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "libusb_exit\\(default\\)");
}

}  // namespace
