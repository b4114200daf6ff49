#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/pattern.h"

#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <exception>
#include <limits>
#include <utility>

#include "text/search.h"
#include "text/text.h"
#include "text/unicode.h"

namespace quendal {
namespace {

std::string EngineMessage(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
        return "error " + std::to_string(code);
    }
    return reinterpret_cast<const char*>(buffer);
}

// One piece of a replacement template.
struct Op {
    enum Kind { kText, kGroup, kCounter, kUpper, kLower, kEndCase } kind = kText;
    std::string text;  // a counter: the form as written, for messages
    std::uint32_t group = 0;
    std::int64_t start = 1;
    std::int64_t step = 1;
    int width = 0;
};

bool IsNameByte(char c, bool first) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (!first && c >= '0' && c <= '9');
}

// Reads a counter form "${n}", "${n:S}", "${n:S:STEP}" or "${n:S:STEP:W}" at `at`; on
// success sets `op` and returns the offset after it, else returns 0.
std::size_t ReadCounter(std::string_view t, std::size_t at, Op& op) {
    if (t.substr(at, 3) != "${n") {
        return 0;
    }
    std::size_t i = at + 3;
    std::int64_t values[3] = {1, 1, 0};
    for (int field = 0; i < t.size() && t[i] == ':'; ++field) {
        if (field == 3) {
            return 0;
        }
        ++i;
        const char* begin = t.data() + i;
        const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), values[field]);
        if (ec != std::errc() || end == begin ||
            (field == 2 && (values[2] < 0 || values[2] > 64))) {
            return 0;
        }
        i += static_cast<std::size_t>(end - begin);
    }
    if (i >= t.size() || t[i] != '}') {
        return 0;
    }
    op = Op{Op::kCounter,
            std::string(t.substr(at, i + 1 - at)),
            0,
            values[0],
            values[1],
            static_cast<int>(values[2])};
    return i + 1;
}

void AddText(std::vector<Op>& ops, std::string_view text) {
    if (ops.empty() || ops.back().kind != Op::kText) {
        ops.push_back(Op{});
    }
    ops.back().text.append(text);
}

// A literal replacement: taken as it stands, but for the counter forms when `counters`.
std::vector<Op> ParseLiteral(std::string_view t, bool counters) {
    std::vector<Op> ops;
    std::size_t from = 0;
    for (std::size_t at = counters ? t.find("${n") : std::string_view::npos;
         at != std::string_view::npos; at = t.find("${n", at + 1)) {
        Op op;
        if (const std::size_t end = ReadCounter(t, at, op); end != 0) {
            AddText(ops, t.substr(from, at - from));
            ops.push_back(op);
            from = end;
            at = end - 1;
        }
    }
    AddText(ops, t.substr(from));
    return ops;
}

// Where a stretch of UTF-8 text lies in the text, for \A, \z and \Z: bit 0 when it does not
// begin the text, bit 1 when it does not end it.
enum Edges : unsigned { kTextEdges = 0, kNotTextStart = 1, kNotTextEnd = 2 };

}  // namespace

struct ReplacePlan::Compiled {
    // By case (0 exact, 1 caseless) and by Edges: the pattern with the anchors that cannot
    // match in such a stretch taken out; null where that is the pattern itself. `code`
    // is watched at each place it is tried (CompileWatched) where the pattern allows it;
    // `chunked` is the same pattern without that cost, searched a chunk of places at a time
    // with a lower step limit (MatchWatched), null where the search must not be cut so.
    pcre2_code* code[2][4] = {};
    pcre2_code* chunked[2][4] = {};
    bool utf = true;  // false for a literal search that is not UTF-8, matched byte by byte
    std::vector<Op> ops;
    ~Compiled() {
        for (auto* table : {&code, &chunked}) {
            for (auto& byCase : *table) {
                for (pcre2_code* c : byCase) {
                    pcre2_code_free(c);
                }
            }
        }
    }
    [[nodiscard]] const pcre2_code* Exact() const { return code[0][0]; }
    [[nodiscard]] const pcre2_code* For(bool caseSensitive, unsigned edges) const {
        const auto& byCase = code[caseSensitive ? 0 : 1];
        return byCase[edges] != nullptr ? byCase[edges] : byCase[0];
    }
    [[nodiscard]] const pcre2_code* ChunkedFor(bool caseSensitive, unsigned edges) const {
        const auto& byCase = code[caseSensitive ? 0 : 1];
        return chunked[caseSensitive ? 0 : 1][byCase[edges] != nullptr ? edges : 0];
    }
};

namespace {

// What the engine's callout at each place it tries looks at: whether to stop, and the
// search time a stream has spent. Inactive for names.
struct SearchWatch {
    enum class End { kNone, kStopped, kOverTime, kThrew };

    bool active = false;
    const std::function<bool()>* stopAsked = nullptr;
    // When the stream's search time began to count (processor time), moved on by what the
    // searches spent on other things (a window's pump, writing output).
    std::clock_t budgetBegan = 0;
    unsigned callouts = 0;
    unsigned every = 16;  // callouts between two looks at the clock
    std::chrono::steady_clock::time_point lastLook;
    std::chrono::steady_clock::time_point nextCheck;
    End end = End::kNone;
    std::exception_ptr thrown;  // what stopAsked threw, for after the engine returns

    void Reset() { *this = SearchWatch(); }
};

}  // namespace

struct ReplacePlan::Scratch {
    std::vector<pcre2_match_data*> data;
    pcre2_match_context* context = nullptr;       // for the watched codes
    pcre2_match_context* chunkContext = nullptr;  // for the chunked codes
    pcre2_jit_stack* stack = nullptr;
    // Where the whole-text search would start the engine next (at or before the decided
    // position), and whether the last match was empty and ended there.
    std::size_t from = 0;
    bool emptyAtFrom = false;
    std::vector<ReplacePlan::Found>* record = nullptr;         // gets every match when set
    const std::function<void(std::string&)>* drain = nullptr;  // takes a stream's output
    bool wholeBounded = false;  // the whole output is bounded (ReplaceAll)
    SearchWatch watch;
    ~Scratch() {
        for (pcre2_match_data* d : data) {
            pcre2_match_data_free(d);
        }
        pcre2_match_context_free(context);
        pcre2_match_context_free(chunkContext);
        pcre2_jit_stack_free(stack);
    }
};

