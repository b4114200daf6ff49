// The command line of quendal-batch: any argument vector gives a result or a usage error,
// never a crash; a result holds together (no bit both set and cleared, --quiet alone) and
// its options, written back as arguments, parse to the same options.
//
// Input: the arguments, each ended by a NUL (no argument holds one).
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "fuzz/fuzz_support.h"
#include "platform/fs.h"

namespace {

using quendal::cli::BatchOptions;
using quendal::cli::Command;
using quendal::cli::CommandLine;
using quendal::fuzz::Expect;

// Compares field by field, so the round trip in CheckResult notices a lost or altered option only
// if its field is listed here. An option added to BatchOptions needs a line here and its argument
// in AsArguments.
bool SameOptions(const BatchOptions& a, const BatchOptions& b) {
    return a.lookIn == b.lookIn && a.mask == b.mask && a.includeSubfolders == b.includeSubfolders &&
           a.nameSearch == b.nameSearch && a.nameReplacement == b.nameReplacement &&
           a.nameCaseSensitive == b.nameCaseSensitive && a.caseChoice == b.caseChoice &&
           a.attributes == b.attributes && a.contentSearch == b.contentSearch &&
           a.contentReplacement == b.contentReplacement &&
           a.contentCaseSensitive == b.contentCaseSensitive && a.dryRun == b.dryRun &&
           a.diff == b.diff && a.diffBinary == b.diffBinary && a.json == b.json &&
           a.verbose == b.verbose && a.quiet == b.quiet && a.yes == b.yes &&
           a.keepGoing == b.keepGoing && a.excludes == b.excludes && a.journal == b.journal &&
           a.listRuns == b.listRuns && a.undo == b.undo && a.undoRun == b.undoRun &&
           a.durable == b.durable && a.nameRegex == b.nameRegex &&
           a.contentRegex == b.contentRegex && a.moreNamePairs == b.moreNamePairs &&
           a.moreContentPairs == b.moreContentPairs;
}

// The attribute bits quendal-batch names by letter.
constexpr std::pair<char, std::uint16_t> kBitLetters[] = {
    {'r', quendal::platform::kAttrReadOnly},
    {'h', quendal::platform::kAttrHidden},
    {'a', quendal::platform::kAttrArchive},
    {'s', quendal::platform::kAttrSystem},
};
// The union of the masks in kBitLetters, kept by hand: a letter added to that table needs its bit
// here too, or CheckResult rejects results that use it.
constexpr std::uint16_t kLetteredBits =
    quendal::platform::kAttrReadOnly | quendal::platform::kAttrHidden |
    quendal::platform::kAttrArchive | quendal::platform::kAttrSystem;

// Letters come out in table order, whatever order the user typed: read-only and archive together
// give "ra". A bit without a letter is dropped silently, which is why CheckResult rules such bits
// out before the options are written back.
std::string Letters(std::uint16_t bits) {
    std::string letters;
    for (const auto& [letter, bit] : kBitLetters) {
        if ((bits & bit) != 0) {
            letters += letter;
        }
    }
    return letters;
}

// --undo and --runs as the arguments that ask for them, with the flags that go along.
std::vector<std::string> JournalCommandArguments(const BatchOptions& o) {
    std::vector<std::string> args;
    if (o.listRuns) {
        args.emplace_back("--runs");
    }
    if (o.undo) {
        // The run is joined to the option with '=', so both travel as one argument even when
        // undoRun is empty.
        args.push_back("--undo=" + o.undoRun);
    }
    // Only these four flags are written for a journal command. Any other field must therefore
    // already hold what parsing these arguments alone gives, or SameOptions fails.
    const std::pair<bool, const char*> flags[] = {
        {o.json, "--json"}, {o.verbose, "--verbose"}, {o.quiet, "--quiet"}, {o.yes, "--yes"}};
    for (const auto& [on, flag] : flags) {
        if (on) {
            args.emplace_back(flag);
        }
    }
    return args;
}

// The options as the long arguments that ask for them.
std::vector<std::string> AsArguments(const BatchOptions& o) {
    if (o.undo || o.listRuns) {
        return JournalCommandArguments(o);
    }
    // Indexed directly by caseChoice, so the order must follow the enum's values. CheckResult
    // checks the range before it calls AsArguments, which keeps the index inside the array.
    static const char* const kCaseModes[] = {"title", "lower", "upper", "keep"};  // by CaseChoice
    // These are written even when empty, with the value as an argument of its own, so an empty
    // search or replacement also goes through the parser.
    const std::pair<const char*, std::string> values[] = {{"--look-in", o.lookIn},
                                                          {"--named", o.mask},
                                                          {"--replace", o.nameSearch},
                                                          {"--with", o.nameReplacement},
                                                          {"--case", kCaseModes[o.caseChoice]},
                                                          {"--replace-in-file", o.contentSearch},
                                                          {"--with-in-file", o.contentReplacement}};
    std::vector<std::string> args;
    for (const auto& [option, value] : values) {
        args.insert(args.end(), {option, value});
    }
    // The first pair is already in the arguments through nameSearch and nameReplacement. The
    // further ones must follow it, since the order of the arguments is all that tells the first
    // pair from the rest.
    for (const quendal::ReplacePair& pair : o.moreNamePairs) {
        args.insert(args.end(), {"--replace", pair.search, "--with", pair.replacement});
    }
    for (const quendal::ReplacePair& pair : o.moreContentPairs) {
        args.insert(args.end(),
                    {"--replace-in-file", pair.search, "--with-in-file", pair.replacement});
    }
    const std::string set = Letters(o.attributes.set);
    const std::string clear = Letters(o.attributes.clear);
    // An empty set of letters leaves the option out altogether instead of passing it an empty
    // value.
    if (!set.empty()) {
        args.insert(args.end(), {"--set", set});
    }
    if (!clear.empty()) {
        args.insert(args.end(), {"--clear", clear});
    }
    // At most one form of --diff is written: with diff and diffBinary both true, only
    // "--diff=binary" goes out, and parsing it must turn both back on. The journal entry is
    // inverted, as its flag is written when the field is false.
    const std::pair<bool, const char*> flags[] = {
        {o.includeSubfolders, "--include-subfolders"},
        {o.nameCaseSensitive, "--case-sensitive"},
        {o.contentCaseSensitive, "--in-file-case-sensitive"},
        {o.nameRegex, "--regex"},
        {o.contentRegex, "--in-file-regex"},
        {o.dryRun, "--dry-run"},
        {o.diff && !o.diffBinary, "--diff"},
        {o.diffBinary, "--diff=binary"},
        {o.json, "--json"},
        {o.verbose, "--verbose"},
        {o.quiet, "--quiet"},
        {o.yes, "--yes"},
        {o.keepGoing, "--keep-going"},
        {!o.journal, "--no-journal"}};
    for (const auto& [on, flag] : flags) {
        if (on) {
            args.emplace_back(flag);
        }
    }
    for (const std::string& mask : o.excludes) {
        args.insert(args.end(), {"--exclude", mask});
    }
    return args;
}

// The order matters: the checks on single fields come first, because AsArguments relies on them.
// The text in `shown` serves only the failure messages.
void CheckResult(const CommandLine& line, const std::string& shown) {
    if (line.command == Command::kUsageError) {
        Expect(!line.error.empty(), "a usage error without a message (arguments)", shown);
        return;
    }
    Expect(line.error.empty(), "a message without a usage error (arguments, message)", shown,
           line.error);
    // Options are examined for kRun alone; the other commands end here.
    if (line.command != Command::kRun) {
        return;
    }
    const BatchOptions& o = line.options;
    const quendal::AttributeEdit& a = o.attributes;
    Expect(o.caseChoice >= quendal::kCaseTitle && o.caseChoice <= quendal::kCaseKeep,
           "a case choice out of range (arguments)", shown);
    Expect((a.set & a.clear) == 0, "a bit both set and cleared was accepted (arguments)", shown);
    // Without this check a stray bit would vanish in Letters and surface only as a puzzling
    // round-trip mismatch.
    Expect(((a.set | a.clear) & ~kLetteredBits) == 0,
           "a bit no letter names was set or cleared (arguments)", shown);
    // "a needs b" is written as !a || b: a dry run without --diff passes, --diff without a dry run
    // fails.
    Expect(!o.diff || o.dryRun, "--diff without --dry-run was accepted (arguments)", shown);
    Expect(!o.diffBinary || o.diff, "--diff=binary left --diff off (arguments)", shown);
    Expect(!(o.quiet && (o.verbose || o.dryRun || o.json)),
           "--quiet with --verbose, --dry-run or --json was accepted (arguments)", shown);

    // Parses a second time from the canonical long form, so a difference means that the parser and
    // AsArguments disagree about some option.
    const CommandLine again = quendal::cli::ParseCommandLine(AsArguments(o));
    Expect(again.command == Command::kRun && SameOptions(again.options, o),
           "the options written back as arguments parse differently (arguments, error)", shown,
           again.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = quendal::fuzz::AsText(data, size);
    std::vector<std::string> args;
    for (const std::string_view field : quendal::fuzz::SplitFields(input)) {
        args.emplace_back(field);
    }
    const CommandLine line = quendal::cli::ParseCommandLine(args);
    std::string shown(input);
    // The separators become blanks in this copy only, so that the message shows the whole input:
    // "-a", NUL, "b" reads "-a b". The arguments were split off before and keep their bytes.
    for (char& c : shown) {
        c = c == '\0' ? ' ' : c;
    }
    CheckResult(line, shown);
    return 0;
}
