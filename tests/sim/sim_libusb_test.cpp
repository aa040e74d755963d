// The simulated cameras through the real libusb (no library code): what a
// host sees on the bus, control requests, bulk completions in both
// scatter-gather modes, reset, unplug and replug, and the memories.
#include <libusb.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "SimFixture.h"

namespace nbxsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test its own libusb context on top of SimCameraTest's testbed. Handles opened through
// Open are recorded in m_handles and closed in TearDown before the context is exited.
class SimLibusbTest : public SimCameraTest {
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        // If the base SetUp failed fatally, libusb is not initialised and m_ctx stays null, which
        // TearDown checks.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(libusb_init(&m_ctx), 0);
    }

    void TearDown() override
    {
        for (libusb_device_handle* h : m_handles)
            libusb_close(h);
        if (m_ctx != nullptr)
            libusb_exit(m_ctx);
        // Restores the default (on) that SimBulkTest may have switched off.
        Testbed().SetScatterGather(true);
        SimCameraTest::TearDown();
    }

    // Scans the current device list for a bus and address, taking its own reference so the device
    // outlives the freed list. The caller must libusb_unref_device the result; the result is null
    // when nothing matches.
    libusb_device* Find(int bus, int address)
    {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        libusb_device* found = nullptr;
        for (ssize_t i = 0; i < n; ++i) {
            if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address)
                found = libusb_ref_device(list[i]);
        }
        // A negative count means libusb returned no list, so there is nothing to free.
        if (n >= 0)
            libusb_free_device_list(list, 1);
        return found;
    }

    libusb_device_handle* Open(const std::shared_ptr<SimCamera>& cam)
    {
        // The address is asked of the testbed each time because it changes on replug.
        libusb_device* dev = Find(Testbed().BusNumber(cam), Testbed().DeviceAddress(cam));
        EXPECT_NE(dev, nullptr);
        if (dev == nullptr)
            return nullptr;
        libusb_device_handle* h = nullptr;
        EXPECT_EQ(libusb_open(dev, &h), 0);
        // The open handle keeps the device, so the reference taken by Find is dropped here.
        libusb_unref_device(dev);
        if (h != nullptr)
            m_handles.push_back(h);
        return h;
    }

    // h must have come from Open. Dropping it from m_handles keeps TearDown from closing it a
    // second time.
    void Close(libusb_device_handle* h)
    {
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), h));
        libusb_close(h);
    }

    // A vendor IN request; returns libusb's answer, the data in `reply`.
    int VendorIn(libusb_device_handle* h, uint8_t request, uint16_t value, uint16_t index,
                 uint16_t length, Bytes* reply = nullptr, unsigned timeoutMs = 2000)
    {
        // reply gets only the bytes libusb reports as transferred. For example, a short reply to a
        // 3-byte request yields 2 bytes, and an error yields none.
        Bytes buf(length);
        const int r = libusb_control_transfer(h, 0xC0, request, value, index, buf.data(), length, timeoutMs);
        if (reply)
            *reply = Bytes(buf.begin(), buf.begin() + (r > 0 ? r : 0));
        return r;
    }

    int VendorOut(libusb_device_handle* h, uint8_t request, uint16_t value, uint16_t index, Bytes data)
    {
        return libusb_control_transfer(h, 0x40, request, value, index, data.data(),
                                       static_cast<uint16_t>(data.size()), 2000);
    }

    // Main road (type 9): frame bytes into registers 1/2, run bit, stream on;
    // frames only when the test emits them.
    void StartFrames(libusb_device_handle* h, const std::shared_ptr<SimCamera>& cam, uint32_t frameBytes)
    {
        // Period 0 leaves frame emission to EmitFrames. 100000 = 0x186A0 is split into 0x0001 for
        // register 1 and 0x86A0 for register 2. 0xC0 in register 0 is data mode plus the run bit.
        // 0xB7 turns the stream on, and each request answers with one byte.
        cam->SetFramePeriodUs(0);
        ASSERT_EQ(VendorIn(h, 0xD6, static_cast<uint16_t>(frameBytes >> 16), 1, 1), 1);
        ASSERT_EQ(VendorIn(h, 0xD6, static_cast<uint16_t>(frameBytes & 0xFFFF), 2, 1), 1);
        ASSERT_EQ(VendorIn(h, 0xD6, 0xC0, 0, 1), 1);
        ASSERT_EQ(VendorIn(h, 0xB7, 0, 0, 1), 1);
    }

    // submit is libusb_submit_transfer's result; status, actual and data stay at their defaults
    // when submission fails.
    struct Bulk {
        int submit = 0;
        libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
        int actual = 0;
        Bytes data;
    };

    // One bulk IN transfer on 0x82; `whilePending` runs once it is submitted.
    // With `cancelAfterMs` the transfer is cancelled after that time on purpose.
    Bulk ReadBulk(libusb_device_handle* h, int length, const std::function<void()>& whilePending = {},
                  int cancelAfterMs = 0)
    {
        Bulk result;
        result.data.resize(static_cast<size_t>(length));
        int completed = 0;
        // The callback only sets the completed flag through user_data, which
        // libusb_handle_events_timeout_completed watches to return early.
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(
            t, h, 0x82, result.data.data(), length,
            [](libusb_transfer* tr) { *static_cast<int*>(tr->user_data) = 1; }, &completed, 0);
        result.submit = libusb_submit_transfer(t);
        if (result.submit != 0) {
            libusb_free_transfer(t);
            return result;
        }
        // Runs after submission, so the URB is already in flight when the test emits a frame,
        // resets or unplugs.
        if (whilePending)
            whilePending();
        // Without cancelAfterMs, a transfer still pending after 10 s is cancelled and counted as a
        // failure.
        const int waitMs = cancelAfterMs > 0 ? cancelAfterMs : 10000;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!completed && std::chrono::steady_clock::now() < deadline) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(m_ctx, &tv, &completed);
        }
        if (!completed) {
            libusb_cancel_transfer(t);
            // Events are handled until the callback has run, because a transfer may not be freed
            // while libusb still owns it.
            while (!completed) {
                timeval tv{0, 100000};
                libusb_handle_events_timeout_completed(m_ctx, &tv, &completed);
            }
            if (cancelAfterMs == 0)
                ADD_FAILURE() << "bulk transfer did not complete";
        }
        result.status = t->status;
        result.actual = t->actual_length;
        // Trims data to what actually arrived.
        result.data.resize(static_cast<size_t>(t->actual_length));
        libusb_free_transfer(t);
        return result;
    }

    libusb_context* m_ctx = nullptr;
    std::vector<libusb_device_handle*> m_handles;
};