namespace {

// A regular expression's replacement.
std::vector<Op> ParseRegexReplacement(std::string_view t, const pcre2_code* code, std::size_t pair,
                                      bool counters) {
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    std::vector<Op> ops;
    auto fail = [pair](std::size_t at, const std::string& why) {
        throw PatternSyntaxError(pair, true, at, why);
    };
    auto group = [&](std::size_t at, std::string_view name) {
        std::uint32_t number = 0;
        if (name.front() >= '0' && name.front() <= '9') {
            const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
            if (ec != std::errc() || end != name.data() + name.size()) {
                fail(at, "invalid group number");
            }
            if (number > groups) {
                fail(at, "no group " + std::string(name) + " in the pattern");
            }
        } else {
            const std::string key(name);
            const int found =
                pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
            if (found < 0) {
                fail(at, "no group named " + key + " in the pattern");
            }
            number = static_cast<std::uint32_t>(found);
        }
        ops.push_back(Op{Op::kGroup, {}, number});
    };
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '$') {
            if (i + 1 >= t.size()) {
                fail(i, "a '$' ends the replacement (write $$ for a dollar)");
            }
            const char next = t[i + 1];
            if (next == '$') {
                AddText(ops, "$");
                i += 2;
            } else if (next >= '0' && next <= '9') {
                std::size_t end = i + 1;
                while (end < t.size() && t[end] >= '0' && t[end] <= '9') {
                    ++end;
                }
                group(i, t.substr(i + 1, end - i - 1));
                i = end;
            } else if (IsNameByte(next, true)) {
                std::size_t end = i + 1;
                while (end < t.size() && IsNameByte(t[end], false)) {
                    ++end;
                }
                group(i, t.substr(i + 1, end - i - 1));
                i = end;
            } else if (next == '{') {
                Op op;
                if (counters && t.substr(i, 3) == "${n" && i + 3 < t.size() &&
                    (t[i + 3] == '}' || t[i + 3] == ':')) {
                    const std::size_t end = ReadCounter(t, i, op);
                    if (end == 0) {
                        fail(i,
                             "invalid counter (use ${n}, ${n:START}, ${n:START:STEP} or "
                             "${n:START:STEP:WIDTH})");
                    }
                    ops.push_back(op);
                    i = end;
                    continue;
                }
                const std::size_t close = t.find('}', i + 2);
                const std::string_view name = close == std::string_view::npos
                                                  ? std::string_view()
                                                  : t.substr(i + 2, close - i - 2);
                const bool number =
                    !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
                bool valid = !name.empty() && (number || IsNameByte(name.front(), true));
                for (std::size_t k = 1; valid && !number && k < name.size(); ++k) {
                    valid = IsNameByte(name[k], false);
                }
                if (!valid) {
                    fail(i, "invalid group reference (use ${1} or ${name})");
                }
                group(i, name);
                i = close + 1;
            } else {
                fail(i, "a '$' must begin $$, $0…$99, ${number} or ${name}");
            }
        } else if (c == '\\') {
            if (i + 1 >= t.size()) {
                fail(i, "a '\\' ends the replacement (write \\\\ for a backslash)");
            }
            const char next = t[i + 1];
            switch (next) {
                case 'U':
                    ops.push_back(Op{Op::kUpper, {}});
                    break;
                case 'L':
                    ops.push_back(Op{Op::kLower, {}});
                    break;
                case 'E':
                    ops.push_back(Op{Op::kEndCase, {}});
                    break;
                case 'n':
                    AddText(ops, "\n");
                    break;
                case 't':
                    AddText(ops, "\t");
                    break;
                default:
                    if (IsNameByte(next, false)) {
                        fail(i, std::string("unknown escape \\") + next);
                    }
                    AddText(ops, t.substr(i + 1, 1));
            }
            i += 2;
        } else {
            const std::size_t end = std::min(t.find_first_of("$\\", i), t.size());
            AddText(ops, t.substr(i, end - i));
            i = end;
        }
    }
    return ops;
}

pcre2_code* CompileText(std::string_view pattern, std::uint32_t options, int& error,
                        PCRE2_SIZE& offset) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.empty() ? "" : pattern.data()),
                         pattern.size(), options, &error, &offset, nullptr);
}

// The options that must begin a pattern ((*UTF), (*LIMIT_MATCH=10), (*CRLF) and the like,
// and the verbs of the same form) at the start of `pattern`: how many bytes they take.
std::size_t StartOptionsLength(std::string_view pattern) {
    std::size_t at = 0;
    while (pattern.substr(at, 2) == "(*") {
        const std::size_t close = pattern.find(')', at + 2);
        if (close == std::string_view::npos || close == at + 2) {
            break;
        }
        const std::string_view name = pattern.substr(at + 2, close - at - 2);
        const bool option = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '=';
        });
        if (!option) {
            break;
        }
        at = close + 1;
    }
    return at;
}

// The pattern with a callout before everything else it holds, "(?C)(?:<pattern>\E)", so
// that the engine calls WatchSearch at each place it tries a match and a long search can be
// stopped; the engine's start optimizations see through it. The \E closes a \Q the pattern
// leaves open; a comment of extended mode that runs to the end would take the closing
// parenthesis, so a line end before it is tried next. Null when neither compiles as the
// same pattern (`plain`, its groups and shortest match): it is then searched without the
// callout.
pcre2_code* CompileWatched(std::string_view pattern, std::uint32_t options,
                           const pcre2_code* plain) {
    auto info = [](const pcre2_code* code, std::uint32_t what) {
        std::uint32_t value = 0;
        pcre2_pattern_info(code, what, &value);
        return value;
    };
    const std::size_t start = StartOptionsLength(pattern);
    for (const std::string_view close : {std::string_view("\\E)"), std::string_view("\\E\n)")}) {
        std::string watched(pattern.substr(0, start));
        watched += "(?C)(?:";
        watched += pattern.substr(start);
        watched += close;
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* code = CompileText(watched, options, error, offset);
        if (code == nullptr) {
            continue;
        }
        if (info(code, PCRE2_INFO_CAPTURECOUNT) == info(plain, PCRE2_INFO_CAPTURECOUNT) &&
            info(code, PCRE2_INFO_MINLENGTH) == info(plain, PCRE2_INFO_MINLENGTH)) {
            return code;
        }
        pcre2_code_free(code);
    }
    return nullptr;
}

