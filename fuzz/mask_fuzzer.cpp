// Mask matching: any mask against any names never crashes, allocates at most a small
// multiple of the input's length, and agrees with the plain reference matcher.
//
// Input: the mask, then the names, each field ended by a NUL. The first name is matched with
// MatchesMask; every name also with one MaskMatcher prepared once, as a listing does.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/case_reference.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/mask_reference.h"
#include "platform/mask.h"

namespace {

using quendal::fuzz::Expect;

// Bytes allocated and not yet freed since the last Reset, and the most there were. Counted
// by the sanitizer's allocator hooks, which see every new and malloc of the process.
struct AllocationMeter {
    bool counting = false;
    std::int64_t live = 0;
    std::int64_t peak = 0;

    void Reset() {
        live = 0;
        peak = 0;
    }
};

AllocationMeter g_meter;

void OnMalloc(const volatile void*, std::size_t size) {
    if (g_meter.counting) {
        g_meter.live += static_cast<std::int64_t>(size);
        g_meter.peak = std::max(g_meter.peak, g_meter.live);
    }
}

void OnFree(const volatile void* p) {
    if (g_meter.counting) {
        g_meter.live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
    }
}

// Memory a matcher may take: a small multiple of what it was given, never a table of every
// (mask, name) pair.
std::int64_t AllowedBytes(std::size_t maskSize, std::size_t nameSize) {
    return 128 * static_cast<std::int64_t>(maskSize + nameSize) + 65536;
}

// The reference fills a table of every (mask, name) pair; beyond this many pairs it would
// only slow the fuzzer down.
constexpr std::size_t kMaxReferencePairs = std::size_t{1} << 20;

void CheckAgainstReference(std::string_view name, std::string_view mask, bool matched) {
    if ((mask.size() + 1) * (name.size() + 1) > kMaxReferencePairs) {
        return;
    }
    const bool expected = quendal::fuzz::ReferenceMatchesMask(name, mask);
    Expect(matched == expected,
           expected ? "matcher rejects a name the rules accept (mask, name below)"
                    : "matcher accepts a name the rules reject (mask, name below)",
           mask, name);
}

// The examples the mask rules give, which the reference must answer as they say before
// it judges anything.
void CheckReferenceOnExamples() {
    struct Example {
        const char* mask;
        const char* name;
        bool matches;
    };
    static const Example kExamples[] = {
        {"*.", "README", true},
        {"*.", "a.b", false},
        {"??.", "ab", true},
        {"??.", "a", true},
        {"??.", "abc", false},
        {"??.", "a.", false},
        {"*. ", "x.y", true},
        {"aa? ", "aa", true},
        {"aa?", "aab", true},
        {"*.*", "README", true},
        {"*.*", "a.b", true},
        {"*", ".profile", true},
        {"file?.txt", "file.txt", true},
        {"file?.txt", "file1.txt", true},
        {"a?", "a.", true},
        {"a?", "a.b", false},
        {"*.TXT", "notes.txt", true},
        {"", "a", false},
        {"...", "a", false},
        {"a/b", "a", false},
        {"*/", "a", false},
        {"\xc3\x89*",
         "\xc3\xa9"
         "cole.txt",
         true},
        {"?.txt", "\xc3\xa9.txt", true},
        {"K", "\xe2\x84\xaa", true},  // the Kelvin sign is a 'k'
        {"?", "\xff", true},
        {"\xff", "\xff", true},
        {"\xc3", "\xc3\xa9", false},
    };
    for (const Example& example : kExamples) {
        Expect(quendal::fuzz::ReferenceMatchesMask(example.name, example.mask) == example.matches,
               "the reference matcher contradicts an example of the rules (mask, name)",
               example.mask, example.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quendal::fuzz::UseUnicodeCaseTables();
    CheckReferenceOnExamples();
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = quendal::fuzz::AsText(data, size);
    const quendal::fuzz::ExactCopy mask(quendal::fuzz::TakeField(input));
    const std::vector<std::string_view> names = quendal::fuzz::SplitFields(input);

    std::size_t longestName = 0;
    for (const std::string_view name : names) {
        longestName = std::max(longestName, name.size());
    }
    g_meter.Reset();
    g_meter.counting = true;
    const quendal::platform::MaskMatcher matcher(mask.View());
    std::vector<bool> matched;
    for (const std::string_view name : names) {
        const quendal::fuzz::ExactCopy exactName(name);
        matched.push_back(matcher.Matches(exactName.View()));
    }
    const bool firstMatched =
        names.empty() || quendal::platform::MatchesMask(names[0], mask.View());
    g_meter.counting = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        CheckAgainstReference(names[i], mask.View(), matched[i]);
    }
    if (!names.empty()) {
        Expect(firstMatched == matched[0], "MatchesMask and MaskMatcher disagree", mask.View(),
               names[0]);
    }
    Expect(g_meter.peak <= AllowedBytes(mask.View().size(), longestName) +
                               static_cast<std::int64_t>(32 * names.size()),
           "matcher allocated more than a small multiple of the input (mask, longest name size)",
           mask.View(),
           std::to_string(longestName) + " bytes, peak " + std::to_string(g_meter.peak));
    return 0;
}
