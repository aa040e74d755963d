// Host image pipeline benchmark, one thread.
//
// For Bayer GR8 and GR12 frames of 1920x1080 and 5472x3648 (a smooth
// colour field with noise and a few hot pixels), into RGB8, BGRA8 and
// Mono8, with neutral and with typical settings, it times:
//   memcpy      copying the output size (the memory limit)
//   traffic     reading the input and streaming the output size, a row at a
//               time, nothing computed: what any conversion must move
//   cvtColor    OpenCV's demosaic alone (BayerGB in OpenCV's naming is our GRBG)
//   cv chain    the demosaic, a colour matrix (cv::transform) and a cv::LUT
//   reference   the literal reference of the tests (one run)
//   pipeline    CameraISP::ISPProcess, each row kernel in the form it picks
//   pipeline <set>  the same with a set of row kernels forced (each set
//               this build has on this processor), side by side
// and prints milliseconds per frame with the ratios to memcpy and to the
// OpenCV chain. Frames from a camera are not in the caches when they are
// converted, so every variant works on buffers that rotate through a pool
// larger than the last-level cache: each iteration reads an input copy and
// writes an output buffer that have not been touched for more than
// kColdBytes of traffic, and memcpy copies between two such buffers. An
// input copy is restored after its iteration (hot-pixel removal works in
// place), outside the timed region. The pipeline's bytes are checked
// against the reference before it is timed, with each set. With
// --benchmark_repetitions the summary takes the fastest repetition.
//
// GR12 goes into OpenCV as uint16 reduced to 8 bits first (convertTo), as
// the pipeline reduces to 8 bits before demosaicing; Mono8 has no colour
// matrix, so its chain is the grey demosaic and the LUT.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CameraISPKernels.h"
#include "IspBenchCommon.h"
#include "IspReference.h"

namespace {

using Clock = std::chrono::steady_clock;

// Traffic between two uses of a buffer: above any last-level cache a
// single core can fill (the machine may report the whole socket's).
constexpr size_t kColdBytes = size_t{256} << 20;

using Settings = BenchSettings;
using Config = BenchConfig;
const Settings& kNeutral = kBenchNeutral;
const Settings& kTypical = kBenchTypical;

RefIspSettings ReferenceSettings(const Config& c) {
    const Settings& p = *c.settings;
    RefIspSettings r;
    r.gamma = p.gamma;
    r.sharpness = p.sharpness;
    r.saturation = p.saturation;
    r.contrast = p.contrast;
    r.outType = c.output;
    r.flipH = p.flips & 1;
    r.flipV = (p.flips >> 1) & 1;
    r.hotPixel = p.hotPixel;
    std::memcpy(r.matrix, p.matrix, sizeof p.matrix);
    r.meanR = p.means[0];
    r.meanGr = p.means[1];
    r.meanGb = p.means[2];
    r.meanB = p.means[3];
    return r;
}

// Everything one configuration needs, made once.
struct Fixture {
    Config cfg;
    std::vector<uint8_t> pristine, input, output;
    std::unique_ptr<CameraISP> isp;
    OpenCvConversion cv;
    std::vector<uint8_t> reference;  // the reference's output, once made
    std::map<isp::RowKernelSet, bool> equal;  // by the set that ran

    explicit Fixture(const Config& c) : cfg(c), cv(c) {
        pristine = MakeBenchFrame(c);
        input = pristine;
        output.assign(c.OutBytes(), 0);
        isp = std::make_unique<CameraISP>(nullptr);
        tCameraSettings s = BenchCameraSettings(c);
        isp->CISP_Init(&s, 0, 1, c.input);
    }

    void Restore() { std::memcpy(input.data(), pristine.data(), pristine.size()); }

    int RunPipeline() { return RunPipeline(input.data(), output.data()); }

    int RunPipeline(uint8_t* src, uint8_t* dst) { return RunBenchPipeline(*isp, cfg, src, dst); }

    int RunReference(std::vector<uint8_t>& dst) { return RunReference(input.data(), dst.data()); }

