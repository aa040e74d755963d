#include "GVSPFrame.h"

#include <algorithm>

void CGVSPFrame::Reset(uint16_t blockId, int64_t nowMs)
{
    m_blockId = blockId;
    ++m_generation;
    m_flags = 0;
    m_count = 0;
    m_highestId = 0;
    m_lastPacketMs = nowMs;
    m_pending.clear();
    m_leader = gvsp::Leader{};
    m_buffer.reset();
    m_bytesCopied = 0;
    m_expected = 0;
    std::fill(m_states.begin(), m_states.begin() + static_cast<std::ptrdiff_t>(m_entries), GvspPacketEntry{});
    m_entries = 0;
    m_firstMissing = 0;
    m_scannedHighest = 0;
    m_lastScanMs = 0;
    m_lastGiveUpMs = 0;
    m_activeEpoch = 0;
    m_passedBy = 0;
    m_owed = false;
}

void CGVSPFrame::SizeStates(size_t entries)
{
    if (m_states.size() < entries) {
        m_states.resize(entries, GvspPacketEntry{});
    }
    if (m_entries < entries) {
        m_entries = entries;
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
