#include "TimerMng.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "CameraStatus.h"
#include "DebugLog.h"
#include "InitOrder.h"

namespace {

constexpr std::chrono::milliseconds kTick{10};
constexpr int64_t kNsPerMs = 1000000;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CTimerMng g_timerMng __attribute__((init_priority(NBX_INIT_PRIORITY_TIMER_MANAGER)));

}  // namespace

CTimerMng* CTimerMng::GetInstance() { return &g_timerMng; }

CTimerMng::~CTimerMng()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_tickCv.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // exit() called from a callback: the thread cannot join itself and
            // ends with the process.
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

CTimer* CTimerMng::CreateTimer(TimerCallback callback, int periodMs)
{
    if (!callback) {
        DebugLog("CreateTimer: empty callback\n");
        return nullptr;
    }
    CTimer* timer = new CTimer(std::move(callback), periodMs, NowNs());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) {
        delete timer;
        return nullptr;
    }
    m_timers.push_back(timer);
    if (!m_threadAlive) {
        // The previous thread, if any, has left its loop for good: it only
        // returns after clearing m_threadAlive under this mutex.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        try {
            m_thread = std::thread(&CTimerMng::TimerThread, this);
        } catch (const std::system_error& e) {
            DebugLog("CreateTimer: no timer thread: %s\n", e.what());
            m_timers.pop_back();
            delete timer;
            return nullptr;
        }
        m_threadId = m_thread.get_id();
        m_threadAlive = true;
    }
    return timer;
}

bool CTimerMng::IsRegisteredLocked(const CTimer* timer) const
{
    return std::find(m_timers.begin(), m_timers.end(), timer) != m_timers.end();
}

int CTimerMng::DestroyTimer(CTimer* timer)
{
    if (timer == nullptr) {
        return CAMERA_STATUS_OK;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!IsRegisteredLocked(timer)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    m_timers.remove(timer);
    if (m_timers.empty()) {
        m_tickCv.notify_all();  // lets the thread end now instead of at its next tick
    }
    if (m_running == timer) {
        if (std::this_thread::get_id() == m_threadId) {
            timer->m_destroyPending = true;  // deleted once its callback returns
            return CAMERA_STATUS_OK;
        }
        m_doneCv.wait(lock, [&] { return m_running != timer; });
    }
    lock.unlock();
    delete timer;
    return CAMERA_STATUS_OK;
}

int CTimerMng::SetTimerPeriod(CTimer* timer, int periodMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (timer == nullptr || !IsRegisteredLocked(timer)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    timer->m_periodMs = periodMs;
    timer->m_lastFireNs = NowNs();
    return CAMERA_STATUS_OK;
}

void CTimerMng::Lock() { m_callbackMutex.lock(); }

void CTimerMng::Unlock() { m_callbackMutex.unlock(); }

void CTimerMng::TimerThread()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_tickCv.wait_until(lock, std::chrono::steady_clock::now() + kTick,
                            [this] { return m_stop || m_timers.empty(); });
        if (m_stop || m_timers.empty()) {
            break;
        }
        ++m_tickSeq;
        lock.unlock();
        RunDueTimers();
        lock.lock();
    }
    m_threadAlive = false;
}

void CTimerMng::RunDueTimers()
{
    for (;;) {
        // Taken before m_mutex, so a user holding Lock() never finds a
        // callback chosen but not yet started.
        std::lock_guard<std::recursive_mutex> callbackLock(m_callbackMutex);
        CTimer* due = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                return;
            }
            // Restart from the front after every callback: the list may have
            // changed while it ran. Each timer is looked at once per tick.
            const int64_t now = NowNs();
            for (CTimer* timer : m_timers) {
                if (timer->m_tickSeen == m_tickSeq) {
                    continue;
                }
                timer->m_tickSeen = m_tickSeq;
                if (now - timer->m_lastFireNs >= static_cast<int64_t>(timer->m_periodMs) * kNsPerMs) {
                    due = timer;
                    break;
                }
            }
            if (due == nullptr) {
                return;
            }
            m_running = due;
        }
        due->m_callback(due);
        bool destroyed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = nullptr;
            destroyed = due->m_destroyPending;
            if (!destroyed) {
                due->m_lastFireNs = NowNs();  // the period counts from the end of the call
            }
        }
        m_doneCv.notify_all();
        if (destroyed) {
            delete due;
        }
    }
}
