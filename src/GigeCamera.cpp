/*
 * Implements a GigE Vision camera over a GVCP control socket, with GVSP streaming through a
 * receiver object. The constructor copies the discovery record and takes the command address from
 * the record's current IP. Open is reference counted. The first Open takes the control privilege,
 * reads capabilities and device data, and starts the heartbeat; any later failure gives the
 * privilege back. OpenStream prepares the sensor and the receiver and may shrink the packet size
 * by probing. StartCapture then points the stream channel at the receiver. The last Close runs
 * CloseOpened, which tears the stream down, stops the heartbeat and releases the privilege;
 * IsReachable and ForceIP use short-lived sockets of their own.
 */
#include "GigeCamera.h"

#include <arpa/inet.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "CameraInitParam.h"
#include "DebugLog.h"
#include "DeviceCallScope.h"
#include "FrameBucket.h"
#include "GVSPReceiver.h"
#include "GvcpProtocol.h"
#include "Interfaces.h"
#include "NetworkConfig.h"
#include "SocketException.h"
#include "StorageData.h"
#include "TextUtil.h"
#include "UpgradeGigeCamera.h"

using DEZezorarov::Address;
using DEZezorarov::SocketException;
using DEZezorarov::UDP;

namespace {

// Memory address of the hardware version text that Open reads and passes to CreateStorageData.
constexpr uint32_t kHardwareVersionAddress = 0x30024;
constexpr uint16_t kHardwareVersionSize = 32;
// Written with 1 by StartCapture (start) and StopCapture (stop), only when the stream channel
// capability reports strobe.
constexpr uint32_t kStrobeStart = 0x20000000;
constexpr uint32_t kStrobeStop = 0x20000004;
constexpr uint32_t kScConfigProbe = 0x00200000;
// ProbePacketSize never tests below this size; a configured size equal to it skips the probe
// entirely.
constexpr int kProbeFloor = 1500;
constexpr int kProbeWaitMs = 200;
// A probe datagram matches when its payload plus 28 equals the tested size, e.g. 8972 received for
// a 9000 test.
constexpr int kProbeDatagramOverhead = 28;  // IP and UDP headers
constexpr int kExchangeWaitMs = 300;        // IsReachable and ForceIP
constexpr uint32_t kAllOnes = 0xFFFFFFFF;
// A READREG acknowledgement for one address: the header plus one 4-byte value.
constexpr size_t kReadRegAckSize = gvcp::kHeaderSize + 4;

}  // namespace

CGigeCamera::CGigeCamera(const char* symbolicName, const char* description, const char* driverVersion,
                         const char* ifName, const uint8_t* record)
    : CQNDevice(symbolicName, description, driverVersion), m_ifName(ifName != nullptr ? ifName : "")
{
    // record must supply at least sizeof(m_record) bytes.
    std::memcpy(m_record, record, sizeof(m_record));
    m_cmdAddress = Address(0u, gvcp::kPort);
    // The record's IP bytes go unchanged into s_addr, so the record keeps addresses in network
    // byte order.
    std::memcpy(&m_cmdAddress.sockaddr().sin_addr.s_addr, m_record + gige::REC_CURRENT_IP, 4);
    char serial[gige::kShortTextSize + 1];
    gige::RecordText(m_record, gige::REC_SERIAL, gige::kShortTextSize, serial);
    CopyText(m_serial, serial);
}

// Runs the last-close steps whatever m_openRef holds, then closes the control socket.
CGigeCamera::~CGigeCamera()
{
    CloseOpened();
    m_gvcpSocket.close();
}

// The command address is refreshed under the same lock as the record, so GetCommandAddress never
// pairs it with a stale record.
void CGigeCamera::UpdateRecord(const uint8_t* record)
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    std::memcpy(m_record, record, sizeof(m_record));
    std::memcpy(&m_cmdAddress.sockaddr().sin_addr.s_addr, m_record + gige::REC_CURRENT_IP, 4);
}

