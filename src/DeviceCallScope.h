// One call on cameras under way in this thread: an exported call, a
// camera-layer call, a device's own open or close, a reconnection. Scopes
// nest; each thread keeps its own stack.
//
// A camera that did not answer one request will not answer the next: a
// request to a device that timed out after the outermost scope of this
// thread began answers at once with the time-out's code (CQNDevice). Bound
// to the call, not to the device: a call that begins after the time-out asks
// the camera again, so a camera that answers again is asked again.
//
// Thread-safety: the stack is the thread's own; the sequence is atomic.
// Usable before and after the library's globals live (constant-initialised
// only).
#pragma once

#include <atomic>
#include <cstdint>

class CDeviceCallScope {
public:
    // With `ended`, the call gives every request up once it is set (a pass
    // of a service that is to stop).
    explicit CDeviceCallScope(const std::atomic<bool>* ended = nullptr);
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
    // Whether a scope of this thread was told to end.
    static bool Ended();
    // A request of this thread timed out or was given up: its scopes learn it.
    static void NoteRequestTimedOut();

private:
    uint64_t m_began;
    bool m_timedOut = false;
    const std::atomic<bool>* m_ended;
    CDeviceCallScope* m_outer;
};
