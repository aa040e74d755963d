/*
 * Runs GigE discovery on a background thread in back-to-back cycles. Each cycle opens a
 * send/receive socket pair per non-loopback IPv4 interface, broadcasts one discovery command,
 * collects matching acknowledgements for a second, closes the sockets and publishes the answering
 * cameras sorted by serial. Callers read the published list through GetDeviceList and
 * UpdateDeviceList under m_listMutex. m_stop and m_stopCv cut pauses and the listen loop short.
 */
#include "GigeCameraFactory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ByteOrder.h"
#include "DebugLog.h"
#include "DeviceTypes.h"
#include "GigeCameraBySocket.h"
#include "GvcpProtocol.h"
#include "Interfaces.h"
#include "SocketException.h"
#include "SocketList.h"

using DEZezorarov::Address;
using DEZezorarov::SocketException;

namespace {

constexpr int kListenMs = 1000;
// Longest single wait for a datagram; it also bounds how long the listen loop takes to notice
// m_stop.
constexpr int kReceiveWaitMs = 100;
constexpr int kNoInterfacePauseMs = 3000;
constexpr int kSocketErrorPauseMs = 1000;
// The first cycle takes at least kListenMs (1 s), so this leaves half a second for socket setup.
constexpr auto kFirstScanWait = std::chrono::milliseconds(1500);
// The limited broadcast address 255.255.255.255.
constexpr uint32_t kBroadcast = 0xFFFFFFFF;

// The sort key for RunCycle. It is empty when the info can't be read, which sorts that camera
// first. The last byte is forced to a terminator so an unterminated field cannot run past acSn.
std::string SerialOf(CQNDevice* device)
{
    tDevInfo info;
    if (device->GetDeviceInfo(&info, nullptr) != 0) {
        return std::string();
    }
    info.acSn[sizeof(info.acSn) - 1] = '\0';
    return info.acSn;
}

}  // namespace

CGigeCameraFactory::CGigeCameraFactory()
{
    // Started in the body, so every member, including m_stop and the mutexes, exists before the
    // thread first runs.
    m_thread = std::thread(&CGigeCameraFactory::DiscoveryThreadFunc, this);
}

CGigeCameraFactory::~CGigeCameraFactory()
{
    {
        // Set under m_stopMutex so that a Pause which has just checked its predicate cannot miss
        // the notify and sleep its full time.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_devices.clear();
}

int CGigeCameraFactory::GetDeviceList(std::vector<CQNDeviceShared>& devices)
{
    // Only calls made before the first cycle finishes can block, for up to kFirstScanWait. On
    // timeout m_devices is still empty, because RunCycle fills it and clears m_firstScan under the
    // same lock. Results are appended to the caller's vector, which is not cleared.
    std::unique_lock<std::mutex> lock(m_listMutex);
    if (m_firstScan) {
        DebugLog("wait a first scan\n");
        m_firstScanCv.wait_until(lock, std::chrono::system_clock::now() + kFirstScanWait,
                                 [this] { return !m_firstScan; });
        DebugLog("wait a first scan finish\n");
    }
    devices.insert(devices.end(), m_devices.begin(), m_devices.end());
    return 0;
}

int CGigeCameraFactory::UpdateDeviceList(std::list<CQNDeviceShared>& devices)
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    // A reachable camera replaces the caller's entry with the same symbolic name, or else is
    // appended. Null entries never match, and entries for cameras no longer found are left in
    // place.
    for (const std::shared_ptr<CGigeCamera>& camera : m_devices) {
        if (!camera->IsReachable()) {
            continue;
        }
        auto same = std::find_if(devices.begin(), devices.end(), [&](const CQNDeviceShared& d) {
            return d && d->HasSameSymbolicName(camera.get());
        });
        if (same != devices.end()) {
            *same = camera;
        } else {
            devices.push_back(camera);
        }
    }
    return 0;
}

void CGigeCameraFactory::Pause(int ms)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

int CGigeCameraFactory::OpenSocket()
{
    // Interfaces are listed again every cycle, so addresses added or removed since the last cycle
    // are picked up.
    for (const DEZezorarov::InterfaceAddress& nic : DEZezorarov::ListIPv4Interfaces()) {
        const std::string address = DEZezorarov::AddressText(nic.address);
        if (address == "127.0.0.1") {
            continue;
        }
        SocketEntry entry;
        entry.ifName = nic.name;
        try {
            entry.sendSocket.open();
            entry.sendSocket.set_reuseaddr(true);
            // Port 0 lets the system choose; the receive socket then binds that same port.
            if (entry.sendSocket.bind(nic.address, 0) != 0) {
                throw SocketException("[bind] " + address);
            }
            entry.sendSocket.set_broadcast(true);
            entry.receiveSocket.open();
            entry.receiveSocket.set_reuseaddr(true);
            // Binds all local addresses on the send socket's port; set_reuseaddr on both sockets
            // lets the two binds share it.
            if (entry.receiveSocket.bind(0u, entry.sendSocket.get_port()) != 0) {
                throw SocketException("[bind] 0.0.0.0");
            }
            entry.receiveSocket.set_broadcast(true);
        } catch (const SocketException&) {
            // One address that cannot be served (descriptor limit, an address
            // gone since the listing) must not hide the cameras on the others.
            entry.sendSocket.close();
            entry.receiveSocket.close();
            DebugLog("Open GigE discovery socket failed, address %s.\r\n", address.c_str());
            continue;
        }
        // Added only after both sockets opened and bound, so every entry holds two usable sockets.
        m_socketList.push_back(std::move(entry));
    }
    return m_socketList.empty() ? -1 : 0;
}