struct CompiledPattern {
    pcre2_code* watched = nullptr;  // or not watched, where the pattern allows no callout
    pcre2_code* chunked = nullptr;
};

void CompileJit(pcre2_code* code) {
    // Without the JIT (an unsupported processor) the interpreter matches alike, slower.
    static_cast<void>(pcre2_jit_compile(code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD));
}

// Compiles a pattern: its syntax is checked as the user wrote it (offsets in messages are
// the user's), and it is matched with the callout of CompileWatched where it can be and,
// with `chunks`, also in chunks of places where its watched form exists.
CompiledPattern Compile(const std::string& pattern, std::uint32_t options, std::size_t pair,
                        bool chunks) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    CompiledPattern compiled;
    compiled.watched = CompileText(pattern, options, error, offset);
    if (compiled.watched == nullptr) {
        throw PatternSyntaxError(pair, false, offset, EngineMessage(error));
    }
    if ((options & PCRE2_LITERAL) == 0) {
        if (pcre2_code* watched = CompileWatched(pattern, options, compiled.watched)) {
            pcre2_code_free(compiled.watched);
            compiled.watched = watched;
            if (chunks) {
                compiled.chunked =
                    CompileText(pattern, options | PCRE2_USE_OFFSET_LIMIT, error, offset);
            }
        }
    }
    CompileJit(compiled.watched);
    if (compiled.chunked != nullptr) {
        CompileJit(compiled.chunked);
    }
    return compiled;
}

// Where `s` ends when a character cut at its end is left out.
std::size_t WholeCharactersEnd(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const auto b = static_cast<unsigned char>(s[n - back]);
        if (b < 0x80) {
            return n;
        }
        if (b >= 0xC0) {
            const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            return need > back ? n - back : n;
        }
    }
    return n;
}

// The start of the valid character that ends at `end`, or npos when the bytes before `end`
// are not one.
std::size_t ValidCharacterBefore(std::string_view s, std::size_t end) {
    for (std::size_t k = 1; k <= std::min<std::size_t>(4, end); ++k) {
        const auto lead = static_cast<unsigned char>(s[end - k]);
        if (lead < 0x80 || lead >= 0xC0) {
            return IsValidUtf8(s.substr(end - k, k)) ? end - k : std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// Whether the byte at `at` (before `end`) begins no valid character.
bool InvalidAt(std::string_view s, std::size_t at, std::size_t end) {
    return !DecodeUtf8(s.substr(0, end), at).valid;
}

// The first byte at or after `at` that begins no valid character, or `end`.
std::size_t FirstInvalid(std::string_view s, std::size_t at, std::size_t end) {
    return at + ValidUtf8Prefix(s.substr(at, end - at));
}

// The first valid character at or after `at`, or `end`.
std::size_t SkipInvalid(std::string_view s, std::size_t at, std::size_t end) {
    while (at < end && InvalidAt(s, at, end)) {
        ++at;
    }
    return at;
}

// Where the stretch of valid characters that ends at `at` begins: back to a byte that is
// not UTF-8, or to the subject's start.
std::size_t StretchBegin(std::string_view s, std::size_t at) {
    while (at > 0) {
        const std::size_t before = ValidCharacterBefore(s, at);
        if (before == std::string_view::npos) {
            break;
        }
        at = before;
    }
    return at;
}

// The pattern with \A (for kNotTextStart) and \z, \Z (for kNotTextEnd) replaced by a class
// that matches nothing, for a stretch of UTF-8 that does not begin or end the text. Escapes
// are read as the engine reads them (\Q…\E quotes, \c takes the next byte); an anchor in a
// comment is replaced harmlessly. The engine allows none of the three in a class nor
// repeated.
std::string WithoutTextEdges(std::string_view p, unsigned edges) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c != '\\' || i + 1 >= p.size()) {
            out += c;
            continue;
        }
        const char next = p[i + 1];
        if (quoted && next != 'E') {
            out += c;  // a literal backslash: the next byte is looked at on its own
            continue;
        }
        quoted = next == 'Q' || (quoted && next != 'E');
        const bool start = next == 'A' && (edges & kNotTextStart) != 0;
        const bool end = (next == 'z' || next == 'Z') && (edges & kNotTextEnd) != 0;
        const std::size_t length = next == 'c' ? 3 : 2;
        out += start || end ? std::string_view("[^\\s\\S]") : p.substr(i, length);
        i += length - 1;
    }
    return out;
}

// Whether where the engine starts searching changes what it finds, beyond the empty match
// at the start: \G matches there, and the backtracking verbs (*COMMIT), (*SKIP) and the
// like end or move the whole search. Such a pattern is searched from where the last match
// ended, as in the whole text. Read from the pattern's text, erring towards yes.
bool StartDependent(std::string_view pattern) {
    return pattern.find("\\G") != std::string_view::npos ||
           pattern.find("(*") != std::string_view::npos;
}

// Processor time of the process (the run has no other thread at work meanwhile).
std::clock_t ProcessorTime() {
    const std::clock_t now = std::clock();
    return now == static_cast<std::clock_t>(-1) ? 0 : now;
}

// A search is cut in chunks of this many places (bytes), each searched with at most
// kChunkMatchLimit steps a place: about 0.2 ms a place, so a chunk takes at most about
// 0.2 s and costs a call of the engine per KiB of plain text.
constexpr std::size_t kChunkPlaces = 1024;
constexpr std::uint32_t kChunkMatchLimit = 20'000;

constexpr std::clock_t kSearchTimeLimitClocks =
    static_cast<std::clock_t>(kSearchTimeLimit.count() * (CLOCKS_PER_SEC / 1000));

// Every kStopCheckInterval (`now` tells): whether to stop and, for a stream, whether the
// search has used up its time. Sets watch.end and returns false when the search must end.
bool LookAtWatch(SearchWatch& watch, std::chrono::steady_clock::time_point now) {
    if (now < watch.nextCheck) {
        return true;
    }
    watch.nextCheck = now + kStopCheckInterval;
    if (watch.stopAsked != nullptr && *watch.stopAsked) {
        // What the question costs (a window's pump) is not the search's time.
        const std::clock_t asked = ProcessorTime();
        try {
            if ((*watch.stopAsked)()) {
                watch.end = SearchWatch::End::kStopped;
                return false;
            }
        } catch (...) {  // not through the engine's frames
            watch.thrown = std::current_exception();
            watch.end = SearchWatch::End::kThrew;
            return false;
        }
        watch.budgetBegan += ProcessorTime() - asked;
    }
    if (ProcessorTime() - watch.budgetBegan > kSearchTimeLimitClocks) {
        watch.end = SearchWatch::End::kOverTime;
        return false;
    }
    return true;
}

