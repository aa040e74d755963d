/*
 * Keeps one camera manager per process, together with the camera controls opened through it.
 * GetCameraMgr creates the manager on first use. CameraSdkUninit deletes it, and so does the
 * holder's destructor at exit unless a call is still running. Opening a camera resolves a device
 * by index, friendly name or serial, opens it in the device manager, then builds and initialises a
 * CameraControl that stays in m_cameras until CameraDevUnInit erases and deletes it. m_mgrMutex is
 * recursive because Append and GetDevListInfo take it again while their callers already hold it.
 */
#include "VORavariMgr.h"

#include <algorithm>
#include <cstring>

#include "ApiCallGate.h"
#include "CameraControl.h"
#include "DebugLog.h"
#include "InitOrder.h"

namespace {

// The singleton holder: zeroed at load time; its destructor is the exit
// handler that deletes the manager.
struct CameraMgrHolder {
    VORavariMgr* pMgr = nullptr;
    std::mutex mutex;
    ~CameraMgrHolder();
};

void DeleteCameraMgr(CameraMgrHolder* holder)
{
    // A call that outlived the exit wait may still be inside the manager:
    // it stays, so nothing is destroyed under that call.
    if (holder->pMgr != nullptr && !ApiCallGate::CallsOutliveExit()) {
        delete holder->pMgr;
    }
}

CameraMgrHolder::~CameraMgrHolder()
{
    DeleteCameraMgr(this);
}

// init_priority fixes when this holder is built and destroyed relative to other prioritised
// statics, so its exit-time delete runs in a known order.
CameraMgrHolder g_cameraMgr __attribute__((init_priority(NBX_INIT_PRIORITY_CAMERA_MANAGER)));

}  // namespace

VORavariMgr* GetCameraMgr()
{
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object, and the mutex lets only one thread construct it.
    VORavariMgr* mgr = __atomic_load_n(&g_cameraMgr.pMgr, __ATOMIC_ACQUIRE);
    if (mgr == nullptr) {
        std::lock_guard<std::mutex> lock(g_cameraMgr.mutex);
        mgr = g_cameraMgr.pMgr;
        if (mgr == nullptr) {
            mgr = new VORavariMgr();
            __atomic_store_n(&g_cameraMgr.pMgr, mgr, __ATOMIC_RELEASE);
        }
    }
    return mgr;
}

void CameraSdkUninit()
{
    // The exchange leaves null behind, so a second call or the exit handler finds nothing to
    // delete, and a later GetCameraMgr builds a new manager.
    VORavariMgr* mgr = __atomic_exchange_n(&g_cameraMgr.pMgr, nullptr, __ATOMIC_ACQ_REL);
    delete mgr;
}

VORavariMgr::VORavariMgr() = default;

VORavariMgr::~VORavariMgr()
{
    // The keep-alive thread makes virtual calls on this object: it ends
    // before the base destructors switch the object's dynamic type.
    KLive_Shutdown();
    std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
    // Open cameras are left as they are at exit: neither closed nor deleted.
    // They stay listed where leak checkers can still see them.
    static auto* leftOpen = new std::list<CameraControl*>;
    leftOpen->splice(leftOpen->end(), m_cameras);
    m_cameraCount = 0;
}

int VORavariMgr::GetCameraCount(int* count)
{
    RefreshDevices();
    int n = GetDeviceCount();
    // A count of zero or less reports CAMERA_STATUS_NO_CAMERA and writes 0.
    if (n > 0) {
        *count = n;
        return CAMERA_STATUS_OK;
    }
    DebugLog("No camera was found!!!!");
    *count = 0;
    return CAMERA_STATUS_NO_CAMERA;
}

int VORavariMgr::GetCameraCountByFd(int* count, int fdCount, const int* fds, const uint32_t* ids, char** paths)
{
    RefreshDevicesByFd(fdCount, fds, ids, paths);
    int n = GetDeviceCount();
    if (n > 0) {
        *count = n;
        return CAMERA_STATUS_OK;
    }
    DebugLog("No camera was found!!!!");
    *count = 0;
    return CAMERA_STATUS_NO_CAMERA;
}

int VORavariMgr::GetDevListInfo(int index, tDevListInfo* record)
{
    std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
    // The bounds check and the reads below run under one hold of the manager mutex.
    if (record == nullptr || index < 0 || index >= GetDeviceCount()) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Fields that GetDeviceInfoByIndex leaves unset read as zero; its code is returned as is, with
    // uBusy filled either way.
    std::memset(record, 0, sizeof(*record));
    int ret = GetDeviceInfoByIndex(index, &record->info, nullptr);
    record->uBusy = IsBusyByIndex(index) ? 1 : 0;
    return ret;
}

void VORavariMgr::Append(CameraControl* control)
{
    std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
    m_cameras.push_back(control);
    ++m_cameraCount;
}

