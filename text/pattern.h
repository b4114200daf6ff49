// Replacement plans: what a name step or a content step replaces, and by what.
//
// A plan holds one or more pairs of a search and a replacement, tried together: at each
// position the first pair that matches there wins, and its replacement is never searched
// again, so the pairs foo→bar and bar→foo swap the two words. The search texts are literal
// or regular expressions (PCRE2, compiled in its UTF and UCP modes, without \C, which would
// cut characters; a literal pair of a plan with several pairs is matched by the same engine
// as a literal pattern). Without regard to case, letters match by Unicode's simple case
// folding, the engine's and CaselessKey's (text/unicode.h) alike: 's', 'S' and 'ſ' find
// each other, 'k', 'K' and the Kelvin sign too, 'ß' is not "ss".
//
// Replacement syntax of a regular expression pair: $0 the whole match, $1…$99 or ${1} a
// group, ${name} a named group, $$ a dollar, \U…\E and \L…\E upper or lower case of what
// lies between (to the end of that replacement when \E is missing; ToUpperText and
// ToLowerText of text/text.h: simple case mapping, one character to one, so ß stays ß and
// İ becomes i, and a capital sigma that ends a word becomes ς),
// \\ a backslash, \n and \t a line end and a tab. A group that did not take part in the
// match gives nothing. After an empty match the search goes on one character later, as
// PCRE2's global substitution does. A literal replacement is taken as it stands.
//
// Counters (name plans only, literal and regular expression alike): ${n} is replaced by a
// number that counts the files renamed; ${n:START}, ${n:START:STEP} and
// ${n:START:STEP:WIDTH} give the first value (default 1), the step (default 1) and a width
// to pad with zeros to (${n:1:1:3} gives 001, 002, …). In a literal replacement a '$' that
// does not begin one of these forms stays as it is; in a regular expression's replacement
// ${n…} is always the counter, never a group named n.
//
// Bytes that are not UTF-8 (a stray or cut sequence, Latin-1 text, a binary file): a name
// or text that holds them is searched all the same, and they stay as they are. They split
// it into stretches of valid UTF-8, and each stretch is searched by itself, as PCRE2
// describes its fragments of valid text: no match contains or crosses such a byte (not even
// [^x] matches one), look-behinds and look-aheads stop at it, and \b and \B see it as they
// see the text's start or end. It is neither a line end nor the text's start or end: ^, $,
// \A, \z and \Z never match because of it, and match as usual where the text or a line
// begins or ends next to it (^|$ → "#" gives "#\xffab\xff#" for "\xffab\xff", (?m)^ matches
// before a line that begins with such a byte). A match may be empty at either end of a stretch,
// and the first and last stretch of a text may be empty (x* → "-" gives "-\xff-a-" for
// "\xffa"). The regular expression engine itself is only ever given valid UTF-8; literal
// pairs whose search text is not UTF-8 compare bytes and may match such bytes.
//
// Bounds, each failing the text with PatternLimitError and a reason of its own
// (PatternLimit):
//  - one match attempt (the engine at one place of the text) may take at most kMatchLimit
//    steps of the engine and backtrack at most kDepthLimit levels deep;
//  - a text read piece by piece (PlanStream) may spend at most kSearchTimeLimit of processor
//    time searching each kSearchTimeBytes of it, not saved up from one to the next: a
//    pattern that backtracks catastrophically at many places fails in about a second
//    instead of running for minutes;
//  - in a text read piece by piece the engine reads at most kLongestMatch bytes ahead of
//    where a match may still begin: a pattern that needs to look further before it can
//    decide (a match that long, or a short one such as (?s)BEGIN.*END, whose greedy .*
//    reads on to the last END of the text) is not silently missed;
//  - the replacement of one match may be at most kLongestReplacement bytes, and so may a
//    whole text replaced at once (ReplaceAll); a stream hands its output over as it goes
//    (StreamHooks::drain), so a replacement that repeats $0 ten thousand times costs disk,
//    not memory;
//  - a counter's value start + step * index must lie in the 64-bit range
//    (-9223372036854775808 to 9223372036854775807); a file for which it does not is not
//    renamed.
// A stream can also be stopped while one search goes on (StreamHooks::stopAsked): it is
// asked about every kStopCheckInterval.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "text/stream_replace.h"

namespace quendal {

struct ReplacePair {
    std::string search;
    std::string replacement;
    friend bool operator==(const ReplacePair&, const ReplacePair&) = default;
};

// Why a plan cannot be made: which pair, which of its texts, where (0-based byte offset)
// and what is wrong. what() is the whole message, e.g.
// "invalid regular expression at offset 3: missing closing parenthesis".
class PatternSyntaxError : public std::runtime_error {
  public:
    PatternSyntaxError(std::size_t pair, bool inReplacement, std::size_t offset,
                       const std::string& reason);
    [[nodiscard]] std::size_t Pair() const { return m_pair; }
    [[nodiscard]] bool InReplacement() const { return m_inReplacement; }
    [[nodiscard]] std::size_t Offset() const { return m_offset; }
    [[nodiscard]] const std::string& Reason() const { return m_reason; }

