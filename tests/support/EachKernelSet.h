// Runs a check once under each kernel set the processor has (pixel/KernelSets.h).
#pragma once

#include "pixel/KernelSets.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

namespace quill::test {

inline const char* kernelSetName(KernelSet set)
{
    switch (set) {
    case KernelSet::Portable:
        return "portable kernels";
    case KernelSet::Sse2:
        return "SSE2 kernels";
    case KernelSet::Avx2:
        return "AVX2 kernels";
    }
    return "?";
}

// `sets` names the ones to try: all by default. A module that runs its portable
// loops under Sse2 passes { Portable, Avx2 } rather than test them twice.
template <typename Check>
void withEachKernelSet(
    Check check, std::initializer_list<KernelSet> sets = { KernelSet::Portable, KernelSet::Sse2, KernelSet::Avx2 })
{
    for (KernelSet set : sets) {
        if (!processorHas(set))
            continue;
        SCOPED_TRACE(kernelSetName(set));
        forceKernelSet(set);
        check();
    }
    forceKernelSet(std::nullopt);
}

} // namespace quill::test
