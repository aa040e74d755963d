// A GigE camera device against the simulated camera in a namespace of its
// own: open and close with the control privilege, the command channel with
// its retries and refusals, register, memory, flash and vendor commands,
// the heartbeat, FORCEIP and the network configuration.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "CameraInitParam.h"
#include "FrameBucket.h"
#include "GigeFixture.h"
#include "GvcpProtocol.h"
#include "NetworkConfig.h"
#include "SyslogCapture.h"

namespace {

using nbxgige::Be32s;
using nbxgige::DefaultOptions;
using nbxgige::GigeNetTest;
using nbxsim::SimGigeCamera;
using nbxsim::SimReplyFault;
using Bytes = std::vector<uint8_t>;

// Fixture for each test: one simulated camera on link 1 and a sensorless device bound to it, still
// closed. Tests that need it open call Open themselves, so open counts and command logs start from
// zero.
class GigeCameraTest : public GigeNetTest {
protected:
    void SetUp() override
    {
        GigeNetTest::SetUp();
        // When the base SetUp has marked the test skipped, return before adding a camera, so a
        // skipped test starts no simulator.
        if (IsSkipped()) {
            return;
        }
        m_sim = AddCamera(1);
        // A fatal failure inside SetUp stops gtest from running the test body, so m_dev is never
        // used while null.
        ASSERT_NE(m_sim, nullptr);
        // The template argument picks the device class, and link 1 matches the camera added just
        // above.
        m_dev = DeviceFor<nbxgige::CSensorlessCamera>(m_sim, 1);
    }

    SimGigeCamera* m_sim = nullptr;
    std::shared_ptr<nbxgige::CSensorlessCamera> m_dev;
};

TEST_F(GigeCameraTest, OpenTakesControlAndTheLastCloseGivesItBack)
{
    nbxtest::ClearSyslog();
    ASSERT_EQ(m_dev->Open(0), 0);
    EXPECT_TRUE(m_sim->HasController());
    const std::vector<nbxsim::SimGvcpCommand> commands = m_sim->Commands();
    ASSERT_GE(commands.size(), 4u);
    // The counter is 1 after opening and advances before each command.
    EXPECT_EQ(commands[0].requestId, 2);
    EXPECT_EQ(commands[0].flags, 0x01);
    EXPECT_EQ(commands[0].code, gvcp::WRITEREG_CMD);
    // Three address/value pairs in one WRITEREG. The first address is the one the final close
    // writes back as 0, after which the simulator reports no controller.
    EXPECT_EQ(commands[0].payload, Be32s({0x0A00, 2, 0x0938, 5000, 0x0954, 0}));
    EXPECT_EQ(commands[1].code, gvcp::READREG_CMD);
    EXPECT_EQ(commands[1].payload, Be32s({0x0934}));
    EXPECT_EQ(commands[2].payload, Be32s({0x0D20}));
    EXPECT_EQ(commands[3].code, gvcp::READMEM_CMD);
    // Big-endian address 0x30024, then eight bytes ending in the count 32.
    // RegistersMemoryAndVendorCommands reads the text "v2.0" from that same address.
    EXPECT_EQ(commands[3].payload, (Bytes{0, 3, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 32}));
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] GigE Camera open successfully!\n"));
    EXPECT_EQ(m_dev->GetFpgaType(), 201);
    EXPECT_TRUE(m_dev->IsPacketResendSupported());

    tDevInfo info;
    DeviceMiscInfo misc;
    ASSERT_EQ(m_dev->GetDeviceInfo(&info, &misc), 0);
    EXPECT_STREQ(info.acSn, "NBXG0001");
    EXPECT_STREQ(info.acAddress, "198.18.1.2:255.255.255.0:0.0.0.0");
    EXPECT_EQ(misc.iFpgaType, 201);
    // The buffer is 33 zeroed bytes, so the serial stays terminated for the string comparison.
    char serial[33] = {};
    EXPECT_EQ(m_dev->GetDeviceSN(serial), 0);
    EXPECT_STREQ(serial, "NBXG0001");
    DeviceStatus status;
    ASSERT_EQ(m_dev->GetDeviceStatus(&status), 0);
    EXPECT_EQ(status.iOpenCount, 1);
    EXPECT_STREQ(status.acText, "TQ GiGEVison camera");

    // A second open only counts; so does the first close.
    m_sim->ClearCommands();
    EXPECT_EQ(m_dev->Open(0), 0);
    EXPECT_TRUE(m_sim->Commands().empty());
    EXPECT_EQ(m_dev->Close(), 0);
    EXPECT_TRUE(m_sim->Commands().empty());
    EXPECT_TRUE(m_sim->HasController());

