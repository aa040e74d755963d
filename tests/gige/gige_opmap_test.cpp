// The hardware-access operations of a GigE camera as the simulated camera
// receives them: FPGA registers, masked writes of the trigger and output
// word, read-modify-write sequences, and the operations without traffic.
#include <gtest/gtest.h>

#include <functional>

#include "GigeFixture.h"
#include "GvcpProtocol.h"

namespace {

using nbxgige::DefaultOptions;
using nbxgige::GigeNetTest;

// Each test calls Open before touching m_sim or m_dev, so one simulated camera on link 1 backs
// every operation the test makes.
class GigeOpMapTest : public GigeNetTest {
protected:
    // Adds the camera under the given board id, opens the device for it, then clears the recorded
    // commands. After that, counts such as Commands(0x8012).size() see only what the operation
    // under test sent, not the traffic of Open. An ASSERT here returns from Open only, so a failed
    // Open leaves the test body to run with whatever pointers were set.
    void Open(uint32_t boardId = 0xAA310003)
    {
        m_sim = AddCamera(1, DefaultOptions("NBXG0001", boardId));
        ASSERT_NE(m_sim, nullptr);
        m_dev = DeviceFor(m_sim, 1);
        ASSERT_EQ(m_dev->Open(0), 0);
        m_sim->ClearCommands();
    }

