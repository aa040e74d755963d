// The GVCP command channel of a GigE camera: request ids, send, acknowledge,
// retry, the register, memory and vendor commands, packet resend and the
// heartbeat.
#include <cassert>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "ByteOrder.h"
#include "DebugLog.h"
#include "FrameBucket.h"
#include "GigeCamera.h"
#include "GvcpProtocol.h"
#include "SocketException.h"

using DEZezorarov::Address;
using DEZezorarov::SocketException;

namespace {

// Each command is sent at most this many times before ExchangeLocked gives up.
constexpr int kAttempts = 3;
// OnGvcpTimer's tries per tick. Each WriteReg already makes kAttempts sends, so a dead camera
// costs up to nine sends before it is reported lost.
constexpr int kHeartbeatTries = 3;
constexpr int kRegisterWaitMs = 100;
constexpr auto kAckDeadline = std::chrono::seconds(1);
// 134 words are 67 address/value pairs, or 536 bytes.
constexpr size_t kMaxFpgaWords = 134;   // 540-byte payloads
constexpr size_t kMaxReadRegs = gvcp::kMaxPayload / 4;
// 2 + 4 * 134 = 538 payload bytes per WriteI2C batch.
constexpr size_t kMaxI2cPairs = 134;    // 2-byte bus word and 4 bytes per pair
constexpr uint32_t kFlashReadChunk = 540;
// 8 header bytes plus 532 data bytes make a 540-byte payload.
constexpr uint32_t kFlashWriteChunk = 532;
// A pair with this register makes WriteI2C add the pair's value, in milliseconds, to the command's
// timeout.
constexpr uint16_t kSensorWaitReg = 0xFFFF;
// The FPGA counterpart of kSensorWaitReg, used by WriteFpgaRegs.
constexpr uint32_t kFpgaWaitReg = 0xFFFFFFFF;

}  // namespace