    int RunReference(uint8_t* src, uint8_t* dst) {
        stImageInfo in{}, out{};
        in.iWidth = cfg.w;
        in.iHeight = cfg.h;
        in.uMediaType = cfg.input;
        const Settings& p = *cfg.settings;
        return RefIspProcess(ReferenceSettings(cfg), in, src, &out, dst, p.gains[0], p.gains[1], p.gains[2]);
    }

    // Whether the pipeline, with the row kernels that run now, gives the
    // reference's bytes.
    bool Check() {
        const isp::RowKernelSet set = isp::ForcedRowKernels();
        auto known = equal.find(set);
        if (known != equal.end()) return known->second;
        if (reference.empty()) {
            reference.assign(cfg.OutBytes(), 0);
            Restore();
            if (RunReference(reference) != 0) reference.assign(cfg.OutBytes(), 0xA5);  // matches no output
        }
        Restore();
        const int rp = RunPipeline();
        return equal[set] = rp == 0 && reference == output;
    }
};

// Input copies and output buffers that rotate through one arena, so that
// each iteration starts with both out of the caches.
class ColdBuffers {
public:
    explicit ColdBuffers(const Fixture& f) : m_f(f) {
        const size_t in = f.pristine.size(), out = f.cfg.OutBytes();
        m_count = std::max<size_t>(2, (kColdBytes + in + out - 1) / (in + out));
        std::vector<uint8_t>& arena = Arena();
        if (arena.size() < m_count * (in + out)) arena.assign(m_count * (in + out), 1);
        for (size_t i = 0; i < m_count; ++i) {
            m_in.push_back(arena.data() + i * (in + out));
            m_out.push_back(m_in.back() + in);
            Restore(i);
        }
    }

    size_t Count() const { return m_count; }
    uint8_t* In(size_t i) const { return m_in[i]; }
    uint8_t* Out(size_t i) const { return m_out[i]; }
    void Restore(size_t i) const { std::memcpy(m_in[i], m_f.pristine.data(), m_f.pristine.size()); }

private:
    static std::vector<uint8_t>& Arena() {
        static std::vector<uint8_t> a;
        return a;
    }

    const Fixture& m_f;
    size_t m_count = 0;
    std::vector<uint8_t*> m_in, m_out;
};

std::map<std::string, std::unique_ptr<Fixture>>& Fixtures() {
    static std::map<std::string, std::unique_ptr<Fixture>> f;
    return f;
}

Fixture& Get(const Config& c) {
    auto& slot = Fixtures()[c.Key()];
    if (!slot) slot = std::make_unique<Fixture>(c);
    return *slot;
}

// fn(buffer index) runs one frame on the buffers of that index.
template <typename Fn>
void Timed(benchmark::State& state, const ColdBuffers& b, Fn&& fn) {
    size_t i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fn(i);
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        b.Restore(i);
        i = (i + 1) % b.Count();
    }
}

void BmMemcpy(benchmark::State& state, Config c) {
    Fixture& f = Get(c);
    const ColdBuffers b(f);
    Timed(state, b, [&](size_t i) {
        std::memcpy(b.Out(i), b.Out((i + 1) % b.Count()), c.OutBytes());
        benchmark::ClobberMemory();
    });
}

void BmTraffic(benchmark::State& state, Config c) {
    Fixture& f = Get(c);
    const ColdBuffers b(f);
    const size_t pairBytes = 2 * c.InBytes() / c.h, outRow = c.OutBytes() / c.h;
    Timed(state, b, [&](size_t i) {
        MoveRows(b.In(i), pairBytes, b.Out(i), outRow, c.h / 2);
        benchmark::ClobberMemory();
    });
}

void BmCvtColor(benchmark::State& state, Config c) {
    Fixture& f = Get(c);
    const ColdBuffers b(f);
    Timed(state, b, [&](size_t i) { f.cv.Demosaic(b.In(i), b.Out(i)); });
}

void BmChain(benchmark::State& state, Config c) {
    Fixture& f = Get(c);
    const ColdBuffers b(f);
    Timed(state, b, [&](size_t i) { f.cv.Chain(b.In(i), b.Out(i)); });
}

void BmReference(benchmark::State& state, Config c) {
    Fixture& f = Get(c);
    const ColdBuffers b(f);
    Timed(state, b, [&](size_t i) { f.RunReference(b.In(i), b.Out(i)); });
}

