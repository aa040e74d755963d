#include "GVSPFrame.h"

#include <algorithm>
#include <cassert>

namespace {

// Requests for a missing leader are noted like the others (at most three).
constexpr size_t kLeaderRequests = 3;

}  // namespace

void CGVSPFrame::Reset(uint16_t blockId, int64_t nowMs)
{
    m_blockId = blockId;
    ++m_generation;
    m_flags = 0;
    m_count = 0;
    m_highestId = 0;
    m_lastPacketMs = nowMs;
    m_leader = gvsp::Leader{};
    m_buffer.reset();
    m_bytesCopied = 0;
    m_expected = 0;
    m_info = stImageInfo{};
    std::fill(m_states.begin(), m_states.begin() + static_cast<std::ptrdiff_t>(m_entries), GvspPacketEntry{});
    m_entries = 0;
    m_firstMissing = 0;
    m_sorted = 0;
    m_tailFrom = 0;
    m_due.clear();
    m_requests.clear();
    m_requestsHead = 0;
    m_lastGiveUpMs = 0;
    m_activeEpoch = 0;
    m_passedBy = 0;
    m_owed = false;
    m_asked = false;
    m_answered = false;
    m_startedInWindow = false;
    m_lastDatagram = 0;
}

void CGVSPFrame::SizeStates(size_t entries)
{
    if (m_states.size() < entries) {
        m_states.resize(entries, GvspPacketEntry{});
    }
    if (m_entries < entries) {
        m_entries = entries;
    }
    // Each id is in the due list at most once, and in at most one request
    // still waiting for its spacing (a few more for the leader's).
    if (m_due.capacity() < entries) {
        m_due.reserve(entries);
    }
    if (m_requests.capacity() < entries + kLeaderRequests) {
        m_requests.reserve(entries + kLeaderRequests);
    }
}

void CGVSPFrame::MarkReceived(uint32_t packetId, int64_t nowMs)
{
    m_states[packetId].state = PACKET_RECEIVED;
    if (packetId > m_highestId) {
        m_highestId = packetId;
    }
    m_lastPacketMs = nowMs;
    ++m_count;
}

bool CGVSPFrame::IsComplete() const
{
    // Only data copied into this frame counts: a reused buffer may still look
    // full from the frame it held before.
    return m_flags == FLAG_ALL && m_buffer && m_expected != 0 && m_bytesCopied == m_expected &&
           m_buffer->IsComplete();
}

void CGVSPFrame::CollectDue(int64_t nowMs)
{
    const uint32_t end = m_highestId < m_entries ? m_highestId : static_cast<uint32_t>(m_entries);
    auto add = [&](uint32_t id) {
        GvspPacketEntry& e = m_states[id];
        e.due = true;
        m_due.push_back(id);
    };
    // Requests whose spacing has passed: the ids still open below the
    // highest id are due again unless asked for since (those above it are
    // looked at when they come below it).
    while (m_requestsHead < m_requests.size() && nowMs - m_requests[m_requestsHead].atMs >= kResendSpacingMs) {
        const GvspRequestRecord r = m_requests[m_requestsHead++];
        for (uint32_t id = r.first; id <= r.last && id < end; ++id) {
            const GvspPacketEntry& e = m_states[id];
            if (!e.Done() && !e.due && e.lastRequestMs == r.atMs) {
                add(id);
            }
        }
    }
    if (m_requestsHead == m_requests.size()) {
        m_requests.clear();
        m_requestsHead = 0;
    }
    // Ids that came below the highest id: a gap never asked for, or one the
    // tail rule asked for long enough ago.
    for (; m_sorted < end; ++m_sorted) {
        const GvspPacketEntry& e = m_states[m_sorted];
        if (!e.Done() && !e.due && (e.state == PACKET_MISSING || nowMs - e.lastRequestMs >= kResendSpacingMs)) {
            add(m_sorted);
        }
    }
    // Received since they were listed: off the list.
    size_t kept = 0;
    for (uint32_t id : m_due) {
        GvspPacketEntry& e = m_states[id];
        if (!e.Done()) {
            m_due[kept++] = id;
        } else {
            e.due = false;
        }
    }
    m_due.resize(kept);
    if (!std::is_sorted(m_due.begin(), m_due.end())) {
        std::sort(m_due.begin(), m_due.end());
    }
}

void CGVSPFrame::NoteRequested(uint32_t first, uint32_t last, int64_t nowMs)
{
    for (uint32_t id = first; id <= last; ++id) {
        GvspPacketEntry& e = m_states[id];
        switch (e.state) {
        case PACKET_MISSING:
            e.state = PACKET_REQUESTED_ONCE;
            break;
        case PACKET_REQUESTED_ONCE:
            e.state = PACKET_REQUESTED_TWICE;
            break;
        case PACKET_REQUESTED_TWICE:
            e.state = PACKET_GIVEN_UP;
            m_lastGiveUpMs = nowMs;
            break;
        default:
            assert(false && "a request for a packet received or given up");
            break;
        }
        e.lastRequestMs = nowMs;
        e.due = false;
    }
    if (m_requests.size() == m_requests.capacity() && m_requestsHead != 0) {
        // Room at the front, from requests already 30 ms old.
        m_requests.erase(m_requests.begin(), m_requests.begin() + static_cast<std::ptrdiff_t>(m_requestsHead));
        m_requestsHead = 0;
    }
    m_requests.push_back({first, last, nowMs});
    m_asked = true;
}
