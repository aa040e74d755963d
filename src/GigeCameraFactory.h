// GigE camera discovery: a thread broadcasts a GVCP discovery command on every
// IPv4 interface about once a second, listens for the answers for a second,
// and keeps one CGigeCameraBySocket per camera that answered in the last
// cycle, sorted by serial number. Devices are reused across cycles: a camera
// that answers again (even with a new address) keeps its object.
//
// Thread-safety: the discovery thread alone touches the sockets and buffers.
// m_listMutex guards the device list and the first-scan flag; a device's
// record is updated under that device's record mutex inside m_listMutex.
// The thread is started by the constructor and joined by the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraFactory.h"
#include "GigeDiscoveryRecord.h"
#include "UDP.h"

class CGigeCamera;

class CGigeCameraFactory : public CCameraFactory {
public:
    CGigeCameraFactory();
    ~CGigeCameraFactory() override;
    CGigeCameraFactory(const CGigeCameraFactory&) = delete;
    CGigeCameraFactory& operator=(const CGigeCameraFactory&) = delete;

    // Waits for the first cycle (at most 1.5 s) the first time.
    int GetDeviceList(std::vector<CQNDeviceShared>& devices) override;
    int UpdateDeviceList(std::list<CQNDeviceShared>& devices) override;

private:
    struct SocketEntry {
        std::string ifName;
        DEZezorarov::UDP sendSocket;
        DEZezorarov::UDP receiveSocket;
    };

    // Sockets for every IPv4 address but loopback; an address whose sockets
    // cannot be opened is logged and left out. -1 when none opened.
    int OpenSocket();
    void CloseSockets();
    void SendDiscovery();
    void DiscoveryThreadFunc();
    void RunCycle();
    void Accept(const uint8_t* record, int fd, std::vector<std::shared_ptr<CGigeCamera>>& found);
    // Sleeps ms unless the factory stops first.
    void Pause(int ms);

    // Discovery thread only.
    std::vector<SocketEntry> m_socketList;
    uint8_t m_recvBuf[1024];
    uint8_t m_cmdBuf[gige::kDiscoveryCmdSize];
    uint16_t m_requestId = 10000;

    std::mutex m_listMutex;
    std::condition_variable m_firstScanCv;
    std::vector<std::shared_ptr<CGigeCamera>> m_devices;  // guarded by m_listMutex
    bool m_firstScan = true;                              // guarded by m_listMutex

    std::mutex m_stopMutex;  // for Pause only
    std::condition_variable m_stopCv;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