    // The open count drops to zero here, and only now is exactly one WRITEREG sent, the one that
    // gives back control.
    EXPECT_EQ(m_dev->Close(), 0);
    EXPECT_FALSE(m_sim->HasController());
    const auto writes = m_sim->Commands(gvcp::WRITEREG_CMD);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].payload, Be32s({0x0A00, 0}));
    EXPECT_FALSE(m_dev->IsBusy());
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] GigE Camera close\r\n"));
}

// Nothing is opened here: reachability and the busy flag both work on a closed device.
TEST_F(GigeCameraTest, BusyFollowsTheRecordAndReachabilityAsksTheCamera)
{
    EXPECT_TRUE(m_dev->IsReachable());
    const uint16_t id = m_dev->GetRequestId();
    EXPECT_TRUE(m_dev->IsReachable());
    // A probe uses exactly one request id. The id after it is NextRequestId of the id before.
    EXPECT_EQ(m_dev->GetRequestId(), gvcp::NextRequestId(id));
    m_sim->SetSilent(true);
    // A silent camera makes the probe return false; it does not block.
    EXPECT_FALSE(m_dev->IsReachable());
    m_sim->SetSilent(false);

    std::vector<uint8_t> record = m_sim->Record();
    // Setting this byte of the discovery record is reported as busy, both by IsBusy and by
    // DeviceStatus.bBusy.
    record[170] = 1;
    m_dev->UpdateRecord(record.data());
    EXPECT_TRUE(m_dev->IsBusy());
    DeviceStatus status;
    m_dev->GetDeviceStatus(&status);
    EXPECT_EQ(status.bBusy, 1);
}

TEST_F(GigeCameraTest, RegistersMemoryAndVendorCommands)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    uint32_t value = 0;
    EXPECT_EQ(m_dev->WriteReg(0x0D08, 77), 0);
    EXPECT_EQ(m_dev->ReadReg(0x0D08, &value), 0);
    EXPECT_EQ(value, 77u);
    // SetPacketDelay writes the same register used just above, so the simulator's value goes from
    // 77 to 12.
    EXPECT_EQ(m_dev->SetPacketDelay(12), 0);
    EXPECT_EQ(m_sim->Register(0x0D08), 12u);
    // Addresses and values are interleaved. The count 4 passed below is the number of words, not
    // of pairs.
    const uint32_t pairs[] = {0x0D00, 5000, 0x0D18, 0xC6120101};
    EXPECT_EQ(m_dev->WriteRegs(pairs, 4), 0);
    EXPECT_EQ(m_sim->Register(0x0D00), 5000u);
    EXPECT_EQ(m_sim->Register(0x0D18), 0xC6120101u);

    uint8_t text[32];
    EXPECT_EQ(m_dev->ReadMem(0x30024, text, 32), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "v2.0");

    // Sensor bus and FPGA registers.
    uint16_t sensor = 0;
    EXPECT_EQ(m_dev->WriteSensorReg(0x3000, 0x01), 0);
    EXPECT_EQ(m_dev->ReadSensorReg(0x3000, &sensor), 0);
    EXPECT_EQ(sensor, 0x01);
    EXPECT_EQ(m_dev->WriteFpgaReg(0x10020, 0xABCD), 0);  // low 16 bits of the register
    EXPECT_EQ(m_sim->FpgaRegister(0x20), 0xABCDu);
    EXPECT_EQ(m_dev->ReadFpgaReg(0x20, &value), 0);
    EXPECT_EQ(value, 0xABCDu);
    // Only the bits in the mask are taken from the new value: mask 0xFF00 with 0x1234 over 0xABCD
    // keeps the low byte CD and takes the high byte 12, giving 0x12CD.
    EXPECT_EQ(m_dev->WriteFpgaRegMasked(0x20, 0xFF00, 0x1234), 0);
    EXPECT_EQ(m_sim->FpgaRegister(0x20), 0x12CDu);
    uint16_t version = 0;
    // GetFpgaVersion returns the low 16 bits of FPGA register 0: 0x00012205 gives 0x2205.
    m_sim->SetFpgaRegister(0, 0x00012205);
    EXPECT_EQ(m_dev->GetFpgaVersion(&version), 0);
    EXPECT_EQ(version, 0x2205);

    // GPIO and I2C.
    uint8_t level = 9;
    EXPECT_EQ(m_dev->SetGpioDir(3, 1), 0);
    EXPECT_EQ(m_dev->SetGpio(3, 1), 0);
    EXPECT_EQ(m_sim->Gpio(3), 1);
    EXPECT_EQ(m_dev->GetGpio(3, &level), 0);
    EXPECT_EQ(level, 1);
    m_sim->SetI2cData(0x50, {0xA1, 0xB2, 0xC3});
    uint8_t i2c[3] = {};
    EXPECT_EQ(m_dev->I2cRead(0x50, i2c, 3), 0);
    EXPECT_EQ(Bytes(i2c, i2c + 3), (Bytes{0xA1, 0xB2, 0xC3}));
    const uint8_t i2cOut[] = {0x10, 0x20};
    // After the clear, the first command with code 0x8007 is this I2C write. Its payload is the
    // device address, the byte count, then the data. WriteSensorRegs later uses the same code.
    m_sim->ClearCommands();
    EXPECT_EQ(m_dev->I2cWrite(0x48, i2cOut, 2), 0);
    EXPECT_EQ(m_sim->Commands(0x8007).at(0).payload, (Bytes{0x48, 2, 0x10, 0x20}));

    // The plain vendor commands carry no payload.
    m_sim->ClearCommands();
    EXPECT_EQ(m_dev->ResetController(), 0);
    EXPECT_EQ(m_dev->FpgaSoftTrigger(), 0);
    EXPECT_EQ(m_dev->FpgaAuxCommand(), 0);
    EXPECT_EQ(m_dev->StreamAuxCommand(), 0);
    EXPECT_EQ(m_dev->SetSensorClock(1, 2, 3, 4, 5, 6, 7, 8), 0);
    EXPECT_EQ(m_dev->SetSensorBus(0x34, 2), 0);
    // Each call sends exactly one command, in call order, so the codes can be checked by position.
    const auto sent = m_sim->Commands();
    ASSERT_EQ(sent.size(), 6u);
    const uint16_t codes[] = {0x8000, 0x8013, 0x8015, 0x8016, 0x8014, 0x8006};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sent[i].code, codes[i]);
    }
    EXPECT_TRUE(sent[0].payload.empty());
    // SetSensorClock's eight arguments become eight payload bytes in argument order. SetSensorBus
    // sends a leading zero, then 0x34 and 2.
    EXPECT_EQ(sent[4].payload, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(sent[5].payload, (Bytes{0, 0x34, 2}));
}

