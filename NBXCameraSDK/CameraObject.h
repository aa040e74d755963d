// The exported layer's id maps: camera id to serial text (handed out by
// NBXGetCameraInfo) and camera id to the open camera. Each map has its own
// mutex; no function holds both.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CameraApi.h"

// One open camera id. Exported calls hold a shared reference for the whole
// call; the camera control is closed when the last holder of a closed camera
// lets go. At process exit the map just frees these objects.
struct CameraObject {
    CameraHandle control = nullptr;
    std::vector<int> SupportedControlList;
    bool closing = false;
    ~CameraObject();
};

using CameraObjectShared = std::shared_ptr<CameraObject>;

// The open camera of an id, or null. With log, an unknown id writes the
// "can't find camera handle" line.
CameraObjectShared FindCameraObject(int cameraId, bool log);
// Stores the object under the id, replacing any entry.
void StoreCameraObject(int cameraId, const CameraObjectShared& obj);
// Removes the id's entry; answers it (null when none).
CameraObjectShared RemoveCameraObject(int cameraId);

// The camera id of a serial, handed out on first sight.
int CameraIdForSerial(const std::string& serial);
// The serial of an id, empty when never handed out.
std::string SerialForCameraId(int cameraId);

// System-log line of the exported layer: "nbxcamera: " and the quoted text.
void ExportLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