// Builds one acknowledge-required command in m_msgBuf and sends it once. It returns OK only when
// the whole datagram went out. The caller must hold m_cmdMutex, since m_msgBuf and m_requestId are
// shared.
int CGigeCamera::SendCmd(uint16_t command, const uint8_t* payload, uint16_t length)
{
    // The assert stops debug builds; the next check rejects the same case in release. Header plus
    // payload must be strictly smaller than m_msgBuf.
    assert(gvcp::kHeaderSize + length < sizeof(m_msgBuf) && "sizeof(CMD_MSG_HEADER) + len < sizeof(m_msgBuf)");
    if (gvcp::kHeaderSize + length >= sizeof(m_msgBuf)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (!m_gvcpSocket.IsOpened()) {
        return CAMERA_STATUS_NETWORK_ERROR;  // not open: no control socket
    }
    // ReceiveAck matches against the id kept here. Each retry takes a new one, so an
    // acknowledgement to an earlier try does not satisfy a later one.
    const uint16_t id = gvcp::NextRequestId(m_requestId);
    m_requestId = id;
    gvcp::PutCommandHeader(m_msgBuf, gvcp::kFlagAckRequired, command, length, id);
    if (length > 0) {
        std::memcpy(m_msgBuf + gvcp::kHeaderSize, payload, length);
    }
    const size_t total = gvcp::kHeaderSize + length;
    try {
        return m_gvcpSocket.send(GetCommandAddress(), m_msgBuf, total) == total ? CAMERA_STATUS_OK
                                                                                : CAMERA_STATUS_ERROR;
    } catch (const SocketException&) {
        return CAMERA_STATUS_NETWORK_ERROR;
    }
}

// Each receive waits up to timeoutMs. A silent timeout ends the wait at once, while unrelated
// datagrams keep it going until the one-second deadline. On entry *length is the caller's
// capacity; on success it becomes the acknowledged payload length. The data is copied only if it
// fits, so callers compare the returned length. A received datagram overwrites the sent command in
// m_msgBuf.
int CGigeCamera::ReceiveAck(uint16_t answer, uint8_t* out, uint16_t* length, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + kAckDeadline;
    const Address camera = GetCommandAddress();
    for (;;) {
        Address from;
        size_t size = sizeof(m_msgBuf);
        size_t got = 0;
        try {
            got = m_gvcpSocket.receive_timeout(timeoutMs, from, m_msgBuf, size);
        } catch (const SocketException&) {
            DebugLog("GigeCamera receive ack error\r\n");
            return CAMERA_STATUS_NETWORK_ERROR;
        }
        if (got == 0) {
            DebugLog("gige camera receive timeout\r\n");
            break;
        }
        // Only a whole acknowledgement from the camera itself counts; anything
        // else is skipped and the wait goes on.
        gvcp::AckHeader ack;
        // Datagrams from any other address are ignored without parsing.
        const gvcp::AckMatch match =
            from == camera ? gvcp::MatchAck(m_msgBuf, got, answer, m_requestId, &ack) : gvcp::ACK_IGNORE;
        if (match == gvcp::ACK_FAILED) {
            return CAMERA_STATUS_ERROR;
        }
        if (match == gvcp::ACK_OK) {
            if (out != nullptr && length != nullptr && ack.length != 0 && *length >= ack.length) {
                std::memcpy(out, m_msgBuf + gvcp::kHeaderSize, ack.length);
            }
            if (length != nullptr) {
                *length = ack.length;
            }
            return CAMERA_STATUS_OK;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    DebugLog("GigeCamera receive ack timeout\r\n");
    return CAMERA_STATUS_WAIT_EXPIRED;
}

int CGigeCamera::SendCmdWithRetry(uint16_t command, const uint8_t* payload, uint16_t length, uint16_t answer,
                                  uint8_t* out, uint16_t* outLength, int timeoutMs)
{
    // The whole exchange holds m_cmdMutex, so the heartbeat thread and callers never interleave
    // request ids or share m_msgBuf. Code that already holds the mutex must call ExchangeLocked
    // instead, since std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_cmdMutex);
    return ExchangeLocked(command, payload, length, answer, out, outLength, timeoutMs);
}

int CGigeCamera::ExchangeLocked(uint16_t command, const uint8_t* payload, uint16_t length, uint16_t answer,
                                uint8_t* out, uint16_t* outLength, int timeoutMs)
{
    // A camera that let one command's tries go unanswered during this call
    // will not answer the next.
    CRequest ask(*this);
    // Returns without sending anything.
    if (ask.GivesUp()) {
        return CAMERA_STATUS_WAIT_EXPIRED;
    }
    // ReceiveAck overwrites *outLength, so the capacity is restored before every attempt.
    const uint16_t capacity = outLength != nullptr ? *outLength : 0;
    int ret = CAMERA_STATUS_ERROR;
    // Any failure is retried, not only timeouts. For example, with kRegisterWaitMs three silent
    // attempts take about 300 ms.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (outLength != nullptr) {
            *outLength = capacity;
        }
        ret = SendCmd(command, payload, length);
        if (ret == CAMERA_STATUS_OK) {
            ret = ReceiveAck(answer, out, outLength, timeoutMs);
        }
        if (ret == CAMERA_STATUS_OK) {
            break;
        }
    }
    // Only a timeout on the last attempt is noted; network and protocol errors are not.
    if (ret == CAMERA_STATUS_WAIT_EXPIRED) {
        NoteTimeOut();
    }
    return ret;
}

// count must not exceed kMaxReadRegs; ReadRegs checks this and ReadReg passes 1. The capacity
// equals the request size, so three addresses send 12 bytes and need exactly 12 back. A longer
// reply is not copied and then fails the length check.
int CGigeCamera::ReadRegValues(const uint32_t* addresses, size_t count, uint32_t* values)
{
    uint8_t payload[4 * kMaxReadRegs];
    for (size_t i = 0; i < count; ++i) {
        PutBe32(payload + 4 * i, addresses[i]);
    }
    const uint16_t bytes = static_cast<uint16_t>(4 * count);
    uint8_t reply[4 * kMaxReadRegs];
    uint16_t length = bytes;
    int ret = SendCmdWithRetry(gvcp::READREG_CMD, payload, bytes, gvcp::READREG_ACK, reply, &length, kRegisterWaitMs);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (length != bytes) {
        return CAMERA_STATUS_NETWORK_ERROR;  // not one value per address
    }
    for (size_t i = 0; i < count; ++i) {
        values[i] = GetBe32(reply + 4 * i);
    }
    return CAMERA_STATUS_OK;
}

int CGigeCamera::ReadReg(uint32_t address, uint32_t* value)
{
    uint32_t read = 0;
    const int ret = ReadRegValues(&address, 1, &read);
    // value is written only on success, and a null value is accepted.
    if (ret == CAMERA_STATUS_OK && value != nullptr) {
        *value = read;
    }
    return ret;
}

int CGigeCamera::ReadRegs(const uint32_t* addresses, size_t count, std::map<uint32_t, uint32_t>* values)
{
    assert(count > 0 && "regAndVal.size() > 0");
    if (addresses == nullptr || values == nullptr || count == 0 || count > kMaxReadRegs) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t read[kMaxReadRegs];
    const int ret = ReadRegValues(addresses, count, read);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // Keyed by address: duplicate addresses collapse to one entry, and other entries already in
    // the map are kept.
    for (size_t i = 0; i < count; ++i) {
        (*values)[addresses[i]] = read[i];
    }
    return CAMERA_STATUS_OK;
}

int CGigeCamera::WriteReg(uint32_t address, uint32_t value)
{
    const uint32_t pair[] = {address, value};
    return WriteRegs(pair, 2);
}

// regAndVal alternates address and value; for example, {a, 1, b, 2} writes two registers in one
// command. The acknowledgement carries no data.
int CGigeCamera::WriteRegs(const uint32_t* regAndVal, size_t words)
{
    assert(words > 0 && words % 2 == 0 && "regAndVal.size() > 0 && (regAndVal.size() % 2) == 0");
    if (regAndVal == nullptr || words == 0 || words % 2 != 0 || words * 4 > gvcp::kMaxPayload) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t payload[gvcp::kMaxPayload];
    for (size_t i = 0; i < words; ++i) {
        PutBe32(payload + 4 * i, regAndVal[i]);
    }
    return SendCmdWithRetry(gvcp::WRITEREG_CMD, payload, static_cast<uint16_t>(words * 4), gvcp::WRITEREG_ACK,
                            nullptr, nullptr, kRegisterWaitMs);
}

int CGigeCamera::ReadMem(uint32_t address, uint8_t* data, uint16_t count)
{
    std::lock_guard<std::mutex> lock(m_cmdMutex);
    return ReadMemLocked(address, data, count);
}

// The caller must hold m_cmdMutex. The 12-byte request has the address at offset 0, zeros at 4 to
// 9 and the byte count at 10.
int CGigeCamera::ReadMemLocked(uint32_t address, uint8_t* data, uint16_t count)
{
    if (data == nullptr || count > gvcp::kMaxMemData) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t payload[12] = {};
    PutBe32(payload, address);
    PutBe16(payload + 10, count);
    uint8_t reply[8 + gvcp::kMaxMemData];
    uint16_t length = sizeof(reply);
    int ret = ExchangeLocked(gvcp::READMEM_CMD, payload, sizeof(payload), gvcp::READMEM_ACK, reply, &length,
                             kRegisterWaitMs);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The data follows the address and four zero bytes.
    if (length != 8 + count) {
        return CAMERA_STATUS_NETWORK_ERROR;
    }
    std::memcpy(data, reply + 8, count);
    return CAMERA_STATUS_OK;
}

// An empty write succeeds without contacting the camera.
int CGigeCamera::WriteMem(uint32_t address, const uint8_t* data, uint16_t length)
{
    if ((data == nullptr && length != 0) || length > gvcp::kMaxMemData) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (length == 0) {
        return CAMERA_STATUS_OK;
    }
    // Address, four zero bytes, then always 540 data bytes. Read and write
    // under one hold of the channel: no other write falls between them.
    uint8_t payload[8 + gvcp::kMaxMemData] = {};
    PutBe32(payload, address);
    std::lock_guard<std::mutex> lock(m_cmdMutex);
    // A shorter write first reads the current 540 bytes at the address, so the bytes after the
    // caller's data are written back unchanged. For example, length 10 reads 540 bytes, replaces
    // the first 10 and sends 548 payload bytes.
    if (length < gvcp::kMaxMemData) {
        const int ret = ReadMemLocked(address, payload + 8, gvcp::kMaxMemData);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    std::memcpy(payload + 8, data, length);
    return ExchangeLocked(gvcp::WRITEMEM_CMD, payload, sizeof(payload), gvcp::WRITEMEM_ACK, nullptr, nullptr,
                          kRegisterWaitMs);
}

// A vendor command's acknowledgement code equals its command code, and no reply data is kept.
int CGigeCamera::Vendor(uint16_t command, const uint8_t* payload, uint16_t length, int timeoutMs)
{
    return SendCmdWithRetry(command, payload, length, command, nullptr, nullptr, timeoutMs);
}

// The reply must be exactly size bytes; a shorter one is copied but still fails, and a longer one
// is not copied.
int CGigeCamera::VendorRead(uint16_t command, const uint8_t* payload, uint16_t length, uint8_t* out, uint16_t size,
                            int timeoutMs)
{
    uint16_t got = size;
    int ret = SendCmdWithRetry(command, payload, length, command, out, &got, timeoutMs);
    if (ret == CAMERA_STATUS_OK && got != size) {
        return CAMERA_STATUS_NETWORK_ERROR;
    }
    return ret;
}

int CGigeCamera::ResetController()
{
    return Vendor(gvcp::VENDOR_RESET_CONTROLLER, nullptr, 0);
}

int CGigeCamera::EraseFlash(uint32_t address, uint8_t command)
{
    uint8_t payload[8];
    PutBe32(payload, address);
    // The command byte travels as a big-endian 32-bit word.
    PutBe32(payload + 4, command);
    return Vendor(gvcp::VENDOR_ERASE_FLASH, payload, sizeof(payload), 1000);
}

int CGigeCamera::ReadFlash(uint32_t address, uint32_t length, uint8_t* data)
{
    if (data == nullptr && length != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    for (uint32_t done = 0; done < length;) {
        // For example, length 1200 reads 540, 540, then 120 bytes. A failure midway leaves the
        // earlier chunks already in data.
        const uint32_t chunk = length - done < kFlashReadChunk ? length - done : kFlashReadChunk;
        uint8_t payload[8];
        PutBe32(payload, address + done);
        PutBe32(payload + 4, chunk);
        // Exactly the chunk asked for, or the read fails: a short or empty
        // answer would leave the rest of the caller's buffer unread.
        const int ret = VendorRead(gvcp::VENDOR_READ_FLASH, payload, sizeof(payload), data + done,
                                   static_cast<uint16_t>(chunk), 500);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        done += chunk;
    }
    return CAMERA_STATUS_OK;
}

int CGigeCamera::WriteFlash(uint32_t address, uint32_t length, const uint8_t* data)
{
    if (data == nullptr && length != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t payload[8 + kFlashWriteChunk];
    for (uint32_t done = 0; done < length;) {
        // For example, length 1100 writes 532, 532, then 36 bytes. Chunks already written stay
        // written if a later one fails.
        const uint32_t chunk = length - done < kFlashWriteChunk ? length - done : kFlashWriteChunk;
        PutBe32(payload, address + done);
        PutBe32(payload + 4, chunk);
        std::memcpy(payload + 8, data + done, chunk);
        const int ret = Vendor(gvcp::VENDOR_WRITE_FLASH, payload, static_cast<uint16_t>(8 + chunk), 1000);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        done += chunk;
    }
    return CAMERA_STATUS_OK;
}

int CGigeCamera::SetSensorBus(uint8_t address, uint8_t widthCode)
{
    // The leading zero byte precedes the bus address and width code.
    const uint8_t payload[] = {0, address, widthCode};
    return Vendor(gvcp::VENDOR_SET_SENSOR_BUS, payload, sizeof(payload));
}

int CGigeCamera::WriteSensorReg(uint16_t reg, uint16_t value)
{
    uint8_t payload[6];
    // Bus word 0, then register and value: the layout WriteI2C uses for one pair.
    PutBe16(payload, 0);
    PutBe16(payload + 2, reg);
    PutBe16(payload + 4, value);
    return Vendor(gvcp::VENDOR_WRITE_I2C, payload, sizeof(payload));
}

int CGigeCamera::WriteSensorRegs(const uint16_t* regAndVal, size_t words)
{
    return WriteI2C(0, regAndVal, words);
}

int CGigeCamera::WriteI2C(uint16_t bus, const uint16_t* regAndVal, size_t words)
{
    assert(words > 0 && words % 2 == 0 && "regAndVal.size() > 0 && (regAndVal.size() % 2) == 0");
    if (regAndVal == nullptr || words == 0 || words % 2 != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t payload[2 + 4 * kMaxI2cPairs];
    const size_t pairs = words / 2;
    // Pairs are sent in batches of kMaxI2cPairs. Each batch is its own command, and a failure
    // stops the rest with earlier batches already applied.
    for (size_t first = 0; first < pairs; first += kMaxI2cPairs) {
        const size_t count = pairs - first < kMaxI2cPairs ? pairs - first : kMaxI2cPairs;
        PutBe16(payload, bus);
        // The base timeout grows with the total word count, not the batch. For example, {0x10, 1,
        // 0xFFFF, 50} gives 600 + 20 + 50 = 670 ms.
        int timeoutMs = 600 + 5 * static_cast<int>(words);
        for (size_t i = 0; i < count; ++i) {
            const uint16_t reg = regAndVal[2 * (first + i)];
            const uint16_t value = regAndVal[2 * (first + i) + 1];
            PutBe16(payload + 2 + 4 * i, reg);
            PutBe16(payload + 4 + 4 * i, value);
            if (reg == kSensorWaitReg) {
                timeoutMs += value;  // the camera waits that long
            }
        }
        const int ret = Vendor(gvcp::VENDOR_WRITE_I2C, payload, static_cast<uint16_t>(2 + 4 * count), timeoutMs);
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
    }
    return CAMERA_STATUS_OK;
}

int CGigeCamera::ReadSensorReg(uint16_t reg, uint16_t* value)
{
    if (value == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t payload[4];
    PutBe16(payload, 0);
    PutBe16(payload + 2, reg);
    uint8_t reply[2];
    const int ret = VendorRead(gvcp::VENDOR_READ_SENSOR_REG, payload, sizeof(payload), reply, sizeof(reply));
    if (ret == CAMERA_STATUS_OK) {
        *value = GetBe16(reply);
    }
    return ret;
}

int CGigeCamera::I2cWrite(uint8_t address, const uint8_t* data, uint8_t length)
{
    if (data == nullptr && length != 0) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The payload is the device address, the length byte (at most 255 by type), then the data.
    uint8_t payload[2 + 255];
    payload[0] = address;
    payload[1] = length;
    if (length != 0) {
        std::memcpy(payload + 2, data, length);
    }
    return Vendor(gvcp::VENDOR_WRITE_I2C, payload, static_cast<uint16_t>(2 + length));
}

int CGigeCamera::I2cRead(uint8_t address, uint8_t* data, uint8_t length)
{
    if (data == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Asks for length bytes from the device at address; VendorRead requires exactly that many
    // back.
    const uint8_t payload[] = {address, length};
    return VendorRead(gvcp::VENDOR_READ_I2C, payload, sizeof(payload), data, length);
}

int CGigeCamera::SetGpioDir(uint8_t pin, uint8_t direction)
{
    const uint8_t payload[] = {pin, direction};
    return Vendor(gvcp::VENDOR_SET_GPIO_DIR, payload, sizeof(payload));
}

int CGigeCamera::SetGpio(uint8_t pin, uint8_t level)
{
    const uint8_t payload[] = {pin, level};
    return Vendor(gvcp::VENDOR_SET_GPIO, payload, sizeof(payload));
}

int CGigeCamera::GetGpio(uint8_t pin, uint8_t* level)
{
    if (level == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return VendorRead(gvcp::VENDOR_GET_GPIO, &pin, 1, level, 1);
}

int CGigeCamera::WriteFpgaReg(uint32_t reg, uint32_t value)
{
    uint8_t payload[8];
    // Only the low 16 bits are sent, in a 32-bit word; for example, 0x12345678 goes out as
    // 0x00005678.
    PutBe32(payload, reg & 0xFFFF);
    PutBe32(payload + 4, value);
    return Vendor(gvcp::VENDOR_WRITE_FPGA_REGS, payload, sizeof(payload));
}

int CGigeCamera::WriteFpgaRegs(const uint32_t* regAndVal, size_t words)
{
    // Unlike WriteFpgaReg, addresses here are sent in full, so the 0xFFFFFFFF wait register
    // reaches the camera intact.
    assert(words > 0 && words % 2 == 0 && "regAndVal.size() > 0 && (regAndVal.size() % 2) == 0");
    assert(words <= kMaxFpgaWords && "regAndVal.size() * sizeof(uint32_t) < 540");
    if (regAndVal == nullptr || words == 0 || words % 2 != 0 || words > kMaxFpgaWords) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t payload[4 * kMaxFpgaWords];
    // For example, {r, v, 0xFFFFFFFF, 200} gives 100 + 20 + 200 = 320 ms. regAndVal[i + 1] stays
    // in bounds because words is even.
    int timeoutMs = 100 + 5 * static_cast<int>(words);
    for (size_t i = 0; i < words; ++i) {
        PutBe32(payload + 4 * i, regAndVal[i]);
        if (i % 2 == 0 && regAndVal[i] == kFpgaWaitReg) {
            timeoutMs += static_cast<int>(regAndVal[i + 1]);
        }
    }
    return Vendor(gvcp::VENDOR_WRITE_FPGA_REGS, payload, static_cast<uint16_t>(4 * words), timeoutMs);
}

int CGigeCamera::ReadFpgaReg(uint32_t reg, uint32_t* value)
{
    if (value == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t payload[4];
    PutBe32(payload, reg & 0xFFFF);
    uint8_t reply[4];
    const int ret = VendorRead(gvcp::VENDOR_READ_FPGA_REG, payload, sizeof(payload), reply, sizeof(reply));
    if (ret == CAMERA_STATUS_OK) {
        *value = GetBe32(reply);
    }
    return ret;
}

int CGigeCamera::WriteFpgaRegMasked(uint32_t reg, uint32_t mask, uint32_t value)
{
    // The payload is the register (low 16 bits), then the mask, then the value.
    uint8_t payload[12];
    PutBe32(payload, reg & 0xFFFF);
    PutBe32(payload + 4, mask);
    PutBe32(payload + 8, value);
    return Vendor(gvcp::VENDOR_WRITE_FPGA_REG_MASKED, payload, sizeof(payload));
}

int CGigeCamera::FpgaSoftTrigger()
{
    return Vendor(gvcp::VENDOR_FPGA_SOFT_TRIGGER, nullptr, 0);
}

int CGigeCamera::SetSensorClock(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5, uint8_t c6,
                                uint8_t c7)
{
    const uint8_t payload[] = {c0, c1, c2, c3, c4, c5, c6, c7};
    return Vendor(gvcp::VENDOR_SET_SENSOR_CLOCK, payload, sizeof(payload));
}

int CGigeCamera::FpgaAuxCommand()
{
    return Vendor(gvcp::VENDOR_FPGA_AUX, nullptr, 0);
}

int CGigeCamera::StreamAuxCommand()
{
    return Vendor(gvcp::VENDOR_STREAM_AUX, nullptr, 0);
}

// Sent once, with no request-id bump and no acknowledgement awaited. It uses its own buffer but
// still holds m_cmdMutex, so it does not fall between a command and its acknowledgement.
int CGigeCamera::SendPacketResend(uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket)
{
    uint8_t msg[gvcp::kPacketResendSize];
    gvcp::BuildPacketResend(msg, blockId, firstPacket, lastPacket);
    std::lock_guard<std::mutex> lock(m_cmdMutex);
    if (!m_gvcpSocket.IsOpened()) {
        return CAMERA_STATUS_NETWORK_ERROR;
    }
    try {
        return m_gvcpSocket.send(GetCommandAddress(), msg, sizeof(msg)) == sizeof(msg) ? CAMERA_STATUS_OK
                                                                                       : CAMERA_STATUS_ERROR;
    } catch (const SocketException&) {
        return CAMERA_STATUS_NETWORK_ERROR;
    }
}

bool CGigeCamera::IsPacketResendSupported()
{
    // m_gvcpCapability is read as stored; nothing here queries the camera.
    return (m_gvcpCapability & gvcp::kCapPacketResend) != 0;
}

// Must not be called while the heartbeat thread is still joinable, because assigning over a
// joinable std::thread calls std::terminate. It returns false when the thread cannot be created.
bool CGigeCamera::StartHeartbeat()
{
    m_heartbeatStop = false;
    try {
        m_heartbeat = std::thread(&CGigeCamera::HeartbeatThread, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CGigeCamera::StopHeartbeat()
{
    {
        std::lock_guard<std::mutex> lock(m_heartbeatMutex);
        // Set under m_heartbeatMutex so the thread's wait cannot miss the notify. When no thread
        // runs, only the flag changes.
        m_heartbeatStop = true;
    }
    m_heartbeatCv.notify_all();
    if (m_heartbeat.joinable()) {
        m_heartbeat.join();
    }
}

void CGigeCamera::HeartbeatThread()
{
    std::unique_lock<std::mutex> lock(m_heartbeatMutex);
    // Each period counts from the end of the previous tick.
    while (!m_heartbeatCv.wait_for(lock, std::chrono::milliseconds(kHeartbeatMs),
                                   [this] { return m_heartbeatStop.load(); })) {
        // The mutex is released during the tick, so StopHeartbeat can set the flag without waiting
        // for the tick's command exchanges.
        lock.unlock();
        OnGvcpTimer();
        lock.lock();
    }
}

void CGigeCamera::OnGvcpTimer()
{
    for (int i = 0; i < kHeartbeatTries; ++i) {
        if (m_heartbeatStop) {
            return;  // closing: the privilege is given back anyway
        }
        // Writes the control-privilege value to the CCP register, which the camera must see every
        // period.
        if (WriteReg(gvcp::REG_CCP, gvcp::kCcpControl) == CAMERA_STATUS_OK) {
            return;
        }
    }
    // Reached only after every try failed. The producer is flagged device-lost under
    // m_producerMutex; with no producer nothing is reported.
    std::lock_guard<std::mutex> lock(m_producerMutex);
    if (m_producer != nullptr) {
        m_producer->SetStatus(CAMERA_STATUS_DEVICE_LOST);
    }
}
