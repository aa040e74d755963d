// Instruction counts of the host pipeline against OpenCV, for a target
// that is run under qemu-user with the counting plugin (qemu_insn_count.c).
//
// For Bayer GR8 and GR12 frames of 1920x1080 into RGB8, BGRA8 and Mono8,
// neutral and typical settings, it runs each variant (memcpy of the output
// size, the traffic floor, OpenCV's demosaic, OpenCV's chain, the pipeline)
// for three frames and brackets each frame with marker calls that the
// plugin answers with its running count. Frames 2 and 3 count; the first
// pays for set-up (tables, allocations, lazy binding). Each measured frame
// is announced on stdout as
//   frame <start tag> <end tag> <configuration> <variant> <pixels>
// and bench/arm-insn-counts.sh joins the two streams into a table.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "IspBenchCommon.h"

namespace {

constexpr unsigned long kMarker = 0x4E425830;  // "NBX0", an option prctl refuses

unsigned long g_tag = 0;

unsigned long Mark() {
    prctl(kMarker, ++g_tag, 0, 0, 0);
    return g_tag;
}

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    const char* only = argc > 1 ? argv[1] : nullptr;  // a substring of the configurations to run
    std::map<uint32_t, std::vector<uint8_t>> frames;
    for (uint32_t input : {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}) {
        for (uint32_t output : {CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_MONO8}) {
            for (const BenchSettings* s : {&kBenchNeutral, &kBenchTypical}) {
                const BenchConfig c{1920, 1080, input, output, s};
                const std::string key = c.Key();
                if (only != nullptr && key.find(only) == std::string::npos) continue;
                auto& pristine = frames[input];
                if (pristine.empty()) pristine = MakeBenchFrame(c);
                std::vector<uint8_t> in(pristine), out(c.OutBytes()), other(c.OutBytes(), 1);
                CameraISP isp(nullptr);
                tCameraSettings cs = BenchCameraSettings(c);
                isp.CISP_Init(&cs, 0, 1, input);
                OpenCvConversion cvc(c);
                const size_t pairBytes = 2 * c.InBytes() / c.h, outRow = c.OutBytes() / c.h;
                const std::pair<const char*, std::function<void()>> variants[] = {
                    {"memcpy", [&] { std::memcpy(out.data(), other.data(), out.size()); }},
                    {"traffic", [&] { MoveRows(in.data(), pairBytes, out.data(), outRow, c.h / 2); }},
                    {"cvtColor", [&] { cvc.Demosaic(in.data(), out.data()); }},
                    {"cv-chain", [&] { cvc.Chain(in.data(), out.data()); }},
                    {"pipeline", [&] { RunBenchPipeline(isp, c, in.data(), out.data()); }},
                };
                for (const auto& v : variants) {
                    for (int frame = 0; frame < 3; ++frame) {
                        // hot-pixel removal works in place: every frame starts from the same bytes
                        std::memcpy(in.data(), pristine.data(), in.size());
                        const unsigned long start = Mark();
                        v.second();
                        const unsigned long end = Mark();
                        if (frame > 0) {
                            std::printf("frame %lu %lu %s %s %ld\n", start, end, key.c_str(), v.first,
                                        static_cast<long>(c.w) * c.h);
                        }
                    }
                }
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
