#include "GVSPReceiver.h"

#include "DebugLog.h"
#include "SocketException.h"

namespace {

constexpr int kStreamReceiveBuffer = 10485760;

}  // namespace

int CGVSPReceiver::OpenSocket()
{
    try {
        if (m_socket.bind(static_cast<uint16_t>(0)) == 0) {
            const uint8_t greeting = 0;
            // The camera learns where to stream from this one byte.
            if (m_socket.send(m_streamAddress, &greeting, 1) == 1) {
                m_socket.SetBufferSizes(0, kStreamReceiveBuffer);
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