void CGigeCamera::GetRecord(uint8_t* record)
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    std::memcpy(record, m_record, sizeof(m_record));
}

Address CGigeCamera::GetCommandAddress()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_cmdAddress;
}

// Writing 0 to CCP gives the control privilege back; the result is ignored because this only runs
// on failure or close paths.
void CGigeCamera::ReleasePrivilege()
{
    WriteReg(gvcp::REG_CCP, 0);
}

int CGigeCamera::Open(int)
{
    // fetch_add returns the old count, so only the caller that raises it from 0 does the work;
    // later callers just hold a reference.
    if (m_openRef.fetch_add(1) > 0) {
        return CAMERA_STATUS_OK;
    }
    try {
        m_gvcpSocket.open();
        // Port 0 lets the system choose the local command port.
        if (m_gvcpSocket.bind(static_cast<uint16_t>(0)) != 0) {
            throw SocketException("[bind] control socket");
        }
    } catch (const SocketException&) {
        m_gvcpSocket.close();
        --m_openRef;
        return CAMERA_STATUS_SOCKET_ERROR;
    }
    // Request IDs restart at 1 for each first open.
    m_requestId = 1;
    // A camera that does not answer fails its open after one command's tries.
    CDeviceCallScope opening;

    // Three (address, value) pairs in one WRITEREG: take control, set a 5000 ms heartbeat timeout
    // (the 3000 ms heartbeat stays inside it), and write 0 to the GVCP configuration.
    const uint32_t takeControl[] = {gvcp::REG_CCP,         gvcp::kCcpControl,       gvcp::REG_HEARTBEAT_TIMEOUT,
                                    kHeartbeatTimeoutMs,   gvcp::REG_GVCP_CONFIG,   0};
    // The privilege was not taken here, so this path closes without ReleasePrivilege.
    if (WriteRegs(takeControl, 6) != CAMERA_STATUS_OK) {
        m_gvcpSocket.close();
        --m_openRef;
        return CAMERA_STATUS_ERROR;
    }
    // From here on a failure gives the control privilege back.
    auto fail = [this](const char* text, int code) {
        if (text != nullptr) {
            DebugLog("%s", text);
        }
        delete m_pEEPromData;
        m_pEEPromData = nullptr;
        ReleasePrivilege();
        m_gvcpSocket.close();
        --m_openRef;
        return code;
    };

    // A failed capability read means no capabilities, not a failed open.
    if (ReadReg(gvcp::REG_GVCP_CAPABILITY, &m_gvcpCapability) != CAMERA_STATUS_OK) {
        m_gvcpCapability = 0;
    }
    m_strobe = false;
    m_probe = false;
    uint32_t channelCap = 0;
    // OpenStream probes only when both bits are set; strobe alone controls the strobe writes at
    // capture start and stop.
    if (ReadReg(gvcp::REG_SC_CAPABILITY, &channelCap) == CAMERA_STATUS_OK) {
        m_strobe = (channelCap & gvcp::kScCapStrobe) != 0;
        m_probe = (channelCap & gvcp::kScCapProbe) != 0;
    }
    // Zero-filled and terminated, so a failed read passes an empty string to CreateStorageData.
    char hardwareVersion[kHardwareVersionSize + 1] = {};
    if (ReadMem(kHardwareVersionAddress, reinterpret_cast<uint8_t*>(hardwareVersion), kHardwareVersionSize) !=
        CAMERA_STATUS_OK) {
        hardwareVersion[0] = '\0';
    }
    hardwareVersion[kHardwareVersionSize] = '\0';

    delete m_pEEPromData;
    m_pEEPromData = CreateStorageData(this, hardwareVersion);
    if (m_pEEPromData == nullptr) {
        return fail("Make EEPROM instance failed\r\n", CAMERA_STATUS_OPEN_FAILED);
    }
    int ret = ReadDeviceProperty(&m_property);
    if (ret != CAMERA_STATUS_OK) {
        return fail("Read device property configure failed\r\n", ret);
    }
    // Needs m_pEEPromData, so it must follow the creation above.
    m_userDataSize = m_pEEPromData->GetUserDataSize();
    m_fpgaType = gige::GigeFpgaTypeFromBoardId(m_property.uBoardId);
    ret = BuildDevInfo(&m_devInfo);
    if (ret != CAMERA_STATUS_OK) {
        return fail("Get stable param from file failed\r\n", ret);
    }
    // The capability and version reads above forgive their own errors, but any timeout among them
    // still ends the open here.
    if (opening.RequestTimedOut()) {
        // Records read with a command that went unanswered are not the camera's.
        return fail("GigE open: a command went unanswered\r\n", CAMERA_STATUS_WAIT_EXPIRED);
    }
    // Started last, so none of the failure paths above has a heartbeat thread to stop.
    if (!StartHeartbeat()) {
        return fail("Create gvcp timer failed\r\n", CAMERA_STATUS_ERROR);
    }
    m_streamOpened = false;
    m_streamStarted = false;
    DebugLog("GigE Camera open successfully!\n");
    return CAMERA_STATUS_OK;
}

