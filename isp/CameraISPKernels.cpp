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

RowKernelSet FromEnvironment() {
    const char* e = std::getenv("NBX_ISP_KERNELS");
    if (e == nullptr) return RowKernelSet::kBest;
    if (std::strcmp(e, "portable") == 0) return RowKernelSet::kPortable;
    if (std::strcmp(e, "neon") == 0) return RowKernelSet::kNeon;
    if (std::strcmp(e, "avx2") == 0) return RowKernelSet::kAvx2;
    if (std::strcmp(e, "avx512") == 0) return RowKernelSet::kAvx512;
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

RowKernelSet KernelForm(RowKernel) {
#if defined(ISP_X86_FORMS)
    static const bool avx512 = CpuAvx512(), avx2 = __builtin_cpu_supports("avx2");
    switch (ForcedRowKernels()) {
    case RowKernelSet::kPortable:
        return RowKernelSet::kPortable;
    case RowKernelSet::kAvx2:
        if (avx2) return RowKernelSet::kAvx2;
        break;
    default:
        break;
    }
    return avx512 ? RowKernelSet::kAvx512 : (avx2 ? RowKernelSet::kAvx2 : RowKernelSet::kPortable);
#else
    return RowKernelSet::kPortable;
#endif
}

}  // namespace isp
