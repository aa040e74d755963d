// The camera layer: one function per camera-control operation, taking the
// camera handle first (-6 for a null handle), plus the camera manager's entry
// points, which create the manager on first use.
#pragma once

#include <cstdint>

#include "DeviceTypes.h"
#include "QNDevice.h"

class CameraControl;
struct tCameraInfo;
// A handle is a bare pointer to the camera object.
typedef CameraControl* CameraHandle;
// Called with the camera, the frame's pixels, its image description and the context given with the
// callback to CameraSetCallbackFunction.
typedef void (*CameraFrameCallback)(CameraControl* camera, uint8_t* data, stImageInfo* info, void* context);
// Same shape as the frame callback, registered on its own through CameraSetDisplayCallback with
// its own context.
typedef void (*CameraDisplayCallback)(CameraControl* camera, uint8_t* data, stImageInfo* info, void* context);

// Manager entry points.
int GetCameraCount(int* count);
int GetCameraCountByFd(int* count, int fdCount, const int* fds, const uint32_t* ids, char** paths);
int GetDevListInfo(int index, tDevListInfo* record);
int CameraInit(CameraHandle* out, int index);
// nameMode and team choose the parameter set loaded at init. Team 255 takes the defaults without
// reading a file. A negative nameMode or team loads the set named by the record kept under mode 0
// and team 255. Otherwise that set is loaded, and the defaults stand in when it cannot be read,
// belongs to another device ID or holds a region the sensor cannot open.
int CameraInitEx(CameraHandle* out, int index, int nameMode, int team);
int CameraInitByName(CameraHandle* out, const char* friendlyName);
int CameraInitBySN(CameraHandle* out, const char* serial);
int CameraDevUnInit(CameraHandle handle);
int GetNetworkConfigBySN(const char* serial, NetworkConfig* config);
int SetNetworkConfigBySN(const char* serial, NetworkConfig* config);
int CameraSdkGetVersion(char* version);

// Handle operations: -6 for a null handle (null for the pointer results).
struct tBucketCounters;
// Starting a camera that already captures does nothing. A device that fails to start is handed to
// reconnection, yet the call still answers success, and capture resumes once the camera is
// reattached.
int CameraStartCapture(CameraHandle handle);
// Stops capture and joins the frame thread if one runs; a camera that is not capturing is left as
// it is.
int CameraStopCapture(CameraHandle handle);
// The camera is being closed: every wait on its frames ends now, and later
// ones end at once.
int CameraAbortWaits(CameraHandle handle);
int CameraGetFrame(CameraHandle handle, CFrameBufferShared* frame, int waitMs);
uint8_t* PrepareFrameImage(CameraHandle handle, const CFrameBufferShared& frame, stImageInfo* info);
int ImageProcess(CameraHandle handle, stImageInfo* info, uint8_t* data, uint8_t* buffer);
// PrepareFrameImage and ImageProcess in one step into a buffer of bufferSize
// bytes: -7 (nothing written) when the converted image would not fit, -6 when
// the frame gives no image.
int ProcessFrameInto(CameraHandle handle, const CFrameBufferShared& frame, uint8_t* buffer, int64_t bufferSize,
                     stImageInfo* info);
int ReleaseFrame(CameraHandle handle, const CFrameBufferShared& frame);
int CameraGetFrameTimestamp(CameraHandle handle, const CFrameBufferShared& frame, uint64_t* timestamp);
int CameraGetStatistics(CameraHandle handle, tBucketCounters* counters);
int CameraGetLostCount(CameraHandle handle, int* count);
int CameraSetCallbackFunction(CameraHandle handle, CameraFrameCallback callback, void* context,
                              CameraFrameCallback* previous);