// Decrements only while the count is positive. In a build without asserts, an extra Close returns
// an error instead of going negative. Only the caller that takes the count from 1 to 0 runs
// CloseOpened; 2 to 1 just returns OK.
int CGigeCamera::Close()
{
    assert(m_openRef > 0 && "m_openRef > 0");
    int count = m_openRef;
    do {
        if (count <= 0) {
            return CAMERA_STATUS_ERROR;
        }
    } while (!m_openRef.compare_exchange_weak(count, count - 1));
    if (count == 1) {
        CloseOpened();
    }
    return CAMERA_STATUS_OK;
}

// Order matters: the stream closes while the privilege is still held, and the heartbeat stops
// before the privilege is released. The socket closes under m_cmdMutex, so no exchange is in
// flight on it. Clearing the access bits makes IsBusy report false.
void CGigeCamera::CloseOpened()
{
    CDeviceCloseScope closing(this);
    CloseStream(0);
    delete m_pEEPromData;
    m_pEEPromData = nullptr;
    StopHeartbeat();
    if (m_gvcpSocket.IsOpened()) {
        ReleasePrivilege();
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            m_record[gige::REC_ACCESS] &= static_cast<uint8_t>(~3u);
        }
        std::lock_guard<std::mutex> lock(m_cmdMutex);
        m_gvcpSocket.close();
        DebugLog("GigE Camera close\r\n");
    }
}