void CGigeCameraFactory::CloseSockets()
{
    for (SocketEntry& e : m_socketList) {
        e.sendSocket.close();
        e.receiveSocket.close();
    }
    m_socketList.clear();
}

void CGigeCameraFactory::SendDiscovery()
{
    // A fresh id per broadcast: RunCycle accepts only acknowledgements carrying it, so late
    // answers to the previous cycle are dropped.
    m_requestId = gvcp::NextRequestId(m_requestId);
    gige::BuildDiscoveryCmd(m_cmdBuf, m_requestId);
    const Address broadcast(kBroadcast, gvcp::kPort);
    for (SocketEntry& e : m_socketList) {
        try {
            e.sendSocket.send(broadcast, m_cmdBuf, sizeof(m_cmdBuf));
        } catch (const SocketException&) {
            DebugLog("Send GigE discovery message failed, socket id %d.\r\n", e.sendSocket.GetFd());
        }
    }
}

// Maps the receiving socket to its interface and skips a camera already found this cycle. A camera
// published last cycle keeps its object with a refreshed record, and a new camera is named from
// the record's serial, model and spec version.
void CGigeCameraFactory::Accept(const uint8_t* record, int fd, std::vector<std::shared_ptr<CGigeCamera>>& found)
{
    std::string ifName;
    for (const SocketEntry& e : m_socketList) {
        if (e.sendSocket.GetFd() == fd || e.receiveSocket.GetFd() == fd) {
            ifName = e.ifName;
            break;
        }
    }
    if (ifName.empty()) {
        return;  // not one of this cycle's sockets
    }
    uint8_t known[gige::kRecordSize];
    for (const std::shared_ptr<CGigeCamera>& camera : found) {
        camera->GetRecord(known);
        if (gige::IsSameCamera(known, record)) {
            return;  // answered on another interface or twice: the first answer stands
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        // m_devices still holds last cycle's list here, so callers' pointers to a camera that
        // answers again stay current.
        for (const std::shared_ptr<CGigeCamera>& camera : m_devices) {
            camera->GetRecord(known);
            if (gige::IsSameCamera(known, record)) {
                camera->UpdateRecord(record);
                found.push_back(camera);
                return;
            }
        }
    }
    char serial[gige::kShortTextSize + 1];
    char model[gige::kLongTextSize + 1];
    char version[32];
    gige::RecordText(record, gige::REC_SERIAL, gige::kShortTextSize, serial);
    gige::RecordText(record, gige::REC_MODEL, gige::kLongTextSize, model);
    // For example, spec major 1 and minor 2 give "v1.2".
    std::snprintf(version, sizeof(version), "v%d.%d", GetBe16(record + gige::REC_SPEC_MAJOR),
                  GetBe16(record + gige::REC_SPEC_MINOR));
    found.push_back(std::make_shared<CGigeCameraBySocket>(serial, model, version, ifName.c_str(), record));
}

void CGigeCameraFactory::RunCycle()
{
    SendDiscovery();
    DEZezorarov::SocketList sockets;
    for (const SocketEntry& e : m_socketList) {
        sockets.add(e.sendSocket);
        sockets.add(e.receiveSocket);
    }
    std::vector<std::shared_ptr<CGigeCamera>> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenMs);
    // A datagram that fails to parse, or answers another request id, is ignored and the loop keeps
    // waiting.
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        Address from;
        size_t length = sizeof(m_recvBuf);
        int fd = -1;
        // fd tells Accept which socket, and so which interface, the answer came on.
        const size_t got = sockets.receive_timeout(kReceiveWaitMs, from, m_recvBuf, length, &fd);
        uint8_t record[gige::kRecordSize];
        if (got != 0 && gige::ParseDiscoveryAck(m_recvBuf, got, m_requestId, record)) {
            Accept(record, fd, found);
        }
    }
    sockets.clear();
    CloseSockets();

    std::vector<std::pair<std::string, std::shared_ptr<CGigeCamera>>> sorted;
    for (const std::shared_ptr<CGigeCamera>& camera : found) {
        sorted.emplace_back(SerialOf(camera.get()), camera);
    }
    // stable_sort keeps discovery order among equal serials, such as several unreadable ones.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::lock_guard<std::mutex> lock(m_listMutex);
    // Replaced as a whole: a camera that did not answer this cycle leaves the list, though a
    // caller's shared pointer keeps the object alive.
    m_devices.clear();
    for (auto& entry : sorted) {
        m_devices.push_back(std::move(entry.second));
    }
    if (m_firstScan) {
        DebugLog("finish first scan\n");
        m_firstScan = false;
        m_firstScanCv.notify_all();
    }
}

void CGigeCameraFactory::DiscoveryThreadFunc()
{
    while (!m_stop) {
        // With no socket opened, the cycle still runs after the pause, with nothing to send or
        // poll.
        if (OpenSocket() != 0) {
            Pause(kNoInterfacePauseMs);
            if (m_stop) {
                break;
            }
        }
        try {
            // A cycle cut short by a SocketException leaves the published list as it was; its
            // sockets are dropped after a one-second pause.
            RunCycle();
        } catch (const SocketException&) {
            Pause(kSocketErrorPauseMs);
            CloseSockets();
        }
    }
    CloseSockets();
    DebugLog("gige discovery thread exit!!!\r\n");
}
