/*
 * Reads and writes parameter-set files, each one settings block followed by three look-up tables.
 * Paths come from ParameterFileName, which builds them from the camera's info. The save calls go
 * through CreateCfgFile, which writes a version 3 file to a uniquely named temporary and renames
 * it over the target. The load calls go through GetCfgFile, which reads the whole file and tells
 * version 3, version 2 and the tagged form apart by magic, version, size and tag. It converts the
 * file into a defaulted copy of the caller's block, then validates and normalises it, and only
 * then copies the block and tables out.
 */
#include "CameraParameterBuilder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "CameraStatus.h"
#include "DebugLog.h"

namespace {

constexpr size_t kBlockSize = sizeof(tCameraParamBlock);
constexpr size_t kLutBytes = sizeof(tLutTables);
// 1224 + 24576 = 25800.
constexpr size_t kV3FileSize = kBlockSize + kLutBytes;
constexpr size_t kV2BlockSize = 1096;
// 1096 + 24576 = 25672.
constexpr size_t kV2FileSize = kV2BlockSize + kLutBytes;
constexpr size_t kTaggedBlockSize = 1640;
// Bytes between the tagged block and its tables; reading skips them.
constexpr size_t kTaggedSkip = 256;
// 1640 + 256 + 24576 = 26472, the largest accepted form, so it also caps how much is read.
constexpr size_t kTaggedFileSize = kTaggedBlockSize + kTaggedSkip + kLutBytes;
// The tag is compared together with its trailing NUL, so a file matches only when the terminator
// is present too.
constexpr size_t kTagOffset = 1568;
constexpr char kTag[] = "VORavari Better And Better!";  // stored with its NUL
constexpr size_t kMaxNameLength = 64;

static_assert(kV3FileSize == 25800, "version 3 file size");

// Byte moves of the tagged form into a version 3 block: from, length, to.
struct Move {
    size_t from;
    size_t length;
    size_t to;
};
// Each row lands on a block field at the offsets asserted in CameraParamBlock.h: 48..63 fill the
// four ints at 12..27, 420 and 948 give the custom and snap resolutions, 512 the nine cross lines
// and 64 the 240-byte settings. No two rows overlap in the target.
constexpr Move kTaggedMoves[] = {
    {1632, 4, 8},   {48, 16, 12},   {420, 92, 28},  {948, 92, 120}, {308, 1, 212},
    {656, 100, 216}, {312, 1, 319}, {756, 100, 320}, {512, 144, 420}, {64, 240, 568},
};

bool PlainChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// A camera-stored text as a plain file name: no separators, no "..", bounded.
std::string PlainName(const char* text, size_t fieldSize)
{
    // strnlen stops at fieldSize, so a field with no terminator is read only up to its end.
    std::string name(text, strnlen(text, fieldSize));
    if (name.size() > kMaxNameLength) {
        name.resize(kMaxNameLength);
    }
    for (char& c : name) {
        if (!PlainChar(c)) {
            c = '_';
        }
    }
    // Turns each ".." pair into "__": "a..b" gives "a__b" and "..." gives "__.". An empty field
    // gives an empty name.
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '.' && name[i + 1] == '.') {
            name[i] = '_';
            name[i + 1] = '_';
        }
    }
    return name;
}

// Every team value other than 1, 2, 3 and 255 maps to set A, including 0 and negative values.
const char* TeamSuffix(int team)
{
    switch (team) {
    case 1:
        return "_B";
    case 2:
        return "_C";
    case 3:
        return "_D";
    case 255:
        return "_SAVE";
    default:
        return "_A";
    }
}