int CameraGrabImage(CameraHandle handle, uint8_t* buffer, stImageInfo* info, int waitMs);
int CameraGrabImageEx(CameraHandle handle, uint8_t* buffer, stImageInfo* info, int waitMs, uint64_t* timestamp);
uint8_t* CameraGrabRgb(CameraHandle handle, stImageInfo* info, int waitMs);
uint8_t* CameraGrabRgbEx(CameraHandle handle, stImageInfo* info, int waitMs, uint64_t* timestamp);
int CameraSoftTrigger(CameraHandle handle);
int CameraFpgaAuxCommand(CameraHandle handle);
int CameraResetController(CameraHandle handle);

// The sensor's limits are read again before the record is copied out.
int CameraGetCapability(CameraHandle handle, tDevCapability* cap);
// Index 0 copies the serial read at init, always terminated, so the buffer must hold the whole
// serial field; other indexes ask the device.
int CameraReadSN(CameraHandle handle, char* buffer, int index);
// At most 31 characters and a terminator are written, so the buffer needs 32 bytes.
int CameraGetFirmwareVersion(CameraHandle handle, char* version);
int CameraGetDeviceID(CameraHandle handle, uint32_t* id);
// Up to 32 bytes: the four low nibbles of the device's format code, highest first; code 0x1203
// gives V1.2.0.3.
int CameraGetConfigVersion(CameraHandle handle, char* version);

// Index 255 opens the stored custom region; any other index must be one the device's resolution
// masks offer. The stream is reopened even for the index already in use, and a failed reopen
// answers the failure with the previous settings back in place.
int CameraSetResolution(CameraHandle handle, int index);
// The origin is given in image coordinates and mirrored into sensor ones. Output width rounds down
// to a multiple of 4; output height and region sizes round to even. The region must be the output
// size times decimation plus one. A change of origin alone moves the window without reopening the
// stream.
int CameraSetResolution(CameraHandle handle, const ResolutionDesc* res);
// Index 255 gives the custom record. CameraGetCurrentResolution gives the region the stream
// delivers, which may differ from the one asked for.
int CameraGetResolution(CameraHandle handle, int index, ResolutionDesc* res);
int CameraGetResolutionMode(CameraHandle handle, int* index);
int CameraGetCurrentResolution(CameraHandle handle, ResolutionDesc* res);
// speed must be a bit set in the device's frame-speed mask; an unchanged speed does nothing, a new
// one reopens the stream.
int CameraSetFrameSpeed(CameraHandle handle, int speed);
// These getters report the value kept with the settings, not a fresh reading from the device.
int CameraGetFrameSpeed(CameraHandle handle, int* speed);
// Only media types in the capability list are taken. Before init the type is only stored, for the
// stream to open with.
int CameraSetMediaType(CameraHandle handle, uint32_t mediaType);
int CameraGetMediaType(CameraHandle handle, uint32_t* mediaType);
int CameraSetBufferMode(CameraHandle handle, int mode);
int CameraGetBufferMode(CameraHandle handle, int* mode);
// The size is rounded down to a multiple of 4 and clamped to 1500 to 9000, so 1499 becomes 1500. A
// changed size reopens the stream.
int CameraSetPacketSize(CameraHandle handle, int size);
int CameraGetPacketSize(CameraHandle handle, int* size);
// Clamped to 0 to 1000 and sent to the device at once, without reopening.
int CameraSetPacketDelay(CameraHandle handle, int delay);
int CameraGetPacketDelay(CameraHandle handle, int* delay);
// Type 0 is the sensor mask (non-zero, reopens the stream), type 1 the device WDR value, type 2
// the sensor WDR switch, kept as 0 or 1. Other types are refused.
int CameraSetSensorOption(CameraHandle handle, int type, uint32_t value);
int CameraGetSensorOption(CameraHandle handle, int type, uint32_t* value);
// mode must be a bit in the device's trigger-option mask. In mode 1, on a sensor that refuses its
// own trigger mode, frames are let through per software trigger instead.
int CameraSetTriggerMode(CameraHandle handle, int mode);
int CameraGetTriggerMode(CameraHandle handle, int* mode);
int CameraGetCameraInfo(CameraHandle handle, tCameraInfo* info);
int CameraGetFramePeriod(CameraHandle handle, double* us);
int CameraGetImageSize(CameraHandle handle, int* width, int* height);
// Columns of each frame per column of the region, as the driver reports
// them (sensors side by side, two bytes a pixel; 1 for most): a frame is the
// region's width times this.
int CameraGetImageWidthFactor(CameraHandle handle, uint32_t* factor);

