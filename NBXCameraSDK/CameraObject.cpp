#include "CameraObject.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "InitOrder.h"

namespace {

struct SerialMap {
    std::mutex mutex;
    std::unordered_map<int, std::string> map;
    int counter = 0;
};

struct ObjectMap {
    std::mutex mutex;
    std::unordered_map<int, CameraObjectShared> map;
};

SerialMap g_serialMap __attribute__((init_priority(NBX_INIT_PRIORITY_SERIAL_MAP)));
ObjectMap g_objectMap __attribute__((init_priority(NBX_INIT_PRIORITY_OBJECT_MAP)));

}  // namespace

CameraObject::~CameraObject()
{
    if (closing && control != nullptr) {
        CameraDevUnInit(control);
    }
}

void ExportLog(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    syslog(LOG_INFO, "nbxcamera: \"%s\"", text);
}

CameraObjectShared FindCameraObject(int cameraId, bool log)
{
    {
        std::lock_guard<std::mutex> lock(g_objectMap.mutex);
        auto it = g_objectMap.map.find(cameraId);
        if (it != g_objectMap.map.end()) {
            return it->second;
        }
    }
    if (log) {
        ExportLog("can't find camera handle from iCameraID %d\\r\\n", cameraId);
    }
    return nullptr;
}

void StoreCameraObject(int cameraId, const CameraObjectShared& obj)
{
    CameraObjectShared replaced;
    std::lock_guard<std::mutex> lock(g_objectMap.mutex);
    CameraObjectShared& slot = g_objectMap.map[cameraId];
    replaced.swap(slot);
    slot = obj;
}

CameraObjectShared RemoveCameraObject(int cameraId)
{
    std::lock_guard<std::mutex> lock(g_objectMap.mutex);
    auto it = g_objectMap.map.find(cameraId);
    if (it == g_objectMap.map.end()) {
        return nullptr;
    }
    CameraObjectShared obj = std::move(it->second);
    g_objectMap.map.erase(it);
    return obj;
}

int CameraIdForSerial(const std::string& serial)
{
    std::lock_guard<std::mutex> lock(g_serialMap.mutex);
    for (const auto& entry : g_serialMap.map) {
        if (entry.second == serial) {
            return entry.first;
        }
    }
    int id = ++g_serialMap.counter;
    g_serialMap.map.emplace(id, serial);
    return id;
}

std::string SerialForCameraId(int cameraId)
{
    std::lock_guard<std::mutex> lock(g_serialMap.mutex);
    auto it = g_serialMap.map.find(cameraId);
    return it == g_serialMap.map.end() ? std::string() : it->second;
}