  private:
    std::size_t m_pair;
    bool m_inReplacement;
    std::size_t m_offset;
    std::string m_reason;
};

// Why a match could not be decided within the bounds above. Each has its own words for
// the user (the code's message, lower-case, no full stop), e.g. for kMatchLimit
// "the pattern needs too much backtracking".
enum class PatternLimit {
    kMatchLimit = 1,   // over kMatchLimit steps at one place
    kDepthLimit,       // backtracking over kDepthLimit levels deep at one place
    kMemoryLimit,      // the engine's memory for one match attempt ran out
    kSearchTime,       // over kSearchTimeLimit on kSearchTimeBytes of a stream
    kLongMatch,        // a match may be longer than kLongestMatch
    kFarBack,          // a search from the last match's end (\G, verbs) reaches too far back
    kLongReplacement,  // a replacement longer than kLongestReplacement
    kCounterRange,     // a counter's value outside the 64-bit range
    kEngine,           // any other failure of the engine
};
[[nodiscard]] const std::error_category& PatternLimitCategory();
[[nodiscard]] std::error_code make_error_code(PatternLimit limit);

// A match that could not be decided within the bounds above. what() is the code's message,
// or more precise words (a counter names itself: "the counter ${n:9223372036854775807} goes
// past 9223372036854775807, the end of the 64-bit range").
class PatternLimitError : public std::runtime_error {
  public:
    explicit PatternLimitError(PatternLimit limit);
    PatternLimitError(PatternLimit limit, const std::string& words);
    [[nodiscard]] std::error_code Code() const { return m_code; }

  private:
    std::error_code m_code;
};

// A stream's search was stopped because StreamHooks::stopAsked said so. Not an error: the
// caller leaves the text as it was.
class SearchStopped : public std::exception {
  public:
    [[nodiscard]] const char* what() const noexcept override { return "the search was stopped"; }
};

inline constexpr std::size_t kLongestMatch = std::size_t{1} << 20;        // 1 MiB
inline constexpr std::size_t kLongestReplacement = std::size_t{8} << 20;  // 8 MiB
inline constexpr std::uint32_t kMatchLimit = 3'000'000;  // about 30 ms (100 ms without JIT)
inline constexpr std::uint32_t kDepthLimit = 100'000;
inline constexpr std::chrono::milliseconds kSearchTimeLimit{1000};
inline constexpr std::size_t kSearchTimeBytes = std::size_t{1} << 20;  // 1 MiB
inline constexpr std::chrono::milliseconds kStopCheckInterval{50};
// A stream with a drain hands its output over once it holds this much.
inline constexpr std::size_t kOutputBurst = std::size_t{1} << 20;  // 1 MiB

struct PlanOptions {
    bool regex = false;
    bool counters = false;  // ${n…} in the replacements (names)
};

class ReplacePlan {
  public:
    // Compiles the pairs (at least one; the first search may not be empty, nor may any
    // other). Throws PatternSyntaxError.
    static std::shared_ptr<const ReplacePlan> Make(std::vector<ReplacePair> pairs,
                                                   PlanOptions options);
    // One literal pair, as the plain replacement of a single text.
    static std::shared_ptr<const ReplacePlan> Literal(std::string search, std::string replacement);

    ~ReplacePlan();
    ReplacePlan(const ReplacePlan&) = delete;
    ReplacePlan& operator=(const ReplacePlan&) = delete;

    // One literal pair without counters: the caller may take the plain literal path.
    [[nodiscard]] bool IsSingleLiteral() const { return m_singleLiteral; }
    [[nodiscard]] const std::vector<ReplacePair>& Pairs() const { return m_pairs; }
    [[nodiscard]] bool IsRegex() const { return m_options.regex; }
    [[nodiscard]] bool HasCounter() const { return m_hasCounter; }

    // Replaces in a whole text (a name): every match left to right, the counter forms given
    // the value for `counterIndex` (0 for the first file renamed). Throws
    // PatternLimitError. `count`, when given, gets the number of replacements.
    [[nodiscard]] std::string ReplaceAll(std::string_view text, bool caseSensitive,
                                         std::uint64_t counterIndex = 0,
                                         std::size_t* count = nullptr) const;

