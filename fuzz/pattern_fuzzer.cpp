// Replacement plans on arbitrary bytes: the streaming replacement, fed in blocks of random
// sizes, must give exactly what the plan gives on the whole text, with the same count; the
// whole text lies just before a page without access, so a read past its end faults, even
// one by the engine's compiled code (which AddressSanitizer does not see).
//
// References: a regular expression pair against PCRE2's own pcre2_substitute, on valid
// UTF-8 (on other bytes the plan follows its own documented rule); literal pairs, searched
// with regard to case, against a plain scan where the first pair that matches at a position
// wins. Where pcre2_substitute does something odd the reference follows the plan's rule: it
// carries a \U or \L still open at the end of one replacement into the next one, where the
// plan starts every replacement without a case change, as Perl's s///g does (so the
// reference's replacement gets a closing \E); and case changes beyond ASCII (below).
//
// Counters (bit 1): the plan is a name plan, its replacements may hold ${n…}; it is applied at
// counter indexes up to the end of the 64-bit range, and CounterText at start, step and index
// read from the text: a value in range reads back as itself, one out of range fails with
// kCounterRange, and nothing is undefined (UBSan). Long texts (bit 2): the text is repeated
// past a few KiB, so that a search is cut in several chunks of places.
//
// Input: one byte of settings (bit 0: case-sensitive; bit 1: counters; bit 2: a long text;
// bit 6: literal pairs; bit 7: a second pair; all of it seeds the block sizes), then each
// pair's search and replacement, each ended by a NUL, then the text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "text/pattern.h"
#include "text/unicode.h"

namespace {

std::optional<std::string> Substitute(const std::string& pattern, const std::string& replacement,
                                      std::string_view text, bool caseSensitive) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (!caseSensitive) {
        options |= PCRE2_CASELESS;
    }
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &error, &offset, nullptr);
    if (code == nullptr) {
        return std::nullopt;
    }
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, quendal::kMatchLimit);
    pcre2_set_depth_limit(context, quendal::kDepthLimit);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
    std::string out(text.size() * 4 + 256, '\0');
    PCRE2_SIZE length = out.size();
    int rc = PCRE2_ERROR_NOMEMORY;
    for (const std::uint32_t overflow : {PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, 0u}) {
        rc = pcre2_substitute(code, subject, text.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_EXTENDED | overflow,
                              nullptr, context, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                              replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()),
                              &length);
        if (rc != PCRE2_ERROR_NOMEMORY) {
            break;
        }
        out.resize(length);
    }
    pcre2_match_context_free(context);
    pcre2_code_free(code);
    if (rc < 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// Literal pairs with regard to case: at each position the first pair whose search begins
// there is replaced, and the scan goes on after it.
std::string ReplaceLiterals(const std::vector<quendal::ReplacePair>& pairs, std::string_view text,
                            std::size_t& count) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) {
            return text.substr(at, p.search.size()) == p.search;
        });
        if (pair == pairs.end()) {
            out += text[at++];
            continue;
        }
        out += pair->replacement;
        at += pair->search.size();
        ++count;
    }
    return out;
}

// A copy of `text` that ends where a page without access begins.
class GuardedCopy {
  public:
    explicit GuardedCopy(std::string_view text) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        m_size = (text.size() + page - 1) / page * page + page;
        void* map =
            mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            std::abort();
        }
        m_map = static_cast<char*>(map);
        char* guard = m_map + m_size - page;
        if (mprotect(guard, page, PROT_NONE) != 0) {
            std::abort();
        }
        char* begin = guard - text.size();
        std::copy(text.begin(), text.end(), begin);
        m_view = {begin, text.size()};
    }
    ~GuardedCopy() { munmap(m_map, m_size); }
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;
    [[nodiscard]] std::string_view View() const { return m_view; }

  private:
    char* m_map = nullptr;
    std::size_t m_size = 0;
    std::string_view m_view;
};

