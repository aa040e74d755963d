#include "ApiCallGate.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> g_running{0};
std::atomic<bool> g_closed{false};
std::atomic<bool> g_outlive{false};

}  // namespace

ApiCallGate::Call::Call() : m_refused(false)
{
    // Counted in before looking at the gate: CloseForExit either sees this
    // call running or the call sees the gate closed.
    g_running.fetch_add(1);
    if (g_closed.load()) {
        g_running.fetch_sub(1);
        m_refused = true;
    }
}

ApiCallGate::Call::~Call()
{
    if (!m_refused) {
        g_running.fetch_sub(1);
    }
}

bool ApiCallGate::CloseForExit(int waitMs)
{
    g_closed.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (g_running.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            g_outlive.store(true);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool ApiCallGate::CallsOutliveExit()
{
    return g_outlive.load();
}

bool ApiCallGate::Closed()
{
    return g_closed.load();
}
