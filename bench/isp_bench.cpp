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
//   pipeline    CameraISP::ISPProcess
// and prints milliseconds per frame with the ratios to memcpy and to the
// OpenCV chain. Frames from a camera are not in the caches when they are
// converted, so every variant works on buffers that rotate through a pool
// larger than the last-level cache: each iteration reads an input copy and
// writes an output buffer that have not been touched for more than
// kColdBytes of traffic, and memcpy copies between two such buffers. An
// input copy is restored after its iteration (hot-pixel removal works in
// place), outside the timed region. The pipeline's bytes are checked
// against the reference before it is timed. With --benchmark_repetitions
// the summary takes the fastest repetition.
//
// GR12 goes into OpenCV as uint16 reduced to 8 bits first (convertTo), as
// the pipeline reduces to 8 bits before demosaicing; Mono8 has no colour
// matrix, so its chain is the grey demosaic and the LUT.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CameraISP.h"
#include "DeviceTypes.h"
#include "IspReference.h"
#include "MediaType.h"

namespace {

using Clock = std::chrono::steady_clock;

// Traffic between two uses of a buffer: above any last-level cache a
// single core can fill (the machine may report the whole socket's).
constexpr size_t kColdBytes = size_t{256} << 20;

struct Settings {
    const char* name;
    int gains[3];
    int matrix[9];
    int saturation, gamma, contrast, sharpness, hotPixel, flips;
    int means[4];
};

const Settings kNeutral = {"neutral", {128, 128, 128}, {256, 0, 0, 0, 256, 0, 0, 0, 256}, 128, 100, 50, 0, 0, 0,
                           {128, 128, 128, 128}};
const Settings kTypical = {"typical", {180, 128, 210}, {300, -30, -14, -40, 310, -14, -6, -60, 322}, 150, 80, 60, 20, 1,
                           3, {90, 100, 104, 70}};

struct Config {
    int w, h;
    uint32_t input;
    uint32_t output;
    const Settings* settings;

    int Bpp() const { return RefBytesPerPixel(output); }
    size_t InBytes() const { return static_cast<size_t>(w) * h * (input == CAMERA_MEDIA_TYPE_BAYGR8 ? 1 : 2); }
    size_t OutBytes() const { return static_cast<size_t>(w) * h * Bpp(); }
    std::string Key() const {
        const char* out = output == CAMERA_MEDIA_TYPE_RGB8 ? "RGB8" : (output == CAMERA_MEDIA_TYPE_BGRA8 ? "BGRA8" : "Mono8");
        return std::to_string(w) + "x" + std::to_string(h) + "/" +
               (input == CAMERA_MEDIA_TYPE_BAYGR8 ? "GR8" : "GR12") + "/" + out + "/" + settings->name;
    }
};

// Smooth colour field, noise and a few hot pixels, GRBG.
std::vector<uint8_t> MakeFrame(const Config& c) {
    std::vector<uint8_t> f(c.InBytes());
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.f, 3.f);
    std::uniform_int_distribution<int> hot(0, 9999);
    const bool deep = c.input != CAMERA_MEDIA_TYPE_BAYGR8;
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            const float fx = static_cast<float>(x) / c.w, fy = static_cast<float>(y) / c.h;
            const bool top = (y & 1) == 0, left = (x & 1) == 0;
            float v;
            if (top != left) {
                v = top ? 60 + 150 * fx : 50 + 120 * fy;   // red / blue
            } else {
                v = 80 + 100 * (0.5f + 0.5f * std::sin(6.f * fx + 3.f * fy));  // green
            }
            v += noise(rng);
            if (hot(rng) == 0) v = 255;
            v = std::max(0.f, std::min(255.f, v));
            const size_t i = static_cast<size_t>(y) * c.w + x;
            if (deep) {
                reinterpret_cast<uint16_t*>(f.data())[i] = static_cast<uint16_t>(std::min(4095.f, v * 16.f));
            } else {
                f[i] = static_cast<uint8_t>(v);
            }
        }
    }
    return f;
}

