#include "GVSPReceiver.h"

#include <atomic>

#include "DebugLog.h"
#include "SocketException.h"

namespace {

constexpr int kStreamReceiveBuffer = 10485760;

// A process that may not pass the system's limit gets a smaller buffer than
// asked, and a stream that outruns it loses packets: said once, with the
// size granted, so that the user sees why.
void NoteReceiveBuffer(int reported)
{
    static std::atomic<bool> said{false};
    const int granted = reported / 2;  // the system reports twice the size granted
    if (reported >= 0 && granted < kStreamReceiveBuffer && !said.exchange(true)) {
        DebugLog("GVSP receive buffer is %d bytes, not the %d asked (the system's limit, net.core.rmem_max)\r\n",
                 granted, kStreamReceiveBuffer);
    }
}

}  // namespace

int CGVSPReceiver::OpenSocket()
{
    try {
        if (m_socket.bind(static_cast<uint16_t>(0)) == 0) {
            const uint8_t greeting = 0;
            // The camera learns where to stream from this one byte.
            if (m_socket.send(m_streamAddress, &greeting, 1) == 1) {
                m_socket.SetBufferSizes(0, kStreamReceiveBuffer);
                NoteReceiveBuffer(m_socket.GetReceiveBufferSize());
                m_localPort = m_socket.get_port();
                DebugLog("GVSP local port is %u\r\n", m_localPort);
                return 0;
            }
        }
    } catch (const DEZezorarov::SocketException&) {
    }
    DebugLog("Send a GVSP dummy packet to GigE Camera failed\r\n");
    m_socket.close();
    return -1;
}

void CGVSPReceiver::CloseSocket()
{
    m_socket.close();
}
