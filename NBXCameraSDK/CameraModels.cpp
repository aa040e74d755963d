/*
 * Answers per-model questions from a camera's product name: which control types the exported layer
 * lists, which settings a model is given, the largest black-level offset, guiding, cooler and
 * pixel size. CameraModelName reads the name from an open camera. Every other function takes that
 * text and compares it whole through IsOneOf, so an empty or unknown name falls through to each
 * function's last branch.
 */
#include "CameraModels.h"

#include <cstring>
#include <initializer_list>

#include "CameraControl.h"
#include "CameraStatus.h"

namespace {

// True only for an exact, case-sensitive match with one of the names.
bool IsOneOf(const std::string& model, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (model == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string CameraModelName(CameraHandle control)
{
    tCameraInfo info;
    if (CameraGetCameraInfo(control, &info) != CAMERA_STATUS_OK) {
        return std::string();
    }
    const char* name = info.sDevInfo.acProductName;
    // strnlen stops at the field's end, so a name that fills the whole field without a NUL is
    // still cut to the field's size.
    return std::string(name, strnlen(name, sizeof(info.sDevInfo.acProductName)));
}

std::vector<int> ModelControlList(const std::string& model)
{
    if (IsOneOf(model, {"Kivra-M1", "Kivra-M2"})) {
        return {1, 0, 9, 10, 2, 8, 13, 12, 7};
    }
    if (IsOneOf(model, {"Kivra-C3", "Kivra-C4"})) {
        return {1, 0, 4, 5, 6, 8, 13, 12, 7};
    }
    if (IsOneOf(model, {"Kivra-C5", "Kivra-C6"})) {
        return {1, 0, 9, 10, 4, 5, 6, 2, 8, 13, 12, 7, 14, 15, 16, 17};
    }
    // Unknown names get this list, and so does the empty name of an unreadable camera.
    return {1, 0, 9, 10, 11, 4, 5, 6, 2, 8, 13, 12, 7};
}

void ApplyModelSettings(CameraHandle control, const std::string& model)
{
    // Models not named here get no settings at all.
    if (IsOneOf(model, {"Kivra-C3", "Kivra-C4"})) {
        CameraSetSaturation(control, 128);
        CameraSetSharpness(control, 0);
        CameraSetContrast(control, 50);
    } else if (IsOneOf(model, {"Kivra-C5", "Kivra-C6"})) {
        CameraSetSaturation(control, 128);
    }
}

long ModelOffsetMax(const std::string& model)
{
    if (model == "Kivra-C5") {
        return 80;
    }
    if (model == "Kivra-C6") {
        return 100;
    }
    if (IsOneOf(model, {"Kivra-C3", "Kivra-C4"})) {
        return 250;
    }
    return 255;
}

// One list for both questions, so that the property record and the
// can-pulse-guide answer never disagree.
bool ModelCanPulseGuide(const std::string& model)
{
    return IsOneOf(model, {"Kivra-C1", "Kivra-C1T", "Kivra-M1", "Kivra-C2", "Kivra-C3", "Kivra-C4"});
}

bool ModelHasCooler(const std::string& model)
{
    return IsOneOf(model, {"Kivra-C5", "Kivra-C6"});
}

bool ModelPixelSize(const std::string& model, float* size)
{
    if (IsOneOf(model, {"Kivra-C7", "Kivra-C7L", "Kivra-C1", "Kivra-C1T", "Kivra-M1", "Kivra-C3", "Kivra-C4"})) {
        *size = 2.9f;
    } else if (model == "Kivra-C5") {
        *size = 4.63f;
    } else if (model == "Kivra-C2") {
        *size = 3.75f;
    } else if (model == "Kivra-C6") {
        *size = 3.76f;
    } else {
        // *size is left unwritten on this path.
        return false;
    }
    return true;
}