// Reads 8 bytes little-endian from off; byte 8 of a frame header holds the frame number.
uint64_t Le64(const Bytes& b, size_t off)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(b[off + i]) << (8 * i);
    return v;
}

// Every camera and decoy must appear at the bus and address the testbed reports. Their descriptors
// must carry the profile's IDs, and the speed must match the packet size: 1024 on SuperSpeed, 512
// on high speed.
TEST_F(SimLibusbTest, EnumerationShowsCamerasAndDecoysAsOnTheBus)
{
    auto mainRoad = AddCamera(MainRoadProfile("SN-ENUM-1"));
    auto usb2 = AddCamera(HostConfiguredPllUsb2Profile("SN-ENUM-2"));
    auto decoyProduct = AddCamera(DecoyProductProfile("SN-ENUM-3"));
    auto decoyVendor = AddCamera(DecoyVendorProfile("SN-ENUM-4"));
    struct Case {
        std::shared_ptr<SimCamera> cam;
        uint16_t vendor, product;
        int speed;
        uint16_t maxPacket;
    } cases[] = {
        {mainRoad, 0x5A7C, 0x3C10, LIBUSB_SPEED_SUPER, 1024},
        {usb2, 0x5A7C, 0x3C11, LIBUSB_SPEED_HIGH, 512},
        {decoyProduct, 0x5A7C, 0x3C12, LIBUSB_SPEED_SUPER, 1024},
        {decoyVendor, 0x1D50, 0x3C10, LIBUSB_SPEED_SUPER, 1024},
    };
    for (const Case& c : cases) {
        libusb_device* dev = Find(Testbed().BusNumber(c.cam), Testbed().DeviceAddress(c.cam));
        ASSERT_NE(dev, nullptr) << c.cam->Profile().name;
        libusb_device_descriptor desc;
        ASSERT_EQ(libusb_get_device_descriptor(dev, &desc), 0);
        EXPECT_EQ(desc.idVendor, c.vendor);
        EXPECT_EQ(desc.idProduct, c.product);
        EXPECT_EQ(desc.bNumConfigurations, 1);
        EXPECT_EQ(libusb_get_device_speed(dev), c.speed) << c.cam->Profile().name;
        EXPECT_EQ(libusb_get_max_packet_size(dev, 0x82), c.maxPacket);
        libusb_unref_device(dev);
    }
    EXPECT_NE(Testbed().DeviceAddress(mainRoad), Testbed().DeviceAddress(usb2));
}