// ReadRegs sends all addresses in one READREG. The results land in a map keyed by address, so
// their order in the map is sorted, not the request order.
TEST_F(GigeCameraTest, SeveralRegistersInOneRead)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    m_sim->SetRegister(0x0D08, 42);
    m_sim->SetRegister(0x0D04, 1500);
    const uint32_t addresses[] = {0x0D08, 0x0934, 0x0D04};
    std::map<uint32_t, uint32_t> values;
    m_sim->ClearCommands();
    ASSERT_EQ(m_dev->ReadRegs(addresses, 3, &values), 0);
    // 0x0934 was never set by the test; 4 is the value the simulator already holds there.
    EXPECT_EQ(values, (std::map<uint32_t, uint32_t>{{0x0934, 0x4}, {0x0D04, 1500}, {0x0D08, 42}}));
    const auto reads = m_sim->Commands(gvcp::READREG_CMD);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].payload, Be32s({0x0D08, 0x0934, 0x0D04}));

    // As many as fit one message: 253 addresses, 1012 bytes.
    std::vector<uint32_t> many(253);
    // Registers 4 bytes apart from 0x100, each holding its own index, so the last one, 0x100 + 4 *
    // 252, must read 252.
    for (uint32_t i = 0; i < many.size(); ++i) {
        many[i] = 0x100 + 4 * i;
        m_sim->SetRegister(many[i], i);
    }
    values.clear();
    ASSERT_EQ(m_dev->ReadRegs(many.data(), many.size(), &values), 0);
    ASSERT_EQ(values.size(), 253u);
    EXPECT_EQ(values[0x100 + 4 * 252], 252u);
    // 254 addresses would take 1016 bytes, one address more than a message carries. The call is
    // refused with -6.
    EXPECT_EQ(m_dev->ReadRegs(many.data(), 254, &values), -6);  // past one message

    // A reply with a value missing is not read.
    m_sim->InjectReplyFault(gvcp::READREG_CMD, SimReplyFault::ShortPayload);
    values.clear();
    // The error is -14, and the map stays empty: no partial results are stored.
    EXPECT_EQ(m_dev->ReadRegs(addresses, 3, &values), -14);
    EXPECT_TRUE(values.empty());
}

