// What opening a camera takes from the exported controls and formats.
#pragma once

#include "CameraApi.h"

// A mono camera's output becomes the first image type it lists when the one
// it opened with (the camera's default, or a stored parameter set's colour
// type) is not among them.
void TakeListedOutputType(CameraHandle control);