int CGigeCamera::OpenStream(CFrameBucketProducer* producer, CameraInitParam* param)
{
    if (!m_gvcpSocket.IsOpened() || param == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    // Rounded down to a multiple of 4, e.g. 9001 becomes 9000 and 1499 becomes 1496.
    m_packetSize = param->iPacketSize & ~3;
    int ret = InitSensor(param);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("Sensor initialize failed\r\n");
        // Stream failures release the privilege but leave the control socket open and the open
        // count unchanged.
        ReleasePrivilege();
        return CAMERA_STATUS_STREAM_OPEN_FAILED;
    }
    // Stops the stream channel sending (port and destination 0) before it is reconfigured; the
    // result is ignored.
    const uint32_t quiet[] = {gvcp::REG_SCP, 0, gvcp::REG_SCDA, 0};
    WriteRegs(quiet, 4);
    uint32_t sourcePort = 0;
    ret = ReadReg(gvcp::REG_SCSP, &sourcePort);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("Read stream channel source port failed\r\n");
        ReleasePrivilege();
        return ret;
    }
    // The camera's IP with its stream source port; the probe greeting is sent there and the
    // receiver is created for it.
    Address streamAddress = GetCommandAddress();
    streamAddress.set_port(static_cast<uint16_t>(sourcePort));
    if (m_probe && m_strobe) {
        ProbePacketSize(streamAddress);
    }
    CGVSPReceiver* receiver = CreateGVSPReceiver(streamAddress);
    // The receiver's payload size is the packet size less 36 bytes of headers, e.g. 9000 gives
    // 8964, using the size left by any probe.
    ret = receiver != nullptr ? receiver->InitFrames(m_packetSize - kPacketOverhead) : CAMERA_STATUS_TRANSFER_ERROR;
    if (ret == CAMERA_STATUS_OK) {
        ret = receiver->OpenStream(producer);
    }
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("Create GVSP Receiver failed\r\n");
        delete receiver;
        ReleasePrivilege();
        return ret;
    }
    m_gvspReceiver = receiver;
    // The producer's status is reset before the producer is published under m_producerMutex for
    // the heartbeat to see.
    if (producer != nullptr) {
        producer->SetStatus(0);
    }
    {
        std::lock_guard<std::mutex> lock(m_producerMutex);
        m_producer = producer;
    }
    m_streamOpened = true;
    DebugLog("GigE Open stream successfully\r\n");
    return CAMERA_STATUS_OK;
}

int CGigeCamera::CloseStream(int)
{
    // The exchange makes teardown happen once; a second CloseStream, or one with no open stream,
    // just returns OK.
    if (!m_streamOpened.exchange(false)) {
        return CAMERA_STATUS_OK;
    }
    {
        // The heartbeat must not reach a pool that may go with the stream.
        std::lock_guard<std::mutex> lock(m_producerMutex);
        m_producer = nullptr;
    }
    // Capture stops before the stream closes and the frames are freed; the receiver is deleted
    // last.
    if (m_gvspReceiver != nullptr) {
        m_gvspReceiver->StopCapture();
        m_gvspReceiver->CloseStream();
        m_gvspReceiver->ReleaseFrames();
        delete m_gvspReceiver;
        m_gvspReceiver = nullptr;
    }
    UnInitSensor();
    DebugLog("Close gige stream\r\n");
    return CAMERA_STATUS_OK;
}

int CGigeCamera::StartCapture()
{
    if (m_gvspReceiver == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    const uint16_t port = m_gvspReceiver->GetLocalPort();
    // One WRITEREG sets packet size, destination port (the receiver's local port) and the all-ones
    // destination address; it also re-targets the channel away from any probe socket.
    const uint32_t start[] = {gvcp::REG_SCPS, static_cast<uint32_t>(m_packetSize), gvcp::REG_SCP, port,
                              gvcp::REG_SCDA, kAllOnes};
    int ret = WriteRegs(start, 6);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("Write gige camera start stream register failed\r\n");
        // On failure the channel is quieted again, so a partly applied write does not leave it
        // sending.
        const uint32_t quiet[] = {gvcp::REG_SCP, 0, gvcp::REG_SCDA, 0};
        WriteRegs(quiet, 4);
        return ret;
    }
    if (m_strobe) {
        WriteReg(kStrobeStart, 1);
    }
    DebugLog("GigE camera start capture, GVSP UDP port %u\r\n", port);
    // The strobe write's result is ignored; the receiver's start result is returned.
    return m_gvspReceiver->StartCapture();
}