TEST_F(GigeCameraTest, MemoryWritesKeepTheirNeighbours)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    // A byte pattern of i * 5 + 1, truncated to 8 bits, so a neighbour byte written back wrong or
    // shifted would show in the comparison.
    Bytes before(600);
    for (size_t i = 0; i < before.size(); ++i) {
        before[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    m_sim->SetMemory(0x40000, before);
    m_sim->ClearCommands();
    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(m_dev->WriteMem(0x40010, data, 4), 0);
    // One WRITEMEM of address, four zero bytes and 540 data bytes: the four
    // given, then what the camera held there.
    const auto writes = m_sim->Commands(gvcp::WRITEMEM_CMD);
    ASSERT_EQ(writes.size(), 1u);
    // 548 bytes = 4 address bytes + 4 zero bytes + 540 data bytes.
    EXPECT_EQ(writes[0].payload.size(), 548u);
    EXPECT_EQ(Bytes(writes[0].payload.begin(), writes[0].payload.begin() + 12),
              (Bytes{0, 4, 0, 0x10, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}));
    Bytes expected = before;
    // Only offsets 0x10 to 0x13 change. The 536 bytes after them went out as read, so the camera's
    // memory around the write is unchanged.
    std::copy(data, data + 4, expected.begin() + 0x10);
    EXPECT_EQ(m_sim->Memory(0x40000, 600), expected);
    uint8_t back[4] = {};
    ASSERT_EQ(m_dev->ReadMem(0x40010, back, 4), 0);
    EXPECT_EQ(Bytes(back, back + 4), Bytes(data, data + 4));

    // 540 bytes fill the message: nothing to read first.
    Bytes whole(540, 0x77);
    m_sim->ClearCommands();
    ASSERT_EQ(m_dev->WriteMem(0x50000, whole.data(), 540), 0);
    EXPECT_TRUE(m_sim->Commands(gvcp::READMEM_CMD).empty());
    EXPECT_EQ(m_sim->Memory(0x50000, 540), whole);
    // 541 bytes exceed one message and are refused with -6. A null buffer with length 0 succeeds.
    EXPECT_EQ(m_dev->WriteMem(0x50000, whole.data(), 541), -6);
    EXPECT_EQ(m_dev->WriteMem(0x50000, nullptr, 0), 0);

    // The camera refuses: its answer.
    m_sim->InjectReplyFault(gvcp::WRITEMEM_CMD, SimReplyFault::StatusError, 3);
    // Three refusals in a row cover every attempt, as in RetriesAndRefusedAcknowledgements, and
    // the call returns -1.
    EXPECT_EQ(m_dev->WriteMem(0x50000, whole.data(), 540), -1);
}

TEST_F(GigeCameraTest, UserDataSizeStoredAtOpen)
{
    // Before Open the user data size is 0; Open sets it from the hardware version read from the
    // camera.
    EXPECT_EQ(m_dev->GetUserDataSize(), 0);
    ASSERT_EQ(m_dev->Open(0), 0);
    EXPECT_EQ(m_dev->GetUserDataSize(), 4096);  // the flash layout of hardware "v2.0"
    nbxsim::SimGigeOptions options = DefaultOptions("NBXG0004");
    options.hardwareVersion = "v3.0";
    // A second camera on link 2 with its own serial, so the two do not collide on the same
    // network.
    auto big = DeviceFor<nbxgige::CSensorlessCamera>(AddCamera(2, options), 2);
    ASSERT_EQ(big->Open(0), 0);
    EXPECT_EQ(big->GetUserDataSize(), 0x80000);  // 4 MiB flash
    EXPECT_EQ(big->Close(), 0);
}

// 300 pairs are 600 words. Each message holds a 2-byte header plus 134 four-byte pairs (538
// bytes), so 134 + 134 + 32 = 300.
TEST_F(GigeCameraTest, RegisterListsAreChunked)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    // 300 sensor pairs: messages of 134, 134 and 32 pairs.
    std::vector<uint16_t> list;
    for (uint16_t i = 0; i < 300; ++i) {
        list.push_back(static_cast<uint16_t>(0x3000 + i));
        list.push_back(i);
    }
    list[2 * 150] = 0xFFFF;  // a wait the camera carries out
    list[2 * 150 + 1] = 5;
    m_sim->ClearCommands();
    EXPECT_EQ(m_dev->WriteSensorRegs(list.data(), list.size()), 0);
    const auto chunks = m_sim->Commands(0x8007);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].payload.size(), 2u + 4 * 134);
    EXPECT_EQ(chunks[1].payload.size(), 2u + 4 * 134);
    EXPECT_EQ(chunks[2].payload.size(), 2u + 4 * 32);
    // The last pair still reaches the camera, so the wait entry in the middle does not cut the
    // list short.
    EXPECT_EQ(m_sim->SensorRegister(0x3000 + 299), 299);

    // 134 FPGA words fit one message.
    std::vector<uint32_t> fpga;
    // 67 address/value pairs make 134 words. The last pair sets register 166 to 198.
    for (uint32_t i = 0; i < 67; ++i) {
        fpga.push_back(100 + i);
        fpga.push_back(i * 3);
    }
    m_sim->ClearCommands();
    EXPECT_EQ(m_dev->WriteFpgaRegs(fpga.data(), fpga.size()), 0);
    EXPECT_EQ(m_sim->Commands(0x8010).size(), 1u);
    EXPECT_EQ(m_sim->FpgaRegister(166), 66u * 3);
}

