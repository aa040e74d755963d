/*
 * Implements the stop gate and each thread's stack of call scopes. A CCallStop counts requests
 * under its own mutex. EnterRequest refuses once it is stopped, and Stop blocks until the count
 * returns to zero. Each scope links itself as the thread's innermost on construction and unlinks
 * on destruction, so scopes must end in reverse order on the thread that made them. A time-out is
 * passed outward as each scope ends.
 */
#include "DeviceCallScope.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_sequence{0};
thread_local CDeviceCallScope* t_innermost = nullptr;

}  // namespace

void CCallStop::Stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopped = true;
    // m_stopped is set before the wait, so no new request can enter while Stop waits for the ones
    // under way to leave.
    m_idle.wait(lock, [this] { return m_requests == 0; });
}

bool CCallStop::Stopped()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

void CCallStop::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = false;
}

bool CCallStop::EnterRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) {
        return false;
    }
    ++m_requests;
    return true;
}

void CCallStop::LeaveRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_requests == 0) {
        m_idle.notify_all();
    }
}

CDeviceCallScope::CDeviceCallScope(CCallStop* stop)
    : m_began(NextSequence()), m_stop(stop), m_outer(t_innermost)
{
    t_innermost = this;
}

CDeviceCallScope::~CDeviceCallScope()
{
    t_innermost = m_outer;
    if (m_outer != nullptr && m_timedOut) {
        m_outer->m_timedOut = true;
    }
}

uint64_t CDeviceCallScope::NextSequence()
{
    // fetch_add returns the previous value, so the first number is 1 and 0 is free to mean
    // "outside any scope" in OutermostBegan.
    return g_sequence.fetch_add(1) + 1;
}

uint64_t CDeviceCallScope::OutermostBegan()
{
    const CDeviceCallScope* scope = t_innermost;
    if (scope == nullptr) {
        return 0;
    }
    while (scope->m_outer != nullptr) {
        scope = scope->m_outer;
    }
    return scope->m_began;
}

CCallStop* CDeviceCallScope::Stop()
{
    for (const CDeviceCallScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
        if (scope->m_stop != nullptr) {
            return scope->m_stop;
        }
    }
    return nullptr;
}

bool CDeviceCallScope::Stopped()
{
    CCallStop* stop = Stop();
    return stop != nullptr && stop->Stopped();
}

void CDeviceCallScope::NoteRequestTimedOut()
{
    if (t_innermost != nullptr) {
        t_innermost->m_timedOut = true;
    }
}
