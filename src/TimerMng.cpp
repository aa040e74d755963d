/*
 * Implements the timer manager, with one thread per timer running TimerThread. That thread waits
 * under m_mutex on the timer's condition variable until the due time, then takes the timer's
 * callback lock, checks again, and calls the callback with m_mutex released. CreateTimer,
 * SetTimerPeriod and DestroyTimer change the timer's fields under m_mutex and wake its thread.
 * DestroyTimer joins that thread, except when it is called from the timer's own callback: then the
 * thread deletes the timer itself and leaves its handle in m_ended for JoinEnded.
 */
#include "TimerMng.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "CameraStatus.h"
#include "DebugLog.h"
#include "InitOrder.h"

namespace {

constexpr int64_t kTickMs = 10;
constexpr int64_t kNsPerMs = 1000000;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::chrono::steady_clock::time_point SteadyAt(int64_t ns)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ns)));
}

// The priority from InitOrder.h fixes when the manager is constructed and destroyed relative to
// other static objects.
CTimerMng g_timerMng __attribute__((init_priority(NBX_INIT_PRIORITY_TIMER_MANAGER)));

}  // namespace

CTimerMng* CTimerMng::GetInstance() { return &g_timerMng; }

CTimerMng::~CTimerMng()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_stop makes every timer thread leave its loop at its next check and makes later
        // CreateTimer calls return null.
        m_stop = true;
        for (CTimer* timer : m_timers) {
            timer->m_wake.notify_all();
            // Threads are moved out under the lock and joined after it is released, because a
            // thread being joined needs m_mutex to see m_stop.
            threads.push_back(std::move(timer->m_thread));
        }
        for (std::thread& thread : m_ended) {
            threads.push_back(std::move(thread));
        }
        m_ended.clear();
    }
    for (std::thread& thread : threads) {
        if (!thread.joinable()) {
            continue;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            // exit() called from a callback: the thread cannot join itself and
            // ends with the process.
            thread.detach();
        } else {
            thread.join();
        }
    }
}

CTimer* CTimerMng::CreateTimer(TimerCallback callback, int periodMs)
{
    if (!callback) {
        DebugLog("CreateTimer: empty callback\n");
        return nullptr;
    }
    // Joins threads left by timers that destroyed themselves, before the lock is taken, since no
    // join happens under m_mutex.
    JoinEnded();
    // The count starts now, so the first call comes periodMs later, and at least one tick later.
    CTimer* timer = new CTimer(std::move(callback), periodMs, NowNs());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) {
        delete timer;
        return nullptr;
    }
    try {
        // It waits for m_mutex before it looks at the timer.
        timer->m_thread = std::thread(&CTimerMng::TimerThread, this, timer);
    } catch (const std::system_error& e) {
        DebugLog("CreateTimer: no timer thread: %s\n", e.what());
        delete timer;
        return nullptr;
    }
    // The id is kept because m_thread is moved out by whoever joins it; DestroyTimer compares the
    // id to detect a call from the timer's own callback.
    timer->m_threadId = timer->m_thread.get_id();
    m_timers.push_back(timer);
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
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A pointer that is not in the list gets -6; only the pointer value is compared.
        if (!IsRegisteredLocked(timer)) {
            return CAMERA_STATUS_BAD_ARGUMENT;
        }
        m_timers.remove(timer);
        // Setting this under the lock and notifying wakes the thread's wait, and its checks then
        // break before any further call.
        timer->m_destroyed = true;
        timer->m_wake.notify_all();
        if (timer->m_threadId == std::this_thread::get_id()) {
            return CAMERA_STATUS_OK;  // its own callback: deleted by its thread once the callback returns
        }
        thread = std::move(timer->m_thread);
    }
    if (thread.joinable()) {
        thread.join();  // a running callback ends first
    }
    delete timer;
    // Also joins threads left by other timers that destroyed themselves.
    JoinEnded();
    return CAMERA_STATUS_OK;
}

int CTimerMng::SetTimerPeriod(CTimer* timer, int periodMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (timer == nullptr || !IsRegisteredLocked(timer)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    timer->m_periodMs = periodMs;
    // The count restarts from now; with a period of 0 the due time is still at least one tick
    // after the last call ended.
    timer->m_lastFireNs = NowNs();
    timer->m_wake.notify_all();
    return CAMERA_STATUS_OK;
}

void CTimerMng::Lock(CTimer* timer)
{
    if (timer != nullptr) {
        timer->m_callbackMutex.lock();
    }
}

void CTimerMng::Unlock(CTimer* timer)
{
    if (timer != nullptr) {
        timer->m_callbackMutex.unlock();
    }
}

void CTimerMng::JoinEnded()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ended.swap(m_ended);
    }
    for (std::thread& thread : ended) {
        thread.join();
    }
}

void CTimerMng::TimerThread(CTimer* timer)
{
    // The due time is the later of the period after m_lastFireNs and one tick after m_lastEndNs. A
    // call ending at t with period 100 ms is due at t+100 ms; with period 0 it is due at t+10 ms.
    auto dueNs = [timer] {
        return std::max(timer->m_lastFireNs + static_cast<int64_t>(timer->m_periodMs) * kNsPerMs,
                        timer->m_lastEndNs + kTickMs * kNsPerMs);
    };
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_stop || timer->m_destroyed) {
            break;
        }
        if (NowNs() < dueNs()) {
            // Woken by a new period, a destroy or a stop; the loop then checks again and
            // recomputes the due time.
            timer->m_wake.wait_until(lock, SteadyAt(dueNs()));
            continue;
        }
        // The callback lock before m_mutex. Whoever held it (Lock) may have
        // set a new period or destroyed the timer meanwhile.
        lock.unlock();
        std::lock_guard<std::recursive_mutex> callbackLock(timer->m_callbackMutex);
        lock.lock();
        if (m_stop || timer->m_destroyed) {
            break;
        }
        if (NowNs() < dueNs()) {
            // No longer due: a period set while this thread waited for the callback lock restarted
            // the count.
            continue;
        }
        lock.unlock();
        timer->m_callback(timer);
        lock.lock();
        // A timer destroyed inside its own callback is not touched here, and the loop then ends.
        if (!timer->m_destroyed) {
            timer->m_lastFireNs = NowNs();  // the period counts from the end of the call
            timer->m_lastEndNs = timer->m_lastFireNs;
        }
    }
    // m_thread is still here only after a self-destroy; DestroyTimer from another thread, and the
    // destructor, move it out first.
    if (timer->m_destroyed && timer->m_thread.joinable()) {
        // Destroyed from its own callback: nobody joins this thread now, and
        // the timer is this thread's to delete.
        m_ended.push_back(std::move(timer->m_thread));
        lock.unlock();
        delete timer;
    }
}
