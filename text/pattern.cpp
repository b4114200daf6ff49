#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/pattern.h"

#include <pcre2.h>

#include <algorithm>
#include <charconv>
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
    std::string text;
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
    op = Op{Op::kCounter, {}, 0, values[0], values[1], static_cast<int>(values[2])};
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

}  // namespace

struct ReplacePlan::Compiled {
    pcre2_code* exact = nullptr;
    pcre2_code* caseless = nullptr;
    std::vector<Op> ops;
    ~Compiled() {
        pcre2_code_free(exact);
        pcre2_code_free(caseless);
    }
};

struct ReplacePlan::Scratch {
    std::vector<pcre2_match_data*> data;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    // Where the whole-text search would start the engine next (at or before the decided
    // position), and whether the last match was empty and ended there.
    std::size_t from = 0;
    bool emptyAtFrom = false;
    std::vector<ReplacePlan::Found>* record = nullptr;  // gets every match when set
    ~Scratch() {
        for (pcre2_match_data* d : data) {
            pcre2_match_data_free(d);
        }
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
    }
};

namespace {

void FreeScratch(ReplacePlan::Scratch* scratch) {
    delete scratch;
}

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

pcre2_code* Compile(const std::string& pattern, std::uint32_t options, std::size_t pair) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &error, &offset, nullptr);
    if (code == nullptr) {
        throw PatternSyntaxError(pair, false, offset, EngineMessage(error));
    }
    // Without the JIT (an unsupported processor) the interpreter matches alike, slower.
    static_cast<void>(pcre2_jit_compile(code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD));
    return code;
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

// Where the decidable part of a subject that goes on later ends: no character cut at the
// end, and no bytes that are not UTF-8 at the end either. The engine treats such bytes as
// a barrier between pieces of valid text, and whether a match may begin just after them
// depends on what follows.
std::size_t DecidableEnd(std::string_view s, std::size_t pos) {
    std::size_t end = WholeCharactersEnd(s);
    while (end > pos && ValidCharacterBefore(s, end) == std::string_view::npos) {
        --end;
    }
    return end;
}

// Whether where the engine starts searching changes what it finds, beyond the empty match
// at the start: \G matches there, and the backtracking verbs (*COMMIT), (*SKIP) and the
// like end or move the whole search. Such a pattern is searched from where the last match
// ended, as in the whole text. Read from the pattern's text, erring towards yes.
bool StartDependent(std::string_view pattern) {
    return pattern.find("\\G") != std::string_view::npos ||
           pattern.find("(*") != std::string_view::npos;
}

[[noreturn]] void ThrowMatchFailure(int rc) {
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        throw PatternLimitError("the pattern backtracks too much to finish (" + EngineMessage(rc) +
                                ")");
    }
    throw PatternLimitError("the pattern cannot be matched (" + EngineMessage(rc) + ")");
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

void Expand(const std::vector<Op>& ops, std::string_view subject, const PCRE2_SIZE* ovector,
            std::uint32_t pairs, std::uint64_t counterIndex, std::string& out) {
    int mode = Op::kEndCase;
    for (const Op& op : ops) {
        switch (op.kind) {
            case Op::kText:
                AppendCased(out, op.text, mode);
                break;
            case Op::kGroup:
                if (op.group < pairs && ovector[2 * op.group] != PCRE2_UNSET) {
                    AppendCased(out,
                                subject.substr(ovector[2 * op.group],
                                               ovector[2 * op.group + 1] - ovector[2 * op.group]),
                                mode);
                }
                break;
            case Op::kCounter:
                out += CounterText(op.start, op.step, op.width, counterIndex);
                break;
            default:
                mode = op.kind;
        }
    }
}

}  // namespace

PatternSyntaxError::PatternSyntaxError(std::size_t pair, bool inReplacement, std::size_t offset,
                                       const std::string& reason)
    : std::runtime_error(
          std::string(inReplacement ? "invalid replacement" : "invalid regular expression") +
          " at offset " + std::to_string(offset) + ": " + reason),
      m_pair(pair),
      m_inReplacement(inReplacement),
      m_offset(offset),
      m_reason(reason) {}