// The engine calls this at each place it tries a match (the callout CompileWatched puts at
// the pattern's start). It looks at the clock every 16 places, or at every place while
// places take long, and at the watch every kStopCheckInterval. A negative answer ends the
// engine's search.
int WatchSearch(pcre2_callout_block* /*block*/, void* data) {
    SearchWatch& watch = *static_cast<SearchWatch*>(data);
    if (!watch.active || ++watch.callouts < watch.every) {
        return 0;
    }
    watch.callouts = 0;
    const auto now = std::chrono::steady_clock::now();
    watch.every = now - watch.lastLook > std::chrono::milliseconds(2) ? 1 : 16;
    watch.lastLook = now;
    return LookAtWatch(watch, now) ? 0 : PCRE2_ERROR_CALLOUT;
}

[[noreturn]] void ThrowMatchFailure(int rc, SearchWatch& watch) {
    const SearchWatch::End end = std::exchange(watch.end, SearchWatch::End::kNone);
    if (rc == PCRE2_ERROR_CALLOUT && end == SearchWatch::End::kStopped) {
        throw SearchStopped();
    }
    if (rc == PCRE2_ERROR_CALLOUT && end == SearchWatch::End::kThrew) {
        std::rethrow_exception(std::exchange(watch.thrown, nullptr));
    }
    if (rc == PCRE2_ERROR_CALLOUT && end == SearchWatch::End::kOverTime) {
        throw PatternLimitError(PatternLimit::kSearchTime);
    }
    switch (rc) {
        case PCRE2_ERROR_MATCHLIMIT:
            throw PatternLimitError(PatternLimit::kMatchLimit);
        case PCRE2_ERROR_DEPTHLIMIT:
            throw PatternLimitError(PatternLimit::kDepthLimit);
        case PCRE2_ERROR_HEAPLIMIT:
        case PCRE2_ERROR_JIT_STACKLIMIT:
        case PCRE2_ERROR_NOMEMORY:
            throw PatternLimitError(PatternLimit::kMemoryLimit);
        default:
            throw PatternLimitError(PatternLimit::kEngine,
                                    "the pattern cannot be matched (" + EngineMessage(rc) + ")");
    }
}

// The digits of a counter's value, with zeros before them up to `width`, after the sign.
std::string CounterDigits(std::int64_t value, int width) {
    const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                              : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    return value < 0 ? "-" + digits : digits;
}

[[noreturn]] void ThrowCounterRange(const std::string& form, std::int64_t step) {
    const std::int64_t end = step < 0 ? std::numeric_limits<std::int64_t>::min()
                                      : std::numeric_limits<std::int64_t>::max();
    throw PatternLimitError(PatternLimit::kCounterRange, "the counter " + form + " goes past " +
                                                             std::to_string(end) +
                                                             ", the end of the 64-bit range");
}

// One match's replacement may be at most kLongestReplacement bytes: `made` so far, and
// `pending` more waiting for their case to change.
void CheckReplacementSize(std::size_t made, std::size_t pending) {
    if (made + pending > kLongestReplacement) {
        throw PatternLimitError(PatternLimit::kLongReplacement);
    }
}

void AppendCased(std::string& out, std::string_view piece, int mode) {
    if (mode == Op::kUpper) {
        out += ToUpperText(piece);
    } else if (mode == Op::kLower) {
        out += ToLowerText(piece);
    } else {
        out.append(piece);
    }
}

// The text of a \U…\E or \L…\E span changes case as a whole, so that the lower case of a
// capital sigma sees whether it ends a word of the span. The replacement may be at most
// kLongestReplacement bytes long, and a counter must stay in the 64-bit range.
void Expand(const std::vector<Op>& ops, std::string_view subject, const PCRE2_SIZE* ovector,
            std::uint32_t pairs, std::uint64_t counterIndex, std::string& out) {
    const std::size_t begin = out.size();
    int mode = Op::kEndCase;
    std::string span;
    for (const Op& op : ops) {
        CheckReplacementSize(out.size() - begin, span.size());
        std::string& to = mode == Op::kEndCase ? out : span;
        switch (op.kind) {
            case Op::kText:
                to += op.text;
                break;
            case Op::kGroup:
                if (op.group < pairs && ovector[2 * op.group] != PCRE2_UNSET) {
                    to += subject.substr(ovector[2 * op.group],
                                         ovector[2 * op.group + 1] - ovector[2 * op.group]);
                }
                break;
            case Op::kCounter: {
                const std::optional<std::int64_t> value =
                    CounterValue(op.start, op.step, counterIndex);
                if (!value) {
                    ThrowCounterRange(op.text, op.step);
                }
                to += CounterDigits(*value, op.width);
                break;
            }
            default:
                AppendCased(out, span, mode);
                span.clear();
                mode = op.kind;
        }
    }
    CheckReplacementSize(out.size() - begin, span.size());
    AppendCased(out, span, mode);
}

class PatternLimitCategoryImpl final : public std::error_category {
  public:
    [[nodiscard]] const char* name() const noexcept override { return "pattern limit"; }
    [[nodiscard]] std::string message(int value) const override {
        const auto mib = [](std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; };
        switch (static_cast<PatternLimit>(value)) {
            case PatternLimit::kMatchLimit:
                return "the pattern needs too much backtracking";
            case PatternLimit::kDepthLimit:
                return "the pattern needs too much backtracking: it nests too deep";
            case PatternLimit::kMemoryLimit:
                return "the pattern needs too much memory to match";
            case PatternLimit::kSearchTime:
                return "the pattern needs too much backtracking: over a second of searching "
                       "in " +
                       mib(kSearchTimeBytes);
            case PatternLimit::kLongMatch:
                return "the pattern reads more than " + mib(kLongestMatch) +
                       " ahead of where a match may begin, the most it may read ahead";
            case PatternLimit::kFarBack:
                return "a pattern with \\G or a backtracking verb is searched from where the "
                       "last match ended, at most " +
                       mib(kLongestMatch) + " back";
            case PatternLimit::kLongReplacement:
                return "a replacement would be longer than " + mib(kLongestReplacement);
            case PatternLimit::kCounterRange:
                return "a counter goes past the end of the 64-bit range";
            case PatternLimit::kEngine:
                break;
        }
        return "the pattern cannot be matched";
    }
};

}  // namespace

