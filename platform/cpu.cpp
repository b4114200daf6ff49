#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quendal::platform {

#if defined(__x86_64__) || defined(__i386__)

namespace {

__attribute__((target("avx"))) void ZeroUpperHalves() noexcept {
    _mm256_zeroupper();
}

}  // namespace

void ClearUpperVectorState() noexcept {
    // Asked on the first call, after the processor's features are known to the runtime.
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx) {
        ZeroUpperHalves();
    }
}

#else

void ClearUpperVectorState() noexcept {}

#endif

}  // namespace quendal::platform