// The camera is quieted even with no receiver; the missing receiver is reported only afterwards.
int CGigeCamera::StopCapture()
{
    if (m_strobe) {
        WriteReg(kStrobeStop, 1);
    }
    const uint32_t quiet[] = {gvcp::REG_SCP, 0, gvcp::REG_SCDA, 0};
    WriteRegs(quiet, 4);
    if (m_gvspReceiver == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    DebugLog("GigE camera stop capture\r\n");
    m_gvspReceiver->StopCapture();
    return CAMERA_STATUS_OK;
}

int CGigeCamera::StartStream()
{
    // Only sets the flag; capture itself runs from StartCapture.
    assert(m_gvspReceiver != nullptr && "m_gvspReceiver != __null");
    m_streamStarted = true;
    DebugLog("Start gige camera stream successfully\r\n");
    return CAMERA_STATUS_OK;
}

int CGigeCamera::StopStream()
{
    if (m_streamStarted.exchange(false)) {
        DebugLog("Stop gige camera stream\r\n");
    }
    return CAMERA_STATUS_OK;
}

// Steps down in 1000-byte steps until a test datagram of the right size arrives. For example, from
// 9000 it tests 9000, 8000, …, 2000, waiting 200 ms each, then settles at 1500 untested with a
// network error. A starting size of 2500 settles at 1500 after a single failed test.
int CGigeCamera::ProbePacketSize(const Address& streamAddress)
{
    int n = m_packetSize;
    if (n == kProbeFloor) {
        return CAMERA_STATUS_OK;
    }
    uint32_t config = 0;
    int ret = ReadReg(gvcp::REG_SC_CONFIG, &config);
    if (ret == CAMERA_STATUS_OK && (config & kScConfigProbe) == 0) {
        ret = WriteReg(gvcp::REG_SC_CONFIG, config | kScConfigProbe);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    UDP probe;
    const int bufferSize = m_packetSize > 0 ? m_packetSize : 0;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(bufferSize) + 1]);
    ret = -14;
    try {
        probe.bind(static_cast<uint16_t>(0));
        const uint8_t greeting = 0;
        // A one-byte datagram to the stream address, sent before the camera is told to target this
        // socket's port; failure returns without changing m_packetSize.
        if (probe.send(streamAddress, &greeting, 1) != 1) {
            DebugLog("Send a GVSP dummy packet to GigE Camera failed\r\n");
            probe.close();
            return CAMERA_STATUS_ERROR;
        }
        probe.SetBufferSizes(0, 10485760);
        // Directs the stream channel at the probe socket; StartCapture later points it at the
        // receiver.
        const uint32_t target[] = {gvcp::REG_SCP, probe.get_port(), gvcp::REG_SCDA, kAllOnes};
        ret = WriteRegs(target, 4);
        if (ret != CAMERA_STATUS_OK) {
            probe.close();
            return ret;
        }
        while (n > kProbeFloor) {
            // The tested size with the kScPsFireTest and kScPsDontFragment bits set.
            ret = WriteReg(gvcp::REG_SCPS, static_cast<uint32_t>(n) | gvcp::kScPsFireTest | gvcp::kScPsDontFragment);
            if (ret != CAMERA_STATUS_OK) {
                break;
            }
            Address from;
            size_t length = static_cast<size_t>(bufferSize);
            const size_t got = probe.receive_timeout(kProbeWaitMs, from, buffer.get(), length);
            if (got != 0 && static_cast<int>(got) + kProbeDatagramOverhead == n) {
                ret = CAMERA_STATUS_OK;
                break;
            }
            ret = CAMERA_STATUS_NETWORK_ERROR;
            // When the next step would fall below 1500, or would land exactly on it (from 2500),
            // the floor is taken without a test.
            if (n - 1000 < kProbeFloor || n == 2500) {
                n = kProbeFloor;
                break;
            }
            n -= 1000;
        }
    } catch (const SocketException&) {
        ret = CAMERA_STATUS_NETWORK_ERROR;
    }
    probe.close();
    // The paths that reach here store the last size reached, including after a socket exception.
    m_packetSize = n;
    return ret;
}

