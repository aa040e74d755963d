// Process-wide periodic timers, each served by a thread of its own.
//
// Thread-safe. A timer's thread starts with CreateTimer and ends with
// DestroyTimer, which joins it; a timer destroyed from its own callback
// ends its thread once the callback returns, and that thread is joined by
// the manager's next CreateTimer or DestroyTimer, or by its destructor. No
// thread is left once the last timer is destroyed, and none is detached.
//
// A callback runs once its period has passed since the end of its previous
// call (since CreateTimer, or since SetTimerPeriod when that came later),
// and never sooner than one tick (10 ms) after the end of its previous call
// (or CreateTimer): a period of 0 fires every tick, 0x7FFFFFFF ms
// practically never. Since every timer has its own thread, a callback that
// waits (a camera whose requests time out) delays only its own timer: other
// timers' callbacks keep their periods, and no call on another timer waits
// for it.
//
// Exclusion is per timer: each timer has a callback lock (recursive), held
// while its callback runs; Lock(t)/Unlock(t) take it, which keeps t's
// callback out (t's own callback already holds it).
//
// Waits, and the rules for users that follow from them:
//  - DestroyTimer(t) waits for t's running callback, and Lock(t) for t's
//    callback; neither waits for any other timer's. CreateTimer,
//    SetTimerPeriod and Unlock never wait for a callback.
//  - Never call DestroyTimer(t) or Lock(t) while holding a lock that t's
//    callback may take (a device's transfer mutex, when t's callback makes
//    device calls), nor DestroyTimer(t) while holding Lock(t) outside t's
//    callback.
//  - Callbacks must not wait for each other in a cycle: two callbacks that
//    each destroy or Lock the other's timer deadlock.
// A callback may call any timer operation, including DestroyTimer of its
// own timer: the timer is then deleted after the callback returns.
//
// Lock order: a timer's callback lock before the manager's mutex m_mutex.
// m_mutex is held only briefly: never across a callback, a join, or the
// taking of a callback lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

class CTimer;
using TimerCallback = std::function<void(CTimer*)>;

class CTimer {
public:
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

private:
    friend class CTimerMng;
    CTimer(TimerCallback callback, int periodMs, int64_t nowNs)
        : m_callback(std::move(callback)), m_lastFireNs(nowNs), m_lastEndNs(nowNs), m_periodMs(periodMs)
    {
    }
    ~CTimer() = default;

    const TimerCallback m_callback;
    std::recursive_mutex m_callbackMutex;  // held while the callback runs, and by Lock
    std::condition_variable m_wake;        // with the manager's m_mutex: a new period, destroy, stop
    // Guarded by the manager's m_mutex.
    int64_t m_lastFireNs;        // steady clock: where the period counts from
    int64_t m_lastEndNs;         // steady clock: end of the last call (creation at first)
    int32_t m_periodMs;          // 0x7FFFFFFF: practically never
    bool m_destroyed = false;    // removed from the list; its thread ends
    std::thread m_thread;        // moved out by whoever joins it
    std::thread::id m_threadId;
};

class CTimerMng {
public:
    static CTimerMng* GetInstance();

    CTimerMng() = default;
    // Stops and joins every timer's thread (a running callback is waited
    // for); timers still present (a sensor in a long exposure at process
    // exit) stay with their owners.
    ~CTimerMng();
    CTimerMng(const CTimerMng&) = delete;
    CTimerMng& operator=(const CTimerMng&) = delete;

    // First call one period from now. Null for an empty callback or when
    // its thread cannot be started.
    CTimer* CreateTimer(TimerCallback callback, int periodMs);
    // 0; -6 for a timer that is not (or no longer) registered. A null timer
    // is accepted and does nothing. Once it returns (other than from the
    // timer's own callback) the callback neither runs nor starts again.
    int DestroyTimer(CTimer* timer);
    // Restarts the count: the next call one full period from now. 0 or -6.
    int SetTimerPeriod(CTimer* timer, int periodMs);
    // Keeps the timer's callback out while held (recursive; the callback
    // already holds it). A null timer does nothing. The timer must not be
    // destroyed while held.
    void Lock(CTimer* timer);
    void Unlock(CTimer* timer);

private:
    void TimerThread(CTimer* timer);
    bool IsRegisteredLocked(const CTimer* timer) const;
    // Joins the threads of timers destroyed from their own callbacks.
    void JoinEnded();

    std::mutex m_mutex;
    std::list<CTimer*> m_timers;       // owned by their creators
    std::vector<std::thread> m_ended;  // threads of timers destroyed from their callbacks
    bool m_stop = false;               // the destructor runs
};
