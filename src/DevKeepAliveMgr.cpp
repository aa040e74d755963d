#include "DevKeepAliveMgr.h"

#include <algorithm>
#include <chrono>

#include "DebugLog.h"

int CDevKeepAliveObj::KeepAlive(CandidateList&)
{
    return CAMERA_STATUS_OK;
}

CDevKeepAliveMgr::CDevKeepAliveMgr(uint32_t intervalMs) : m_intervalMs(intervalMs) {}

CDevKeepAliveMgr::~CDevKeepAliveMgr()
{
    KLive_Shutdown();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_list.clear();
}

int CDevKeepAliveMgr::KLive_UpdateDev(CandidateList&)
{
    return CAMERA_STATUS_OK;
}

int CDevKeepAliveMgr::KLive_init()
{
    return CAMERA_STATUS_OK;
}

int CDevKeepAliveMgr::KLive_uninit()
{
    return CAMERA_STATUS_OK;
}

int CDevKeepAliveMgr::KLive_RegisterDev(CDevKeepAliveObj* obj)
{
    if (obj == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (std::find(m_list.begin(), m_list.end(), obj) == m_list.end()) {
        m_list.push_back(obj);
        DebugLog("KLive_RegisterDev:%p,add:%zu\n", static_cast<void*>(obj), m_list.size());
        KLive_StartThread();
    }
    return CAMERA_STATUS_OK;
}

int CDevKeepAliveMgr::KLive_UnregisterDev(CDevKeepAliveObj* obj)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (std::find(m_list.begin(), m_list.end(), obj) == m_list.end()) {
        return CAMERA_STATUS_ERROR;
    }
    m_list.remove(obj);
    DebugLog("NO KLive_UnregisterDev:%p,del:%zu\n", static_cast<void*>(obj), m_list.size());
    if (m_list.empty()) {
        KLive_StopThread();
    }
    return CAMERA_STATUS_OK;
}

bool CDevKeepAliveMgr::KLive_IsRegistered(CDevKeepAliveObj* obj)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return std::find(m_list.begin(), m_list.end(), obj) != m_list.end();
}

void CDevKeepAliveMgr::KLive_StartThread()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Registered from inside a KeepAlive call: keep this thread going.
            m_stop = false;
            m_passStop.Reset();
            return;
        }
        if (!m_stop && !m_exiting) {
            return;
        }
        // A thread that is ending finishes its pass first, so that two
        // threads never run the hooks at once. It never waits for m_mutex.
        m_thread.join();
    }
    m_stop = false;
    m_passStop.Reset();
    m_exiting = false;
    m_thread = std::thread(&CDevKeepAliveMgr::KLive_ThreadFunc, this);
}

int CDevKeepAliveMgr::KLive_StopThread()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_thread.joinable()) {
        m_stop = true;
        {
            std::lock_guard<std::mutex> sleepLock(m_sleepMutex);
            m_sleepCv.notify_all();
        }
        // Nothing of the pass reaches a camera from now on: a request under
        // way ends first (the thread holds no lock of ours meanwhile).
        m_passStop.Stop();
    }
    // The thread object stays: the next start or the shutdown joins it.
    return CAMERA_STATUS_OK;
}

void CDevKeepAliveMgr::KLive_Shutdown()
{
    std::thread thread;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        KLive_StopThread();
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // destroyed from its own pass; it ends at its next check
        } else {
            thread.join();
        }
    }
}

void CDevKeepAliveMgr::SleepInterval()
{
    if (m_intervalMs == 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    m_sleepCv.wait_for(lock, std::chrono::milliseconds(m_intervalMs), [this] { return m_stop.load(); });
}

void CDevKeepAliveMgr::KLive_ThreadFunc()
{
    // The hooks' requests end with the thread (m_passStop).
    {
        CDeviceCallScope pass(&m_passStop);
        KLive_init();
    }
    for (;;) {
        if (m_stop) {
            m_exiting = true;
            break;
        }
        std::unique_lock<std::recursive_mutex> lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            SleepInterval();
            continue;
        }
        if (m_list.empty()) {
            m_exiting = true;
            break;
        }
        lock.unlock();

        CandidateList candidates;
        int updated;
        {
            CDeviceCallScope pass(&m_passStop);
            updated = KLive_UpdateDev(candidates);
        }
        if (updated == CAMERA_STATUS_OK) {
            if (!lock.try_lock()) {
                SleepInterval();
                continue;
            }
            for (auto it = m_list.begin(); it != m_list.end();) {
                CDevKeepAliveObj* obj = *it;
                ++it;  // the object may unregister itself inside KeepAlive
                obj->KeepAlive(candidates);
            }
            if (m_stop) {
                m_exiting = true;
                candidates.clear();
                break;
            }
            lock.unlock();
        }
        SleepInterval();
    }
    KLive_uninit();
}
