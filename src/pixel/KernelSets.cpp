/*
 * Chooses which inner-loop variant the kernel modules run. It is the best set the processor
 * supports, found once and cached, unless a test has forced another through the atomic override.
 */
#include "KernelSets.h"

#include <atomic>

namespace quill {

namespace {
    constexpr int kNotForced = -1;
    // Holds the forced set as an int, or -1 to choose by processor.
    std::atomic<int> forced { kNotForced };

    KernelSet bestSet()
    {
        static const KernelSet best = processorHas(KernelSet::Avx2) ? KernelSet::Avx2
            : processorHas(KernelSet::Sse2)                         ? KernelSet::Sse2
                                                                    : KernelSet::Portable;
        return best;
    }
}

bool processorHas(KernelSet set)
{
    switch (set) {
    case KernelSet::Portable:
        return true;
    case KernelSet::Sse2: // part of every x86-64 processor
#if defined(QUILL_KERNELS_X86)
        return true;
#else
        return false;
#endif
    case KernelSet::Avx2:
#if defined(QUILL_KERNELS_X86)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

KernelSet activeKernelSet()
{
    const int f = forced.load(std::memory_order_relaxed);
    return f == kNotForced ? bestSet() : KernelSet(f);
}

void forceKernelSet(std::optional<KernelSet> set)
{
    // A set the processor lacks clears the override instead of being stored, so activeKernelSet
    // never returns a set that cannot run.
    forced.store(set && processorHas(*set) ? int(*set) : kNotForced, std::memory_order_relaxed);
}

} // namespace quill