// memcpy allows reading at any byte offset of the file buffer without unaligned access; the value
// is taken in native order, which CameraParamBlock.h requires to be little-endian.
int32_t ReadInt(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Applied only to a file that passed validation. Light frequency outside 1..2 becomes 1, and hot
// pixel above 1 becomes 1 while WDR above 1 becomes 0. A packet size below 1500 or not a multiple
// of 4 becomes 1500 (1502 gives 1500), and one above 9000 becomes 9000 (9004 gives 9000). Packet
// delay is capped at 1000, a zero mask becomes all bits, and buffer mode and cooler are cleared.
void Normalise(tCameraParamBlock* b)
{
    tCameraSettings& s = b->sSettings;
    if (s.iLightFrequency != 1 && s.iLightFrequency != 2) {
        s.iLightFrequency = 1;
    }
    if (s.bHotPixel > 1) {
        s.bHotPixel = 1;
    }
    if (s.bSensorWdr > 1) {
        s.bSensorWdr = 0;
    }
    if (b->iPacketSize < 1500 || b->iPacketSize % 4 != 0) {
        b->iPacketSize = 1500;
    } else if (b->iPacketSize > 9000) {
        b->iPacketSize = 9000;
    }
    if (b->iPacketDelay > 1000) {
        b->iPacketDelay = 1000;
    }
    if (b->uSensorMask == 0) {
        b->uSensorMask = 0xFFFFFFFFu;
    }
    b->iBufferMode = 0;
    b->iCoolerTarget = 0;
    b->iCoolerOn = 0;
}

// Stream and cooler defaults, also for the older files that do not carry them.
void StreamDefaults(tCameraParamBlock* b)
{
    b->iPacketSize = 9000;
    b->iBufferMode = 0;
    b->iPacketDelay = 0;
    b->uSensorMask = 0xFFFFFFFFu;
    b->iCoolerTarget = 0;
    b->iCoolerOn = 0;
}

// The whole file, when it is a regular file of at most maxSize bytes. A link
// at the final name is not followed.
int ReadWholeFile(const char* path, std::vector<uint8_t>* out, size_t maxSize)
{
    uint64_t size = 0;
    // OpenRegularFile returns -1 when the open fails and -2 for an entry that is not a regular
    // file; only the first is reported as a file I/O error.
    const int fd = OpenRegularFile(path, O_NOFOLLOW, &size);
    if (fd == -1) {
        return CAMERA_STATUS_FILE_IO_ERROR;
    }
    if (fd < 0) {
        return CAMERA_STATUS_ERROR;
    }
    // An oversized file is rejected before any read, so the buffer never grows past maxSize.
    if (size > maxSize) {
        close(fd);
        return CAMERA_STATUS_ERROR;
    }
    out->resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = read(fd, out->data() + done, out->size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file or a read error ends the loop and still returns OK with only the bytes read;
        // GetCfgFile's exact-size checks then reject a short file.
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    out->resize(done);
    return CAMERA_STATUS_OK;
}

// Loops over partial writes; a write of zero bytes counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Keeps temporary names distinct between calls in one process; the pid in the name separates
// processes.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

// For example, product name "Cam 1/x" with team 1 gives dir + "/Cam_1_x_Cfg_B.bin".
std::string CameraParameterBuilder::ParameterFileName(const char* dir, int nameMode, int team, const tDevInfo& info)
{
    if (dir == nullptr) {
        return std::string();
    }
    std::string name;
    if (nameMode == 1) {
        name = PlainName(info.acFriendlyName, sizeof(info.acFriendlyName));
    } else if (nameMode == 2) {
        name = PlainName(info.acSn, sizeof(info.acSn));
    } else {
        name = PlainName(info.acProductName, sizeof(info.acProductName));
    }
    return std::string(dir) + "/" + name + "_Cfg" + TeamSuffix(team) + ".bin";
}

// Light frequency is kept when it is already 1 or 2. The first trigger input gets hold 0 and the
// second 1; pin 0 starts in trigger-output mode and pins 1 to 3 in level mode.
int CameraParameterBuilder::DefaultParameters(tCameraParamBlock* block)
{
    if (block == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    block->uMagic = kParamFileMagic;
    block->uVersion = kParamFileVersion;
    tCameraSettings& s = block->sSettings;
    if (s.iLightFrequency != 1 && s.iLightFrequency != 2) {
        s.iLightFrequency = 1;
    }
    s.bHotPixel = 1;
    s.bSensorWdr = 0;
    block->iFramesPerTrigger = 1;
    block->iTriggerDelay = 0;
    for (int i = 0; i < 2; ++i) {
        tTriggerInput& in = block->asTriggerInputs[i];
        in.bHold = i == 0 ? 0 : 1;
        in.iSignalType = 1;
        in.iInputParam = 50000;
    }
    for (int i = 0; i < 4; ++i) {
        tOutputPin& pin = block->asOutputPins[i];
        pin.uMode = i == 0 ? 0 : 1;
        pin.uLevel = 0;
        pin.iType = 0;
        pin.iDelay = 0;
        pin.iPolarity = 1;
        pin.iDuration = 1000;
        pin.iPwmWidth = 0;
        pin.iPwmPeriod = 0;
    }
    StreamDefaults(block);
    return CAMERA_STATUS_OK;
}

int CameraParameterBuilder::CreateCfgFile(const char* path, tCameraParamBlock* block, const tLutTables* luts)
{
    if (path == nullptr || block == nullptr || luts == nullptr) {
        return CAMERA_STATUS_ERROR;
    }
    // The caller's block is stamped as well, so it matches what is written.
    block->uMagic = kParamFileMagic;
    block->uVersion = kParamFileVersion;

    // Only a parameter file (or nothing, or a link, which the rename replaces
    // without following) may stand at the name: never a device or a pipe.
    struct stat existing;
    // A failing lstat, as for a name that does not exist yet, lets the write go ahead; only an
    // existing entry that is neither a regular file nor a link stops it.
    if (lstat(path, &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        DebugLog("CreateCfgFile err:%s\n", path);
        return CAMERA_STATUS_ERROR;
    }

    // A new file beside the old one, renamed over it only when complete.
    std::string temp;
    int fd = -1;
    // O_EXCL makes open fail on a name that already exists, so a leftover temporary is never
    // reused. On EEXIST the counter gives a new name, up to 16 tries, and any other error ends the
    // loop.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = std::string(path) + ".tmp" + std::to_string(getpid()) + "." + std::to_string(g_tempCounter++);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    bool ok = fd >= 0;
    ok = ok && WriteAll(fd, block, kBlockSize);
    ok = ok && WriteAll(fd, luts, kLutBytes);
    // The data is flushed before the rename makes it visible under the real name; a failed close
    // also counts as failure.
    ok = ok && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0) {
        ok = false;
    }
    // POSIX rename replaces the target atomically, so readers see either the old file or the new
    // one.
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok) {
        // Only a temporary that was actually created is removed.
        if (fd >= 0) {
            unlink(temp.c_str());
        }
        DebugLog("CreateCfgFile err:%s\n", path);
        return CAMERA_STATUS_ERROR;
    }
    return CAMERA_STATUS_OK;
}

int CameraParameterBuilder::GetCfgFile(const char* path, tCameraParamBlock* block, tLutTables* luts)
{
    if (path == nullptr || block == nullptr || luts == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    std::vector<uint8_t> file;
    // Capped at the largest form's size; a larger file gets an error status and falls through to
    // the defaults path below.
    int ret = ReadWholeFile(path, &file, kTaggedFileSize);
    if (ret == CAMERA_STATUS_FILE_IO_ERROR) {
        DebugLog("GetCfgFile err:%s\n", path);
        return ret;
    }

    // Everything goes into temporaries; the caller sees them only when the
    // whole file is good.
    auto tmp = std::make_unique<tCameraParamBlock>(*block);
    DefaultParameters(tmp.get());
    auto* raw = reinterpret_cast<uint8_t*>(tmp.get());
    size_t lutOffset = 0;
    // A file under 8 bytes cannot hold the magic and version.
    bool ok = ret == CAMERA_STATUS_OK && file.size() >= 8;
    if (ok && static_cast<uint32_t>(ReadInt(file.data())) == kParamFileMagic) {
        const uint32_t version = static_cast<uint32_t>(ReadInt(file.data() + 4));
        // Version and exact size must both match; a version 3 file of the wrong length is rejected
        // rather than partly used.
        if (version == 3 && file.size() == kV3FileSize) {
            std::memcpy(raw, file.data(), kBlockSize);
            lutOffset = kBlockSize;
        } else if (version == 2 && file.size() == kV2FileSize) {
            // Bytes 0..807 share the version 3 layout. The trigger fields sit at 808 and 816 in
            // this form, the stream fields get defaults, and the tables start at 1096.
            std::memcpy(raw, file.data(), 808);
            tmp->iFramesPerTrigger = ReadInt(file.data() + 808);
            tmp->iTriggerDelay = ReadInt(file.data() + 816);
            StreamDefaults(tmp.get());
            tmp->uVersion = kParamFileVersion;
            lutOffset = kV2BlockSize;
        } else {
            ok = false;
        }
    } else if (ok && file.size() == kTaggedFileSize &&
               std::memcmp(file.data() + kTagOffset, kTag, sizeof(kTag)) == 0) {
        // The tagged form carries no magic; these copies place its fields, and the remaining
        // trigger, look-up-table and stream fields are set to fixed values below.
        for (const Move& m : kTaggedMoves) {
            std::memcpy(raw + m.to, file.data() + m.from, m.length);
        }
        tmp->uMagic = kParamFileMagic;
        tmp->uVersion = kParamFileVersion;
        tCameraSettings& s = tmp->sSettings;
        s.bHotPixel = 1;
        s.bSensorWdr = 0;
        s.iLutSource = 0;
        s.iGamma = 100;
        s.iGammaContrast = 100;
        s.iPresetLut = 0;
        tmp->iFramesPerTrigger = 1;
        tmp->iTriggerDelay = 0;
        tmp->asTriggerInputs[0].bHold = 0;
        tmp->asTriggerInputs[0].iSignalType = 0;
        tmp->asTriggerInputs[0].iInputParam = 50000;
        tmp->asOutputPins[0].iType = 0;
        tmp->asOutputPins[0].iDelay = 0;
        tmp->asOutputPins[0].iPolarity = 1;
        tmp->asOutputPins[0].iDuration = 1000;
        StreamDefaults(tmp.get());
        lutOffset = kTaggedBlockSize + kTaggedSkip;
    } else {
        ok = false;
    }
    // Values the pipeline indexes with.
    ok = ok && tmp->sSettings.iLutSource >= 0 && tmp->sSettings.iLutSource <= 2;
    ok = ok && tmp->sSettings.iPresetLut >= 0 && tmp->sSettings.iPresetLut <= 3;
    if (!ok) {
        // On failure the caller's block is reset to defaults and the tables are left as they were.
        DefaultParameters(block);
        return CAMERA_STATUS_ERROR;
    }
    // Block and tables are copied out together, only after normalising.
    Normalise(tmp.get());
    *block = *tmp;
    // lutOffset is the block size of the detected form: 1224, 1096 or 1640 + 256 = 1896.
    std::memcpy(luts, file.data() + lutOffset, kLutBytes);
    return CAMERA_STATUS_OK;
}

int CameraParameterBuilder::SaveParameterSet(const char* dir, const tDevInfo& info, int nameMode, int team,
                                             tCameraParamBlock* block, const tLutTables* luts)
{
    const std::string path = ParameterFileName(dir, nameMode, team, info);
    return CreateCfgFile(path.c_str(), block, luts);
}

int CameraParameterBuilder::LoadParameterSet(int nameMode, int team, const tDevInfo& info, const char* dir,
                                             tCameraParamBlock* block, tLutTables* luts)
{
    // With a null dir the path is empty, so the open fails and the file I/O status comes back.
    const std::string path = ParameterFileName(dir, nameMode, team, info);
    return GetCfgFile(path.c_str(), block, luts);
}

int CameraParameterBuilder::SaveParameterFile(const char* path, tCameraParamBlock* block, const tLutTables* luts)
{
    if (path == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return CreateCfgFile(path, block, luts);
}

int CameraParameterBuilder::LoadParameterFile(const char* path, tCameraParamBlock* block, tLutTables* luts)
{
    // Only block is checked here; GetCfgFile checks path and luts itself.
    if (block == nullptr) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    return GetCfgFile(path, block, luts);
}