std::string CounterText(std::int64_t start, std::int64_t step, int width, std::uint64_t index) {
    const std::int64_t value = start + step * static_cast<std::int64_t>(index);
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    return value < 0 ? "-" + digits : digits;
}

ReplacePlan::~ReplacePlan() = default;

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
        std::uint32_t flags = PCRE2_LITERAL;
        if (options.regex) {
            // Without the engine's shortcut for a leading .* (tried only at the search's
            // start and after line ends), whether a match begins at a position does not
            // depend on where the search began: a text read in pieces, searched on from
            // where a partial match began, gets the matches of the whole text. Between
            // bytes that are not UTF-8 the shortcut would even miss matches.
            flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NO_DOTSTAR_ANCHOR;
        } else if (IsValidUtf8(pair.search)) {
            flags |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;  // caseless by Unicode all the same
        }
        auto compiled = std::make_unique<Compiled>();
        compiled->exact = Compile(pair.search, flags, i);
        compiled->caseless = Compile(pair.search, flags | PCRE2_CASELESS, i);
        compiled->ops = options.regex ? ParseRegexReplacement(pair.replacement, compiled->exact, i,
                                                              options.counters)
                                      : ParseLiteral(pair.replacement, options.counters);
        for (const Op& op : compiled->ops) {
            plan->m_hasCounter = plan->m_hasCounter || op.kind == Op::kCounter;
        }
        plan->m_searchStartMatters =
            plan->m_searchStartMatters || (options.regex && StartDependent(pair.search));
        std::uint32_t behind = 0;
        pcre2_pattern_info(compiled->exact, PCRE2_INFO_MAXLOOKBEHIND, &behind);
        lookBehind = std::max(lookBehind, behind);
        plan->m_compiled.push_back(std::move(compiled));
    }
    // Characters of up to four bytes, and one more for \b and the like.
    plan->m_lookBehind = (std::size_t{lookBehind} + 1) * 4;
    plan->m_nameScratch = plan->NewScratch();
    return plan;
}

