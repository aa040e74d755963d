#include "DeviceCallScope.h"

namespace {

std::atomic<uint64_t> g_sequence{0};
thread_local CDeviceCallScope* t_innermost = nullptr;
thread_local uint64_t t_outermostBegan = 0;

}  // namespace

CDeviceCallScope::CDeviceCallScope(const std::atomic<bool>* ended)
    : m_began(NextSequence()), m_ended(ended), m_outer(t_innermost)
{
    if (m_outer == nullptr) {
        t_outermostBegan = m_began;
    }
    t_innermost = this;
}

CDeviceCallScope::~CDeviceCallScope()
{
    t_innermost = m_outer;
    if (m_outer == nullptr) {
        t_outermostBegan = 0;
    } else if (m_timedOut) {
        m_outer->m_timedOut = true;
    }
}

uint64_t CDeviceCallScope::NextSequence()
{
    return g_sequence.fetch_add(1) + 1;
}

uint64_t CDeviceCallScope::OutermostBegan()
{
    return t_outermostBegan;
}

bool CDeviceCallScope::Ended()
{
    for (const CDeviceCallScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
        if (scope->m_ended != nullptr && scope->m_ended->load()) {
            return true;
        }
    }
    return false;
}

void CDeviceCallScope::NoteRequestTimedOut()
{
    if (t_innermost != nullptr) {
        t_innermost->m_timedOut = true;
    }
}