const std::error_category& PatternLimitCategory() {
    static const PatternLimitCategoryImpl category;
    return category;
}

std::error_code make_error_code(PatternLimit limit) {
    return {static_cast<int>(limit), PatternLimitCategory()};
}

PatternLimitError::PatternLimitError(PatternLimit limit)
    : std::runtime_error(make_error_code(limit).message()), m_code(make_error_code(limit)) {}

PatternLimitError::PatternLimitError(PatternLimit limit, const std::string& words)
    : std::runtime_error(words), m_code(make_error_code(limit)) {}

PatternSyntaxError::PatternSyntaxError(std::size_t pair, bool inReplacement, std::size_t offset,
                                       const std::string& reason)
    : std::runtime_error(
          std::string(inReplacement ? "invalid replacement" : "invalid regular expression") +
          " at offset " + std::to_string(offset) + ": " + reason),
      m_pair(pair),
      m_inReplacement(inReplacement),
      m_offset(offset),
      m_reason(reason) {}

std::optional<std::int64_t> CounterValue(std::int64_t start, std::int64_t step,
                                         std::uint64_t index) {
    // |step * index| < 2^127: exact in 128 bits.
    __extension__ using Wide = __int128;
    const Wide value = Wide{start} + Wide{step} * Wide{index};
    if (value < Wide{std::numeric_limits<std::int64_t>::min()} ||
        value > Wide{std::numeric_limits<std::int64_t>::max()}) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::string CounterText(std::int64_t start, std::int64_t step, int width, std::uint64_t index) {
    const std::optional<std::int64_t> value = CounterValue(start, step, index);
    if (!value) {
        ThrowCounterRange("${n:" + std::to_string(start) + ":" + std::to_string(step) + ":" +
                              std::to_string(width) + "}",
                          step);
    }
    return CounterDigits(*value, width);
}

ReplacePlan::~ReplacePlan() {
    for (Scratch* scratch : m_spare) {
        delete scratch;
    }
}

void ReplacePlan::ScratchRelease::operator()(Scratch* scratch) const {
    constexpr std::size_t kSpares = 8;
    if (plan != nullptr) {
        scratch->from = 0;
        scratch->emptyAtFrom = false;
        scratch->record = nullptr;
        scratch->drain = nullptr;
        scratch->wholeBounded = false;
        scratch->watch.Reset();
        const std::lock_guard<std::mutex> lock(plan->m_spareMutex);
        if (plan->m_spare.size() < kSpares) {
            plan->m_spare.push_back(scratch);
            return;
        }
    }
    delete scratch;
}

std::shared_ptr<const ReplacePlan> ReplacePlan::Literal(std::string search,
                                                        std::string replacement) {
    return Make({ReplacePair{std::move(search), std::move(replacement)}}, PlanOptions{});
}

std::shared_ptr<const ReplacePlan> ReplacePlan::Make(std::vector<ReplacePair> pairs,
                                                     PlanOptions options) {
    std::shared_ptr<ReplacePlan> plan(new ReplacePlan());
    plan->m_pairs = std::move(pairs);
    plan->m_options = options;
    for (std::size_t i = 0; i < plan->m_pairs.size(); ++i) {
        if (plan->m_pairs[i].search.empty()) {
            throw PatternSyntaxError(i, false, 0, "the search text is empty");
        }
    }
    if (!options.regex && plan->m_pairs.size() == 1) {
        // One literal pair keeps the literal search of names (text/search.h); a counter
        // only changes what replaces it.
        plan->m_compiled.push_back(std::make_unique<Compiled>());
        plan->m_compiled.back()->ops = ParseLiteral(plan->m_pairs[0].replacement, options.counters);
        const std::vector<Op>& ops = plan->m_compiled.back()->ops;
        plan->m_hasCounter = ops.size() != 1 || ops[0].kind != Op::kText;
        plan->m_singleLiteral = !plan->m_hasCounter;
        return plan;
    }
    std::uint32_t lookBehind = 0;
    for (std::size_t i = 0; i < plan->m_pairs.size(); ++i) {
        const ReplacePair& pair = plan->m_pairs[i];
        auto compiled = std::make_unique<Compiled>();
        // The engine is only ever given valid UTF-8 (see Scan), so it needs no mode for
        // other bytes; a literal search that is not UTF-8 is matched byte by byte.
        std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
        if (!options.regex) {
            compiled->utf = IsValidUtf8(pair.search);
            flags = PCRE2_LITERAL | (compiled->utf ? PCRE2_UTF : 0);  // caseless by Unicode
        } else {
            // Without the engine's shortcut for a leading .* (tried only at the search's
            // start and after line ends), whether a match begins at a position does not
            // depend on where the search began: a text read in pieces, searched on from
            // where a partial match began, gets the matches of the whole text. \C, one byte
            // of a character, would cut characters: it is refused.
            flags |= PCRE2_NO_DOTSTAR_ANCHOR | PCRE2_NEVER_BACKSLASH_C;
        }
        for (unsigned edges = kTextEdges; edges <= (kNotTextStart | kNotTextEnd); ++edges) {
            const std::string variant =
                options.regex ? WithoutTextEdges(pair.search, edges) : pair.search;
            // A line end that ends a stretch cut by bytes that are not UTF-8 is followed by a
            // line that begins with such a byte: (?m)^ matches after it.
            const std::uint32_t lineGoesOn = options.regex && (edges & kNotTextEnd) != 0 &&
                                                     variant.find('^') != std::string::npos
                                                 ? PCRE2_ALT_CIRCUMFLEX
                                                 : 0;
            if (edges != kTextEdges && variant == pair.search && lineGoesOn == 0) {
                continue;
            }
            // A search from where the last match ended must not be cut in chunks.
            const bool chunks = options.regex && !StartDependent(pair.search);
            for (const int caseless : {0, 1}) {
                const CompiledPattern made = Compile(
                    variant, flags | lineGoesOn | (caseless != 0 ? PCRE2_CASELESS : 0), i, chunks);
                compiled->code[caseless][edges] = made.watched;
                compiled->chunked[caseless][edges] = made.chunked;
            }
            std::uint32_t behind = 0;
            pcre2_pattern_info(compiled->code[0][edges], PCRE2_INFO_MAXLOOKBEHIND, &behind);
            lookBehind = std::max(lookBehind, behind);
        }
        compiled->ops = options.regex ? ParseRegexReplacement(pair.replacement, compiled->Exact(),
                                                              i, options.counters)
                                      : ParseLiteral(pair.replacement, options.counters);
        for (const Op& op : compiled->ops) {
            plan->m_hasCounter = plan->m_hasCounter || op.kind == Op::kCounter;
        }
        plan->m_searchStartMatters =
            plan->m_searchStartMatters || (options.regex && StartDependent(pair.search));
        plan->m_compiled.push_back(std::move(compiled));
    }
    // Characters of up to four bytes, and one more for \b and the like.
    plan->m_lookBehind = (std::size_t{lookBehind} + 1) * 4;
    plan->m_nameScratch = ScratchPtr(plan->NewScratch().release(), ScratchRelease{nullptr});
    return plan;
}

ReplacePlan::ScratchPtr ReplacePlan::NewScratch() const {
    {
        const std::lock_guard<std::mutex> lock(m_spareMutex);
        if (!m_spare.empty()) {
            ScratchPtr scratch(m_spare.back(), ScratchRelease{this});
            m_spare.pop_back();
            return scratch;
        }
    }
    ScratchPtr scratch(new Scratch(), ScratchRelease{this});
    for (const auto& compiled : m_compiled) {
        scratch->data.push_back(compiled->Exact() == nullptr ? nullptr
                                                             : pcre2_match_data_create_from_pattern(
                                                                   compiled->Exact(), nullptr));
    }
    scratch->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(scratch->context, kMatchLimit);
    pcre2_set_depth_limit(scratch->context, kDepthLimit);
    pcre2_set_callout(scratch->context, WatchSearch, &scratch->watch);
    scratch->chunkContext = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(scratch->chunkContext, kChunkMatchLimit);
    pcre2_set_depth_limit(scratch->chunkContext, kDepthLimit);
    scratch->stack = pcre2_jit_stack_create(32 << 10, 4 << 20, nullptr);
    pcre2_jit_stack_assign(scratch->context, nullptr, scratch->stack);
    pcre2_jit_stack_assign(scratch->chunkContext, nullptr, scratch->stack);
    return scratch;
}

namespace {

// The earliest match of some pairs: which pair, where it begins and where the subject it was
// found in begins; a partial match counts as a match that is not decided yet.
struct Earliest {
    std::size_t pair = 0;
    std::size_t at = std::string_view::npos;
    std::size_t base = 0;
    bool partial = false;
    [[nodiscard]] bool Found() const { return at != std::string_view::npos; }
    [[nodiscard]] bool Before(const Earliest& other) const {
        return at < other.at || (at == other.at && pair < other.pair);
    }
};

// A search of the pairs that read UTF-8 (or of those that read bytes) in `subject` from
// `from`; `open` when the subject goes on in a later piece.
struct Search {
    std::string_view subject;
    std::size_t base = 0;  // where `subject` begins in the text being scanned
    std::size_t from = 0;
    std::uint32_t options = 0;
    unsigned edges = kTextEdges;
    bool open = false;
};

// Searches `subject` from `start` as one call of the engine would, so that a long search can
// be stopped: the chunked code is tried kChunkPlaces places at a time (the engine's offset
// limit), at most kChunkMatchLimit steps a place, with a look at the watch between chunks;
// from a chunk where a place needs more steps on, the watched code takes over, which looks
// at the watch itself. An anchored search tries one place: the watched code.
int MatchWatched(const ReplacePlan::Compiled& c, ReplacePlan::Scratch& scratch,
                 pcre2_match_data* data, const Search& search, bool caseSensitive) {
    const auto* bytes =
        reinterpret_cast<PCRE2_SPTR>(search.subject.empty() ? "" : search.subject.data());
    const std::size_t length = search.subject.size();
    std::size_t start = search.from - search.base;
    const pcre2_code* watched = c.For(caseSensitive, search.edges);
    const pcre2_code* chunked = c.ChunkedFor(caseSensitive, search.edges);
    if (chunked == nullptr || (search.options & PCRE2_ANCHORED) != 0) {
        return pcre2_match(watched, bytes, length, start, search.options, data, scratch.context);
    }
    for (;;) {
        const std::size_t limit = start + kChunkPlaces;
        pcre2_set_offset_limit(scratch.chunkContext, limit < length ? limit : PCRE2_UNSET);
        const int rc =
            pcre2_match(chunked, bytes, length, start, search.options, data, scratch.chunkContext);
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT) {
            return pcre2_match(watched, bytes, length, start, search.options, data,
                               scratch.context);
        }
        if (rc != PCRE2_ERROR_NOMATCH || limit >= length) {
            return rc;
        }
        if (scratch.watch.active && !LookAtWatch(scratch.watch, std::chrono::steady_clock::now())) {
            return PCRE2_ERROR_CALLOUT;
        }
        // The next place: the next character's first byte (the subject is valid UTF-8).
        start = limit + 1;
        while (start < length &&
               (static_cast<unsigned char>(search.subject[start]) & 0xC0) == 0x80) {
            ++start;
        }
    }
}

Earliest FindEarliest(const std::vector<std::unique_ptr<ReplacePlan::Compiled>>& compiled,
                      ReplacePlan::Scratch& scratch, const Search& search, bool utf,
                      bool caseSensitive, std::size_t pos) {
    Earliest best;
    for (std::size_t i = 0; i < compiled.size(); ++i) {
        const ReplacePlan::Compiled& c = *compiled[i];
        if (c.utf != utf) {
            continue;
        }
        const int rc = MatchWatched(c, scratch, scratch.data[i], search, caseSensitive);
        if (rc == PCRE2_ERROR_NOMATCH) {
            continue;
        }
        if (rc < 0 && rc != PCRE2_ERROR_PARTIAL) {
            ThrowMatchFailure(rc, scratch.watch);
        }
        // A partial match's start is the first byte it inspected, which a look-behind may
        // put before the decided part.
        const std::size_t start = search.base + pcre2_get_ovector_pointer(scratch.data[i])[0];
        // An empty match at the end of a subject that goes on is not decided either:
        // whether the engine tries there depends on what follows.
        const Earliest found{i, std::max(pos, start), search.base,
                             rc == PCRE2_ERROR_PARTIAL ||
                                 (search.open && start >= search.base + search.subject.size())};
        if (found.Before(best)) {
            best = found;
        }
    }
    return best;
}

// Where the search goes on after an empty match at `at` that no non-empty match starting
// there replaces: one character on, or one byte where no valid character begins.
std::size_t NextCharacter(std::string_view s, std::size_t at) {
    const Utf8Char c = DecodeUtf8(s, at);
    return at + (c.valid ? c.length : 1);
}

}  // namespace