    // Every match of ReplaceAll (counter index 0) with what replaces it, left to right. The
    // search may take kSearchTimeLimit for each kSearchTimeBytes of `text` begun, as a
    // stream's. Throws PatternLimitError.
    struct Found {
        std::size_t at = 0;
        std::size_t length = 0;
        std::string replacement;
    };
    [[nodiscard]] std::vector<Found> FindAll(std::string_view text, bool caseSensitive) const;

    struct Compiled;
    struct Scratch;
    // Scans `subject` from `pos`, appending the decided text to `out`; with `final` false
    // the subject's end is not the text's end. Returns where the decided part ends. Used by
    // PlanStream.
    std::size_t Scan(Scratch& scratch, std::string_view subject, std::size_t pos, bool final,
                     bool atTextStart, bool caseSensitive, std::uint64_t counterIndex,
                     std::string& out, std::size_t& count) const;
    // A scratch goes back to its plan when released, for the next file: the engine's
    // stack and match data are made once per plan, not once per file.
    struct ScratchRelease {
        const ReplacePlan* plan;  // null: deleted
        void operator()(Scratch* scratch) const;
    };
    using ScratchPtr = std::unique_ptr<Scratch, ScratchRelease>;
    [[nodiscard]] ScratchPtr NewScratch() const;
    // Bytes before the undecided part a later match may look back at.
    [[nodiscard]] std::size_t LookBehindBytes() const { return m_lookBehind; }
    // Whether a stream must search from where the last match ended (\G, backtracking
    // verbs), keeping the text since then.
    [[nodiscard]] bool SearchStartMatters() const { return m_searchStartMatters; }

  private:
    ReplacePlan() = default;

    std::vector<ReplacePair> m_pairs;
    PlanOptions m_options;
    bool m_singleLiteral = false;
    bool m_hasCounter = false;
    bool m_searchStartMatters = false;
    std::size_t m_lookBehind = 0;
    std::vector<std::unique_ptr<Compiled>> m_compiled;
    ScratchPtr m_nameScratch;
    mutable std::mutex m_spareMutex;
    mutable std::vector<Scratch*> m_spare;  // released scratches, a few at most
};

// What a stream's caller may hook into its search.
struct StreamHooks {
    // Asked about every kStopCheckInterval while a search goes on; true stops it: Feed or
    // Finish throws SearchStopped, and the stream is of no further use.
    std::function<bool()> stopAsked;
    // Given the output once it holds kOutputBurst bytes or more, right after a replacement
    // was made (so what it holds differs from the text); it may take any part of it, from
    // the front. Without it the output of one Feed grows as its replacements do.
    std::function<void(std::string& out)> drain;
};

// A plan applied to a text that arrives in pieces (a file read block by block), with the
// result of ReplaceAll on the whole text. Memory stays bounded by the piece size plus
// kLongestMatch (plus the output of one Feed, unless a drain takes it).
class PlanStream {
  public:
    // `plan` must outlive the stream.
    explicit PlanStream(const ReplacePlan& plan, StreamHooks hooks = {});
    ~PlanStream();

    // Returns the replacements made in this call. Throws PatternLimitError, or
    // SearchStopped when stopAsked said so.
    std::size_t Feed(std::string_view piece, bool caseSensitive, std::string& out);
    std::size_t Finish(bool caseSensitive, std::string& out);
    [[nodiscard]] std::size_t PendingSize() const {
        return m_literal ? m_literal->PendingSize() : m_buffer.size() - m_start;
    }

  private:
    std::size_t Run(bool final, bool caseSensitive, std::string& out);

    const ReplacePlan* m_plan;
    StreamHooks m_hooks;
    std::unique_ptr<StreamReplacer> m_literal;  // for a single literal pair
    ReplacePlan::ScratchPtr m_scratch;
    std::string m_buffer;     // context kept for look-behind, then the undecided bytes
    std::size_t m_start = 0;  // where the undecided bytes begin
    bool m_atTextStart = true;
    std::size_t m_fedSinceBudget = 0;  // bytes fed since the search time was last counted anew
};

// The value a counter form gives for the file at `index` (0-based), e.g. "001"; the value
// is start + step * index, padded with zeros to `width` digits after its sign. Throws
// PatternLimitError (kCounterRange) when that value leaves the 64-bit range.
//   CounterText(3, -2, 2, 2) == "-01";  CounterText(INT64_MAX, 1, 0, 1) throws
[[nodiscard]] std::string CounterText(std::int64_t start, std::int64_t step, int width,
                                      std::uint64_t index);

// start + step * index, or nullopt when it leaves the 64-bit range.
[[nodiscard]] std::optional<std::int64_t> CounterValue(std::int64_t start, std::int64_t step,
                                                       std::uint64_t index);

}  // namespace quendal

template <>
struct std::is_error_code_enum<quendal::PatternLimit> : std::true_type {};
