// Spartan-6 PLL settings: lookups, counter words and the clock set-up through
// the PLL's reconfiguration port. Expected values are worked out by hand.
#include <gtest/gtest.h>

#include "FakeUsbCamera.h"
#include "SyslogCapture.h"
#include "S6Pll.h"

using nbxtest::FakeUsbCamera;

TEST(S6Pll, Lookups)
{
    uint16_t words[3] = {};
    EXPECT_EQ(s6_pll_lock_lookup(1, words), 0x49FE8FA401u);
    EXPECT_EQ(words[0], 0x49);
    EXPECT_EQ(words[1], 0xFE8F);
    EXPECT_EQ(words[2], 0xA401);
    EXPECT_EQ(s6_pll_lock_lookup(2), 0x49FE8FA401u);
    EXPECT_EQ(s6_pll_lock_lookup(12), 0xFF739FA401u);
    EXPECT_EQ(s6_pll_lock_lookup(36), 0xFF513FA401u);
    EXPECT_EQ(s6_pll_lock_lookup(37), 0xFF4FAFA401u);
    EXPECT_EQ(s6_pll_lock_lookup(64), 0xFF4FAFA401u);
    // 0xBCB71: bits 10-19 = 0x2F2, bits 0-9 = 0x371.
    EXPECT_EQ(s6_pll_filter_lookup(1, true), 0x2F2);
    EXPECT_EQ(s6_pll_filter_lookup(1, false), 0x371);
    EXPECT_EQ(s6_pll_filter_lookup(37, false), 0x4FD32u & 0x3FF);
    EXPECT_EQ(s6_pll_filter_lookup(64, true), 0x4CE32u >> 10);
    EXPECT_EQ(s6_pll_filter_lookup(56, true), 0x8CE32u >> 10);
}

TEST(S6Pll, CounterWords)
{
    struct Case {
        int divide;
        int phase;
        uint32_t word;
    };
    const Case cases[] = {
        {1, 0, 0x1041},      // no-count, high 1, low 1
        {2, 0, 0x0041},      // high 1, low 1
        {3, 0, 0x2042},      // 1.5 high: edge, high 1, low 2
        {8, 0, 0x0104},      // high 4, low 4
        {20, 0, 0x028A},     // high 10, low 10
        {8, 180000, 0x10104},  // half a period late: delay time 4
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s6_pll_counter_word(c.divide, c.phase, 50000), c.word) << c.divide << " " << c.phase;
    }
    EXPECT_EQ(s6_pll_phase_bits(2, -90000), 0x101u);  // -90 degrees: mux 4, delay 1
    EXPECT_EQ(s6_round_fraction(0x100, 1), 0x300);
    EXPECT_EQ(s6_round_fraction(0x0FF, 1), 0x0FF);
}

TEST(S6Pll, ClockSetUpThroughTheReconfigurationPort)
{
    FakeUsbCamera cam(102);
    for (uint16_t a = 0; a < 0x20; ++a) {
        cam.pllPort[a] = 0xFFFF;  // kept bits must survive
    }
    // Feedback 20, input divider 1, output 0 divider 1, the rest 8.
    ASSERT_EQ(cam.SetSensorClock(20, 1, 1, 8, 8, 8, 8, 8), 0);
    // 0x0F keeps 0x0003; feedback 0x28A gives bits 11 and 13; output 0's
    // no-count bit gives bit 3.
    EXPECT_EQ(cam.pllPort[0x0F], 0x280B);
    // 0x10 keeps 0x800C; feedback bits 7 and 9 land on 7 and 9.
    EXPECT_EQ(cam.pllPort[0x10], 0x828C);
    // 0x14 keeps 0x2FFF; lock entry 0xFF5F4FA401 has bit 0 set, bits 1-2 clear.
    EXPECT_EQ(cam.pllPort[0x14], 0x3FFF);
    EXPECT_EQ(cam.fpgaRegs[7], 0);  // PLL released from reset
}

TEST(S6Pll, FeedbackDividerOutsideTheTables)
{
    for (uint8_t divide : {0, 65, 255}) {
        FakeUsbCamera cam(102);
        EXPECT_EQ(cam.SetSensorClock(divide, 1, 1, 1, 1, 1, 1, 1), -6) << int(divide);
        EXPECT_TRUE(cam.Requests().empty());
    }
}

TEST(S6Pll, NoLockAfterTenAttemptsIsLoggedAndTheClockStands)
{
    FakeUsbCamera cam(102);
    cam.pllLocks = false;
    nbxtest::ClearSyslog();
    EXPECT_EQ(cam.SetSensorClock(20, 1, 8, 8, 8, 8, 8, 8), 0);
    EXPECT_EQ(nbxtest::SyslogCount("pll did not lock"), 1);
    // Ten attempts, each released from reset once.
    int releases = 0;
    for (const auto& r : cam.RequestsFor(0xD6)) {
        releases += r.index == 7 && r.value == 0;
    }
    EXPECT_EQ(releases, 10);

    // A port that cannot be read is a failure.
    FakeUsbCamera gone(102);
    gone.InjectFault(0xD7, nbxtest::UsbFault::Stall);
    EXPECT_EQ(gone.SetSensorClock(20, 1, 8, 8, 8, 8, 8, 8), -1);
}

TEST(SensorClock, OtherBoards)
{
    FakeUsbCamera nine(9);
    EXPECT_EQ(nine.SetSensorClock(20, 1, 8, 0, 0, 0, 0, 0), 0);
    std::vector<std::pair<int, int>> writes;
    for (const auto& r : nine.RequestsFor(0xD6)) {
        writes.emplace_back(r.index, r.value);
    }
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{17, 60}, {16, 0x3F2C}, {17, 0x803C}}));

    FakeUsbCamera t108(108);
    t108.SetSensorClock(20, 1, 8, 0, 0, 0, 0, 0);
    ASSERT_EQ(t108.RequestsFor(0xD6).size(), 3u);
    EXPECT_EQ(t108.RequestsFor(0xD6)[1].index, 6);

    FakeUsbCamera t300(300);
    EXPECT_EQ(t300.SetSensorClock(1, 2, 3, 4, 5, 6, 7, 8), 0);
    auto i2c = t300.RequestsFor(0xD4);
    ASSERT_EQ(i2c.size(), 1u);
    EXPECT_EQ(i2c[0].value, 0x41);
    EXPECT_EQ(i2c[0].index, 1);
    EXPECT_EQ(i2c[0].out, (std::vector<uint8_t>{200, 5}));

    FakeUsbCamera t304(304);
    t304.InjectFault(0xD4, nbxtest::UsbFault::Stall);
    EXPECT_EQ(t304.SetSensorClock(1, 2, 3, 4, 5, 6, 7, 8), -13);
    EXPECT_EQ(t304.RequestsFor(0xD4).size(), 1u);
    FakeUsbCamera t304ok(304);
    EXPECT_EQ(t304ok.SetSensorClock(1, 2, 3, 4, 5, 6, 7, 8), 0);
    i2c = t304ok.RequestsFor(0xD4);
    ASSERT_EQ(i2c.size(), 3u);
    EXPECT_EQ(i2c[0].out, (std::vector<uint8_t>{198, 3}));
    EXPECT_EQ(i2c[2].out, (std::vector<uint8_t>{200, 5}));

    for (int type : {306, 8, 109}) {
        FakeUsbCamera cam(type);
        EXPECT_EQ(cam.SetSensorClock(1, 2, 3, 4, 5, 6, 7, 8), 0);
        EXPECT_TRUE(cam.Requests().empty());
    }
}
