// Which row kernels run, and whether the processor has NEON. Built
// without NEON: the test must not need it.
#include "CameraISPKernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#ifndef HWCAP_ARM_NEON
#define HWCAP_ARM_NEON (1 << 12)
#endif
#endif

namespace isp {
namespace {

const RowKernelSet kNamedSets[] = {RowKernelSet::kPortable, RowKernelSet::kNeon, RowKernelSet::kAvx2,
                                   RowKernelSet::kAvx512};

RowKernelSet FromEnvironment() {
    const char* e = std::getenv("NBX_ISP_KERNELS");
    if (e == nullptr) return RowKernelSet::kBest;
    for (RowKernelSet s : kNamedSets) {
        if (std::strcmp(e, RowKernelSetName(s)) == 0) return s;
    }
    return RowKernelSet::kBest;
}

std::atomic<int>& Forced() {
    static std::atomic<int> forced{static_cast<int>(FromEnvironment())};
    return forced;
}

bool ProcessorHasNeon() {
#if defined(__aarch64__)
    return true;
#elif defined(__arm__) && defined(__linux__) && defined(ISP_NEON_KERNELS)
    static const bool has = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
    return has;
#else
    return false;
#endif
}

}  // namespace

const char* RowKernelSetName(RowKernelSet set) {
    switch (set) {
    case RowKernelSet::kPortable: return "portable";
    case RowKernelSet::kNeon: return "neon";
    case RowKernelSet::kAvx2: return "avx2";
    case RowKernelSet::kAvx512: return "avx512";
    default: return "best";
    }
}

void ForceRowKernels(RowKernelSet set) { Forced().store(static_cast<int>(set), std::memory_order_relaxed); }

RowKernelSet ForcedRowKernels() { return static_cast<RowKernelSet>(Forced().load(std::memory_order_relaxed)); }

bool RowKernelsNeon() {
    const RowKernelSet f = ForcedRowKernels();
    return ProcessorHasNeon() && (f == RowKernelSet::kBest || f == RowKernelSet::kNeon);
}

std::vector<RowKernelSet> RowKernelSets() {
    std::vector<RowKernelSet> sets;
    if (ProcessorHasNeon()) sets.push_back(RowKernelSet::kNeon);
#if defined(ISP_X86_FORMS)
    if (CpuAvx512()) sets.push_back(RowKernelSet::kAvx512);
    if (__builtin_cpu_supports("avx2")) sets.push_back(RowKernelSet::kAvx2);
#endif
    sets.push_back(RowKernelSet::kPortable);
    return sets;
}

RowKernelSet KernelForm(RowKernel k) {
#if defined(ISP_X86_FORMS)
    static const bool avx512 = CpuAvx512(), avx2 = __builtin_cpu_supports("avx2");
    switch (ForcedRowKernels()) {
    case RowKernelSet::kPortable:
        return RowKernelSet::kPortable;
    case RowKernelSet::kAvx2:
        if (avx2) return RowKernelSet::kAvx2;
        break;
    case RowKernelSet::kAvx512:
        if (avx512) return RowKernelSet::kAvx512;
        break;
    default:
        break;
    }
    // The fastest form as measured (isp_bench's forced sets, and each
    // kernel's forms in turn with the others at their best, on 1080p
    // frames): the widest the processor has, except for four-byte pixels,
    // which come straight out of the baseline's SSE2 unpacks (with the
    // compiled AVX2 or AVX-512 loops a frame into four-byte pixels takes
    // 1.3 to 4.5 times as long).
    if (k == RowKernel::kPack4) return RowKernelSet::kPortable;
    return avx512 ? RowKernelSet::kAvx512 : (avx2 ? RowKernelSet::kAvx2 : RowKernelSet::kPortable);
#else
    (void)k;
    return RowKernelSet::kPortable;
#endif
}

}  // namespace isp
