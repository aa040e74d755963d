// One call on cameras under way in this thread: an exported call, a
// camera-layer call, a device's own open or close, a reconnection, a pass of
// the keep-alive service. Scopes nest; each thread keeps its own stack.
//
// A camera that did not answer one request will not answer the next: a
// request to a device that timed out after the outermost scope of this
// thread began answers at once with the time-out's code (CQNDevice). Bound
// to the call, not to the device: a call that begins after the time-out asks
// the camera again, so a camera that answers again is asked again.
//
// Thread-safety: the stack is the thread's own; the sequence is atomic.
// CCallStop has its own mutex, taken under a transport's request lock and
// around nothing else. The scopes are usable before and after the
// library's globals live (constant-initialised only).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Ends the calls bound to it (a service's passes): once stopped, their
// requests answer at once; Stop returns when no request of theirs is under
// way, so none reaches a camera after it.
class CCallStop {
public:
    void Stop();
    bool Stopped();
    // Calls bound to it run again (no call of the last round is left).
    void Reset();
    // A request of a call bound to it begins (false: stopped, not sent) and ends.
    bool EnterRequest();
    void LeaveRequest();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_stopped = false;
    int m_requests = 0;  // under way
};

class CDeviceCallScope {
public:
    // With `stop`, the call's requests end with it (CCallStop).
    explicit CDeviceCallScope(CCallStop* stop = nullptr);
    ~CDeviceCallScope();
    CDeviceCallScope(const CDeviceCallScope&) = delete;
    CDeviceCallScope& operator=(const CDeviceCallScope&) = delete;

    // Whether a request of this call (inner scopes included) timed out, or
    // answered at once because one had.
    bool RequestTimedOut() const { return m_timedOut; }

    // Process-wide order of scope beginnings and time-outs: each call
    // answers a later number than every call before it.
    static uint64_t NextSequence();
    // Where this thread's outermost scope began; 0 outside any scope.
    static uint64_t OutermostBegan();
    // The stop this thread's call is bound to, or null.
    static CCallStop* Stop();
    // Whether this thread's call was stopped.
    static bool Stopped();
    // A request of this thread timed out or was given up: its scopes learn it.
    static void NoteRequestTimedOut();

private:
    uint64_t m_began;
    bool m_timedOut = false;
    CCallStop* m_stop;
    CDeviceCallScope* m_outer;
};
