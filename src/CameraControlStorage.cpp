// Camera control: serial numbers, friendly name, user data and firmware
// upgrades in the camera, parameter sets in files (named sets of the camera,
// or any path), and the reserved placeholders.
#include <cstring>
#include <memory>

#include "CameraControl.h"
#include "CameraISP.h"
#include "DebugLog.h"
#include "SettingAccess.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Size of the friendly-name field. The getter copies exactly this many bytes, so the caller's
// buffer must hold 32.
constexpr int kFriendlyNameBytes = 32;

}  // namespace

// ---------------------------------------------------------------------------
// Identity, user data and upgrade

int CameraControl::CameraWriteSN(const char* serial, int index)
{
    if (serial == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    uint8_t text[32] = {};
    // At most 31 characters are kept, and the rest of the 32 bytes are zero. Longer serials are
    // cut short.
    std::strncpy(reinterpret_cast<char*>(text), serial, sizeof(text) - 1);
    return DevWriteSN(text, index);
}

int CameraControl::CameraSaveUserData(uint32_t offset, uint8_t* data, int length)
{
    // Cameras that report no user-data area refuse every call. No lock is taken here.
    const int size = m_capability.iUserDataSize;
    if (size <= 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // 64 bits: offset + length must not wrap past the area.
    if (data == nullptr || length < 0 || uint64_t{offset} + static_cast<uint64_t>(length) > static_cast<uint64_t>(size)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return DevSaveUserData(offset, data, length);
}

int CameraControl::CameraLoadUserData(uint32_t offset, uint8_t* data, int length)
{
    const int size = m_capability.iUserDataSize;
    if (size <= 0) {
        return CAMERA_STATUS_UNSUPPORTED;
    }
    // Same bounds rule as saving: the range [offset, offset + length) must lie inside the area.
    if (data == nullptr || length < 0 || uint64_t{offset} + static_cast<uint64_t>(length) > static_cast<uint64_t>(size)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return DevLoadUserData(offset, data, length);
}

int CameraControl::CameraGetFriendlyName(char* name)
{
    // The initialisation check comes before the null check, so a null name still fails on an
    // uninitialised camera.
    if (!m_initialized) {
        return CAMERA_STATUS_NOT_INITED;
    }
    if (name == nullptr) {
        return CAMERA_STATUS_OK;
    }
    Lock lock(m_cameraLock);
    std::memcpy(name, m_devInfo.acFriendlyName, kFriendlyNameBytes);
    // The last byte is forced to zero, so the result is always terminated even if the stored name
    // filled all 32 bytes.
    name[kFriendlyNameBytes - 1] = '\0';
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetFriendlyName(const char* name)
{
    if (name == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    char text[kFriendlyNameBytes] = {};
    std::strncpy(text, name, sizeof(text) - 1);
    // The device is written first, and the cached name is changed only when the device accepts the
    // new one.
    const int ret = DevSetFriendlyName(text);
    if (ret != CAMERA_STATUS_OK) {
        return ret;  // the camera kept its old name
    }
    Lock lock(m_cameraLock);
    // The whole cached field is cleared before the 32 bytes are copied, so no bytes of an older
    // name remain after them.
    std::memset(m_devInfo.acFriendlyName, 0, sizeof(m_devInfo.acFriendlyName));
    std::memcpy(m_devInfo.acFriendlyName, text, sizeof(text));
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraUpgrade(const char* path, UpgradeProgressCallback progress, void* user)
{
    return Upgrade(path, progress, user);
}

// ---------------------------------------------------------------------------
// Parameter sets

int CameraControl::CameraSetParameterNameMode(int mode)
{
    // No lock and no range check; the value is kept across parameter loads.
    m_block.sSettings.iParamNameMode = mode;
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetParameterNameMode(int* mode)
{
    PutIfGiven(mode, m_block.sSettings.iParamNameMode);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraGetCurrentParameterTeam(int* team)
{
    PutIfGiven(team, m_block.sSettings.iParamTeam);
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSaveParameterToFile(const char* path)
{
    Lock lock(m_cameraLock);
    // The current LUTs are read back from the pipeline first, so the file holds the tables
    // actually in use.
    LutsFromPipeline(m_luts.get());
    // Any failure from the builder is reported as a plain error.
    return m_paramBuilder.SaveParameterFile(path, &m_block, m_luts.get()) == CAMERA_STATUS_OK ? CAMERA_STATUS_OK
                                                                                              : CAMERA_STATUS_ERROR;
}

// Starts from a copy of the current block, so any field the reader does not fill keeps its current
// value. The caller's block is left partly overwritten when the read fails or the set does not
// match.
template <typename Read>
int CameraControl::ReadOwnParameterSet(Read read, tCameraParamBlock* block, tLutTables* luts)
{
    *block = m_block;
    const int ret = read(block, luts);
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // A set of another camera, or one whose resolutions this sensor cannot open.
    if (block->uDeviceId != m_devInfo.uDeviceId || !IsStoredResolutionValid(block->sCustomResolution) ||
        !IsStoredResolutionValid(block->sSnapResolution)) {
        return CAMERA_STATUS_PARAM_FILE_MISMATCH;
    }
    return CAMERA_STATUS_OK;
}

int CameraControl::ReinitWithBlock()
{
    CloseStream(1);
    // The stream is closed before the processing is re-initialised from m_block and reopened after
    // it.
    ProcessingInit();
    if (m_paramsValid) {
        // The builder option is applied only when the parameters are marked valid.
        m_paramBuilder.SetOption(m_capability.iParamBuilderOption);
    }
    return RestartStream(true, true);
}

int CameraControl::CameraLoadParameter(const char* path)
{
    Lock lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    // The block and tables are read into heap copies, so m_block is untouched until the read and
    // the checks have passed.
    auto block = std::make_unique<tCameraParamBlock>();
    auto luts = std::make_unique<tLutTables>();
    const int ret = ReadOwnParameterSet(
        [&](tCameraParamBlock* b, tLutTables* l) { return m_paramBuilder.LoadParameterFile(path, b, l); },
        block.get(), luts.get());
    if (ret == CAMERA_STATUS_PARAM_FILE_MISMATCH) {
        DebugLog("CameraLoadParameter Fail!!!\n");
    }
    if (ret != CAMERA_STATUS_OK) {
        return ret;
    }
    // The stream is closed before m_block is replaced.
    CloseStream(1);
    tCameraSettings& s = m_block.sSettings;
    const int nameMode = s.iParamNameMode;
    const int team = s.iParamTeam;
    // s refers into m_block, so after the assignment these two lines put back the name mode and
    // team that were in use before.
    m_block = *block;
    s.iParamNameMode = nameMode;
    s.iParamTeam = team;
    LutsToPipeline(*luts);
    ProcessingInit();
    return RestartStream(true, true);
}

int CameraControl::CameraLoadParameterTeam(int team)
{
    Lock lock(m_cameraLock);
    const int ready = SettingsReady();
    if (ready != CAMERA_STATUS_OK) {
        return ready;
    }
    tCameraSettings& s = m_block.sSettings;
    const int nameMode = s.iParamNameMode;
    // Team 255 means factory defaults: the block is rebuilt, and the device and sensor parameters
    // are read again.
    if (team == 255) {
        const int keptTeam = s.iParamTeam;
        m_block = tCameraParamBlock{};
        CameraParameterBuilder::DefaultParameters(&m_block);
        int ret = CameraGetCameraDevParam();
        // An unwritten EEPROM or invalid device parameters still leave the defaults in place;
        // other errors abort with m_block already reset.
        if (ret != CAMERA_STATUS_OK && ret != CAMERA_STATUS_EEPROM_NOT_WRITTEN &&
            ret != CAMERA_STATUS_DEV_PARAM_INVALID) {
            DebugLog("CameraGetCameraDevParam err:%d\n", ret);
            return CAMERA_STATUS_ERROR;
        }
        ret = CameraGetCameraSensorParam();
        if (ret != CAMERA_STATUS_OK) {
            DebugLog("CameraGetCameraSensorParam err:%d\n", ret);
            return CAMERA_STATUS_ERROR;
        }
        m_block.bAeWinVisible = 0;
        m_block.bWbWinVisible = 0;
        m_block.iAeStatMode = 1;
        m_block.iWbStatMode = 1;
        if (!m_capability.vecMediaTypes.empty()) {
            m_block.uSensorMediaType = m_capability.vecMediaTypes.front().uMediaType;
        }
        s.bHotPixel = 1;
        for (int i = 0; i < 3; ++i) {
            s.aiWbGain[i] = m_miscInfo.aiWbGain[i];
        }
        s.iFrameSpeed = m_miscInfo.iKind;
        s.iParamNameMode = nameMode;
        s.iParamTeam = keptTeam;
        m_block.iBufferMode = 0;
        // The region functions work on the custom region: the defaults make
        // it the sensor's default preset.
        ResolutionDesc preset = {};
        // If the default preset cannot be read, the custom region keeps the value the defaults
        // gave it.
        if (CameraGetResolution(s.iResolutionIndex, &preset) == CAMERA_STATUS_OK) {
            preset.iIndex = 255;
            m_block.sCustomResolution = preset;
        }
    } else {
        auto block = std::make_unique<tCameraParamBlock>();
        auto luts = std::make_unique<tLutTables>();
        const int ret = ReadOwnParameterSet(
            [&](tCameraParamBlock* b, tLutTables* l) {
                return m_paramBuilder.LoadParameterSet(nameMode, team, m_devInfo, m_paramDir, b, l);
            },
            block.get(), luts.get());
        if (ret != CAMERA_STATUS_OK) {
            DebugLog("load param failed.\n");
            return ret;
        }
        // The loaded set replaces the block, but the name mode and team are set afterwards so they
        // are not taken from the file.
        m_block = *block;
        s.iParamNameMode = nameMode;
        s.iParamTeam = team;
        LutsToPipeline(*luts);
    }
    return ReinitWithBlock();
}

// ---------------------------------------------------------------------------
// Placeholders

int CameraControl::CameraGetReservedFlag(uint8_t* flag)
{
    // Always reports zero.
    PutIfGiven(flag, uint8_t{0});
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraSetReservedFlag(int /*flag*/)
{
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraReservedCommand(int flag)
{
    // Always fails: nonzero gives a plain error, and zero gives a bad argument.
    return flag != 0 ? CAMERA_STATUS_ERROR : CAMERA_STATUS_BAD_ARGUMENT;
}

int CameraControl::CameraReservedQuery()
{
    return CAMERA_STATUS_ERROR;
}

int CameraControl::CameraReservedCommandA()
{
    return CAMERA_STATUS_BAD_ARGUMENT;
}

int CameraControl::CameraReservedCommandB()
{
    return CAMERA_STATUS_BAD_ARGUMENT;
}

int CameraControl::CameraReservedNop()
{
    return CAMERA_STATUS_OK;
}

int CameraControl::CameraCopyParameterBlock(const void* from, void* to)
{
    if (from == nullptr || to == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // memmove allows the two blocks to overlap; each pointer must address a whole
    // tCameraParamBlock.
    std::memmove(to, from, sizeof(tCameraParamBlock));
    return CAMERA_STATUS_OK;
}