void BmPipeline(benchmark::State& state, Config c, isp::RowKernelSet set) {
    isp::ForceRowKernels(set);
    Fixture& f = Get(c);
    if (!f.Check()) {
        state.SkipWithError("pipeline output differs from the reference");
        for (auto _ : state) {
        }
    } else {
        const ColdBuffers b(f);
        Timed(state, b, [&](size_t i) { f.RunPipeline(b.In(i), b.Out(i)); });
    }
    isp::ForceRowKernels(isp::RowKernelSet::kBest);
}

// The pipeline's variant name with a set of row kernels forced.
std::string PipelineName(isp::RowKernelSet set) {
    return set == isp::RowKernelSet::kBest ? "pipeline" : std::string("pipeline ") + isp::RowKernelSetName(set);
}

// Collects the per-iteration times for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // real time in the benchmark's unit (milliseconds); with
            // repetitions the fastest, the least disturbed by other load
            const std::string name = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            auto it = times.find(name);
            if (it == times.end() || t < it->second) times[name] = t;
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    std::vector<isp::RowKernelSet> sets = isp::RowKernelSets();
    sets.insert(sets.begin(), isp::RowKernelSet::kBest);
    std::vector<std::string> variants = {"memcpy", "traffic", "cvtColor", "cv chain", "reference"};
    for (isp::RowKernelSet set : sets) variants.push_back(PipelineName(set));
    std::vector<Config> configs;
    for (auto size : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{5472, 3648}}) {
        for (uint32_t input : {CAMERA_MEDIA_TYPE_BAYGR8, CAMERA_MEDIA_TYPE_BAYGR12}) {
            for (uint32_t output : {CAMERA_MEDIA_TYPE_RGB8, CAMERA_MEDIA_TYPE_BGRA8, CAMERA_MEDIA_TYPE_MONO8}) {
                for (const Settings* s : {&kNeutral, &kTypical}) {
                    configs.push_back(Config{size.first, size.second, input, output, s});
                }
            }
        }
    }
    for (const Config& c : configs) {
        const std::string k = c.Key();
        auto unit = [](benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kMillisecond); };
        unit(benchmark::RegisterBenchmark((k + "/memcpy").c_str(), BmMemcpy, c));
        unit(benchmark::RegisterBenchmark((k + "/traffic").c_str(), BmTraffic, c));
        unit(benchmark::RegisterBenchmark((k + "/cvtColor").c_str(), BmCvtColor, c));
        unit(benchmark::RegisterBenchmark((k + "/cv chain").c_str(), BmChain, c));
        unit(benchmark::RegisterBenchmark((k + "/reference").c_str(), BmReference, c)->Iterations(1));
        for (isp::RowKernelSet set : sets) {
            unit(benchmark::RegisterBenchmark((k + "/" + PipelineName(set)).c_str(), BmPipeline, c, set));
        }
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nbuffers out of the caches (%zu MiB between two uses of one buffer)\n", kColdBytes >> 20);
    std::printf("%-32s %-17s %10s %9s %9s\n", "configuration", "variant", "ms/frame", "x memcpy", "x chain");
    for (const Config& c : configs) {
        const std::string k = c.Key();
        auto it = reporter.times.find(k + "/memcpy");
        auto chain = reporter.times.find(k + "/cv chain");
        if (it == reporter.times.end()) continue;
        for (const std::string& v : variants) {
            auto t = reporter.times.find(k + "/" + v);
            if (t == reporter.times.end()) continue;
            const double chainMs = chain != reporter.times.end() ? chain->second : 0;
            std::printf("%-32s %-17s %10.3f %9.2f %9.2f\n", k.c_str(), v.c_str(), t->second, t->second / it->second,
                        chainMs > 0 ? t->second / chainMs : 0.0);
        }
        auto f = Fixtures().find(k);
        if (f != Fixtures().end() && !f->second->equal.empty()) {
            bool all = true;
            for (const auto& e : f->second->equal) all = all && e.second;
            std::printf("%-32s %s\n", "", all ? "pipeline bytes equal the reference" : "PIPELINE DIFFERS");
        }
    }
    benchmark::Shutdown();
    return 0;
}