TEST_F(GigeCameraTest, FlashReadWriteErase)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    Bytes data(1500);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(m_dev->EraseFlash(0x200000, 0), 0);
    m_sim->ClearCommands();
    // Write chunks carry an 8-byte header of address and length ahead of at most 532 data bytes.
    EXPECT_EQ(m_dev->WriteFlash(0x200000, static_cast<uint32_t>(data.size()), data.data()), 0);
    const auto writes = m_sim->Commands(0x8002);
    ASSERT_EQ(writes.size(), 3u);  // 532, 532, 436
    // The third chunk starts 2 * 532 = 1064 bytes in and carries the remaining 1500 - 1064 = 436
    // bytes.
    EXPECT_EQ(Bytes(writes[2].payload.begin(), writes[2].payload.begin() + 8),
              Be32s({0x200000 + 1064, 436}));
    EXPECT_EQ(m_sim->FlashBytes(0x200000, data.size()), data);
    Bytes back(data.size());
    m_sim->ClearCommands();
    EXPECT_EQ(m_dev->ReadFlash(0x200000, static_cast<uint32_t>(back.size()), back.data()), 0);
    EXPECT_EQ(back, data);
    // Reads move up to 540 bytes per command: 540 + 540 + 420 = 1500.
    EXPECT_EQ(m_sim->Commands(0x8003).size(), 3u);  // 540, 540, 420
    EXPECT_EQ(m_dev->EraseFlash(0x200000, 0), 0);
    // Erased flash reads back as 0xFF.
    EXPECT_EQ(m_sim->FlashBytes(0x200000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    m_sim->ClearCommands();
    // A zero length sends no command at all, for reads and writes alike.
    EXPECT_EQ(m_dev->ReadFlash(0x200000, 0, back.data()), 0);
    EXPECT_EQ(m_dev->WriteFlash(0x200000, 0, data.data()), 0);
    EXPECT_TRUE(m_sim->Commands().empty());
    // Lengths past 16 bits are moved whole.
    Bytes large(70000, 0x5A);
    EXPECT_EQ(m_dev->EraseFlash(0x300000, 0), 0);
    // The first erase covered 0x300000. This loop erases each further 4096-byte step up to
    // 0x300000 + 70000, so the whole write lands on erased flash.
    for (uint32_t a = 0x301000; a < 0x300000 + 70000; a += 4096) {
        m_dev->EraseFlash(a, 0);
    }
    // 70000 is more than a 16-bit length can hold; the whole of it must still arrive intact.
    EXPECT_EQ(m_dev->WriteFlash(0x300000, 70000, large.data()), 0);
    EXPECT_EQ(m_sim->FlashBytes(0x300000, 70000), large);
}

TEST_F(GigeCameraTest, RetriesAndRefusedAcknowledgements)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    m_sim->SetRegister(0x0D08, 42);
    struct Case {
        const char* what;
        SimReplyFault fault;
        int count;
        int expected;
        size_t commands;  // READREG commands the camera saw
    };
    // Each fault hits the given number of replies. For example, two dropped answers mean the third
    // attempt succeeds after 3 commands, while three dropped answers give -12 after the same 3. A
    // reply of the wrong size fails at once with -14 and is not retried.
    const Case cases[] = {
        {"two answers lost", SimReplyFault::Drop, 2, 0, 3},
        {"every answer lost", SimReplyFault::Drop, 3, -12, 3},
        {"camera refuses", SimReplyFault::StatusError, 3, -1, 3},
        {"refused once", SimReplyFault::StatusError, 1, 0, 2},
        {"truncated answer ignored", SimReplyFault::Truncated, 1, 0, 2},
        {"late answer to an earlier request skipped", SimReplyFault::StaleFirst, 1, 0, 1},
        {"answer from another port ignored", SimReplyFault::ForeignFirst, 1, 0, 1},
        {"reply of the wrong size", SimReplyFault::ShortPayload, 1, -14, 1},
    };
    for (const Case& c : cases) {
        m_sim->ClearCommands();
        m_sim->InjectReplyFault(gvcp::READREG_CMD, c.fault, c.count);
        uint32_t value = 0;
        EXPECT_EQ(m_dev->ReadReg(0x0D08, &value), c.expected) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(value, 42u) << c.what;
        }
        const auto sent = m_sim->Commands(gvcp::READREG_CMD);
        EXPECT_EQ(sent.size(), c.commands) << c.what;
        // Every retry goes out under a fresh request id, one step past the previous attempt's.
        for (size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].requestId, gvcp::NextRequestId(sent[i - 1].requestId)) << c.what;
        }
    }
}

