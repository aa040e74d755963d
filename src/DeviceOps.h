// The device operations that the device manager dispatches and the camera
// object forwards, one line each: X(name, parameters, arguments). Every one
// answers an int result code. Operations with a rule of their own (Open,
// SetTriggerFrameCount, IsReachable, IsBusy, GetDescription, GetDeviceStatus)
// are written out by hand.
#pragma once

// Each entry is X(name, parameters, arguments). Both lists are parenthesised so that their commas
// stay inside one macro argument, as in GetGainRange's (int* min, int* max). An X definition can
// paste a list straight after a name to form a declaration or a call. It can also write
// NBX_PARAMS_WITH_DEV params, which rescans into an invocation of that macro.
#define NBX_FORWARDED_DEVICE_OPS(X)                                                                      \
    X(Close, (), ())                                                                                     \
    X(ResetController, (), ())                                                                           \
    X(FpgaAuxCommand, (), ())                                                                            \
    X(InitSensor, (CameraInitParam * param), (param))                                                    \
    X(UnInitSensor, (), ())                                                                              \
    X(SetReservedValue, (uint32_t value), (value))                                                       \
    X(GetLineTimeNs, (uint32_t * ns), (ns))                                                              \
    X(SetExposureLines, (uint32_t lines), (lines))                                                       \
    X(SetExposure, (double us), (us))                                                                    \
    X(GetExposure, (double* us), (us))                                                                   \
    X(GetLineTime, (double* us), (us))                                                                   \
    X(SetFramePeriod, (double us), (us))                                                                 \
    X(GetFramePeriod, (double* us), (us))                                                                \
    X(SetFrameSpeed, (int speed), (speed))                                                               \
    X(GetFrameSpeed, (int* speed), (speed))                                                              \
    X(GetFramePeriodRange, (int* minUs, int* maxUs), (minUs, maxUs))                                     \
    X(GetReservedRange, (int* a, int* b), (a, b))                                                        \
    X(GetGainRange, (int* min, int* max), (min, max))                                                    \
    X(SetGain, (uint32_t gain), (gain))                                                                  \
    X(GetGain, (int* gain), (gain))                                                                      \
    X(SetBlackLevel, (int level), (level))                                                               \
    X(GetBlackLevel, (int* level), (level))                                                              \
    X(SetWdr, (int on), (on))                                                                            \
    X(GetWdr, (int* on), (on))                                                                           \
    X(Img_Enable, (), ())                                                                                \
    X(Img_Disable, (), ())                                                                               \
    X(SetTriggerMode, (int mode), (mode))                                                                \
    X(SoftTrigger, (), ())                                                                               \
    X(GetSensorInfo, (SensorInfo * info), (info))                                                        \
    X(GetSensorCfg, (SensorCfg * cfg), (cfg))                                                            \
    X(GetImageInfo, (stImageInfo * info), (info))                                                        \
    X(GetImageWidthFactor, (uint32_t * factor), (factor))                                                \
    X(SetRoi, (CameraInitParam * param), (param))                                                        \
    X(GetRoi, (CameraInitParam * param), (param))                                                        \
    X(SetRoiOffset, (int x, int y), (x, y))                                                              \
    X(SetAeTarget, (int target), (target))                                                               \
    X(GetDeviceType, (uint16_t * type), (type))                                                          \
    X(GetDeviceSN, (char* sn), (sn))                                                                     \
    X(GetFirmwareVersion, (uint16_t * version), (version))                                               \
    X(GetDriverVersion, (char* out), (out))                                                              \
    X(GetCameraDevParam, (tDevCapability * cap, tDevInfo * info, CameraProperty * prop, DeviceMiscInfo * misc), \
      (cap, info, prop, misc))                                                                           \
    X(DevWriteSN, (uint8_t * sn, int index), (sn, index))                                                \
    X(DevReadSN, (uint8_t * sn, int index), (sn, index))                                                 \
    X(DevSaveUserData, (uint32_t offset, uint8_t* data, int length), (offset, data, length))             \
    X(DevLoadUserData, (uint32_t offset, uint8_t* data, int length), (offset, data, length))             \
    X(DevGetFriendlyName, (char* name), (name))                                                          \
    X(DevSetFriendlyName, (char* name), (name))                                                          \
    X(StartStream, (), ())                                                                               \
    X(StopStream, (), ())                                                                                \
    X(StartCapture, (), ())                                                                              \
    X(StopCapture, (), ())                                                                               \
    X(OpenStream, (CFrameBucketProducer * producer, CameraInitParam * param), (producer, param))         \
    X(CloseStream, (int flag), (flag))                                                                   \
    X(SetTriggerInputParam, (int input, uint32_t value), (input, value))                                 \
    X(SetTriggerDelay, (uint32_t value), (value))                                                        \
    X(SetTriggerSignalType, (int input, int type), (input, type))                                        \
    X(SetOutputType, (int pin, int type), (pin, type))                                                   \
    X(SetOutputDelay, (int pin, uint32_t delay), (pin, delay))                                           \
    X(SetOutputPolarity, (int pin, int flag), (pin, flag))                                               \
    X(SetOutputDuration, (int pin, uint32_t duration), (pin, duration))                                  \
    X(SetOutputMode, (int pin, int mode), (pin, mode))                                                   \
    X(SetTriggerBit0, (int input, int flag), (input, flag))                                              \
    X(SetOutputLevel, (int pin, int level), (pin, level))                                                \
    X(SetOutputPwm, (int pin, uint32_t period, uint32_t width), (pin, period, width))                    \
    X(GetTriggerInputLevel, (int input, int* level), (input, level))                                     \
    X(GetNetworkConfig, (NetworkConfig * config), (config))                                              \
    X(SetNetworkConfig, (const NetworkConfig* config), (config))                                         \
    X(SetPacketDelay, (uint32_t delay), (delay))                                                         \
    X(StreamAuxCommand, (), ())                                                                          \
    X(Upgrade, (const char* path, UpgradeProgressCallback progress, void* user), (path, progress, user)) \
    X(SetDeviceWdr, (int type, int level), (type, level))                                                \
    X(ReservedDeviceOp, (), ())                                                                          \
    X(GetFpgaStatistics, (FpgaStatistics * stats), (stats))                                              \
    X(SetFpgaWbGains, (const uint16_t* gains), (gains))                                                  \
    X(SetFpgaWbWindow, (const int* window), (window))                                                    \
    X(SetFpgaColorMatrix, (const uint16_t* matrix), (matrix))                                            \
    X(EnableFpgaColorMatrix, (int on), (on))                                                             \
    X(SetFpgaGammaTable, (const uint32_t* table), (table))                                               \
    X(SetFpgaHotPixel, (int on, int threshold), (on, threshold))                                         \
    X(SetFpgaSharpness, (int on, int level), (on, level))                                                \
    X(PulseGuide, (int direction, int milliseconds), (direction, milliseconds))                          \
    X(SetCooler, (int on), (on))                                                                         \
    X(SetTargetTemperature, (float celsius), (celsius))                                                  \
    X(GetTemperature, (float* celsius), (celsius))                                                       \
    X(GetCoolerPower, (int* percent), (percent))

// Parameter and argument lists with the device reference in front.
#define NBX_PARAMS_WITH_DEV(...) (CQNDeviceShared * dev __VA_OPT__(,) __VA_ARGS__)
// These two macros prepend the device. NBX_PARAMS_WITH_DEV(int x, int y) becomes (CQNDeviceShared
// * dev, int x, int y), and NBX_ARGS_WITH_DEV(x, y) becomes (&m_device, x, y). __VA_OPT__ drops
// the comma for an empty list, so Close's () gives (CQNDeviceShared * dev) and (&m_device). The
// argument form only compiles where a member m_device is in scope.
#define NBX_ARGS_WITH_DEV(...) (&m_device __VA_OPT__(,) __VA_ARGS__)