// The text is searched stretch by stretch: the engine only ever sees valid UTF-8, its
// stretches cut at the bytes that are not (the engine's own mode for such bytes reads past
// the subject's end and finds anchored matches where it was not started). A stretch that
// does not begin the text is searched with NOTBOL and without \A, one that does not end it
// with NOTEOL and without \z and \Z; a search in a stretch that found nothing goes on at
// the next one. Literal searches that are not UTF-8 read the bytes of the whole subject.
std::size_t ReplacePlan::Scan(Scratch& scratch, std::string_view subject, std::size_t pos,
                              bool final, bool atTextStart, bool caseSensitive,
                              std::uint64_t counterIndex, std::string& out,
                              std::size_t& count) const {
    // A piece that goes on later is searched up to a character its end cuts.
    const std::size_t end = final ? subject.size() : WholeCharactersEnd(subject);
    const std::uint32_t partial = final ? 0 : PCRE2_PARTIAL_HARD;
    const bool anyBytes =
        std::any_of(m_compiled.begin(), m_compiled.end(), [](const auto& c) { return !c->utf; });
    // The engine is started where the whole-text search starts it: the text between `from`
    // and `pos` is decided (written out) but searched again, so that a match is found there
    // or not just as in the whole text.
    std::size_t from = std::min(scratch.from, pos);
    bool emptyAt = scratch.emptyAtFrom && from == scratch.from;
    std::size_t stretchBegin = std::string_view::npos;
    std::size_t stretchEnd = std::string_view::npos;
    for (;;) {
        if (stretchBegin == std::string_view::npos || from < stretchBegin || from > stretchEnd) {
            // The stretch `from` lies in or ends; from inside bytes that are not UTF-8, the
            // next one.
            std::size_t at = from;
            if (at > 0 && at < end && ValidCharacterBefore(subject, at) == std::string_view::npos &&
                InvalidAt(subject, at, end)) {
                at = SkipInvalid(subject, at, end);
            }
            stretchBegin = StretchBegin(subject, at);
            stretchEnd = FirstInvalid(subject, at, end);
        }
        const bool textStart = atTextStart && stretchBegin == 0;
        const bool closed = stretchEnd < end;  // bytes that are not UTF-8 follow
        const std::uint32_t anchor = emptyAt ? PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART : 0;
        const Search text{
            subject.substr(stretchBegin, stretchEnd - stretchBegin),
            stretchBegin,
            std::max(from, stretchBegin),
            (closed ? PCRE2_NOTEOL : partial) | (textStart ? 0 : PCRE2_NOTBOL) |
                PCRE2_NO_UTF_CHECK | anchor,
            (textStart ? kTextEdges : kNotTextStart) | (closed ? kNotTextEnd : kTextEdges),
            !final && !closed};
        Earliest best = FindEarliest(m_compiled, scratch, text, true, caseSensitive, pos);
        Earliest byBytes;
        if (anyBytes) {
            const Search bytes{subject.substr(0, end), 0,          from,
                               partial | anchor,       kTextEdges, !final};
            byBytes = FindEarliest(m_compiled, scratch, bytes, false, caseSensitive, pos);
        }
        if (emptyAt && !best.Found() && !byBytes.Found() && from < end) {
            // After an empty match only a non-empty one may start at the same place; failing
            // that the search moves on by one character, as a global substitution does.
            from = NextCharacter(subject.substr(0, end), from);
            emptyAt = false;
            continue;
        }
        if (!best.Found() && closed) {
            // Nothing more in this stretch: the next one, unless a byte search found
            // something before it.
            const std::size_t next = SkipInvalid(subject, stretchEnd, end);
            if (!byBytes.Found() || byBytes.at >= next) {
                from = next;
                emptyAt = false;
                continue;
            }
        }
        if (byBytes.Found() && (!best.Found() || byBytes.Before(best))) {
            best = byBytes;
        }
        if (!best.Found() || best.partial) {
            const std::size_t decided = best.Found() ? best.at : end;
            out.append(subject.substr(pos, decided - pos));
            if (!final && !m_searchStartMatters) {
                // Search on from the last position the engine has tried that a later piece
                // cannot change: where the partial match begins when bytes follow it, else
                // the last character before the end (at the end itself, what comes next
                // decides whether the engine tries there at all), or the end when bytes
                // that are not UTF-8 come before it.
                std::size_t next = std::min(decided, end);
                if (next == end && ValidCharacterBefore(subject, end) != std::string_view::npos) {
                    next = ValidCharacterBefore(subject, end);
                }
                if (next > from) {
                    from = next;
                    emptyAt = false;
                }
            }
            scratch.from = from;
            scratch.emptyAtFrom = emptyAt;
            return decided;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data[best.pair]);
        const std::size_t matchEnd = best.base + ovector[1];
        out.append(subject.substr(pos, best.at - pos));
        const std::size_t replacedAt = out.size();
        Expand(m_compiled[best.pair]->ops, subject.substr(best.base), ovector,
               pcre2_get_ovector_count(scratch.data[best.pair]), counterIndex, out);
        ++count;
        if (scratch.record != nullptr) {
            scratch.record->push_back({best.at, matchEnd - best.at, out.substr(replacedAt)});
            out.clear();  // only the matches are wanted
        } else if (scratch.drain != nullptr && out.size() >= kOutputBurst) {
            (*scratch.drain)(out);
            // The search goes on with its time counted anew: a MiB of output is progress,
            // and writing it is not searching. A long expansion can be stopped here.
            SearchWatch& watch = scratch.watch;
            watch.budgetBegan = ProcessorTime();
            if (watch.active && !LookAtWatch(watch, std::chrono::steady_clock::now())) {
                ThrowMatchFailure(PCRE2_ERROR_CALLOUT, watch);
            }
        } else if (scratch.wholeBounded && out.size() > kLongestReplacement) {
            throw PatternLimitError(PatternLimit::kLongReplacement);
        }
        emptyAt = best.at == matchEnd;
        pos = std::max(pos, matchEnd);
        from = pos;
    }
}