TEST_F(SimLibusbTest, ControlRequestsWithFaults)
{
    auto cam = AddCamera(MainRoadProfile());
    libusb_device_handle* h = Open(cam);
    ASSERT_NE(h, nullptr);
    // The cases run in order on one camera; inject arms a fault for the next matching request
    // only. "after the time-out" proves that 0xB7 works again. The 300 ms limit keeps the time-out
    // case short. With "wrong status", 0x00 comes back where the status byte 0x08 belongs.
    struct Case {
        const char* what;
        bool inject;
        ControlFault fault;
        uint8_t request;
        uint16_t index, length;
        int expected;
        Bytes reply;
    } cases[] = {
        {"device type", false, ControlFault::Stall, 0xB9, 0, 2, 2, {0x01, 0x13}},
        {"register write", false, ControlFault::Stall, 0xD6, 40, 1, 1, {0x08}},
        {"stall", true, ControlFault::Stall, 0xB9, 0, 2, LIBUSB_ERROR_PIPE, {}},
        {"wrong status", true, ControlFault::WrongStatus, 0xD6, 40, 1, 1, {0x00}},
        {"short reply", true, ControlFault::ShortReply, 0xD7, 129, 3, 2, {0x01, 0x22}},
        {"unknown request", false, ControlFault::Stall, 0x77, 0, 1, LIBUSB_ERROR_PIPE, {}},
        {"time-out", true, ControlFault::Timeout, 0xB7, 0, 1, LIBUSB_ERROR_TIMEOUT, {}},
        {"after the time-out", false, ControlFault::Stall, 0xB7, 0, 1, 1, {0x00}},
    };
    for (const Case& c : cases) {
        if (c.inject)
            cam->InjectControlFault(c.request, c.fault);
        Bytes reply;
        EXPECT_EQ(VendorIn(h, c.request, 0, c.index, c.length, &reply, 300), c.expected) << c.what;
        if (c.expected > 0) {
            EXPECT_EQ(reply, c.reply) << c.what;
        }
    }
}

// The parameter is scatter-gather on or off; see the instantiation below.
class SimBulkTest : public SimLibusbTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SimBulkTest, CompletionRules)
{
    Testbed().SetScatterGather(GetParam());
    auto cam = AddCamera(MainRoadProfile());
    libusb_device_handle* h = Open(cam);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(libusb_claim_interface(h, 0), 0);
    StartFrames(h, cam, 100000);  // 100016 bytes on the wire

    auto emit = [&] { cam->EmitFrames(1); };
    // The snapshot makes the URB count cover the exact transfer only. Without scatter-gather,
    // 100016 bytes go as six 16384-byte URBs plus one of 1712, so seven.
    const auto before = Testbed().GetStats();
    Bulk exact = ReadBulk(h, 100016, emit);
    EXPECT_EQ(exact.status, LIBUSB_TRANSFER_COMPLETED);
    ASSERT_EQ(exact.actual, 100016);
    EXPECT_EQ(Le64(exact.data, 8), 1u);  // frame number
    EXPECT_EQ(exact.data[16 + 1920 + 7], 11);  // x 7, y 1, frame 1
    // One URB with scatter-gather, 16 KiB pieces without.
    EXPECT_EQ(Testbed().GetStats().bulkUrbs - before.bulkUrbs, GetParam() ? 1u : 7u);

