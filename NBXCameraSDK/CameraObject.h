// The exported layer's id maps: camera id to serial text (handed out by
// NBXGetCameraInfo) and camera id to the open camera. Each map has its own
// mutex; no function holds both.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ApiCallGate.h"
#include "CameraApi.h"

// One open camera id. Exported calls hold a shared reference for the whole
// call. Closing marks it, wakes its readers and deletes the camera control
// once the last call still running on it has let go. At process exit the
// map just frees these objects.
struct CameraObject {
    CameraHandle control = nullptr;
    std::vector<int> SupportedControlList;
    std::atomic<bool> closing{false};
    std::promise<void> released;  // set when the last holder of a closing camera lets go
    ~CameraObject();
};

using CameraObjectShared = std::shared_ptr<CameraObject>;

// The open camera of an id, or null (also while it opens or closes). With
// log, an unknown id writes the "can't find camera handle" line.
CameraObjectShared FindCameraObject(int cameraId, bool log);

// One open per id at a time. BeginOpen answers true when the caller is to
// open the camera, which it ends with FinishOpen (null: the open failed);
// false when the id is open already (after waiting for an open or a close
// of the id that was under way).
bool BeginOpen(int cameraId);
void FinishOpen(int cameraId, const CameraObjectShared& obj);
// Takes the id's open camera out of reach of new calls (null when not
// open); the id counts as closing until FinishClose.
CameraObjectShared BeginClose(int cameraId);
void FinishClose(int cameraId);

// An exported call on an open camera: counted as a running call for the exit
// handlers, holding the camera object until it returns. False when the id
// is not open (or the process is exiting).
class CameraCall {
public:
    CameraCall(int cameraId, bool log);
    explicit operator bool() const { return m_obj != nullptr; }
    CameraObject* operator->() const { return m_obj.get(); }

private:
    ApiCallGate::Call m_gate;
    CameraObjectShared m_obj;
};

// The camera id of a serial, handed out on first sight.
int CameraIdForSerial(const std::string& serial);
// The serial of an id, empty when never handed out.
std::string SerialForCameraId(int cameraId);

// System-log line of the exported layer: "nbxcamera: " and the quoted text.
void ExportLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