std::string ReplacePlan::ReplaceAll(std::string_view text, bool caseSensitive,
                                    std::uint64_t counterIndex, std::size_t* count) const {
    std::size_t made = 0;
    std::string out;
    if (m_singleLiteral) {
        out = ReplaceAllInName(m_pairs[0].search, m_pairs[0].replacement, text, caseSensitive);
        made = out == text ? 0 : 1;  // only whether it changed, for a single literal pair
    } else if (m_compiled.size() == 1 && m_compiled[0]->Exact() == nullptr) {
        // One literal pair with a counter: the literal search, the expanded replacement.
        std::string replacement;
        Expand(m_compiled[0]->ops, {}, nullptr, 0, counterIndex, replacement);
        out = ReplaceAllInName(m_pairs[0].search, replacement, text, caseSensitive);
        made = out == text ? 0 : 1;
    } else {
        m_nameScratch->from = 0;
        m_nameScratch->emptyAtFrom = false;
        m_nameScratch->wholeBounded = true;
        static_cast<void>(
            Scan(*m_nameScratch, text, 0, true, true, caseSensitive, counterIndex, out, made));
    }
    if (count != nullptr) {
        *count = made;
    }
    return out;
}

std::vector<ReplacePlan::Found> ReplacePlan::FindAll(std::string_view text,
                                                     bool caseSensitive) const {
    std::vector<Found> found;
    if (m_singleLiteral || m_nameScratch == nullptr) {
        // The literal search of names, with the counter's first value.
        const std::string replacement = ReplaceAll(m_pairs[0].search, true);
        for (std::size_t from = 0; from < text.size();) {
            const Match match = Find(text, m_pairs[0].search, from, caseSensitive);
            if (!match.Found()) {
                break;
            }
            found.push_back({match.at, match.length, replacement});
            from = match.at + match.length;
        }
        return found;
    }
    std::string out;
    std::size_t count = 0;
    m_nameScratch->from = 0;
    m_nameScratch->emptyAtFrom = false;
    m_nameScratch->record = &found;
    // A whole file's text: its search may take kSearchTimeLimit for each kSearchTimeBytes
    // begun, as a stream's.
    SearchWatch& watch = m_nameScratch->watch;
    watch.Reset();
    watch.active = true;
    watch.lastLook = std::chrono::steady_clock::now();
    const auto pieces = static_cast<std::clock_t>((text.size() + kSearchTimeBytes - 1) /
                                                  std::max<std::size_t>(kSearchTimeBytes, 1));
    watch.budgetBegan =
        ProcessorTime() + std::max<std::clock_t>(pieces - 1, 0) * kSearchTimeLimitClocks;
    try {
        static_cast<void>(Scan(*m_nameScratch, text, 0, true, true, caseSensitive, 0, out, count));
    } catch (...) {
        m_nameScratch->record = nullptr;
        watch.Reset();
        throw;
    }
    m_nameScratch->record = nullptr;
    watch.Reset();
    return found;
}