// Exposure and white balance. Flags pass as 0 or 1 (any non-zero is 1); flag
// getters store the control's one-byte answer into the caller's int.
int CameraSetAeState(CameraHandle handle, int on);
int CameraGetAeState(CameraHandle handle, int* on);
// The target is clamped to the sensor's range before it is cut to 16 bits.
int CameraSetAeTarget(CameraHandle handle, int target);
int CameraGetAeTarget(CameraHandle handle, uint16_t* target);
int CameraSetAnalogGain(CameraHandle handle, int gain);
int CameraGetAnalogGain(CameraHandle handle, int* gain);
int CameraSetExposureTime(CameraHandle handle, double us);
int CameraGetExposureTime(CameraHandle handle, double* us);
int CameraGetLineTime(CameraHandle handle, double* us);
int CameraSetAeWindow(CameraHandle handle, int left, int top, int width, int height);
int CameraGetAeWindow(CameraHandle handle, int* left, int* top, int* width, int* height);
int CameraSetAeWinVisible(CameraHandle handle, int on);
int CameraGetAeWinVisible(CameraHandle handle, int* on);
int CameraSetAntiFlick(CameraHandle handle, int on);
int CameraGetAntiFlick(CameraHandle handle, int* on);
int CameraSetLightFrequency(CameraHandle handle, int frequency);
int CameraGetLightFrequency(CameraHandle handle, int* frequency);
int CameraSetAeExposureMode(CameraHandle handle, int mode);
int CameraGetAeExposureMode(CameraHandle handle, int* mode);
int CameraSetAeExposureRange(CameraHandle handle, double minUs, double maxUs);
int CameraGetAeExposureRange(CameraHandle handle, double* minUs, double* maxUs);
int CameraSetAeAnalogGainRange(CameraHandle handle, int min, int max);
int CameraGetAeAnalogGainRange(CameraHandle handle, int* min, int* max);
int CameraSetWbMode(CameraHandle handle, int mode);
int CameraGetWbMode(CameraHandle handle, int* mode);
int CameraSetWbGain(CameraHandle handle, int red, int green, int blue);
int CameraGetWbGain(CameraHandle handle, uint16_t* red, uint16_t* green, uint16_t* blue);
int CameraSetWbOnce(CameraHandle handle);
int CameraSetWbWindow(CameraHandle handle, int left, int top, int width, int height);
int CameraGetWbWindow(CameraHandle handle, int* left, int* top, int* width, int* height);
int CameraSetWbWinVisible(CameraHandle handle, int on);
int CameraGetWbWinVisible(CameraHandle handle, int* on);

