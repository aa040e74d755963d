// Calls into the library that are running, counted so that the exit
// handlers do not destroy what a running call still uses. At exit the first
// handler closes the gate (new calls are refused) and waits a bounded time
// for the running ones; whatever they still use then outlives the exit
// handlers instead of being destroyed under them.
//
// Thread-safe; usable before the library's globals are constructed and after
// they are destroyed (constant-initialised atomics only).
#pragma once

#include "DeviceCallScope.h"

class ApiCallGate {
public:
    // Counts the calling thread in while it lives; refused once exit began.
    // Also one call on cameras (CDeviceCallScope), from its first line: a
    // call that waits for another on the same camera benefits from that
    // one's time-out.
    class Call {
    public:
        Call();
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        bool Refused() const { return m_refused; }
        // A request of this call timed out (or gave up after one that did).
        bool RequestTimedOut() const { return m_scope.RequestTimedOut(); }

    private:
        CDeviceCallScope m_scope;
        bool m_refused;
    };

    // Refuses new calls and waits up to waitMs for the running ones to end;
    // true when none runs any more.
    static bool CloseForExit(int waitMs);
    // Whether calls were still running when the gate gave up waiting.
    static bool CallsOutliveExit();
    static bool Closed();
};
