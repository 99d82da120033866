// Run-time choice among the x86_64 kernel sets.
#include <vector>

#include "matching/search_kernels.h"

namespace Kestrova {

// Each defined in the file built for its instruction set.
const SearchKernels& sse2SearchKernels();
const SearchKernels& avx2SearchKernels();
const SearchKernels& avx512SearchKernels();

namespace {

// The processor's feature check also checks that the system saves the wider registers.
bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
bool hasAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

}  // namespace

void appendX86SearchKernels(std::vector<const SearchKernels*>& kernels)
{
    kernels.push_back(&sse2SearchKernels());  // the x86_64 baseline
    if (hasAvx2()) {
        kernels.push_back(&avx2SearchKernels());
    }
    if (hasAvx512()) {
        kernels.push_back(&avx512SearchKernels());
    }
}

}  // namespace Kestrova