// Image pipeline settings.
int CameraSetLutSource(CameraHandle handle, int source);
int CameraGetLutSource(CameraHandle handle, int* source);
int CameraSetGamma(CameraHandle handle, int gamma);
int CameraGetGamma(CameraHandle handle, int* gamma);
int CameraSetGammaContrast(CameraHandle handle, int value);
int CameraGetGammaContrast(CameraHandle handle, int* value);
int CameraSetPresetLut(CameraHandle handle, int index);
int CameraGetPresetLut(CameraHandle handle, int* index);
int CameraSetLutTable(CameraHandle handle, int channel, const uint16_t* table);
int CameraGetLutTable(CameraHandle handle, int channel, uint16_t* table);
int CameraGetActiveLut(CameraHandle handle, int channel, uint16_t* table);
int CameraSetSharpness(CameraHandle handle, int value);
int CameraGetSharpness(CameraHandle handle, int* value);
int CameraSetSaturation(CameraHandle handle, int value);
int CameraGetSaturation(CameraHandle handle, int* value);
int CameraSetContrast(CameraHandle handle, int value);
int CameraGetContrast(CameraHandle handle, int* value);
int CameraSetMirror(CameraHandle handle, int direction, int on);
int CameraGetMirror(CameraHandle handle, int direction, int* on);
int CameraSetMonochrome(CameraHandle handle, int on);
int CameraGetMonochrome(CameraHandle handle, int* on);
int CameraSetBlackLevel(CameraHandle handle, int level);
int CameraGetBlackLevel(CameraHandle handle, int* level);
int CameraSetHotPixel(CameraHandle handle, int on);
int CameraGetHotPixel(CameraHandle handle, int* on);
int CameraSetIspOutFormat(CameraHandle handle, uint32_t mediaType);
int CameraGetIspOutFormat(CameraHandle handle, uint32_t* mediaType);
int CameraSetIspAuxParamA(CameraHandle handle, int value);
int CameraGetIspAuxParamA(CameraHandle handle, int* value);
int CameraSetIspAuxParamB(CameraHandle handle, int value);

// Cooler.
int CameraSetCooler(CameraHandle handle, int on);
int CameraGetCooler(CameraHandle handle, int* on);
int CameraSetTargetTemperature(CameraHandle handle, float celsius);
int CameraGetTargetTemperature(CameraHandle handle, float* celsius);
int CameraGetTemperature(CameraHandle handle, float* celsius);
int CameraGetCoolerPower(CameraHandle handle, int* percent);

// Trigger inputs, output pins and guiding.
int CameraSetTriggerFrameCount(CameraHandle handle, int frames);
int CameraGetTriggerFrameCount(CameraHandle handle, int* frames);
int CameraSetTriggerDelay(CameraHandle handle, int delay);
int CameraGetTriggerDelay(CameraHandle handle, int* delay);
int CameraSetTriggerInputParam(CameraHandle handle, int input, int value);
int CameraGetTriggerInputParam(CameraHandle handle, int input, int* value);
int CameraSetTriggerSignalType(CameraHandle handle, int input, int type);
// Written only when the control answers 0.
int CameraGetTriggerSignalType(CameraHandle handle, int input, int* type);
int CameraSetTriggerInputHold(CameraHandle handle, int input, int hold);
int CameraGetTriggerInputHold(CameraHandle handle, int input, int* hold);
int CameraGetTriggerInputLevel(CameraHandle handle, int input, int* level);
int CameraSetOutputMode(CameraHandle handle, int pin, int mode);
int CameraGetOutputMode(CameraHandle handle, int pin, int* mode);
int CameraSetOutputType(CameraHandle handle, int pin, int type);
// Written only when the control answers 0.
int CameraGetOutputType(CameraHandle handle, int pin, int* type);
int CameraSetOutputDelay(CameraHandle handle, int pin, int delay);
int CameraGetOutputDelay(CameraHandle handle, int pin, int* delay);
int CameraSetOutputPolarity(CameraHandle handle, int pin, int polarity);
int CameraGetOutputPolarity(CameraHandle handle, int pin, int* polarity);
int CameraSetOutputDuration(CameraHandle handle, int pin, int duration);
int CameraGetOutputDuration(CameraHandle handle, int pin, int* duration);
int CameraSetOutputLevel(CameraHandle handle, int pin, int level);
int CameraGetOutputLevel(CameraHandle handle, int pin, int* level);
int CameraSetOutputPwm(CameraHandle handle, int pin, uint32_t period, uint32_t width);
int CameraGetOutputPwm(CameraHandle handle, int pin, uint32_t* period, uint32_t* width);
int CameraPulseGuide(CameraHandle handle, int direction, int milliseconds);
int CameraStreamAuxCommand(CameraHandle handle);

