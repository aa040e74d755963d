#include "SensorInf.h"

#include <algorithm>
#include <cassert>

#include "DebugLog.h"
#include "MediaType.h"

SensorInf::SensorInf(SensorTypeE type, imginf* dev) : m_ImgInf(dev), m_SensorType(type)
{
    assert(m_ImgInf != nullptr && "m_ImgInf != nullptr");
}

int SensorInf::SetWdr(int)
{
    return CAMERA_STATUS_UNSUPPORTED;
}

int SensorInf::GetWdr(int* on)
{
    if (on != nullptr) {
        *on = 0;
    }
    return CAMERA_STATUS_UNSUPPORTED;
}

int SensorInf::SetRoiOffset(int, int)
{
    return CAMERA_STATUS_OK;
}

int SensorInf::SetAeTarget(int)
{
    return CAMERA_STATUS_UNSUPPORTED;
}

void SensorInf::OnFrame(CFrameBufferShared&) {}

void SensorInf::SetFramesPerTrigger(uint32_t n)
{
    m_FramesPerTrigger = n;
    m_FrameCounter = 0;
}

int SensorInf::SetPixelFormat(uint32_t mediaType)
{
    SensorCapability cap;
    GetCapability(cap);
    const std::vector<uint32_t>& list = cap.vecMediaTypes;
    uint32_t chosen = mediaType;
    if (std::find(list.begin(), list.end(), mediaType) == list.end()) {
        DebugLog("Set the pixel format %u current sensor don't support, use the default format\r\n", mediaType);
        chosen = list.empty() ? mediaType : list.front();
    }
    switch (chosen) {
    case CAMERA_MEDIA_TYPE_MONO8:
    case CAMERA_MEDIA_TYPE_MONO8_SIGNED:
    case CAMERA_MEDIA_TYPE_BAYGR8:
    case CAMERA_MEDIA_TYPE_BAYRG8:
    case CAMERA_MEDIA_TYPE_BAYGB8:
    case CAMERA_MEDIA_TYPE_BAYBG8:
        m_DepthBits = 0;
        break;
    case CAMERA_MEDIA_TYPE_MONO12:
    case CAMERA_MEDIA_TYPE_MONO12_PACKED:
    case CAMERA_MEDIA_TYPE_BAYGR12:
    case CAMERA_MEDIA_TYPE_BAYRG12:
    case CAMERA_MEDIA_TYPE_BAYGB12:
    case CAMERA_MEDIA_TYPE_BAYBG12:
        m_DepthBits = 0x20;
        break;
    case CAMERA_MEDIA_TYPE_MONO16:
    case CAMERA_MEDIA_TYPE_BAYGR16:
    case CAMERA_MEDIA_TYPE_BAYRG16:
    case CAMERA_MEDIA_TYPE_BAYGB16:
    case CAMERA_MEDIA_TYPE_BAYBG16:
    case CAMERA_MEDIA_TYPE_YUV422:
        m_DepthBits = 0x30;
        break;
    default:
        DebugLog("The bayer format we don't recognize, format 0x%x\r\n", chosen);
        m_DepthBits = 0;
        break;
    }
    m_PixelFormat = chosen;
    return CAMERA_STATUS_OK;
}

int SensorInf::SetupImage(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint16_t x2, uint16_t y2,
                          uint32_t ddrBytes, uint8_t bufMode)
{
    const int fpga = GetFpgaType();
    const bool mapped = (fpga >= 1 && fpga <= 9) || (fpga >= 100 && fpga <= 109) || (fpga >= 200 && fpga <= 204) ||
                        (fpga >= 300 && fpga <= 302) || (fpga >= 304 && fpga <= 306);
    if (!mapped) {
        return CAMERA_STATUS_OK;
    }
    uint32_t slot;
    int ret;
    if (m_DepthBits == 0) {
        ret = SetFpgaWindow(x, y, width, height, x2, y2, 8);
        slot = static_cast<uint32_t>(width) * height + 256;
    } else {
        ret = SetFpgaWindow(x, y, width, height, x2, y2, 16);
        slot = (static_cast<uint32_t>(width) * height + 128) * 2;
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    if (slot & 0xFFFFF) {
        slot = (slot & ~0xFFFFFu) + 0x100000;
    }
    ret = SetFpgaBuffer(0, (ddrBytes / slot) * slot, slot, bufMode);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    return SetFpgaPixelFormat(m_PixelFormat);
}

int SensorInf::BufModeFromParam(int bufferMode)
{
    return (bufferMode == 1 || bufferMode == 2) ? bufferMode : 0;
}

// Factory. Types without a driver answer null.
SensorInf* CreateSensor(SensorTypeE, imginf*)
{
    return nullptr;
}

SensorInf* CreateSensorNoProbe(SensorTypeE, imginf*)
{
    return nullptr;
}

int IsSensorPresent(SensorTypeE, imginf*)
{
    return 0;
}

int GetSensorInfoByType(SensorTypeE, SensorInfo* info)
{
    if (info != nullptr) {
        *info = SensorInfo{};
    }
    return CAMERA_STATUS_NO_SENSOR;
}