static bool InitSucceeded(int ret)
{
    // Besides 0, an unwritten EEPROM or invalid device parameters still count as success: the
    // control is kept and handed out, yet the caller gets that nonzero code.
    return ret == CAMERA_STATUS_OK || ret == CAMERA_STATUS_EEPROM_NOT_WRITTEN || ret == CAMERA_STATUS_DEV_PARAM_INVALID;
}

int VORavariMgr::InitDevice(CameraControl** out, const CQNDeviceShared& dev, int nameMode, int team)
{
    auto* control = new CameraControl(this);
    int ret = control->CameraInit(dev, nameMode, team);
    // On failure the control is deleted and *out is left untouched.
    if (!InitSucceeded(ret)) {
        delete control;
        return ret;
    }
    // With a null out the control is still listed and owned by the manager.
    if (out != nullptr) {
        *out = control;
    }
    Append(control);
    return ret;
}

int VORavariMgr::CameraInit(CameraControl** out, int index)
{
    // The mutex is held through the whole init here; CameraInitEx holds it only while opening the
    // device.
    std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
    CQNDeviceShared dev;
    int ret = OpenByIndex(index, dev);
    if (ret == CAMERA_STATUS_OK) {
        ret = InitDevice(out, dev, -1, -1);
        if (InitSucceeded(ret) && out != nullptr) {
            DebugLog("CameraInit, camera control:%p\n", static_cast<void*>(*out));
        }
    }
    return ret;
}

int VORavariMgr::CameraInitEx(CameraControl** out, int index, int nameMode, int team)
{
    CQNDeviceShared dev;
    int ret;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
        ret = OpenByIndex(index, dev);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = InitDevice(out, dev, nameMode, team);
        if (InitSucceeded(ret) && out != nullptr) {
            DebugLog("CameraInitEx, camera control:%p\n", static_cast<void*>(*out));
        }
    }
    return ret;
}

int VORavariMgr::FindIndex(const char* text, bool byName)
{
    if (text == nullptr) {
        return -1;
    }
    const int count = GetDeviceCount();
    // The first match wins, so of two devices with the same name or serial only the lower index is
    // found; records whose info fails are skipped.
    for (int i = 0; i < count; ++i) {
        tDevListInfo record;
        if (GetDevListInfo(i, &record) != CAMERA_STATUS_OK) {
            continue;
        }
        const char* field = byName ? record.info.acFriendlyName : record.info.acSn;
        const size_t size = byName ? sizeof(record.info.acFriendlyName) : sizeof(record.info.acSn);
        // The comparison is bounded by the field's size, so it stops at the end of the field.
        if (std::strncmp(field, text, size) == 0) {
            return i;
        }
    }
    return -1;
}

int VORavariMgr::InitFound(CameraControl** out, int index)
{
    CQNDeviceShared dev;
    int ret = OpenByIndex(index, dev);
    return ret == CAMERA_STATUS_OK ? InitDevice(out, dev, -1, -1) : ret;
}

int VORavariMgr::CameraInitByName(CameraControl** out, const char* friendlyName)
{
    int index;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
        index = FindIndex(friendlyName, true);
    }
    // A null or unmatched name ends up as index -1 and returns CAMERA_STATUS_BAD_ARGUMENT; the
    // init itself runs after the lock is released.
    return index < 0 ? CAMERA_STATUS_BAD_ARGUMENT : InitFound(out, index);
}

int VORavariMgr::CameraInitBySN(CameraControl** out, const char* serial)
{
    int index;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
        index = FindIndex(serial, false);
    }
    return index < 0 ? CAMERA_STATUS_BAD_ARGUMENT : InitFound(out, index);
}

int VORavariMgr::CameraDevUnInit(CameraControl* control)
{
    std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
    DebugLog("CameraDevUnInit %p\r\n", static_cast<void*>(control));
    auto it = std::find(m_cameras.begin(), m_cameras.end(), control);
    // A null control is never in the list, so it also yields CAMERA_STATUS_BAD_ARGUMENT.
    if (control == nullptr || it == m_cameras.end()) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // The pointer is erased before the delete, so the list never holds a freed control.
    m_cameras.erase(it);
    --m_cameraCount;
    delete control;
    return CAMERA_STATUS_OK;
}

int VORavariMgr::GetNetworkConfigBySN(const char* serial, NetworkConfig* config)
{
    // A null serial returns before the lock is taken.
    if (serial == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
    int index = FindIndex(serial, false);
    return index < 0 ? CAMERA_STATUS_BAD_ARGUMENT : GetNetworkConfigByIndex(index, config);
}

int VORavariMgr::SetNetworkConfigBySN(const char* serial, NetworkConfig* config)
{
    if (serial == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mgrMutex);
    int index = FindIndex(serial, false);
    return index < 0 ? CAMERA_STATUS_BAD_ARGUMENT : SetNetworkConfigByIndex(index, config);
}