bool CGigeCamera::IsReachable()
{
    // Returns false at once when an earlier command of this call already went unanswered.
    CRequest ask(*this);
    if (ask.GivesUp()) {
        return false;
    }
    const Address to = GetCommandAddress();
    const uint16_t id = m_requestId;
    uint8_t msg[gvcp::kHeaderSize + 4];
    gvcp::PutCommandHeader(msg, gvcp::kFlagAckRequired, gvcp::READREG_CMD, 4, id);
    PutBe32(msg + gvcp::kHeaderSize, gvcp::REG_CCP);
    UDP probe;
    bool reachable = false;
    try {
        probe.bind(static_cast<uint16_t>(0));
        probe.send(to, msg, sizeof(msg));
        uint8_t reply[kReadRegAckSize];
        size_t length = sizeof(reply);
        Address from;
        const size_t got = probe.receive_timeout(kExchangeWaitMs, from, reply, length);
        gvcp::AckHeader ack;
        // Only a reply of exact READREG size, from the command address and matching this request
        // ID, counts.
        reachable = got == kReadRegAckSize && from == to &&
                    gvcp::MatchAck(reply, got, gvcp::READREG_ACK, id, &ack) == gvcp::ACK_OK;
    } catch (const SocketException&) {
        reachable = false;
    }
    probe.close();
    if (reachable) {
        // The request ID advances only on an answered exchange; a miss is noted as a timeout
        // instead.
        m_requestId = gvcp::NextRequestId(id);
    } else {
        NoteTimeOut();
    }
    return reachable;
}

bool CGigeCamera::IsBusy()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    // The low two access bits of the record; CloseOpened clears them on the last close.
    return (m_record[gige::REC_ACCESS] & 3) != 0;
}