// \U and \L: the plan changes case by Unicode's simple upper and lower case mappings and
// the program's final sigma (ToUpperText, ToLowerText), the engine by each letter's one
// "other case", which goes the wrong way for some (\U makes ß ẞ and ǅ ǆ, \L keeps ς from a
// capital sigma). They agree on ASCII.
bool ChangesCase(std::string_view replacement) {
    return replacement.find("\\U") != std::string_view::npos ||
           replacement.find("\\L") != std::string_view::npos;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Counter values at the edges: a value in range reads back as itself (its zeros and sign
// aside), one out of range is refused with its own code.
void CheckCounters(std::string_view text) {
    std::int64_t numbers[2] = {0, 0};
    std::uint64_t index = 0;
    std::memcpy(numbers, text.data(), std::min(text.size(), sizeof numbers));
    if (text.size() > sizeof numbers) {
        std::memcpy(&index, text.data() + sizeof numbers,
                    std::min(text.size() - sizeof numbers, sizeof index));
    }
    const int width = static_cast<int>(static_cast<std::uint64_t>(numbers[0]) % 65);
    const std::optional<std::int64_t> value = quendal::CounterValue(numbers[0], numbers[1], index);
    try {
        const std::string shown = quendal::CounterText(numbers[0], numbers[1], width, index);
        std::int64_t back = 0;
        const auto [end, ec] = std::from_chars(shown.data(), shown.data() + shown.size(), back);
        quendal::fuzz::Expect(
            value && ec == std::errc() && end == shown.data() + shown.size() && back == *value,
            "a counter's text does not read back as its value");
    } catch (const quendal::PatternLimitError& error) {
        quendal::fuzz::Expect(!value && error.Code() == quendal::PatternLimit::kCounterRange,
                              "a counter in range is refused");
    }
}

// The name plan at counter indexes up to the end of the range.
void CheckNamePlan(const quendal::ReplacePlan& plan, std::string_view text, bool caseSensitive) {
    constexpr std::uint64_t kIndexes[] = {0, 1, std::uint64_t{1} << 62,
                                          std::numeric_limits<std::uint64_t>::max()};
    for (const std::uint64_t index : kIndexes) {
        try {
            static_cast<void>(plan.ReplaceAll(text.substr(0, 255), caseSensitive, index));
        } catch (const quendal::PatternLimitError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = quendal::fuzz::AsText(data, size);
    if (input.empty()) {
        return 0;
    }
    std::uint32_t seed = static_cast<unsigned char>(input[0]);
    const bool caseSensitive = (seed & 1) != 0;
    const bool counters = (seed & 2) != 0;
    const bool longText = (seed & 4) != 0;
    const bool regex = (seed & 0x40) == 0;
    input.remove_prefix(1);
    std::vector<quendal::ReplacePair> pairs;
    for (int i = 0; i < ((seed & 0x80) != 0 ? 2 : 1); ++i) {
        const std::string_view search = quendal::fuzz::TakeField(input);
        pairs.push_back({std::string(search), std::string(quendal::fuzz::TakeField(input))});
    }
    std::string repeated(input);
    while (longText && !input.empty() && repeated.size() < (std::size_t{3} << 10)) {
        repeated += input;
    }
    const GuardedCopy guarded(repeated);
    const std::string_view text = guarded.View();
    std::shared_ptr<const quendal::ReplacePlan> plan;
    try {
        plan = quendal::ReplacePlan::Make(pairs, {regex, counters});
    } catch (const quendal::PatternSyntaxError&) {
        return 0;
    }
    if (counters) {
        CheckCounters(text);
        CheckNamePlan(*plan, text, caseSensitive);
        if (plan->HasCounter()) {
            return 0;  // a stream has no counter; the rest is the contents' business
        }
    }
    std::string whole;
    std::size_t wholeCount = 0;
    std::string streamed;
    std::size_t streamedCount = 0;
    try {
        whole = plan->ReplaceAll(text, caseSensitive, 0, &wholeCount);
        quendal::PlanStream stream(*plan);
        for (std::size_t at = 0; at < text.size();) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t block = 1 + (seed >> 16) % 17;
            streamedCount += stream.Feed(text.substr(at, block), caseSensitive, streamed);
            at += block;
        }
        streamedCount += stream.Finish(caseSensitive, streamed);
    } catch (const quendal::PatternLimitError&) {
        return 0;
    }
    quendal::fuzz::Expect(streamed == whole,
                          "the stream differs from the whole-text replacement (streamed, whole)",
                          streamed, whole);
    if (plan->IsSingleLiteral()) {
        return 0;  // the literal stream of text/stream_replace.h, fuzzed by the search target
    }
    quendal::fuzz::Expect(streamedCount == wholeCount,
                          "the stream counts other replacements than the whole text");
    quendal::fuzz::Expect(plan->FindAll(text, caseSensitive).size() == wholeCount,
                          "FindAll finds other matches than ReplaceAll replaces");
    if (!regex) {
        if (caseSensitive) {
            std::size_t count = 0;
            const std::string expected = ReplaceLiterals(pairs, text, count);
            quendal::fuzz::Expect(whole == expected && wholeCount == count,
                                  "literal pairs differ from the plain scan (plan, reference)",
                                  whole, expected);
        }
        return 0;
    }
    if (pairs.size() > 1 || !quendal::IsValidUtf8(text) ||
        (ChangesCase(pairs[0].replacement) && !(IsAscii(text) && IsAscii(pairs[0].replacement)))) {
        return 0;
    }
    if (const std::optional<std::string> engine =
            Substitute(pairs[0].search, pairs[0].replacement + "\\E", text, caseSensitive)) {
        quendal::fuzz::Expect(whole == *engine,
                              "the plan differs from pcre2_substitute (plan, engine)", whole,
                              *engine);
    }
    return 0;
}
