/*
 * Maps a control transfer's outcome to a camera status, logging the request code, value and index
 * when it fails.
 */
#include "UsbProtocol.h"

#include "CameraStatus.h"
#include "DebugLog.h"

int CheckControlResult(int transferResult, uint8_t request, uint16_t value, uint16_t index, uint16_t inLen)
{
    if (transferResult < 0) {
        DebugLog("ioctl:err=%d, cmd %hhu, value %hu, index %hu\n", transferResult, request, value, index);
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    // An inLen of 0 skips the length check; for example, a reply of 6 bytes with inLen 8 fails.
    if (inLen != 0 && transferResult < inLen) {
        DebugLog("ioctl:short reply %d of %hu, cmd %hhu, value %hu, index %hu\n", transferResult, inLen, request,
                 value, index);
        return CAMERA_STATUS_TRANSFER_ERROR;
    }
    return CAMERA_STATUS_OK;
}