tCameraSettings CameraSettings(const Config& c) {
    tCameraSettings s;
    std::memset(&s, 0, sizeof s);
    const Settings& p = *c.settings;
    std::memcpy(s.aiColorMatrix, p.matrix, sizeof p.matrix);
    s.uIspOutMediaType = c.output;
    s.iSharpness = p.sharpness;
    s.iSaturation = p.saturation;
    s.iContrast = p.contrast;
    s.iGamma = p.gamma;
    s.iGammaContrast = 100;
    s.iMirrorH = p.flips & 1;
    s.iMirrorV = (p.flips >> 1) & 1;
    s.bHotPixel = static_cast<uint8_t>(p.hotPixel);
    return s;
}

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
    cv::Mat matrix3, matrix4, lut;
    bool checked = false;
    bool equal = false;

    explicit Fixture(const Config& c) : cfg(c) {
        pristine = MakeFrame(c);
        input = pristine;
        output.assign(c.OutBytes(), 0);
        isp = std::make_unique<CameraISP>(nullptr);
        tCameraSettings s = CameraSettings(c);
        isp->CISP_Init(&s, 0, 1, c.input);
        // The adjusted matrix in RGB order, and the 8-bit tone curve.
        const Settings& p = *c.settings;
        const int d = p.saturation - 128, h = d / 2;
        cv::Mat m(3, 3, CV_32F);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) m.at<float>(r, k) = (p.matrix[r * 3 + k] + (r == k ? d : -h)) / 256.f;
        }
        // OpenCV's 4-channel output is BGRA: reorder rows and columns, keep alpha.
        matrix3 = m;
        matrix4 = cv::Mat::zeros(4, 4, CV_32F);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) matrix4.at<float>(2 - r, 2 - k) = m.at<float>(r, k);
        }
        matrix4.at<float>(3, 3) = 1.f;
        lut = cv::Mat(1, 256, CV_8U);
        const std::vector<uint16_t> curve = RefGammaCurve(p.gamma, 100);
        for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = static_cast<uint8_t>(curve[i * 16] / 16);
    }

    void Restore() { std::memcpy(input.data(), pristine.data(), pristine.size()); }

    int RunPipeline() { return RunPipeline(input.data(), output.data()); }

    int RunPipeline(uint8_t* src, uint8_t* dst) {
        const Settings& p = *cfg.settings;
        isp->CISP_SetChannelMeans(static_cast<uint8_t>(p.means[0]), static_cast<uint8_t>(p.means[1]),
                                  static_cast<uint8_t>(p.means[2]), static_cast<uint8_t>(p.means[3]));
        stImageInfo in{}, out{};
        in.iWidth = cfg.w;
        in.iHeight = cfg.h;
        in.uMediaType = cfg.input;
        return isp->ISPProcess(&in, src, &out, dst, p.gains[0], p.gains[1], p.gains[2]);
    }

    int RunReference(std::vector<uint8_t>& dst) { return RunReference(input.data(), dst.data()); }

    int RunReference(uint8_t* src, uint8_t* dst) {
        stImageInfo in{}, out{};
        in.iWidth = cfg.w;
        in.iHeight = cfg.h;
        in.uMediaType = cfg.input;
        const Settings& p = *cfg.settings;
        return RefIspProcess(ReferenceSettings(cfg), in, src, &out, dst, p.gains[0], p.gains[1], p.gains[2]);
    }

    bool Check() {
        if (checked) return equal;
        checked = true;
        std::vector<uint8_t> ref(cfg.OutBytes(), 0);
        Restore();
        const int rr = RunReference(ref);
        Restore();
        const int rp = RunPipeline();
        equal = rr == 0 && rp == 0 && ref == output;
        return equal;
    }

    // The 8-bit source; a GR12 frame is reduced into s8.
    cv::Mat Source8(uint8_t* src, cv::Mat& s8) {
        if (cfg.input == CAMERA_MEDIA_TYPE_BAYGR8) return cv::Mat(cfg.h, cfg.w, CV_8U, src);
        cv::Mat s16(cfg.h, cfg.w, CV_16U, src);
        s16.convertTo(s8, CV_8U, 1.0 / 16);
        return s8;
    }

    // A header over an output buffer, so OpenCV writes into it.
    cv::Mat Output(uint8_t* dst) const { return cv::Mat(cfg.h, cfg.w, CV_8UC(cfg.Bpp()), dst); }

    void RunCvtColor(uint8_t* src, cv::Mat& s8, cv::Mat& out) {
        const int code = cfg.output == CAMERA_MEDIA_TYPE_RGB8    ? cv::COLOR_BayerGB2RGB
                         : cfg.output == CAMERA_MEDIA_TYPE_BGRA8 ? cv::COLOR_BayerGB2BGRA
                                                                 : cv::COLOR_BayerGB2GRAY;
        cv::cvtColor(Source8(src, s8), out, code);
    }

    void RunChain(uint8_t* src, cv::Mat& s8, cv::Mat& demosaic, cv::Mat& mixed, cv::Mat& out) {
        RunCvtColor(src, s8, demosaic);
        if (cfg.output == CAMERA_MEDIA_TYPE_MONO8) {
            cv::LUT(demosaic, lut, out);
            return;
        }
        cv::transform(demosaic, mixed, cfg.output == CAMERA_MEDIA_TYPE_RGB8 ? matrix3 : matrix4);
        cv::LUT(mixed, lut, out);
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

// Every input byte read and every output byte written, as the pipeline
// moves them: a row pair in, then two rows out by streaming stores. The
// bytes written depend on those read, so no read can be left out.
#if defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v4", "default")))
#endif
void MoveRows(const uint8_t* in, size_t pairBytes, uint8_t* out, size_t outRow, int pairs) {
    uint64_t sum[8] = {};
    for (int p = 0; p < pairs; ++p) {
        const uint8_t* r = in + static_cast<size_t>(p) * pairBytes;
        size_t i = 0;
        for (; i + 64 <= pairBytes; i += 64) {
            uint64_t w[8];
            std::memcpy(w, r + i, 64);
            for (int k = 0; k < 8; ++k) sum[k] ^= w[k];
        }
        for (; i < pairBytes; ++i) sum[0] ^= r[i];
        uint8_t* d = out + static_cast<size_t>(p) * 2 * outRow;
        const size_t n = 2 * outRow;
        const uint8_t v = static_cast<uint8_t>(sum[0] ^ sum[7]);
#if defined(__SSE2__)
        i = std::min(n, (64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63);
        std::memset(d, v, i);
        const __m128i x = _mm_set1_epi8(static_cast<char>(v));
        for (; i + 64 <= n; i += 64) {
            for (size_t k = 0; k < 64; k += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + k), x);
        }
        std::memset(d + i, v, n - i);
#else
        std::memset(d, v, n);
#endif
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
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
    cv::Mat s8;
    Timed(state, b, [&](size_t i) {
        cv::Mat out = f.Output(b.Out(i));
        f.RunCvtColor(b.In(i), s8, out);
    });
}

void BmChain(benchmark::State& state, Config c) {
    Fixture& f = Get(c);
    const ColdBuffers b(f);
    cv::Mat s8, demosaic, mixed;
    Timed(state, b, [&](size_t i) {
        cv::Mat out = f.Output(b.Out(i));
        f.RunChain(b.In(i), s8, demosaic, mixed, out);
    });
}

void BmReference(benchmark::State& state, Config c) {
    Fixture& f = Get(c);
    const ColdBuffers b(f);
    Timed(state, b, [&](size_t i) { f.RunReference(b.In(i), b.Out(i)); });
}

void BmPipeline(benchmark::State& state, Config c) {
    Fixture& f = Get(c);
    if (!f.Check()) {
        state.SkipWithError("pipeline output differs from the reference");
        for (auto _ : state) {
        }
        return;
    }
    const ColdBuffers b(f);
    Timed(state, b, [&](size_t i) { f.RunPipeline(b.In(i), b.Out(i)); });
}

const char* const kVariants[] = {"memcpy", "traffic", "cvtColor", "cv chain", "reference", "pipeline"};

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
        unit(benchmark::RegisterBenchmark((k + "/pipeline").c_str(), BmPipeline, c));
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nbuffers out of the caches (%zu MiB between two uses of one buffer)\n", kColdBytes >> 20);
    std::printf("%-32s %-10s %10s %9s %9s\n", "configuration", "variant", "ms/frame", "x memcpy", "x chain");
    for (const Config& c : configs) {
        const std::string k = c.Key();
        auto it = reporter.times.find(k + "/memcpy");
        auto chain = reporter.times.find(k + "/cv chain");
        if (it == reporter.times.end()) continue;
        for (const char* v : kVariants) {
            auto t = reporter.times.find(k + "/" + v);
            if (t == reporter.times.end()) continue;
            const double chainMs = chain != reporter.times.end() ? chain->second : 0;
            std::printf("%-32s %-10s %10.3f %9.2f %9.2f\n", k.c_str(), v, t->second, t->second / it->second,
                        chainMs > 0 ? t->second / chainMs : 0.0);
        }
        auto f = Fixtures().find(k);
        if (f != Fixtures().end() && f->second->checked) {
            std::printf("%-32s %s\n", "", f->second->equal ? "pipeline bytes equal the reference" : "PIPELINE DIFFERS");
        }
    }
    benchmark::Shutdown();
    return 0;
}
