// Clearing the vector registers' upper halves, as the processor records it: XGETBV with
// ECX=1 tells which parts of the register state are in use, and bit 2 stands for the upper
// halves of YMM0-15, the state that slows every later SSE instruction.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/cpu.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quendal::platform {
namespace {

#if defined(__x86_64__)

constexpr std::uint64_t kUpperHalvesInUse = std::uint64_t{1} << 2;

// The processor has AVX and tells which state is in use (CPUID leaf 0xD, subleaf 1, EAX bit 2).
bool TellsStateInUse() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __builtin_cpu_supports("avx") && __get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) &&
           (eax & (1u << 2)) != 0;
}

std::uint64_t StateInUse() {
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (std::uint64_t{high} << 32) | low;
}

// What code built for AVX leaves behind when it returns without VZEROUPPER (not built for AVX
// itself, so that the compiler adds no VZEROUPPER of its own).
void SetUpperHalves() {
    __asm__ volatile("vpcmpeqd %%ymm1, %%ymm1, %%ymm1" ::: "xmm1");
}

TEST(CpuTest, ClearingTheUpperVectorStateLeavesTheUpperHalvesUnused) {
    if (!TellsStateInUse()) {
        GTEST_SKIP() << "the processor does not tell which register state is in use";
    }
    ClearUpperVectorState();  // its first call asks the processor's features

    SetUpperHalves();
    const std::uint64_t set = StateInUse();
    ClearUpperVectorState();
    const std::uint64_t cleared = StateInUse();

    EXPECT_NE(set & kUpperHalvesInUse, 0u);
    EXPECT_EQ(cleared & kUpperHalvesInUse, 0u);
}

#else

TEST(CpuTest, ClearingTheUpperVectorStateDoesNothingWithoutSuchRegisters) {
    ClearUpperVectorState();
    SUCCEED();
}

#endif

}  // namespace
}  // namespace quendal::platform