    // The camera pointer returned by AddCamera; it stays nullptr until Open runs.
    nbxsim::SimGigeCamera* m_sim = nullptr;
    std::shared_ptr<CGigeCameraBySocket> m_dev;
};

// Each case lists every register its operation must write, together with the value it must hold
// afterwards.
TEST_F(GigeOpMapTest, RegisterWritesByOperation)
{
    Open();
    struct Write {
        uint32_t reg;
        uint32_t value;
    };
    struct Case {
        const char* what;
        std::function<int()> op;
        std::vector<Write> expected;
    };
    // Gains are packed in pairs with the higher index in the upper half: register 37 = 0x80 << 16
    // | 0x100 = 0x00800100, and register 38 = 0x81 << 16 | 0x120.
    const uint16_t gains[4] = {0x100, 0x80, 0x120, 0x81};
    const int window[4] = {1, 2, 3, 4};
    const uint16_t matrix[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Worked values: a window at 8,4 of 640x480 puts 4 << 16 | 8 = 0x00040008 in register 10, 484
    // << 16 | 648 = 0x01E40288 in register 33, and 640 x 480 = 307200 in register 14. Sync timing
    // 1125, 2200, 44 gives (1125 - 1) << 16 | (2200 - 44 - 1) and 44 - 1 = 43. In the trigger word
    // the third argument, 7, shows only as the single bit 1 << 4. Output index 5 lands on output
    // 1's registers 28 and 27. A PWM width of 150 over a period of 100 is stored as 100.
    const Case cases[] = {
        {"window, 12 bits", [&] { return m_dev->SetFpgaWindow(0, 0, 1920, 1080, 0, 0, 12); },
         {{10, 0}, {6, 1920}, {7, 1080}, {33, 0}, {14, 3110400}}},
        {"window, offsets", [&] { return m_dev->SetFpgaWindow(8, 4, 640, 480, 648, 484, 8); },
         {{10, 0x00040008}, {6, 640}, {7, 480}, {33, 0x01E40288}, {14, 307200}}},
        {"sync timing", [&] { return m_dev->SetFpgaSyncTiming(1125, 2200, 44); },
         {{31, (1124u << 16) | 2155}, {32, 43}}},
        {"buffer", [&] { return m_dev->SetFpgaBuffer(0x1000, 0x200000, 0x80000, 2); },
         {{11, 0x1000}, {12, 0x200000}, {13, 0x80000 | 0x80000000u}}},
        {"pixel format", [&] { return m_dev->SetFpgaPixelFormat(0x01080008); }, {{8, 0x01080008}}},
        {"trigger timing", [&] { return m_dev->SetTriggerTiming(3, 4); }, {{21, 0x00040003}}},
        {"frames per trigger", [&] { return m_dev->SetTriggerFrameCount(5); }, {{22, 5}}},
        {"trigger input", [&] { return m_dev->SetTriggerInputParam(1, 9); }, {{23, 9}}},
        {"trigger delay", [&] { return m_dev->SetTriggerDelay(1000); }, {{24, 1000}}},
        {"trigger word", [&] { return m_dev->SetTriggerConfig(5, 3, 7, 1); }, {{20, 5 << 6 | 3 << 1 | 1 << 4 | 1}}},
        {"trigger word, 16 bits", [&] { return m_dev->SetTriggerConfig(0x3FF, 0, 0, 0); }, {{20, 0xFFC0}}},
        {"output 0 delay", [&] { return m_dev->SetOutputDelay(0, 11); }, {{26, 11}}},
        {"output 5 delay is output 1's", [&] { return m_dev->SetOutputDelay(5, 12); }, {{28, 12}}},
        {"output 0 duration", [&] { return m_dev->SetOutputDuration(0, 13); }, {{25, 13}}},
        {"output 5 duration is output 1's", [&] { return m_dev->SetOutputDuration(5, 14); }, {{27, 14}}},
        {"PWM 0, width capped", [&] { return m_dev->SetOutputPwm(0, 100, 150); }, {{26, 100}, {25, 100}}},
        {"PWM 1", [&] { return m_dev->SetOutputPwm(1, 100, 40); }, {{28, 100}, {27, 40}}},
        {"white-balance gains", [&] { return m_dev->SetFpgaWbGains(gains); },
         {{37, 0x00800100}, {38, 0x00810120}}},
        {"white-balance window", [&] { return m_dev->SetFpgaWbWindow(window); },
         {{39, 0x00010002}, {40, 0x00030004}}},
        {"colour matrix", [&] { return m_dev->SetFpgaColorMatrix(matrix); },
         {{41, 0x00020001}, {42, 0x00040003}, {43, 0x00060005}, {44, 0x00080007}, {45, 0x000A0009},
          {46, 0x000C000B}}},
    };
    // Every expected register is first preset to 0xDEAD, so a register the operation never writes
    // fails its comparison instead of passing on a leftover value.
    for (const Case& c : cases) {
        for (const Write& w : c.expected) {
            m_sim->SetFpgaRegister(w.reg, 0xDEAD);
        }
        EXPECT_EQ(c.op(), 0) << c.what;
        for (const Write& w : c.expected) {
            EXPECT_EQ(m_sim->FpgaRegister(w.reg), w.value) << c.what << ", register " << w.reg;
        }
    }
}

// Each case presets register 20, then checks the return code, the resulting word and how many
// masked (0x8012) and plain (0x8010) writes went out. A refused value returns -6 and a pin above 1
// returns -4; in both cases nothing is sent and the word is unchanged.
TEST_F(GigeOpMapTest, TriggerAndOutputFields)
{
    Open();
    struct Case {
        const char* what;
        std::function<int()> op;
        int result;
        uint32_t before;
        uint32_t after;  // register 20
        size_t masked;   // masked writes (0x8012) sent
        size_t plain;    // plain writes (0x8010) sent
    };
    // Worked fields: output 0 type 1 turns 0xFFFF into 0xFE7F, clearing 0x180. Output 1 type 0
    // clears 0x3800. Polarity 0 on sets 0x0400, and polarity 1 off clears 0x8000. Level high on
    // pin 0 replaces 0x1C0 with 2 << 6, so the whole field is overwritten, not OR-ed.
    // SetTriggerBit0 is inverted: flag 0 sets bit 0 and flag 1 clears it. Signal type 2 becomes 3
    // << 1 through one plain write, with the other bits kept.
    const Case cases[] = {
        {"output 0 type 1", [&] { return m_dev->SetOutputType(0, 1); }, 0, 0xFFFF, 0xFE7F, 1, 0},
        {"output 1 type 0", [&] { return m_dev->SetOutputType(1, 0); }, 0, 0xFFFF, 0xC7FF, 1, 0},
        {"output type 2 refused", [&] { return m_dev->SetOutputType(0, 2); }, -6, 0x1234, 0x1234, 0, 0},
        {"output 5 type", [&] { return m_dev->SetOutputType(5, 1); }, -4, 0x1234, 0x1234, 0, 0},
        {"polarity 0 on", [&] { return m_dev->SetOutputPolarity(0, 1); }, 0, 0, 0x0400, 1, 0},
        {"polarity 1 off", [&] { return m_dev->SetOutputPolarity(1, 0); }, 0, 0xFFFF, 0x7FFF, 1, 0},
        {"polarity 5", [&] { return m_dev->SetOutputPolarity(5, 1); }, -4, 0, 0, 0, 0},
        {"mode 0 writes nothing", [&] { return m_dev->SetOutputMode(0, 1); }, 0, 0x55, 0x55, 0, 0},
        {"mode 2 on pin 0", [&] { return m_dev->SetOutputMode(0, 2); }, 0, 0, 4 << 6, 1, 0},
        {"mode 255 on pin 1", [&] { return m_dev->SetOutputMode(1, 255); }, 0, 0, 6 << 11, 1, 0},
        {"mode 3 refused", [&] { return m_dev->SetOutputMode(1, 3); }, -6, 0, 0, 0, 0},
        {"mode on pin 5", [&] { return m_dev->SetOutputMode(5, 2); }, -4, 0, 0, 0, 0},
        {"level high on pin 0", [&] { return m_dev->SetOutputLevel(0, 1); }, 0, 0x1C0, 2 << 6, 1, 0},
        {"level low on pin 1", [&] { return m_dev->SetOutputLevel(1, 0); }, 0, 0, 3 << 11, 1, 0},
        {"level on pin 5", [&] { return m_dev->SetOutputLevel(5, 0); }, -4, 0, 0, 0, 0},
        {"bit 0 set by flag 0", [&] { return m_dev->SetTriggerBit0(0, 0); }, 0, 0x10, 0x11, 1, 0},
        {"bit 0 cleared by flag 1", [&] { return m_dev->SetTriggerBit0(0, 1); }, 0, 0x11, 0x10, 1, 0},
        {"signal type 2", [&] { return m_dev->SetTriggerSignalType(0, 2); }, 0, 0x1C0 | 0x10 | 1,
         0x1C0 | 3 << 1 | 0x10 | 1, 0, 1},
        {"signal type 5 refused", [&] { return m_dev->SetTriggerSignalType(0, 5); }, -6, 0x42, 0x42, 0, 0},
    };
    for (const Case& c : cases) {
        m_sim->SetFpgaRegister(20, c.before);
        m_sim->ClearCommands();
        EXPECT_EQ(c.op(), c.result) << c.what;
        EXPECT_EQ(m_sim->FpgaRegister(20), c.after) << c.what;
        EXPECT_EQ(m_sim->Commands(0x8012).size(), c.masked) << c.what;
        EXPECT_EQ(m_sim->Commands(0x8010).size(), c.plain) << c.what;
    }
    // Decoding 0xABCD: 0xABCD >> 6 gives the mode bits, (0xCD >> 1) & 7 = 6 gives the signal, bit
    // 4 of 0xCD is 0, and bit 0 is 1.
    uint16_t modeBits = 0, signal = 0, enable = 0, bit0 = 0;
    m_sim->SetFpgaRegister(20, 0xABCD);
    EXPECT_EQ(m_dev->GetTriggerConfig(&modeBits, &signal, &enable, &bit0), 0);
    EXPECT_EQ(modeBits, 0xABCD >> 6);
    EXPECT_EQ(signal, 6);
    EXPECT_EQ(enable, 0);
    EXPECT_EQ(bit0, 1);
    // Null output pointers are accepted; only the requested fields are filled.
    EXPECT_EQ(m_dev->GetTriggerConfig(nullptr, &signal, nullptr, nullptr), 0);
    int level = 0;
    // With 3 in register 128, input 0 reads level 1, while input 1 is refused with -4 whatever the
    // register holds.
    m_sim->SetFpgaRegister(128, 3);
    EXPECT_EQ(m_dev->GetTriggerInputLevel(0, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(m_dev->GetTriggerInputLevel(1, &level), -4);
}

// When GetFpgaType returns 0, SetTriggerSignalType refuses with -4 before any command, not even a
// read.
TEST_F(GigeOpMapTest, SignalTypeNeedsAGigeFpgaType)
{
    Open(0xAA310007);  // a board outside the table: no GigE FPGA type
    EXPECT_EQ(m_dev->GetFpgaType(), 0);
    EXPECT_EQ(m_dev->SetTriggerSignalType(0, 1), -4);
    // Commands() with no code covers every command kind.
    EXPECT_TRUE(m_sim->Commands().empty());
}

// The four statistics means are the bytes of register 130, lowest byte first, and uLuma is their
// average: (0x10 + 0x20 + 0x30 + 0x40) / 4 = 0x28.
TEST_F(GigeOpMapTest, ReadModifyWriteAndStatistics)
{
    Open();
    FpgaStatistics stats{};
    m_sim->SetFpgaRegister(130, 0x40302010);
    EXPECT_EQ(m_dev->GetFpgaStatistics(&stats), 0);
    EXPECT_EQ(stats.auMean[0], 0x10);
    EXPECT_EQ(stats.auMean[1], 0x20);
    EXPECT_EQ(stats.auMean[2], 0x30);
    EXPECT_EQ(stats.auMean[3], 0x40);
    EXPECT_EQ(stats.uLuma, 0x28);

    // EnableFpgaColorMatrix toggles only bit 1 of register 47 by reading the register first: 0x5
    // becomes 0x7, then 0x5 again.
    m_sim->SetFpgaRegister(47, 0x5);
    EXPECT_EQ(m_dev->EnableFpgaColorMatrix(1), 0);
    EXPECT_EQ(m_sim->FpgaRegister(47), 0x7u);
    EXPECT_EQ(m_dev->EnableFpgaColorMatrix(0), 0);
    EXPECT_EQ(m_sim->FpgaRegister(47), 0x5u);

    // The upper half of register 15 survives, and of the requested 0xFFFF only 0x31FF reaches the
    // lower half.
    m_sim->SetFpgaRegister(15, 0xFFFF0000);
    EXPECT_EQ(m_dev->SetFpgaDataMode(0xFFFF), 0);
    EXPECT_EQ(m_sim->FpgaRegister(15), 0xFFFF31FFu);

    // The gamma table: two zero writes, 1024 words, then the enable byte
    // after the table decides bit 0 of register 47.
    std::vector<uint32_t> table(1025, 0);
    // Table word i is i x 4, so the last word, 1023 x 4 = 0x0FFC, is the payload of write 1025.
    // That lies after the two zero writes and before one further plain write.
    for (uint32_t i = 0; i < 1024; ++i) {
        table[i] = i * 4;
    }
    table[1024] = 1;
    // Bit 1 is preset so the check can show that only bit 0 follows the enable entry, table[1024]:
    // 0x2 becomes 0x3, then 0x2 again.
    m_sim->SetFpgaRegister(47, 0x2);
    m_sim->ClearCommands();
    EXPECT_EQ(m_dev->SetFpgaGammaTable(table.data()), 0);
    const auto writes = m_sim->Commands(0x8010);
    ASSERT_EQ(writes.size(), 1027u);
    EXPECT_EQ(writes[0].payload, (std::vector<uint8_t>{0, 0, 0, 140, 0, 0, 0, 0}));
    EXPECT_EQ(writes[1025].payload, (std::vector<uint8_t>{0, 0, 0, 140, 0, 0, 0x0F, 0xFC}));
    EXPECT_EQ(m_sim->FpgaRegister(47), 0x3u);
    table[1024] = 0;
    EXPECT_EQ(m_dev->SetFpgaGammaTable(table.data()), 0);
    EXPECT_EQ(m_sim->FpgaRegister(47), 0x2u);

    // A failing read writes nothing.
    m_sim->ClearCommands();
    // Three failed replies to 0x8011 make EnableFpgaColorMatrix return -1, and no plain write
    // follows the failed read.
    m_sim->InjectReplyFault(0x8011, nbxsim::SimReplyFault::StatusError, 3);
    EXPECT_EQ(m_dev->EnableFpgaColorMatrix(1), -1);
    EXPECT_TRUE(m_sim->Commands(0x8010).empty());
}

// Every case must finish without any command reaching the camera. The final Commands().empty()
// check covers all of them together, including those that return -4 or -6.
TEST_F(GigeOpMapTest, OperationsWithoutTraffic)
{
    Open();
    uint8_t byte = 0;
    const struct {
        const char* what;
        std::function<int()> op;
        int result;
    } cases[] = {
        {"begin FPGA config", [&] { return m_dev->BeginFpgaConfig(); }, 0},
        {"end FPGA config", [&] { return m_dev->EndFpgaConfig(); }, 0},
        {"FPGA config data", [&] { return m_dev->WriteFpgaConfigData(&byte, 1); }, 0},
        {"load FPGA", [&] { return m_dev->LoadFpga(); }, 0},
        {"capture enable", [&] { return m_dev->SetFpgaCaptureEnable(1); }, 0},
        {"EEPROM write", [&] { return m_dev->WriteEEProm(0, &byte, 1); }, -4},
        {"EEPROM read", [&] { return m_dev->ReadEEProm(0, &byte, 1); }, -4},
        {"device WDR", [&] { return m_dev->SetDeviceWdr(1, 1); }, -4},
        {"reserved", [&] { return m_dev->ReservedDeviceOp(); }, -4},
        {"hot pixel", [&] { return m_dev->SetFpgaHotPixel(1, 1); }, -4},
        {"statistics without record", [&] { return m_dev->GetFpgaStatistics(nullptr); }, -6},
        {"device type", [&] {
             // The device type and firmware version are checked inside the lambda and folded into
             // 0 or -99, because each case compares only one int.
             uint16_t type = 0;
             const int ret = m_dev->GetDeviceType(&type);
             return ret == 0 && type == 0x2001 ? 0 : -99;
         }, 0},
        {"firmware version from the record", [&] {
             uint16_t version = 0;
             const int ret = m_dev->GetFirmwareVersion(&version);
             return ret == 0 && version == 0x1234 ? 0 : -99;
         }, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.op(), c.result) << c.what;
    }
    EXPECT_TRUE(m_sim->Commands().empty());
}

}  // namespace