std::unique_ptr<ReplacePlan::Scratch, void (*)(ReplacePlan::Scratch*)> ReplacePlan::NewScratch()
    const {
    std::unique_ptr<Scratch, void (*)(Scratch*)> scratch(new Scratch(), FreeScratch);
    for (const auto& compiled : m_compiled) {
        scratch->data.push_back(compiled->exact == nullptr ? nullptr
                                                           : pcre2_match_data_create_from_pattern(
                                                                 compiled->exact, nullptr));
    }
    scratch->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(scratch->context, kMatchLimit);
    pcre2_set_depth_limit(scratch->context, 100'000);
    scratch->stack = pcre2_jit_stack_create(32 << 10, 4 << 20, nullptr);
    pcre2_jit_stack_assign(scratch->context, nullptr, scratch->stack);
    return scratch;
}

std::size_t ReplacePlan::Scan(Scratch& scratch, std::string_view subject, std::size_t pos,
                              bool final, bool atTextStart, bool caseSensitive,
                              std::uint64_t counterIndex, std::string& out,
                              std::size_t& count) const {
    const std::uint32_t base = (final ? 0 : PCRE2_PARTIAL_HARD) | (atTextStart ? 0 : PCRE2_NOTBOL);
    const std::size_t end = final ? subject.size() : DecidableEnd(subject, pos);
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
    // The engine is started where the whole-text search starts it: the text between `from`
    // and `pos` is decided (written out) but searched again, so that a match is found there
    // or not just as in the whole text.
    std::size_t from = std::min(scratch.from, pos);
    bool emptyAt = scratch.emptyAtFrom && from == scratch.from;
    for (;;) {
        std::size_t best = m_compiled.size();
        std::size_t bestAt = std::string_view::npos;
        bool bestPartial = false;
        const std::uint32_t options = base | (emptyAt ? PCRE2_NOTEMPTY_ATSTART : 0);
        for (std::size_t i = 0; i < m_compiled.size(); ++i) {
            const Compiled& c = *m_compiled[i];
            const int rc = pcre2_match(caseSensitive ? c.exact : c.caseless, bytes, end, from,
                                       options, scratch.data[i], scratch.context);
            if (rc == PCRE2_ERROR_NOMATCH) {
                continue;
            }
            if (rc < 0 && rc != PCRE2_ERROR_PARTIAL) {
                ThrowMatchFailure(rc);
            }
            // A partial match's start is the first byte it inspected, which a look-behind
            // may put before the decided part.
            const std::size_t at =
                std::max<std::size_t>(pos, pcre2_get_ovector_pointer(scratch.data[i])[0]);
            if (at < bestAt) {
                best = i;
                bestAt = at;
                // An empty match at the end of a subject that goes on is not decided
                // either: whether the engine tries there depends on what follows.
                bestPartial = rc == PCRE2_ERROR_PARTIAL || (!final && at >= end);
            }
        }
        if (best == m_compiled.size() || bestPartial) {
            const std::size_t decided = best == m_compiled.size() ? end : bestAt;
            out.append(subject.substr(pos, decided - pos));
            if (!final && !m_searchStartMatters) {
                // Search on from the last position the engine has tried that a later piece
                // cannot change: where the partial match begins when bytes follow it, else
                // the last character before the end. At the end itself, what comes next
                // decides whether the engine tries there at all (not before bytes that
                // are not UTF-8).
                std::size_t next = std::min(decided, end);
                if (next == end) {
                    next = ValidCharacterBefore(subject, end);
                }
                if (next != std::string_view::npos && next > from) {
                    from = next;
                    emptyAt = false;
                }
            }
            scratch.from = from;
            scratch.emptyAtFrom = emptyAt;
            return decided;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data[best]);
        const std::size_t matchEnd = ovector[1];
        out.append(subject.substr(pos, bestAt - pos));
        const std::size_t replacedAt = out.size();
        Expand(m_compiled[best]->ops, subject, ovector, pcre2_get_ovector_count(scratch.data[best]),
               counterIndex, out);
        if (scratch.record != nullptr) {
            scratch.record->push_back({bestAt, matchEnd - bestAt, out.substr(replacedAt)});
        }
        ++count;
        emptyAt = bestAt == matchEnd;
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
    } else if (m_compiled.size() == 1 && m_compiled[0]->exact == nullptr) {
        // One literal pair with a counter: the literal search, the expanded replacement.
        std::string replacement;
        Expand(m_compiled[0]->ops, {}, nullptr, 0, counterIndex, replacement);
        out = ReplaceAllInName(m_pairs[0].search, replacement, text, caseSensitive);
        made = out == text ? 0 : 1;
    } else {
        m_nameScratch->from = 0;
        m_nameScratch->emptyAtFrom = false;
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
    try {
        static_cast<void>(Scan(*m_nameScratch, text, 0, true, true, caseSensitive, 0, out, count));
    } catch (...) {
        m_nameScratch->record = nullptr;
        throw;
    }
    m_nameScratch->record = nullptr;
    return found;
}

// ---- PlanStream ----

PlanStream::PlanStream(const ReplacePlan& plan) : m_plan(&plan), m_scratch(m_plan->NewScratch()) {
    if (m_plan->IsSingleLiteral()) {
        m_literal = std::make_unique<StreamReplacer>(m_plan->Pairs()[0].search,
                                                     m_plan->Pairs()[0].replacement);
    }
}

PlanStream::~PlanStream() = default;

std::size_t PlanStream::Run(bool final, bool caseSensitive, std::string& out) {
    std::size_t count = 0;
    const std::size_t decided = m_plan->Scan(*m_scratch, m_buffer, m_start, final, m_atTextStart,
                                             caseSensitive, 0, out, count);
    m_start = decided;
    const std::size_t searched = std::min(m_start, m_scratch->from);
    if (m_buffer.size() - searched > kLongestMatch) {
        throw PatternLimitError(
            m_plan->SearchStartMatters()
                ? "a pattern with \\G or a backtracking verb is searched from where the last "
                  "match ended, at most " +
                      std::to_string(kLongestMatch >> 20) + " MiB back"
                : "a match may be longer than " + std::to_string(kLongestMatch >> 20) +
                      " MiB, the longest one looked for");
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