TEST_F(GigeCameraTest, ReadsCheckTheAcknowledgedLength)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    uint8_t buffer[64];
    uint16_t sensor = 0;
    uint32_t value = 0;
    uint8_t level = 0;
    struct Case {
        const char* what;
        uint16_t code;
        std::function<int()> read;
    };
    const Case cases[] = {
        {"READMEM", gvcp::READMEM_CMD, [&] { return m_dev->ReadMem(0x30024, buffer, 32); }},
        {"sensor register", 0x8008, [&] { return m_dev->ReadSensorReg(0x3000, &sensor); }},
        {"FPGA register", 0x8011, [&] { return m_dev->ReadFpgaReg(7, &value); }},
        {"GPIO", 0x800F, [&] { return m_dev->GetGpio(1, &level); }},
        {"I2C", 0x800C, [&] { return m_dev->I2cRead(0x50, buffer, 4); }},
        {"flash chunk", 0x8003, [&] { return m_dev->ReadFlash(0x58000, 64, buffer); }},
    };
    // Each read code gets one short reply. That read fails with -14, and since the fault covers a
    // single reply, the next call succeeds.
    for (const Case& c : cases) {
        m_sim->InjectReplyFault(c.code, SimReplyFault::ShortPayload);
        EXPECT_EQ(c.read(), -14) << c.what;
        EXPECT_EQ(c.read(), 0) << c.what;
    }
}

TEST_F(GigeCameraTest, FailedOpenGivesTheControlPrivilegeBack)
{
    // Storage whose blocks lost their magic: no parameter storage.
    m_sim->SetFlashBytes(0x58000, Bytes(8, 0));
    m_sim->SetFlashBytes(0x59000, Bytes(8, 0));
    nbxtest::ClearSyslog();
    // Open fails with -52 once parameter storage cannot be built, and it still sends the WRITEREG
    // that releases control.
    EXPECT_EQ(m_dev->Open(0), -52);
    EXPECT_TRUE(nbxtest::SyslogHas("[ZDebug 115] Make EEPROM instance failed\r\n"));
    EXPECT_FALSE(m_sim->HasController());
    EXPECT_EQ(m_sim->Commands(gvcp::WRITEREG_CMD).back().payload, Be32s({0x0A00, 0}));
    // The open count is back at 0, so a later Open starts the full sequence again.
    EXPECT_EQ(m_dev->OpenRefCount(), 0);

    // An unreachable camera: the first writes fail, nothing was taken.
    m_sim->SetSilent(true);
    // With no answers the first writes fail: Open returns -1 and leaves the count at 0, with no
    // release to send.
    EXPECT_EQ(m_dev->Open(0), -1);
    EXPECT_EQ(m_dev->OpenRefCount(), 0);
}

TEST_F(GigeCameraTest, HeartbeatKeepsControlAndItsLossMarksTheStreamLost)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    CFrameBucket bucket(6);
    CameraInitParam param{};
    param.iPacketSize = 1500;
    ASSERT_EQ(m_dev->OpenStream(bucket.GetProducer(), &param), 0);
    // The camera drops control after 5 s without a word from its host; the
    // heartbeat writes every 3 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    // 6.5 s spans at least two 3 s heartbeat writes and exceeds the camera's 5 s limit, so the
    // control kept here comes from the heartbeat.
    EXPECT_TRUE(m_sim->HasController());
    EXPECT_GE(m_sim->HeartbeatWrites(), 2);
    EXPECT_EQ(bucket.GetStatus(), 0);

    m_sim->SetSilent(true);
    // Once heartbeats go unanswered, the device marks the open stream's bucket with status -38.
    EXPECT_TRUE(nbxgige::WaitFor([&] { return bucket.GetStatus() == -38; }));
    m_sim->SetSilent(false);
    EXPECT_EQ(m_dev->CloseStream(0), 0);
    EXPECT_EQ(m_dev->Close(), 0);
}

