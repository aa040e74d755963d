// Keep-alive service: cameras that lost their device register here; while any
// is registered a thread offers them, once per interval, the devices that are
// present and free.
//
// Locks: registration takes m_mutex; the thread only try-locks it and holds
// it while calling KeepAlive. A camera registers while holding its own lock,
// so KeepAlive must never wait for a camera lock (it try-locks instead).
// Stopping the thread (the removal of the last camera, under m_mutex and the
// camera's lock) waits for a request of its pass under way, not for the
// pass: nothing of it reaches a camera once the camera's close returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceCallScope.h"
#include "QNDevice.h"

using CandidateList = std::vector<CQNDeviceShared>;

class CDevKeepAliveObj {
public:
    virtual ~CDevKeepAliveObj() = default;
    virtual int KeepAlive(CandidateList& candidates);
};

class CDevKeepAliveMgr {
public:
    explicit CDevKeepAliveMgr(uint32_t intervalMs);
    virtual ~CDevKeepAliveMgr();
    CDevKeepAliveMgr(const CDevKeepAliveMgr&) = delete;
    CDevKeepAliveMgr& operator=(const CDevKeepAliveMgr&) = delete;

    virtual int KLive_UpdateDev(CandidateList& candidates);
    virtual int KLive_init();
    virtual int KLive_uninit();

    int KLive_RegisterDev(CDevKeepAliveObj* obj);
    int KLive_UnregisterDev(CDevKeepAliveObj* obj);
    bool KLive_IsRegistered(CDevKeepAliveObj* obj);
    void KLive_StartThread();
    int KLive_StopThread();

protected:
    // Stops and joins the thread. A derived class calls it from its own
    // destructor, while the hooks it overrides can still run.
    void KLive_Shutdown();

private:
    void KLive_ThreadFunc();
    void SleepInterval();

    std::thread m_thread;
    std::recursive_mutex m_mutex;          // guards m_list and the thread object
    std::atomic<bool> m_stop{false};
    CCallStop m_passStop;                  // the hooks' requests; stopped with m_stop
    std::atomic<bool> m_exiting{false};    // the thread has decided to end
    std::list<CDevKeepAliveObj*> m_list;   // not owned
    const uint32_t m_intervalMs;
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepCv;
};
