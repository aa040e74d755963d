/*
 * Holds a GigE camera whose stream arrives on a plain socket: device info is filled from its
 * discovery record, and each stream gets a socket-based GVSP receiver.
 */
#include "GigeCameraBySocket.h"

#include "DeviceTypes.h"
#include "GVSPReceiverBySocket.h"

CGigeCameraBySocket::~CGigeCameraBySocket()
{
    CloseOpened();
}

int CGigeCameraBySocket::GetDeviceInfo(tDevInfo* info, DeviceMiscInfo* misc)
{
    if (info == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The discovery thread refreshes m_record under this mutex, so the record is never read
    // halfway through an update.
    std::lock_guard<std::mutex> lock(m_recordMutex);
    gige::FillDevInfoFromRecord(m_record, m_fpgaType, info, misc);
    return CAMERA_STATUS_OK;
}

CGVSPReceiver* CGigeCameraBySocket::CreateGVSPReceiver(const DEZezorarov::Address& streamAddress)
{
    return new CGVSPReceiverBySocket(this, streamAddress);
}
