/*
 * Implements the device base that stands between the camera layer, the device's storage object and
 * its sensor driver. Storage calls go to m_pEEPromData, which exists after a successful Open.
 * Sensor calls go to m_pSensor, which InitSensor makes from the stored sensor type and
 * UnInitSensor drops; either one absent gives an error status. Close counting and time-out
 * sequence numbers, kept under m_closeMutex and in an atomic, let each CRequest decide whether to
 * give up on a camera that stopped answering. BuildDevInfo, ReadDeviceProperty and
 * GetCameraDevParam assemble the records the camera layer reports, using a short-lived driver when
 * none is loaded.
 */
#include "QNDevice.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "CameraInitParam.h"
#include "DebugLog.h"
#include "DeviceCallScope.h"
#include "TextUtil.h"
#include "SensorInf.h"
#include "StorageData.h"

namespace {

// Clears the lowest set bit each round, so the loop runs once per set bit; 0b1011 takes three
// rounds.
int CountBits(uint64_t v)
{
    int n = 0;
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

// Copied into the property defaults by ReadDeviceProperty for format codes up to 0x1008.
constexpr int32_t kDefaultColorMatrix[9] = {336, -40, -40, -40, 336, -40, -40, -40, 336};

}  // namespace

// Null strings become empty ones, so later c_str copies always have text.
CQNDevice::CQNDevice(const char* symbolicName, const char* description, const char* driverVersion)
    : m_symbolicName(symbolicName != nullptr ? symbolicName : ""),
      m_description(description != nullptr ? description : ""),
      m_driverVersion(driverVersion != nullptr ? driverVersion : "")
{
    DebugLog("new device %p\r\n", static_cast<void*>(this));
}

CQNDevice::~CQNDevice()
{
    // The driver is destroyed explicitly here, before the other members.
    m_pSensor.reset();
    DebugLog("delete device %p\r\n", static_cast<void*>(this));
}

CStorageData* CQNDevice::GetEEPromData()
{
    // In builds without assertions, a missing storage object is returned as null.
    assert(m_pEEPromData != nullptr && "m_pEEPromData != __null");
    return m_pEEPromData;
}

// Storage forwarding: a device is used for storage only after a successful
// Open, which made the storage object.
#define NBX_STORAGE_CALL(call)                                       \
    do {                                                             \
        if (m_pEEPromData == nullptr) {                              \
            assert(!"m_pEEPromData");                                \
            return CAMERA_STATUS_ERROR;                              \
        }                                                            \
        return m_pEEPromData->call;                                  \
    } while (0)

int CQNDevice::DevWriteSN(uint8_t* sn, int index) { NBX_STORAGE_CALL(WriteSN(sn, index)); }
int CQNDevice::DevReadSN(uint8_t* sn, int index) { NBX_STORAGE_CALL(ReadSN(sn, index)); }
int CQNDevice::DevSaveUserData(uint32_t offset, uint8_t* data, int length) { NBX_STORAGE_CALL(SaveUserData(offset, data, length)); }
int CQNDevice::DevLoadUserData(uint32_t offset, uint8_t* data, int length) { NBX_STORAGE_CALL(LoadUserData(offset, data, length)); }
int CQNDevice::DevGetFriendlyName(char* name) { NBX_STORAGE_CALL(GetFriendlyName(name)); }
int CQNDevice::DevSetFriendlyName(char* name) { NBX_STORAGE_CALL(SetFriendlyName(name)); }
int CQNDevice::DevSetProductName(char* name) { NBX_STORAGE_CALL(SetProductName(name)); }
int CQNDevice::DevGetProductName(char* name) { NBX_STORAGE_CALL(GetProductName(name)); }
int CQNDevice::DevSetProductSeries(char* series) { NBX_STORAGE_CALL(SetProductSeries(series)); }
int CQNDevice::DevGetProductSeries(char* series) { NBX_STORAGE_CALL(GetProductSeries(series)); }
int CQNDevice::DevGetDeviceID(uint32_t* id) { NBX_STORAGE_CALL(GetDeviceID(id)); }
int CQNDevice::DevSetDeviceID(uint32_t id) { NBX_STORAGE_CALL(SetDeviceID(id)); }
int CQNDevice::DevGetDevicePortType(char* port) { NBX_STORAGE_CALL(GetDevicePortType(port)); }
int CQNDevice::DevSetDevicePortType(char* port) { NBX_STORAGE_CALL(SetDevicePortType(port)); }
int CQNDevice::DevGetDeviceMonoCfg(uint32_t* cfg) { NBX_STORAGE_CALL(GetDeviceMonoCfg(cfg)); }
int CQNDevice::DevSetDeviceMonoCfg(uint32_t cfg) { NBX_STORAGE_CALL(SetDeviceMonoCfg(cfg)); }
int CQNDevice::DevGetSensorType(SensorTypeE* type) { NBX_STORAGE_CALL(GetSensorType(type)); }
int CQNDevice::DevSetSensorType(SensorTypeE type) { NBX_STORAGE_CALL(SetSensorType(type)); }

#undef NBX_STORAGE_CALL

int CQNDevice::GetDeviceSN(char* sn)
{
    if (sn == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Copies exactly 32 bytes and adds no terminator. The caller's buffer must hold 32 bytes, and
    // BuildDevInfo terminates its copy itself.
    std::memcpy(sn, m_serial, 32);
    return CAMERA_STATUS_OK;
}

// Sensor forwarding: -57 while the device has no driver.
#define NBX_SENSOR_CALL(call)                                        \
    do {                                                             \
        if (!m_pSensor) {                                            \
            return CAMERA_STATUS_NO_SENSOR;                          \
        }                                                            \
        return m_pSensor->call;                                      \
    } while (0)

int CQNDevice::SetReservedValue(uint32_t value) { NBX_SENSOR_CALL(SetReservedValue(value)); }
int CQNDevice::GetLineTimeNs(uint32_t* ns) { NBX_SENSOR_CALL(GetLineTimeNs(ns)); }
int CQNDevice::SetExposureLines(uint32_t lines) { NBX_SENSOR_CALL(SetExposureLines(lines)); }
int CQNDevice::SetExposure(double us) { NBX_SENSOR_CALL(SetExposure(us)); }
int CQNDevice::GetExposure(double* us) { NBX_SENSOR_CALL(GetExposure(us)); }
int CQNDevice::GetLineTime(double* us) { NBX_SENSOR_CALL(GetLineTime(us)); }
int CQNDevice::SetFramePeriod(double us) { NBX_SENSOR_CALL(SetFramePeriod(us)); }
int CQNDevice::GetFramePeriod(double* us) { NBX_SENSOR_CALL(GetFramePeriod(us)); }
int CQNDevice::SetFrameSpeed(int speed) { NBX_SENSOR_CALL(SetFrameSpeed(speed)); }
int CQNDevice::GetFrameSpeed(int* speed) { NBX_SENSOR_CALL(GetFrameSpeed(speed)); }
int CQNDevice::GetFramePeriodRange(int* minUs, int* maxUs) { NBX_SENSOR_CALL(GetFramePeriodRange(minUs, maxUs)); }
int CQNDevice::GetReservedRange(int* a, int* b) { NBX_SENSOR_CALL(GetReservedRange(a, b)); }
int CQNDevice::GetGainRange(int* min, int* max) { NBX_SENSOR_CALL(GetGainRange(min, max)); }
int CQNDevice::SetGain(uint32_t gain) { NBX_SENSOR_CALL(SetGain(gain)); }
int CQNDevice::GetGain(int* gain) { NBX_SENSOR_CALL(GetGain(gain)); }
int CQNDevice::SetBlackLevel(int level) { NBX_SENSOR_CALL(SetBlackLevel(level)); }
int CQNDevice::GetBlackLevel(int* level) { NBX_SENSOR_CALL(GetBlackLevel(level)); }
int CQNDevice::SetWdr(int on) { NBX_SENSOR_CALL(SetWdr(on)); }
int CQNDevice::GetWdr(int* on) { NBX_SENSOR_CALL(GetWdr(on)); }
// Img_Enable and Img_Disable map to the driver's StartSensor and StopSensor.
int CQNDevice::Img_Enable() { NBX_SENSOR_CALL(StartSensor()); }
int CQNDevice::Img_Disable() { NBX_SENSOR_CALL(StopSensor()); }
int CQNDevice::SetTriggerMode(int mode) { NBX_SENSOR_CALL(SetTriggerMode(mode)); }
int CQNDevice::SoftTrigger() { NBX_SENSOR_CALL(SoftTrigger()); }
int CQNDevice::GetSensorInfo(SensorInfo* info) { NBX_SENSOR_CALL(GetSensorInfo(info)); }
int CQNDevice::GetSensorCfg(SensorCfg* cfg) { NBX_SENSOR_CALL(GetSensorCfg(cfg)); }
int CQNDevice::GetImageInfo(stImageInfo* info) { NBX_SENSOR_CALL(GetImageInfo(info)); }
int CQNDevice::GetImageWidthFactor(uint32_t* factor) { NBX_SENSOR_CALL(GetImageWidthFactor(factor)); }
int CQNDevice::SetRoi(CameraInitParam* param) { NBX_SENSOR_CALL(SetRoi(param)); }
int CQNDevice::GetRoi(CameraInitParam* param) { NBX_SENSOR_CALL(GetRoi(param)); }
int CQNDevice::SetRoiOffset(int x, int y) { NBX_SENSOR_CALL(SetRoiOffset(x, y)); }
int CQNDevice::SetAeTarget(int target) { NBX_SENSOR_CALL(SetAeTarget(target)); }

#undef NBX_SENSOR_CALL

void CQNDevice::SetFramesPerTrigger(uint32_t n)
{
    // Without a driver, this and OnFrame do nothing and report nothing.
    if (m_pSensor) {
        m_pSensor->SetFramesPerTrigger(n);
    }
}

void CQNDevice::OnFrame(CFrameBufferShared& frame)
{
    if (m_pSensor) {
        m_pSensor->OnFrame(frame);
    }
}

int CQNDevice::CreateSensorWithFpga(SensorTypeE type, bool withFpga)
{
    // Only an FPGA version mismatch stops the driver's creation; any other LoadFpga result goes on
    // to CreateSensor.
    if (withFpga && LoadFpga() == CAMERA_STATUS_FPGA_VERSION_MISMATCH) {
        return CAMERA_STATUS_NO_SENSOR;
    }
    // Any previous driver is destroyed when replaced. A null from CreateSensor leaves no driver
    // and gives CAMERA_STATUS_NO_SENSOR.
    m_pSensor.reset(CreateSensor(type, this));
    return m_pSensor ? CAMERA_STATUS_OK : CAMERA_STATUS_NO_SENSOR;
}

int CQNDevice::InitSensor(CameraInitParam* param)
{
    // The driver is made once, from the sensor type in storage, with the FPGA loaded when
    // m_fpgaType is non-zero. Later calls re-initialize the same driver without reading the type
    // again.
    if (!m_pSensor) {
        SensorTypeE type = SENSOR_NONE;
        int ret = DevGetSensorType(&type);
        if (ret != CAMERA_STATUS_OK) {
            DebugLog("get sensor type failed\r\n");
            return ret;
        }
        m_sensorType = type;
        ret = CreateSensorWithFpga(m_sensorType, m_fpgaType != 0);
        if (ret != CAMERA_STATUS_OK) {
            DebugLog("sensor manual set failed\r\n");
            return ret;
        }
    }
    int ret = m_pSensor->Initialize(param);
    if (ret != CAMERA_STATUS_OK) {
        DebugLog("InitSensor failed\r\n");
    }
    return ret;
}

int CQNDevice::UnInitSensor()
{
    if (!m_pSensor) {
        return CAMERA_STATUS_NO_SENSOR;
    }
    // On an UnInit failure the driver is kept, so a later call can try again.
    int ret = m_pSensor->UnInit();
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    m_pSensor.reset();
    return CAMERA_STATUS_OK;
}

int CQNDevice::GetDescription(char* out)
{
    if (out != nullptr) {
        // strcpy needs a caller buffer that holds the whole description plus its terminator. A
        // null output just answers OK; GetDriverVersion works the same way.
        std::strcpy(out, m_description.c_str());
    }
    return CAMERA_STATUS_OK;
}

int CQNDevice::GetDriverVersion(char* out)
{
    if (out != nullptr) {
        std::strcpy(out, m_driverVersion.c_str());
    }
    return CAMERA_STATUS_OK;
}

bool CQNDevice::IsSameDevice(const char* serial)
{
    assert(serial != nullptr && "devSn != __null");
    // Compares at most 32 characters.
    return serial != nullptr && std::strncmp(serial, m_serial, 32) == 0;
}

void CQNDevice::BeginClose()
{
    std::lock_guard<std::mutex> lock(m_closeMutex);
    // Closes nest. Only the first one stamps m_closeBegan and later ones leave it, so
    // TimedOutDuringCall compares against the start of the outermost close.
    if (m_closes++ == 0) {
        m_closeBegan = CDeviceCallScope::NextSequence();
    }
}

void CQNDevice::EndClose()
{
    std::lock_guard<std::mutex> lock(m_closeMutex);
    // An unmatched EndClose leaves the count at 0 instead of going below it.
    if (m_closes > 0) {
        --m_closes;
    }
}

// When the thread's stop object refuses entry, the request gives up and forgets the stop object,
// so the destructor does not leave what it never entered. Otherwise the request gives up if the
// device timed out during the current call or close.
CQNDevice::CRequest::CRequest(CQNDevice& device) : m_stop(CDeviceCallScope::Stop()), m_givesUp(false)
{
    if (m_stop != nullptr && !m_stop->EnterRequest()) {
        m_stop = nullptr;
        m_givesUp = true;
    } else {
        m_givesUp = device.TimedOutDuringCall();
    }
    if (m_givesUp) {
        CDeviceCallScope::NoteRequestTimedOut();
    }
}

CQNDevice::CRequest::~CRequest()
{
    if (m_stop != nullptr) {
        m_stop->LeaveRequest();
    }
}

bool CQNDevice::TimedOutDuringCall()
{
    const uint64_t last = m_lastTimeOut.load();
    // 0 means no time-out has been noted yet.
    if (last == 0) {
        return false;
    }
    const uint64_t callBegan = CDeviceCallScope::OutermostBegan();
    // Sequence numbers order events. A time-out counts when it came after the outermost call
    // began: a call begun at 10 with a time-out at 12 gives true.
    if (callBegan != 0 && last > callBegan) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_closeMutex);
    // An earlier time-out, say at 8, still counts while a close begun before it, say at 5, is
    // open.
    return m_closes > 0 && last > m_closeBegan;
}

void CQNDevice::NoteTimeOut()
{
    // A camera that did not answer this one will not answer the next.
    m_lastTimeOut = CDeviceCallScope::NextSequence();
    CDeviceCallScope::NoteRequestTimedOut();
    DebugLog("camera does not answer: the calls under way skip its further requests\n");
}

bool CQNDevice::IsBusy()
{
    DeviceStatus status = {};
    // A failed status read counts as not busy.
    if (GetDeviceStatus(&status) != CAMERA_STATUS_OK) {
        return false;
    }
    return status.bBusy != 0;
}

const char* CQNDevice::GetSymbolicName()
{
    return m_symbolicName.c_str();
}

bool CQNDevice::IsSameSymbolicName(const char* name)
{
    // In builds without assertions, a null name answers false.
    assert(name != nullptr && "name != __null");
    return name != nullptr && m_symbolicName == name;
}

bool CQNDevice::HasSameSymbolicName(const CQNDevice* other)
{
    return other != nullptr && m_symbolicName == other->m_symbolicName;
}

int CQNDevice::GetDeviceProperty(CameraProperty* prop)
{
    // Answers the copy held in m_property; it does not read storage again.
    if (prop == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    *prop = m_property;
    return CAMERA_STATUS_OK;
}

// This class answers CAMERA_STATUS_UNSUPPORTED for network, guiding, cooling and FPGA
// image-processing calls.
int CQNDevice::GetNetworkConfig(NetworkConfig*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetNetworkConfig(const NetworkConfig*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetPacketDelay(uint32_t) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::PulseGuide(int, int) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetCooler(int) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetTargetTemperature(float) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::GetTemperature(float*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::GetCoolerPower(int*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::GetFpgaStatistics(FpgaStatistics*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetFpgaWbGains(const uint16_t*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetFpgaWbWindow(const int*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetFpgaColorMatrix(const uint16_t*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::EnableFpgaColorMatrix(int) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetFpgaGammaTable(const uint32_t*) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetFpgaHotPixel(int, int) { return CAMERA_STATUS_UNSUPPORTED; }
int CQNDevice::SetFpgaSharpness(int, int) { return CAMERA_STATUS_UNSUPPORTED; }

int CQNDevice::BuildDevInfo(tDevInfo* info)
{
    // Zeroed first, so fields left unset read as 0 and every string starts out terminated.
    std::memset(info, 0, sizeof(*info));
    uint32_t deviceId = 0;
    if (DevGetDeviceID(&deviceId) == CAMERA_STATUS_OK) {
        // Only the upper 16 bits of the stored ID are reported: 0x00120034 gives 0x0012. A failed
        // ID or sensor-type read is not an error here.
        info->uDeviceId = deviceId >> 16;
    }
    SensorTypeE storedType = SENSOR_NONE;
    if (DevGetSensorType(&storedType) == CAMERA_STATUS_OK) {
        info->uSensorType = storedType;
    }
    CopyText(info->acDescription, sizeof(info->acDescription), m_description.c_str());
    CopyText(info->acDriverVersion, sizeof(info->acDriverVersion), m_driverVersion.c_str());
    CopyText(info->acAddress, sizeof(info->acAddress), m_symbolicName.c_str());
    info->uInfoVersion = 0x1216;

    // SN, device type, firmware, names, port type and status are required. The chain stops at the
    // first failure and returns its status.
    int ret = GetDeviceSN(info->acSn);
    if (ret == CAMERA_STATUS_OK) {
        // Terminated here because GetDeviceSN copies without a terminator.
        info->acSn[sizeof(info->acSn) - 1] = '\0';
        ret = GetDeviceType(&info->uDeviceType);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = GetFirmwareVersion(&info->uFirmwareVersion);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = DevGetFriendlyName(info->acFriendlyName);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = DevGetProductSeries(info->acProductSeries);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = DevGetProductName(info->acProductName);
    }
    if (ret == CAMERA_STATUS_OK) {
        ret = DevGetDevicePortType(info->acPortType);
    }
    if (ret == CAMERA_STATUS_OK) {
        DeviceStatus status = {};
        ret = GetDeviceStatus(&status);
        // After a failed status read, the zeroed status gives a link word of 0, and the error is
        // returned below.
        info->uLinkWord = static_cast<uint32_t>(status.iReserved);
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }

    std::unique_ptr<SensorInf> temporary;
    SensorInf* sensor = m_pSensor.get();
    // Without a loaded driver, a temporary unprobed one is made from the stored type (SENSOR_NONE
    // when that read failed) and freed on return.
    if (sensor == nullptr) {
        temporary.reset(CreateSensorNoProbe(storedType, this));
        sensor = temporary.get();
    }
    SensorInfo sensorInfo = {};
    // An unknown sensor is not an error: type 0 and a placeholder class text are reported with OK.
    if (sensor == nullptr || sensor->GetSensorInfo(&sensorInfo) != CAMERA_STATUS_OK) {
        info->uSensorType = 0;
        CopyText(info->acSensorClass, sizeof(info->acSensorClass), "Sensor Unknow");
        return CAMERA_STATUS_OK;
    }
    info->uSensorType = sensorInfo.uType;
    // Terminated before the copy in case the driver filled every byte.
    sensorInfo.szClass[sizeof(sensorInfo.szClass) - 1] = '\0';
    CopyText(info->acSensorClass, sizeof(info->acSensorClass), sensorInfo.szClass);
    return CAMERA_STATUS_OK;
}

int CQNDevice::ReadDeviceProperty(CameraProperty* prop)
{
    if (m_pEEPromData == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    // The stored configuration is read first; the fields below are then set whatever storage held.
    int ret = m_pEEPromData->GetDevProCfg(prop);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    prop->iOption136 = 2;
    prop->uDecodingOptions = 0x101;
    // A light frequency other than 1 or 2 becomes 1.
    if (prop->sDefaults.iLightFrequency != 1 && prop->sDefaults.iLightFrequency != 2) {
        prop->sDefaults.iLightFrequency = 1;
    }
    prop->sDefaults.iAnalogGain = 0;
    prop->sDefaults.iAeGainMin = 0;
    // Format codes above 0x1009 keep the stored gamma settings. 0x1009 gets the gamma fields but
    // keeps the stored colour matrix. Codes up to 0x1008, such as 0x1005, get both.
    if (prop->uFormatCode > 0x1009) {
        return CAMERA_STATUS_OK;
    }
    if (prop->uFormatCode <= 0x1008) {
        std::memcpy(prop->sDefaults.aiColorMatrix, kDefaultColorMatrix, sizeof(kDefaultColorMatrix));
    }
    prop->aiGammaRange[0] = 0;
    prop->aiGammaRange[1] = 1000;
    prop->sDefaults.iGamma = 100;
    prop->sDefaults.iGammaContrast = 100;
    prop->sDefaults.iPresetLut = 0;
    prop->iThirdOptionCount = 3;
    prop->uThirdOptionBits = 7;
    prop->aiGammaContrastRange[0] = 0;
    prop->aiGammaContrastRange[1] = 200;
    return CAMERA_STATUS_OK;
}

int CQNDevice::GetCameraDevParam(tDevCapability* cap, tDevInfo* info, CameraProperty* prop, DeviceMiscInfo* misc)
{
    // A failed info read is reported as CAMERA_STATUS_BAD_ARGUMENT, and prop is left untouched.
    if (info != nullptr && GetDeviceInfo(info, misc) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // Callers may ask for info only (prop null), or for info and property without a capability
    // (cap null).
    if (prop == nullptr) {
        return CAMERA_STATUS_OK;
    }
    if (GetDeviceProperty(prop) != CAMERA_STATUS_OK) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    if (cap == nullptr || m_pEEPromData == nullptr) {
        return CAMERA_STATUS_OK;
    }
    SensorTypeE type = SENSOR_NONE;
    int ret = m_pEEPromData->GetSensorType(&type);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // A short-lived driver only to read the sensor's description.
    std::unique_ptr<SensorInf> sensor(CreateSensorNoProbe(type, this));
    if (!sensor) {
        return CAMERA_STATUS_NO_SENSOR;
    }
    SensorCfg cfg = {};
    // The status is ignored. cfg is zero-initialised, so a failed read gives a zero resolution
    // range.
    sensor->GetSensorCfg(&cfg);
    SensorCapability sensorCap;
    if (misc != nullptr) {
        // The capability is read twice: once for misc, then again after Reset, so the prop fields
        // do not depend on whether misc was given.
        sensor->GetCapability(sensorCap);
        misc->aiWbGain[0] = sensorCap.iWbGainR;
        misc->aiWbGain[1] = sensorCap.iWbGainG;
        misc->aiWbGain[2] = sensorCap.iWbGainB;
    }
    prop->sResolutionRange = cfg.sResolutionRange;
    sensorCap.Reset();
    sensor->GetCapability(sensorCap);
    prop->iMono = sensorCap.bMono;
    prop->iAeTargetInSensor = sensorCap.bAeTargetInSensor;
    prop->iWdr = sensorCap.bWdr;
    prop->sDefaults.iResolutionIndex = static_cast<int32_t>(sensorCap.uDefaultResolution);
    prop->sDefaults.iAeTarget = static_cast<int32_t>(sensorCap.uDefaultAeTarget);
    prop->sDefaults.iContrast = 50;
    prop->sDefaults.iSharpness = 0;
    prop->sDefaults.iSaturation = 128;
    // The 64-bit resolution mask gives the count and is split in two halves: 0x100000003 gives a
    // count of 3, lo 3 and hi 1.
    prop->iResolutionCount = CountBits(sensorCap.uResolutionMask);
    prop->uResolutionMaskLo = static_cast<uint32_t>(sensorCap.uResolutionMask);
    prop->uResolutionMaskHi = static_cast<uint32_t>(sensorCap.uResolutionMask >> 32);
    // The driver is freed before the capability is built; only the sensorCap values are passed on.
    sensor.reset();
    return BuildCameraCapability(cap, prop, type, sensorCap);
}
