// What the exported layer knows per camera model. Models are told apart by
// the product name stored in the camera, compared as whole texts.
#pragma once

#include <string>
#include <vector>

#include "CameraApi.h"

// The product name of an open camera; empty when it cannot be read.
std::string CameraModelName(CameraHandle control);

// The control types offered for a model, in the order of their indices.
std::vector<int> ModelControlList(const std::string& model);
// Settings a model gets when it is opened.
void ApplyModelSettings(CameraHandle control, const std::string& model);
// Largest black-level offset of a model.
long ModelOffsetMax(const std::string& model);
bool ModelCanPulseGuide(const std::string& model);
bool ModelHasCooler(const std::string& model);
// Pixel size in micrometres; false for a model without one.
bool ModelPixelSize(const std::string& model, float* size);