// After CloseStream the bucket is destroyed; a later failing heartbeat must not reach it.
TEST_F(GigeCameraTest, HeartbeatNeverReachesAPoolAfterCloseStream)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    {
        CFrameBucket bucket(6);
        CameraInitParam param{};
        param.iPacketSize = 1500;
        ASSERT_EQ(m_dev->OpenStream(bucket.GetProducer(), &param), 0);
        EXPECT_EQ(m_dev->CloseStream(0), 0);
    }  // the pool is gone
    m_sim->SetSilent(true);
    // One failed tick (3 tries of 3 attempts each) after the first period.
    EXPECT_TRUE(nbxgige::WaitFor([&] { return m_sim->Commands(gvcp::WRITEREG_CMD).size() >= 9; }));
    // The extra 200 ms lets the failed tick finish its handling while the pool is already gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_sim->SetSilent(false);
    EXPECT_EQ(m_dev->Close(), 0);
}

TEST_F(GigeCameraTest, ForceIpAndNetworkConfiguration)
{
    NetworkConfig config;
    ASSERT_EQ(m_dev->GetNetworkConfig(&config), 0);
    // The interface name and host addresses come from the link the fixture set up for this camera.
    EXPECT_STREQ(config.nicName, "nbxh1");
    EXPECT_STREQ(config.hostAddr[0], "198.18.1.1");
    EXPECT_STREQ(config.hostAddr[1], "198.18.1.255");
    EXPECT_STREQ(config.hostAddr[2], "255.255.255.0");
    EXPECT_STREQ(config.devAddr[0], "198.18.1.2");
    EXPECT_STREQ(config.devAddr[1], "255.255.255.0");
    EXPECT_EQ(config.persistentIp, 0);
    EXPECT_EQ(Bytes(config.mac, config.mac + 6), (Bytes{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}));

    uint32_t ip, mask, gateway;
    inet_pton(AF_INET, "198.18.1.9", &ip);
    inet_pton(AF_INET, "255.255.255.0", &mask);
    inet_pton(AF_INET, "198.18.1.254", &gateway);
    // ForceIP sends the current request id and advances the counter once, as the two checks below
    // show.
    const uint16_t id = m_dev->GetRequestId();
    EXPECT_EQ(m_dev->ForceIP(1, ip, mask, gateway), 0);
    EXPECT_EQ(m_dev->GetRequestId(), gvcp::NextRequestId(id));
    const auto force = m_sim->Commands(gvcp::FORCEIP_CMD);
    ASSERT_EQ(force.size(), 1u);
    // The flags differ from the 0x01 seen on the first command after Open.
    EXPECT_EQ(force[0].flags, 0x11);
    EXPECT_EQ(force[0].requestId, id);
    ASSERT_EQ(m_dev->GetNetworkConfig(&config), 0);
    EXPECT_STREQ(config.devAddr[0], "198.18.1.9");
    EXPECT_STREQ(config.devAddr[2], "198.18.1.254");
    EXPECT_EQ(config.persistentIp, 1);
    // The discovery record is updated too: its byte 39 now holds 9, the last part of 198.18.1.9.
    EXPECT_EQ(m_sim->Record()[39], 9);

    // Leaving the static address: zeros.
    EXPECT_EQ(m_dev->ForceIP(0, ip, mask, gateway), 0);
    ASSERT_EQ(m_dev->GetNetworkConfig(&config), 0);
    // With persistence off the device address reads as zeros and persistentIp is 0.
    EXPECT_STREQ(config.devAddr[0], "0.0.0.0");
    EXPECT_EQ(config.persistentIp, 0);

    // Nobody answers: -1.
    m_sim->SetSilent(true);
    EXPECT_EQ(m_dev->ForceIP(1, ip, mask, gateway), -1);
    m_sim->SetSilent(false);

    std::strcpy(config.devAddr[0], "198.18.1.300");
    // An address part of 300 cannot be parsed, so SetNetworkConfig refuses it with -6.
    EXPECT_EQ(m_dev->SetNetworkConfig(&config), -6);
    std::vector<uint8_t> record = m_sim->Record();
    // A device built directly, on an interface named nbx-gone that the fixture did not set up. It
    // still reports success but zero host addresses.
    auto stray = std::make_shared<CGigeCameraBySocket>("X", "M", "v2.0", "nbx-gone", record.data());
    ASSERT_EQ(stray->GetNetworkConfig(&config), 0);
    EXPECT_STREQ(config.hostAddr[0], "0.0.0.0");
    EXPECT_STREQ(config.hostAddr[1], "0.0.0.0");
}