// ---- PlanStream ----

PlanStream::PlanStream(const ReplacePlan& plan, StreamHooks hooks)
    : m_plan(&plan), m_hooks(std::move(hooks)), m_scratch(m_plan->NewScratch()) {
    if (m_plan->IsSingleLiteral()) {
        m_literal = std::make_unique<StreamReplacer>(m_plan->Pairs()[0].search,
                                                     m_plan->Pairs()[0].replacement);
        return;
    }
    // The hooks live in this stream, which does not move: the scratch may point at them.
    m_scratch->drain = m_hooks.drain ? &m_hooks.drain : nullptr;
    SearchWatch& watch = m_scratch->watch;
    watch.Reset();
    watch.active = true;
    watch.stopAsked = m_hooks.stopAsked ? &m_hooks.stopAsked : nullptr;
    watch.lastLook = std::chrono::steady_clock::now();
    watch.nextCheck = watch.lastLook + kStopCheckInterval;
    watch.budgetBegan = ProcessorTime();
}

PlanStream::~PlanStream() = default;

std::size_t PlanStream::Run(bool final, bool caseSensitive, std::string& out) {
    std::size_t count = 0;
    const std::size_t decided = m_plan->Scan(*m_scratch, m_buffer, m_start, final, m_atTextStart,
                                             caseSensitive, 0, out, count);
    m_start = decided;
    const std::size_t searched = std::min(m_start, m_scratch->from);
    if (m_buffer.size() - searched > kLongestMatch) {
        throw PatternLimitError(m_plan->SearchStartMatters() ? PatternLimit::kFarBack
                                                             : PatternLimit::kLongMatch);
    }
    // Keep what a later match may look back at; the text's start is then behind.
    const std::size_t keep = m_plan->LookBehindBytes();
    if (searched > keep) {
        const std::size_t dropped = searched - keep;
        m_buffer.erase(0, dropped);
        m_start -= dropped;
        m_scratch->from -= dropped;
        m_atTextStart = false;
    }
    return count;
}

std::size_t PlanStream::Feed(std::string_view piece, bool caseSensitive, std::string& out) {
    if (m_literal) {
        return m_literal->Feed(piece, caseSensitive, out);
    }
    // The search time is counted anew for each kSearchTimeBytes fed, never saved up.
    if (m_fedSinceBudget >= kSearchTimeBytes) {
        m_scratch->watch.budgetBegan = ProcessorTime();
        m_fedSinceBudget = 0;
    }
    m_fedSinceBudget += piece.size();
    m_buffer.append(piece);
    return Run(false, caseSensitive, out);
}

std::size_t PlanStream::Finish(bool caseSensitive, std::string& out) {
    if (m_literal) {
        m_literal->Finish(out);
        return 0;
    }
    const std::size_t count = Run(true, caseSensitive, out);
    m_buffer.clear();
    m_start = 0;
    m_scratch->from = 0;
    m_scratch->emptyAtFrom = false;
    return count;
}

}  // namespace quendal
