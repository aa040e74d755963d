#include "CameraObject.h"

#include <syslog.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "InitOrder.h"

namespace {

// How long process exit waits for exported calls still running (an open
// loading an FPGA design, a setter reopening the stream) before it leaves
// what they use in place instead of destroying it.
constexpr int kExitWaitMs = 5000;

// The maps live on the heap: when calls outlive the exit wait, their exit
// handlers leave them allocated rather than destroy them under those calls.
struct SerialMapState {
    std::mutex mutex;
    std::unordered_map<int, std::string> map;
    int counter = 0;
};

struct SerialMap {
    SerialMapState* state = new SerialMapState;
    ~SerialMap()
    {
        if (!ApiCallGate::CallsOutliveExit()) {
            delete state;
        }
    }
};

enum class OpenState { Opening, Open, Closing };

struct Entry {
    OpenState state;
    CameraObjectShared obj;  // set while open
};

struct ObjectMapState {
    std::mutex mutex;
    std::condition_variable changed;  // an id finished opening or closing
    std::unordered_map<int, Entry> map;
};

struct ObjectMap {
    ObjectMapState* state = new ObjectMapState;
    ~ObjectMap();
};

SerialMap g_serialMap __attribute__((init_priority(NBX_INIT_PRIORITY_SERIAL_MAP)));
ObjectMap g_objectMap __attribute__((init_priority(NBX_INIT_PRIORITY_OBJECT_MAP)));

// The first exit handler of the library: readers waiting for frames return,
// new calls are refused, running calls get a bounded time to end. Open
// cameras are neither closed nor deleted.
ObjectMap::~ObjectMap()
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        for (auto& entry : state->map) {
            if (entry.second.obj) {
                entry.second.obj->closing = true;
                CameraAbortWaits(entry.second.obj->control);
            }
        }
    }
    if (ApiCallGate::CloseForExit(kExitWaitMs)) {
        delete state;
    }
}

}  // namespace

CameraObject::~CameraObject()
{
    if (closing) {
        released.set_value();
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
        ObjectMapState& m = *g_objectMap.state;
        std::lock_guard<std::mutex> lock(m.mutex);
        auto it = m.map.find(cameraId);
        if (it != m.map.end() && it->second.state == OpenState::Open) {
            return it->second.obj;
        }
    }
    if (log) {
        ExportLog("can't find camera handle from iCameraID %d\\r\\n", cameraId);
    }
    return nullptr;
}

bool BeginOpen(int cameraId)
{
    ObjectMapState& m = *g_objectMap.state;
    std::unique_lock<std::mutex> lock(m.mutex);
    for (;;) {
        auto it = m.map.find(cameraId);
        if (it == m.map.end()) {
            m.map.emplace(cameraId, Entry{OpenState::Opening, nullptr});
            return true;
        }
        if (it->second.state == OpenState::Open) {
            return false;
        }
        m.changed.wait(lock);
    }
}

void FinishOpen(int cameraId, const CameraObjectShared& obj)
{
    ObjectMapState& m = *g_objectMap.state;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (obj) {
            m.map[cameraId] = Entry{OpenState::Open, obj};
        } else {
            m.map.erase(cameraId);
        }
    }
    m.changed.notify_all();
}

CameraObjectShared BeginClose(int cameraId)
{
    ObjectMapState& m = *g_objectMap.state;
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.map.find(cameraId);
    if (it == m.map.end() || it->second.state != OpenState::Open) {
        return nullptr;
    }
    it->second.state = OpenState::Closing;
    return std::move(it->second.obj);
}

void FinishClose(int cameraId)
{
    ObjectMapState& m = *g_objectMap.state;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.map.erase(cameraId);
    }
    m.changed.notify_all();
}

CameraCall::CameraCall(int cameraId, bool log)
{
    if (!m_gate.Refused()) {
        m_obj = FindCameraObject(cameraId, log);
    }
}

int CameraIdForSerial(const std::string& serial)
{
    SerialMapState& m = *g_serialMap.state;
    std::lock_guard<std::mutex> lock(m.mutex);
    for (const auto& entry : m.map) {
        if (entry.second == serial) {
            return entry.first;
        }
    }
    int id = ++m.counter;
    m.map.emplace(id, serial);
    return id;
}

std::string SerialForCameraId(int cameraId)
{
    SerialMapState& m = *g_serialMap.state;
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.map.find(cameraId);
    return it == m.map.end() ? std::string() : it->second;
}