    // Two transfers split one frame: 65536 + 34480 = 100016. The second needs no new frame.
    Bulk first = ReadBulk(h, 65536, emit);
    Bulk second = ReadBulk(h, 34480);
    EXPECT_EQ(first.status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(first.actual, 65536);
    EXPECT_EQ(second.status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(second.actual, 34480);
    // The second transfer starts at image byte 65520, which is 65536 minus the 16-byte header.
    EXPECT_EQ(second.data[0], SimCamera::PatternByte(2, 65536 - 16, 1920, 1));

    // Short is half the wire size: 100016 / 2 = 50008. With oversize, 97 full 1024-byte packets
    // fit into 100016 bytes (99328), and the 98th overflows the buffer.
    struct Case {
        const char* what;
        FrameFault fault;
        libusb_transfer_status status;
        int actual;
    } cases[] = {
        {"short", FrameFault::Short, LIBUSB_TRANSFER_COMPLETED, 50008},
        {"zero-length", FrameFault::ZeroLength, LIBUSB_TRANSFER_COMPLETED, 0},
        {"oversize", FrameFault::Oversize, LIBUSB_TRANSFER_OVERFLOW, 99328},
    };
    for (const Case& c : cases) {
        cam->InjectFrameFault(c.fault);
        Bulk b = ReadBulk(h, 100016, emit);
        EXPECT_EQ(b.status, c.status) << c.what;
        EXPECT_EQ(b.actual, c.actual) << c.what;
    }
    // The oversized frame's tail ends the next transfer short.
    Bulk tail = ReadBulk(h, 100016);
    EXPECT_EQ(tail.status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(tail.actual, 688);

    // Nothing to send: the transfer waits until cancelled.
    Bulk cancelled = ReadBulk(h, 100016, {}, 300);
    EXPECT_EQ(cancelled.status, LIBUSB_TRANSFER_CANCELLED);
}

INSTANTIATE_TEST_SUITE_P(ScatterGather, SimBulkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             // These names become the suffixes of the two test instances.
                             return i.param ? std::string("WithSG") : std::string("Split16K");
                         });

TEST_F(SimLibusbTest, CancelResetAndUnplugEndTransfers)
{
    auto cam = AddCamera(MainRoadProfile());
    libusb_device_handle* h = Open(cam);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(libusb_claim_interface(h, 0), 0);
    StartFrames(h, cam, 100000);
    // Register 40 gets 0x1234 so the test can show below that a reset keeps controller state.
    ASSERT_EQ(VendorIn(h, 0xD6, 0x1234, 40, 1), 1);

    // Cancel while waiting for a frame.
    Bulk c = ReadBulk(h, 100016, {}, 200);
    EXPECT_EQ(c.status, LIBUSB_TRANSFER_CANCELLED);

    // Reset aborts the transfer in flight and keeps the controller's state.
    Bulk r = ReadBulk(h, 100016, [&] {
        ASSERT_EQ(libusb_reset_device(h), 0);
    });
    EXPECT_EQ(r.status, LIBUSB_TRANSFER_ERROR);
    Bytes reply;
    EXPECT_EQ(VendorIn(h, 0xD7, 0, 40, 3, &reply), 3);
    // The value comes low byte first (0x34, 0x12), followed by the status byte 0x08.
    EXPECT_EQ(reply, (Bytes{0x34, 0x12, 0x08}));

    // Unplug: the transfer in flight ends NO_DEVICE, later requests fail.
    Bulk u = ReadBulk(h, 100016, [&] { Testbed().Unplug(cam); });
    EXPECT_EQ(u.status, LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_EQ(VendorIn(h, 0xB9, 0, 0, 2), LIBUSB_ERROR_NO_DEVICE);
    Bulk after = ReadBulk(h, 100016);
    // Submission itself fails once the device is gone, so no transfer is ever in flight.
    EXPECT_EQ(after.submit, LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(SimLibusbTest, ReplugGivesNewAddressSameStoragePowerUpState)
{
    auto cam = AddCamera(MainRoadProfile("SN-REPLUG"));
    auto hostCfg = AddCamera(HostConfiguredProfile("SN-REPLUG-2"));
    libusb_device_handle* h = Open(cam);
    ASSERT_NE(h, nullptr);
    // The register write is made before unplugging; reading 0 after replug shows the power-up
    // state.
    ASSERT_EQ(VendorIn(h, 0xD6, 0x4321, 40, 1), 1);
    Close(h);
    const int oldAddress = Testbed().DeviceAddress(cam);

    Unplug(cam);
    // The old address must no longer be listed on bus 1.
    EXPECT_EQ(Find(1, oldAddress), nullptr);
    Replug(cam);
    const int newAddress = Testbed().DeviceAddress(cam);
    EXPECT_NE(newAddress, oldAddress);

    h = Open(cam);
    ASSERT_NE(h, nullptr);
    Bytes page;
    // The flash address is value << 16 | index, here 0x10000. The serial starts at byte 8 of the
    // block.
    ASSERT_EQ(VendorIn(h, 0xBD, 0x0001, 0x0000, 1024, &page), 1024);  // main block
    EXPECT_STREQ(reinterpret_cast<const char*>(&page[8]), "SN-REPLUG");
    Bytes reply;
    EXPECT_EQ(VendorIn(h, 0xD7, 0, 129, 3, &reply), 3);
    EXPECT_EQ(reply, (Bytes{0x01, 0x22, 0x08}));  // self-loaded again
    EXPECT_EQ(VendorIn(h, 0xD7, 0, 40, 3, &reply), 3);
    EXPECT_EQ(reply, (Bytes{0x00, 0x00, 0x08}));  // registers as after power-up

    // A host-configured camera comes back unconfigured.
    cam->PowerOn();
    Unplug(hostCfg);
    Replug(hostCfg);
    libusb_device_handle* h2 = Open(hostCfg);
    ASSERT_NE(h2, nullptr);
    // Pin 27 reads 0: the host-configured FPGA lost its design across the replug.
    EXPECT_EQ(VendorIn(h2, 0xE1, 27, 0, 1, &reply), 1);
    EXPECT_EQ(reply, Bytes{0});
}

// Claims are exclusive per interface across handles of one device; releasing the claim frees it
// for the other handle.
TEST_F(SimLibusbTest, InterfaceClaimIsExclusiveAcrossHandles)
{
    auto cam = AddCamera(MainRoadProfile());
    libusb_device_handle* a = Open(cam);
    libusb_device_handle* b = Open(cam);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(libusb_claim_interface(a, 0), 0);
    EXPECT_EQ(libusb_claim_interface(b, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(VendorIn(b, 0xB9, 0, 0, 2), 2);  // control needs no claim
    EXPECT_EQ(libusb_release_interface(a, 0), 0);
    EXPECT_EQ(libusb_claim_interface(b, 0), 0);
}

TEST_F(SimLibusbTest, FlashAndEepromThroughControlTransfers)
{
    auto u3 = AddCamera(MainRoadProfile());
    libusb_device_handle* h = Open(u3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VendorOut(h, 0xBC, 0, 0, {0x00, 0x00, 0x03, 0x00}), 4);  // erase 0x30000
    EXPECT_EQ(VendorOut(h, 0xBE, 0x0003, 0x0000, {0x0F, 0xAA}), 2);
    EXPECT_EQ(VendorOut(h, 0xBE, 0x0003, 0x0000, {0xF3, 0x55}), 2);  // not erased in between
    Bytes reply;
    EXPECT_EQ(VendorIn(h, 0xBD, 0x0003, 0x0000, 3, &reply), 3);
    // Programming only clears bits: 0x0F & 0xF3 = 0x03 and 0xAA & 0x55 = 0x00. The third byte was
    // never programmed and stays erased at 0xFF.
    EXPECT_EQ(reply, (Bytes{0x03, 0x00, 0xFF}));

    auto u2 = AddCamera(BridgeLoadedUsb2Profile());
    libusb_device_handle* e = Open(u2);
    ASSERT_NE(e, nullptr);
    // 0xA9 addresses the EEPROM by value, in both directions.
    EXPECT_EQ(VendorIn(e, 0xA9, 0x3800, 0, 4, &reply), 4);
    EXPECT_NE(reply, (Bytes{0x01, 0x00, 0xAA, 0xEE}));  // layout 0 has no magic
    EXPECT_EQ(VendorOut(e, 0xA9, 0x7000, 0, {9, 8, 7}), 3);
    EXPECT_EQ(VendorIn(e, 0xA9, 0x7000, 0, 3, &reply), 3);
    EXPECT_EQ(reply, (Bytes{9, 8, 7}));
    // Two bytes at 0x7FFF would run past the 32 KiB end, so the request stalls, which libusb
    // reports as a pipe error.
    EXPECT_EQ(VendorIn(e, 0xA9, 0x7FFF, 0, 2), LIBUSB_ERROR_PIPE);
}

TEST_F(SimLibusbTest, IdleOrUnpluggedHandleDoesNotSpinTheEventLoop)
{
    auto cam = AddCamera(MainRoadProfile());
    libusb_device_handle* h = Open(cam);
    ASSERT_NE(h, nullptr);
    // Both passes use the same open handle; the second unplugs the camera first and leaves the
    // handle open.
    for (const bool unplugged : {false, true}) {
        SCOPED_TRACE(unplugged ? "unplugged, handle still open" : "idle");
        if (unplugged) {
            Testbed().Unplug(cam);
        }
        const auto before = Testbed().GetStats();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end) {
            timeval tv{0, 10000};
            // Events are handled in 10 ms slices for 500 ms, so each empty reap shows in the
            // stats.
            libusb_handle_events_timeout(m_ctx, &tv);
        }
        const auto after = Testbed().GetStats();
        // Held for 5 ms each, the handle is reaped about 100 times in 500 ms;
        // answered at once it would be thousands (a gone device's node stays
        // ready here, where the kernel's leaves the poll set).
        EXPECT_LT(after.emptyReaps - before.emptyReaps, 1000u);
        // A rise in heldReaps shows that the held path, not the immediate answer, kept the count
        // low.
        EXPECT_GT(after.heldReaps, before.heldReaps);
    }
}

}  // namespace
}  // namespace nbxsim
