// Parameter-set files: any bytes are loaded; a file that loads goes through
// the setters' checks (of a camera with typical ranges), is saved and loaded
// again and must give the same settings and tables; every checked value lies
// in its setter's range, and checking again changes nothing.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CameraISP.h"
#include "CameraParameterBuilder.h"
#include "MediaType.h"
#include "ParamSetCheck.h"

namespace {

char g_dir[64];

// The directory and what a run left in it go when the fuzzer exits.
void RemoveDir()
{
    if (DIR* d = opendir(g_dir)) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                unlinkat(dirfd(d), e->d_name, 0);
            }
        }
        closedir(d);
    }
    rmdir(g_dir);
}

std::string TempPath(const char* tag)
{
    static const bool made = [] {
        // Memory-backed when there is such a place: every save syncs the file.
        std::snprintf(g_dir, sizeof(g_dir), "/dev/shm/nbx-fuzz-paramset-XXXXXX");
        if (mkdtemp(g_dir) == nullptr) {
            std::snprintf(g_dir, sizeof(g_dir), "/tmp/nbx-fuzz-paramset-XXXXXX");
            if (mkdtemp(g_dir) == nullptr) {
                std::abort();
            }
        }
        std::atexit(RemoveDir);
        return true;
    }();
    (void)made;
    return std::string(g_dir) + "/" + tag;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// A camera with frame speeds and trigger modes 0-2, sharpness and contrast
// 0..100, saturation 0..255, gamma 0..1000, gamma contrast 0..200, white
// balance 0..511, target 20..235, gain 0..48000 and 1..100000 lines of 10 us.
const ParamSetLimits& Limits()
{
    static const ParamSetLimits limits = [] {
        static CameraISP isp(nullptr);
        ParamSetLimits l;
        l.frameSpeedBits = 7;
        l.triggerModeBits = 7;
        l.sharpness = {0, 100};
        l.saturation = {0, 255};
        l.contrast = {0, 100};
        l.gamma = {0, 1000};
        l.gammaContrast = {0, 200};
        for (tSdkRange& r : l.wbGain) {
            r = {0, 511};
        }
        l.outFormatTaken = [](uint32_t sensor, uint32_t output) {
            return PipelineMakesOutput(sensor, output) && isp.WritesOutput(sensor, output);
        };
        return l;
    }();
    return limits;
}

SensorCfg Sensor()
{
    SensorCfg cfg = {};
    cfg.uAeTargetMin = 20;
    cfg.uAeTargetMax = 235;
    cfg.iGainMin = 0;
    cfg.iGainMax = 48000;
    cfg.uExposureLinesMin = 1;
    cfg.uExposureLinesMax = 100000;
    return cfg;
}

const tCameraParamBlock& Defaults()
{
    static const tCameraParamBlock defaults = [] {
        tCameraParamBlock b;
        std::memset(&b, 0, sizeof(b));
        CameraParameterBuilder::DefaultParameters(&b);
        b.sSettings.dExposureUs = 10000.0;
        b.sSettings.dAeExposureMinUs = b.sSettings.dAeExposureMaxUs = -1.0;
        b.sSettings.uIspOutMediaType = CAMERA_MEDIA_TYPE_BGR8;
        b.sSettings.iFrameSpeed = 1;
        b.uSensorMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
        return b;
    }();
    return defaults;
}

void Check(tCameraParamBlock* block)
{
    CheckParamSet(block, Defaults(), Limits());
    CheckParamSetSensor(&block->sSettings, Sensor(), 10.0);
}

bool InRange(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

void RequireChecked(const tCameraParamBlock& b)
{
    const tCameraSettings& s = b.sSettings;
    const bool ok = InRange(s.iFrameSpeed, 0, 2) && InRange(s.iTriggerMode, 0, 2) && InRange(s.iSharpness, 0, 100) &&
                    InRange(s.iSaturation, 0, 255) && InRange(s.iContrast, 0, 100) && InRange(s.iGamma, 0, 1000) &&
                    InRange(s.iGammaContrast, 0, 200) && InRange(s.aiWbGain[0], 0, 511) &&
                    InRange(s.aiWbGain[1], 0, 511) && InRange(s.aiWbGain[2], 0, 511) &&
                    InRange(s.iAeTarget, 20, 235) && InRange(s.iAnalogGain, 0, 48000) &&
                    s.dExposureUs >= 10.0 && s.dExposureUs <= 1000000.0 && InRange(s.iAeOn, 0, 1) &&
                    InRange(s.iMirrorH, 0, 1) && InRange(s.iMirrorV, 0, 1) &&
                    Limits().outFormatTaken(b.uSensorMediaType, s.uIspOutMediaType) && b.iTriggerDelay >= 0 &&
                    b.iFramesPerTrigger >= 0;
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = TempPath("in.bin");
    const std::string out = TempPath("out.bin");
    if (!WriteFile(in, data, size)) {
        return 0;
    }
    CameraParameterBuilder builder;
    auto block = std::make_unique<tCameraParamBlock>();
    auto luts = std::make_unique<tLutTables>();
    std::memset(block.get(), 0, sizeof(*block));
    std::memset(luts.get(), 0, sizeof(*luts));
    if (builder.LoadParameterFile(in.c_str(), block.get(), luts.get()) != 0) {
        return 0;
    }
    // The camera takes only media types its sensor offers.
    if (block->uSensorMediaType != CAMERA_MEDIA_TYPE_BAYGR12) {
        block->uSensorMediaType = CAMERA_MEDIA_TYPE_BAYGR8;
    }
    Check(block.get());
    RequireChecked(*block);
    auto twice = std::make_unique<tCameraParamBlock>(*block);
    Check(twice.get());
    if (std::memcmp(block.get(), twice.get(), sizeof(*block)) != 0) {
        std::abort();  // a checked set passes the checks unchanged
    }
    if (builder.SaveParameterFile(out.c_str(), block.get(), luts.get()) != 0) {
        std::abort();  // a loaded set must be writable
    }
    auto again = std::make_unique<tCameraParamBlock>();
    auto lutsAgain = std::make_unique<tLutTables>();
    std::memset(again.get(), 0, sizeof(*again));
    std::memset(lutsAgain.get(), 0, sizeof(*lutsAgain));
    if (builder.LoadParameterFile(out.c_str(), again.get(), lutsAgain.get()) != 0 ||
        std::memcmp(block.get(), again.get(), sizeof(*block)) != 0 ||
        std::memcmp(luts.get(), lutsAgain.get(), sizeof(*luts)) != 0) {
        std::abort();  // what was saved must load back unchanged
    }
    return 0;
}
