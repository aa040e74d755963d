// The stream side of a GigE camera: a UDP socket that receives the camera's
// GVSP datagrams and the frames they are assembled into. Created by the
// camera's OpenStream and deleted by its CloseStream.
#pragma once

#include <cstdint>

#include "Address.h"
#include "UDP.h"

class CGigeCamera;
class CFrameBucketProducer;

class CGVSPReceiver {
public:
    CGVSPReceiver(CGigeCamera* camera, const DEZezorarov::Address& streamAddress)
        : m_camera(camera), m_streamAddress(streamAddress)
    {
    }
    virtual ~CGVSPReceiver() = default;
    CGVSPReceiver(const CGVSPReceiver&) = delete;
    CGVSPReceiver& operator=(const CGVSPReceiver&) = delete;

    // Image bytes a full payload packet carries.
    virtual int InitFrames(int payloadSize) = 0;
    virtual void ReleaseFrames() = 0;
    virtual int OpenStream(CFrameBucketProducer* producer) = 0;
    virtual void CloseStream() = 0;
    virtual int StartCapture() = 0;
    virtual void StopCapture() = 0;

    // Binds the stream socket and greets the camera's stream port with one
    // byte. 0 or -1.
    int OpenSocket();
    void CloseSocket();
    uint16_t GetLocalPort() const { return m_localPort; }

protected:
    CGigeCamera* m_camera;  // owns this receiver
    DEZezorarov::Address m_streamAddress;
    DEZezorarov::UDP m_socket;
    uint16_t m_localPort = 0;
};