// Read when the camera is destroyed. A camera initialised with a valid device record then saves
// its current team, and team 255 as well when the current team is another.
int CameraSetAutoSave(CameraHandle handle, int on);
// The set is written under the given team and also under mode 0 and team 255, the record an init
// without a team reads first. It fails when either write fails.
int CameraSaveParameter(CameraHandle handle, int team);

// Parameter sets.
int CameraSetParameterNameMode(CameraHandle handle, int mode);
int CameraGetParameterNameMode(CameraHandle handle, int* mode);
int CameraSaveParameterToFile(CameraHandle handle, const char* path);
int CameraLoadParameter(CameraHandle handle, const char* path);
int CameraLoadParameterTeam(CameraHandle handle, int team);
int CameraGetCurrentParameterTeam(CameraHandle handle, int* team);

// Identity, user data and upgrade. Serial index 1 or 2 to write, 0 to 2 to read.
int CameraWriteSN(CameraHandle handle, const char* serial, int index);
int CameraGetFriendlyName(CameraHandle handle, char* name);
int CameraSetFriendlyName(CameraHandle handle, const char* name);
int CameraSaveUserData(CameraHandle handle, uint32_t offset, uint8_t* data, int length);
int CameraLoadUserData(CameraHandle handle, uint32_t offset, uint8_t* data, int length);
int CameraUpgrade(CameraHandle handle, const char* path, UpgradeProgressCallback progress, void* user);

// Recording, snapshots and image files.
int CameraRecordStart(CameraHandle handle, const char* path, int a, int b, int fps);
int CameraRecordPushFrame(CameraHandle handle, const uint8_t* data, const stImageInfo* info);
int CameraRecordStop(CameraHandle handle);
int CameraSetResolutionForSnap(CameraHandle handle, const ResolutionDesc* res);
int CameraGetResolutionForSnap(CameraHandle handle, ResolutionDesc* res);
// The frame comes back read-locked: give it back with ReleaseFrame.
int CameraSnapToBuffer(CameraHandle handle, CFrameBufferShared* frame, stImageInfo* info, uint8_t** data, int waitMs);
int CameraWriteImageFile(CameraHandle handle, const char* name, const uint8_t* data, const stImageInfo* info,
                         int fileType, int quality);

// Display, cross lines and overlays. The enable flag of a cross line comes
// back as 0 or 1.
int CameraDisplayInit(CameraHandle handle, void* window);
int DisplayFrame(CameraHandle handle, const uint8_t* data, const stImageInfo* info);
int CameraDisplayPlay(CameraHandle handle, int mode);
int CameraDisplayStart(CameraHandle handle);
int CameraDisplayStop(CameraHandle handle);
int CameraDisplayQuery(CameraHandle handle);
int CameraSetDisplayCallback(CameraHandle handle, CameraDisplayCallback callback, void* context,
                             CameraDisplayCallback* previous);
int CameraSetDisplayMode(CameraHandle handle, int mode, int option);
int CameraResetDisplayMode(CameraHandle handle);
int CameraSetCrossLine(CameraHandle handle, int slot, int x, int y, uint32_t colour, int enabled);
int CameraGetCrossLine(CameraHandle handle, int slot, int* x, int* y, uint32_t* colour, int* enabled);
int CameraDrawOverlay(CameraHandle handle, uint8_t* data, const stImageInfo* info);

// Placeholders: the flag reads 0; a command answers -1 for a non-zero flag,
// else -6; a query answers -1.
int CameraGetReservedFlag(CameraHandle handle, int* flag);
int CameraSetReservedFlag(CameraHandle handle, int flag);
int CameraReservedCommand(CameraHandle handle, int flag);
int CameraReservedQuery(CameraHandle handle);