int CGigeCamera::GetDeviceStatus(DeviceStatus* status)
{
    if (status == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Zeroing first leaves every field not set below at 0.
    std::memset(status, 0, sizeof(*status));
    status->iOpenCount = m_openRef;
    status->iReserved = 0;
    status->bBusy = IsBusy() ? 1 : 0;
    CopyText(status->acText, "TQ GiGEVison camera");
    return CAMERA_STATUS_OK;
}

int CGigeCamera::GetDeviceType(uint16_t* type)
{
    if (type == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *type = kDeviceType;
    return CAMERA_STATUS_OK;
}

int CGigeCamera::GetFirmwareVersion(uint16_t* version)
{
    if (version == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_recordMutex);
    *version = gige::FirmwareVersionFromRecord(m_record);
    return CAMERA_STATUS_OK;
}

int CGigeCamera::GetNetworkConfig(NetworkConfig* config)
{
    if (config == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::memset(config, 0, sizeof(*config));
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        config->persistentIp = (GetBe32(m_record + gige::REC_IP_CONFIG) & gige::kIpConfigPersistent) != 0;
        const size_t fields[3] = {gige::REC_CURRENT_IP, gige::REC_SUBNET_MASK, gige::REC_GATEWAY};
        for (int i = 0; i < 3; ++i) {
            const uint8_t* p = m_record + fields[i];
            std::snprintf(config->devAddr[i], sizeof(config->devAddr[i]), "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
        }
        std::memcpy(config->mac, m_record + gige::REC_MAC, 6);
    }
    CopyText(config->nicName, m_ifName.c_str());
    DEZezorarov::InterfaceAddress nic;
    // With no matching interface, the host addresses print from a default-constructed
    // InterfaceAddress.
    if (!DEZezorarov::FindInterface(m_ifName, &nic)) {
        nic = DEZezorarov::InterfaceAddress();
    }
    CopyText(config->hostAddr[0], DEZezorarov::AddressText(nic.address).c_str());
    CopyText(config->hostAddr[1], DEZezorarov::AddressText(nic.broadcast).c_str());
    CopyText(config->hostAddr[2], DEZezorarov::AddressText(nic.netmask).c_str());
    return CAMERA_STATUS_OK;
}

int CGigeCamera::SetNetworkConfig(const NetworkConfig* config)
{
    if (config == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint32_t addr[3];
    for (int i = 0; i < 3; ++i) {
        // A buffer one byte larger than the field, so text filling the whole field can still be
        // terminated for inet_pton.
        char text[sizeof(config->devAddr[i]) + 1];
        CopyText(text, sizeof(text), config->devAddr[i]);
        // Any unparsable address rejects the call before anything is sent; inet_pton yields
        // network order, as ForceIP expects.
        if (inet_pton(AF_INET, text, &addr[i]) != 1) {
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
    }
    const int ret = ForceIP(config->persistentIp != 0, addr[0], addr[1], addr[2]);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_cmdAddress.set_ip_be(addr[0]);
    return CAMERA_STATUS_OK;
}

int CGigeCamera::ForceIP(int persistent, uint32_t ip, uint32_t mask, uint32_t gateway)
{
    DEZezorarov::InterfaceAddress nic;
    // Binds to the host interface address when found, otherwise to all-ones.
    const uint32_t local = DEZezorarov::FindInterface(m_ifName, &nic) ? nic.address : kAllOnes;
    // A non-persistent request sends zeros for address, mask and gateway.
    if (!persistent) {
        ip = mask = gateway = 0;
    }
    UDP socket;
    int ret = CAMERA_STATUS_ERROR;
    try {
        socket.open();
        socket.bind(local, 0);  // a failing bind leaves the system's choice
        socket.set_broadcast(true);
        // The record lock is held across the exchange, up to 300 ms, because the MAC comes from
        // the record and success rewrites it.
        std::lock_guard<std::mutex> lock(m_recordMutex);
        const uint16_t id = m_requestId;
        uint8_t msg[gvcp::kForceIpSize];
        gvcp::BuildForceIp(msg, id, m_record + gige::REC_MAC, ip, mask, gateway);
        socket.send(Address(kAllOnes, gvcp::kPort), msg, sizeof(msg));
        uint8_t reply[gvcp::kForceIpSize];
        size_t length = sizeof(reply);
        Address from;
        const size_t got = socket.receive_timeout(kExchangeWaitMs, from, reply, length);
        gvcp::AckHeader ack;
        // The acknowledgement must be header-only, from the GVCP port, and match this request ID.
        if (got == gvcp::kHeaderSize && from.port() == gvcp::kPort &&
            gvcp::MatchAck(reply, got, gvcp::FORCEIP_ACK, id, &ack) == gvcp::ACK_OK) {
            // On success the record takes the new addresses and persistent bit, and the request ID
            // advances.
            std::memcpy(m_record + gige::REC_CURRENT_IP, &ip, 4);
            std::memcpy(m_record + gige::REC_SUBNET_MASK, &mask, 4);
            std::memcpy(m_record + gige::REC_GATEWAY, &gateway, 4);
            uint32_t ipConfig = GetBe32(m_record + gige::REC_IP_CONFIG);
            ipConfig = persistent ? ipConfig | gige::kIpConfigPersistent : ipConfig & ~gige::kIpConfigPersistent;
            PutBe32(m_record + gige::REC_IP_CONFIG, ipConfig);
            m_requestId = gvcp::NextRequestId(id);
            ret = CAMERA_STATUS_OK;
        }
    } catch (const SocketException&) {
        ret = CAMERA_STATUS_NETWORK_ERROR;
    }
    socket.close();
    return ret;
}

int CGigeCamera::SetPacketDelay(uint32_t delay)
{
    return WriteReg(gvcp::REG_SCPD, delay);
}

int CGigeCamera::Upgrade(const char* path, UpgradeProgressCallback progress, void* user)
{
    // FPGA types 203 and 204 mark the cameras with 4 MiB flash.
    if (m_fpgaType == 203 || m_fpgaType == 204) {
        return CUpgradeGigeCameraFlash4M(this).Upgrade(path, progress, user);
    }
    // Every other FPGA type uses the default upgrader; both upgraders work on this camera as
    // temporaries.
    return CUpgradeGigeCamera(this).Upgrade(path, progress, user);
}