TEST_F(GigeCameraTest, StreamChannelSetUpAndCapture)
{
    ASSERT_EQ(m_dev->Open(0), 0);
    EXPECT_EQ(m_dev->StartCapture(), -1);  // no stream yet
    EXPECT_EQ(m_dev->StopCapture(), -1);
    // StartCapture and StopCapture without a stream fail and leave register 0x0D00 at 0.
    EXPECT_EQ(m_sim->Register(0x0D00), 0u);
    CFrameBucket bucket(6);
    CameraInitParam param{};
    param.iPacketSize = 1503;  // the two low bits are cleared
    ASSERT_EQ(m_dev->OpenStream(bucket.GetProducer(), &param), 0);
    EXPECT_EQ(m_dev->GetPacketSize(), 1500);
    // Starting writes the packet size to 0x0D04, makes 0x0D00 nonzero and sets 0x0D18 to all ones.
    // Stopping clears 0x0D00 again.
    EXPECT_EQ(m_dev->StartCapture(), 0);
    EXPECT_EQ(m_sim->Register(0x0D04), 1500u);
    EXPECT_NE(m_sim->Register(0x0D00), 0u);
    EXPECT_EQ(m_sim->Register(0x0D18), 0xFFFFFFFFu);
    EXPECT_EQ(m_dev->StopCapture(), 0);
    EXPECT_EQ(m_sim->Register(0x0D00), 0u);
    EXPECT_EQ(m_dev->CloseStream(0), 0);
}

TEST_F(GigeCameraTest, PacketSizeProbeStepsDownToWhatThePathCarries)
{
    nbxsim::SimGigeOptions options = DefaultOptions("NBXG0002");
    options.streamCapability = gvcp::kScCapStrobe | gvcp::kScCapProbe;
    // This camera advertises the probe capability and only carries packets up to 1500 bytes on its
    // path.
    options.pathMtuPacket = 1500;
    SimGigeCamera* sim = AddCamera(2, options);
    auto dev = DeviceFor<nbxgige::CSensorlessCamera>(sim, 2);
    ASSERT_EQ(dev->Open(0), 0);
    CFrameBucket bucket(6);
    CameraInitParam param{};
    param.iPacketSize = 9000;
    ASSERT_EQ(dev->OpenStream(bucket.GetProducer(), &param), 0);
    EXPECT_EQ(dev->GetPacketSize(), 1500);
    std::vector<uint32_t> tried;
    for (const auto& c : sim->Commands(gvcp::WRITEREG_CMD)) {
        // Keep WRITEREGs carrying a single address/value pair aimed at 0x0D04, and take the low 16
        // bits of each value as the size tried.
        if (c.payload.size() == 8 && c.payload[2] == 0x0D && c.payload[3] == 0x04) {
            tried.push_back((uint32_t(c.payload[4]) << 24 | uint32_t(c.payload[5]) << 16 |
                             uint32_t(c.payload[6]) << 8 | c.payload[7]) & 0xFFFF);
        }
    }
    // The tries step down by 1000 from the requested 9000 to 2000, and the size settled on is
    // 1500.
    EXPECT_EQ(tried, (std::vector<uint32_t>{9000, 8000, 7000, 6000, 5000, 4000, 3000, 2000}));
    EXPECT_EQ(sim->Register(0x0D24) & 0x00200000, 0x00200000u);
    EXPECT_EQ(dev->StartCapture(), 0);
    EXPECT_EQ(sim->Register(0x20000000), 1u);  // the strobe
    EXPECT_EQ(dev->StopCapture(), 0);
    // Stopping writes 1 to the next register after the one written at start.
    EXPECT_EQ(sim->Register(0x20000004), 1u);
    EXPECT_EQ(dev->CloseStream(0), 0);

    // A path that carries the whole packet: the first try fits.
    sim->SetRegister(0, 0);
    // A third camera with its own serial and a path that carries 9000 bytes. The bucket is reused,
    // since the previous stream was closed.
    SimGigeCamera* wide = AddCamera(3, [&] {
        nbxsim::SimGigeOptions o = options;
        o.identity.serial = "NBXG0003";
        o.pathMtuPacket = 9000;
        return o;
    }());
    auto wideDev = DeviceFor<nbxgige::CSensorlessCamera>(wide, 3);
    ASSERT_EQ(wideDev->Open(0), 0);
    ASSERT_EQ(wideDev->OpenStream(bucket.GetProducer(), &param), 0);
    // The first try fits here, so the requested 9000 is kept unchanged.
    EXPECT_EQ(wideDev->GetPacketSize(), 9000);
    EXPECT_EQ(wideDev->CloseStream(0), 0);
}

}  // namespace
