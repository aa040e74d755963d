// Process-wide periodic timers, served by one thread with a 10 ms tick.
//
// Thread-safe. The thread starts with the first timer and ends on its own
// within a tick once no timer is left; it is always joined (by the next
// start or by the manager's destructor), never detached.
//
// Callbacks run in the timer thread one after another, holding only the
// callback lock (Lock/Unlock), never the list mutex. So CreateTimer,
// SetTimerPeriod and DestroyTimer of another timer never wait for a
// callback, and a callback that waits for a device cannot block them.
// Two calls do wait for a callback: DestroyTimer of the timer whose
// callback is running (from another thread), and Lock. Rules for users:
//  - never call DestroyTimer or Lock while holding a device's transfer
//    mutex (callbacks make device calls); CreateTimer and SetTimerPeriod
//    may be called there, they never wait for a callback;
//  - never call DestroyTimer(t) or Lock while holding a lock that a
//    callback (t's, or any, for Lock) may take.
// A callback may call any timer operation, including DestroyTimer of its
// own timer: the timer is then deleted after the callback returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class CTimer;
using TimerCallback = std::function<void(CTimer*)>;

class CTimer {
public:
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

private:
    friend class CTimerMng;
    CTimer(TimerCallback callback, int periodMs, int64_t nowNs)
        : m_callback(std::move(callback)), m_lastFireNs(nowNs), m_periodMs(periodMs)
    {
    }
    ~CTimer() = default;

    const TimerCallback m_callback;
    // Guarded by the manager's list mutex.
    int64_t m_lastFireNs;     // steady clock
    int32_t m_periodMs;       // 0x7FFFFFFF: practically never
    uint64_t m_tickSeen = 0;  // last tick that looked at this timer
    bool m_destroyPending = false;
};

class CTimerMng {
public:
    static CTimerMng* GetInstance();

    CTimerMng() = default;
    // Stops and joins the thread; timers still present (a sensor in a long
    // exposure at process exit) stay with their owners.
    ~CTimerMng();
    CTimerMng(const CTimerMng&) = delete;
    CTimerMng& operator=(const CTimerMng&) = delete;

    // First call one period from now. Null for an empty callback or when
    // the thread cannot be started.
    CTimer* CreateTimer(TimerCallback callback, int periodMs);
    // 0; -6 for a timer that is not (or no longer) registered. A null timer
    // is accepted and does nothing.
    int DestroyTimer(CTimer* timer);
    // Restarts the count: the next call one full period from now. 0 or -6.
    int SetTimerPeriod(CTimer* timer, int periodMs);
    // Keeps callbacks out while held (recursive; a callback already holds it).
    void Lock();
    void Unlock();

private:
    void TimerThread();
    void RunDueTimers();
    bool IsRegisteredLocked(const CTimer* timer) const;

    // Order: m_callbackMutex before m_mutex. m_mutex is held only briefly,
    // never across a callback or a join.
    std::recursive_mutex m_callbackMutex;
    std::mutex m_mutex;
    std::condition_variable m_tickCv;  // the tick wait; stop and "list empty"
    std::condition_variable m_doneCv;  // a callback returned
    std::list<CTimer*> m_timers;       // owned by their creators
    std::thread m_thread;              // the current or the last (ended) thread
    std::thread::id m_threadId;
    bool m_threadAlive = false;        // serving; cleared by the thread as it ends
    bool m_stop = false;               // the destructor runs
    uint64_t m_tickSeq = 0;
    CTimer* m_running = nullptr;       // timer whose callback runs now
};
