/*
 * Turns the arguments of quendal-batch into a CommandLine and supplies the help text. A parser
 * walks the arguments once, finds options other than help and version in a single table, and calls
 * the entry's setter, which writes into BatchOptions. Checks that involve several options, and the
 * trial compile of the patterns, wait until the walk is over, because options may come in any
 * order. A problem at either stage is thrown as a UsageError and becomes a kUsageError result at
 * the outermost call. A request for help or the version ends the walk early and skips those later
 * checks.
 */
#include "cli/options.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/fs.h"
#include "run/plans.h"

namespace quendal::cli {
namespace {

// Thrown inside the parser only; becomes a kUsageError result.
struct UsageError {
    // Holds the bare reason, without the program name; ParseCommandLine moves it into
    // CommandLine::error.
    std::string message;
};

// A setter for an option's value; flags ignore the value.
using Apply = std::function<void(BatchOptions&, const std::string&)>;

// One row of the option table. The parser decides from the three flags where a value comes from,
// then hands it to apply, which may itself throw UsageError for a value it does not accept.
struct OptionEntry {
    char shortName;  // 0 when there is none
    std::string_view longName;
    // Means a value is mandatory. It stays false for an option whose value may be left out; such
    // an option sets optionalValue or attachedValue instead, and Long tests those two first.
    bool takesValue;
    Apply apply;
    bool optionalValue = false;  // a flag that may be followed by a value of its own
    bool attachedValue = false;  // a flag that takes a value only as --name=VALUE
};

// The match is exact and case-sensitive, so "Upper" is refused although the letters of --set and
// --clear may come in either case.
CaseChoice ParseCaseMode(const std::string& mode) {
    if (mode == "title")
        return kCaseTitle;
    if (mode == "lower")
        return kCaseLower;
    if (mode == "upper")
        return kCaseUpper;
    if (mode == "keep")
        return kCaseKeep;
    throw UsageError{"unknown case mode '" + mode + "' (use title, lower, upper or keep)"};
}

// The attribute bits by their letters, either case.
constexpr std::pair<char, std::uint16_t> kBitLetters[] = {
    {'r', platform::kAttrReadOnly},
    {'h', platform::kAttrHidden},
    {'a', platform::kAttrArchive},
    {'s', platform::kAttrSystem},
};

// Looks each letter up in kBitLetters and ORs the bits together, so order and repetition do not
// matter: "Rh", "hr" and "rhh" all give kAttrReadOnly | kAttrHidden. An empty text gives 0. The
// option name is passed in only for the error message.
std::uint16_t ParseBits(const std::string& option, const std::string& letters) {
    std::uint16_t bits = 0;
    for (const char c : letters) {
        // Folds ASCII letters by hand, so the result does not depend on the locale.
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        bool known = false;
        for (const auto& [letter, bit] : kBitLetters) {
            if (letter == lower) {
                bits |= bit;
                known = true;
            }
        }
        if (!known) {
            // Quotes the character as it was typed, not its lower-case form.
            throw UsageError{"unknown attribute bit '" + std::string(1, c) + "' in " + option +
                             " (use r, h, a, s)"};
        }
    }
    return bits;
}

// ORs into what is already there, so "--set r --set h" equals "--set rh". A bit also named in
// --clear is not noticed here, since that option may still follow; CheckNoConflicts looks at both
// once everything is read.
void AddSetBits(BatchOptions& options, const std::string& letters) {
    options.attributes.set |= ParseBits("--set", letters);
}

void AddClearBits(BatchOptions& options, const std::string& letters) {
    options.attributes.clear |= ParseBits("--clear", letters);
}

// The n-th search text starts the n-th pair.
void AddSearch(std::string& first, std::vector<ReplacePair>& more, int& count,
               const std::string& text) {
    // The counter decides, not whether first is empty: after an empty first search text the next
    // one must still open the second pair rather than take over the first.
    if (count++ == 0) {
        first = text;
    } else {
        // The replacement starts out empty, so a search that gets no replacement of its own
        // deletes what it matches.
        more.push_back(ReplacePair{text, std::string()});
    }
}

// The n-th replacement belongs to the n-th pair, which may be named later.
void AddReplacement(std::string& first, std::vector<ReplacePair>& more, int& count,
                    const std::string& text, const char* option) {
    // The first replacement is stored without looking at the searches, so it may stand before its
    // search option. Later ones need their pair to be in the list already.
    if (count == 0) {
        first = text;
    } else if (static_cast<std::size_t>(count - 1) < more.size()) {
        // The list starts with the second pair, hence the count - 1. With "--replace a --replace b
        // --with x --with y", x arrives at count 0 and goes to first; y arrives at count 1 and
        // goes to more[0], the pair of b.
        more[static_cast<std::size_t>(count - 1)].replacement = text;
    } else {
        // Reached with "--replace a --with x --with y": at y the count is 1 and the list is empty,
        // so index 0 does not exist.
        throw UsageError{std::string(option) + " is given more often than its search option"};
    }
    ++count;
}

// Built on the first call and kept for the life of the program, so the entry pointers that
// FindLong and FindShort return stay valid. The trailing booleans of a row are optionalValue and
// then attachedValue: "--undo" ends in true, "--diff" in false, true. Help and version have no row
// because they produce a Command instead of changing the options.
const std::vector<OptionEntry>& OptionTable() {
    static const std::vector<OptionEntry> table = {
        {'l', "look-in", true, [](BatchOptions& o, const std::string& v) { o.lookIn = v; }},
        {'n', "named", true, [](BatchOptions& o, const std::string& v) { o.mask = v; }},
        {'s', "include-subfolders", false,
         [](BatchOptions& o, const std::string&) { o.includeSubfolders = true; }},
        {0, "replace", true,
         [](BatchOptions& o, const std::string& v) {
             // The pair counters live in BatchOptions because a setter sees nothing but the
             // options and its value.
             AddSearch(o.nameSearch, o.moreNamePairs, o.nameSearches, v);
         }},
        {0, "with", true,
         [](BatchOptions& o, const std::string& v) {
             AddReplacement(o.nameReplacement, o.moreNamePairs, o.nameReplacements, v, "--with");
         }},
        {0, "regex", false, [](BatchOptions& o, const std::string&) { o.nameRegex = true; }},
        {0, "in-file-regex", false,
         [](BatchOptions& o, const std::string&) { o.contentRegex = true; }},
        {0, "case-sensitive", false,
         [](BatchOptions& o, const std::string&) { o.nameCaseSensitive = true; }},
        {0, "case", true,
         [](BatchOptions& o, const std::string& v) { o.caseChoice = ParseCaseMode(v); }},
        {0, "set", true, AddSetBits},
        {0, "clear", true, AddClearBits},
        {0, "replace-in-file", true,
         [](BatchOptions& o, const std::string& v) {
             AddSearch(o.contentSearch, o.moreContentPairs, o.contentSearches, v);
         }},
        {0, "with-in-file", true,
         [](BatchOptions& o, const std::string& v) {
             AddReplacement(o.contentReplacement, o.moreContentPairs, o.contentReplacements, v,
                            "--with-in-file");
         }},
        {0, "in-file-case-sensitive", false,
         [](BatchOptions& o, const std::string&) { o.contentCaseSensitive = true; }},
        {0, "dry-run", false, [](BatchOptions& o, const std::string&) { o.dryRun = true; }},
        {0, "json", false, [](BatchOptions& o, const std::string&) { o.json = true; }},
        {'v', "verbose", false, [](BatchOptions& o, const std::string&) { o.verbose = true; }},
        {'q', "quiet", false, [](BatchOptions& o, const std::string&) { o.quiet = true; }},
        {'y', "yes", false, [](BatchOptions& o, const std::string&) { o.yes = true; }},
        {0, "diff", false,
         [](BatchOptions& o, const std::string& v) {
             // A plain --diff arrives here with an empty value. Long refuses "--diff=" beforehand,
             // since the two could not be told apart at this point.
             if (!v.empty() && v != "binary") {
                 throw UsageError{"--diff takes no value but 'binary' (--diff=binary)"};
             }
             o.diff = true;
             // Keeps an earlier choice: "--diff=binary --diff" still shows binary files as text.
             o.diffBinary = o.diffBinary || v == "binary";
         },
         false, true},
        {'k', "keep-going", false, [](BatchOptions& o, const std::string&) { o.keepGoing = true; }},
        {0, "exclude", true,
         [](BatchOptions& o, const std::string& v) { o.excludes.push_back(v); }},
        {0, "no-journal", false, [](BatchOptions& o, const std::string&) { o.journal = false; }},
        {0, "runs", false, [](BatchOptions& o, const std::string&) { o.listRuns = true; }},
        {0, "undo", false,
         [](BatchOptions& o, const std::string& v) {
             o.undo = true;
             // Overwrites the value of an earlier --undo, so the last one given counts.
             o.undoRun = v;
         },
         true},
    };
    return table;
}

// Compares whole names, so an abbreviation such as "--verb" is not found. Returns null for an
// unknown name, which the caller turns into a usage error.
const OptionEntry* FindLong(std::string_view name) {
    for (const OptionEntry& entry : OptionTable()) {
        if (entry.longName == name) {
            return &entry;
        }
    }
    return nullptr;
}

const OptionEntry* FindShort(char name) {
    for (const OptionEntry& entry : OptionTable()) {
        // The test for 0 keeps a NUL character in an argument from matching the first row that has
        // no short name.
        if (entry.shortName != 0 && entry.shortName == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Whether anything that shapes a run was given; --undo and --runs would ignore it.
bool HasRunOptions(const BatchOptions& options) {
    // Comparing with a default-constructed object keeps the test in step with the defaults in
    // BatchOptions: a changed default needs no edit here. A new option that shapes a run does have
    // to be added to the expression below, or --undo and --runs would accept it silently.
    const BatchOptions none;
    return options.lookIn != none.lookIn || options.mask != none.mask ||
           options.includeSubfolders || options.nameCaseSensitive || options.contentCaseSensitive ||
           !options.nameSearch.empty() || !options.nameReplacement.empty() ||
           options.caseChoice != none.caseChoice || !options.attributes.Empty() ||
           !options.contentSearch.empty() || !options.contentReplacement.empty() ||
           options.dryRun || options.keepGoing || !options.excludes.empty() || !options.journal ||
           options.nameRegex || options.contentRegex;
}

// Plans the step as the run will, so that an invalid pattern is refused before it starts.
void CheckPattern(PlanStep step, const std::string& search, const std::string& replacement,
                  const std::vector<ReplacePair>& more, bool regex, const char* searchOption,
                  const char* replacementOption) {
    // An empty first search means the step is not asked for, which is fine on its own. With
    // further pairs it is an error, because the step is then wanted but its first pair has nothing
    // to look for.
    if (search.empty()) {
        if (!more.empty()) {
            throw UsageError{std::string(searchOption) + " is empty"};
        }
        return;
    }
    try {
        // The plan is dropped; only the exception for a bad pattern or replacement matters here.
        static_cast<void>(MakeStepPlan(step, search, replacement, regex, more));
    } catch (const PatternSyntaxError& error) {
        std::string which = error.InReplacement() ? replacementOption : searchOption;
        if (!more.empty()) {
            // Numbers the pair only when there are several. An error whose Pair() is 1 reads
            // "--replace #2: ...", while a lone pair reads "--replace: ...".
            which += " #" + std::to_string(error.Pair() + 1);
        }
        throw UsageError{which + ": " + error.what()};
    }
}

// Tests rules that need the complete set of options and throws at the first one broken, so the
// order of the tests decides which message the user sees. The patterns come last: cheap
// contradictions are reported before anything is compiled.
void CheckNoConflicts(const BatchOptions& options) {
    const std::uint16_t both = options.attributes.set & options.attributes.clear;
    // Goes through the bits in table order, so if several bits clash, the first of r, h, a, s is
    // named, whatever order they were typed in.
    for (const auto& [letter, bit] : kBitLetters) {
        if (both & bit) {
            throw UsageError{"attribute bit '" + std::string(1, letter) +
                             "' is named in both --set and --clear"};
        }
    }
    if (options.quiet && options.verbose) {
        throw UsageError{"--quiet cannot be combined with --verbose"};
    }
    if (options.undo && options.listRuns) {
        throw UsageError{"--undo cannot be combined with --runs"};
    }
    // Stands before the --quiet and --diff rules, so "--undo --dry-run --quiet" is told that
    // --undo takes no run options rather than that --quiet and --dry-run clash.
    if ((options.undo || options.listRuns) && HasRunOptions(options)) {
        throw UsageError{std::string(options.undo ? "--undo" : "--runs") +
                         " takes no folder and no run options"};
    }
    if (options.quiet && options.dryRun) {
        throw UsageError{"--quiet cannot be combined with --dry-run"};
    }
    if (options.diff && !options.dryRun) {
        throw UsageError{"--diff goes only with --dry-run"};
    }
    if (options.quiet && options.json) {
        throw UsageError{"--quiet cannot be combined with --json"};
    }
    CheckPattern(PlanStep::kNames, options.nameSearch, options.nameReplacement,
                 options.moreNamePairs, options.nameRegex, "--replace", "--with");
    CheckPattern(PlanStep::kContents, options.contentSearch, options.contentReplacement,
                 options.moreContentPairs, options.contentRegex, "--replace-in-file",
                 "--with-in-file");
}

// Must equal the long name in the option table. Parser::Apply recognises the option by it, and if
// they differed, a folder given both ways would go unnoticed.
constexpr std::string_view kLookIn = "look-in";

// Walks the arguments; returns a command when --help or --version ends the parse early.
class Parser {
  public:
    // Keeps a reference, not a copy, so the vector must outlive the parser.
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    // Fills options as it goes and throws UsageError at the first bad argument. Order therefore
    // matters for help: "--help --bogus" answers with the help, "--bogus --help" is an error.
    std::optional<Command> Run(BatchOptions& options) {
        bool optionsEnded = false;
        while (m_next < m_args.size()) {
            // Steps past the argument before handling it, so that NextValue and OptionalNextValue
            // find the one after it at m_next.
            const std::string& arg = m_args[m_next++];
            std::optional<Command> answer;
            // The length test sends "-" and the empty string to Folder, and makes reading arg[1]
            // further down valid. Once "--" has been seen, everything lands here, even a second
            // "--".
            if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
                Folder(arg);
            } else if (arg == "--") {
                optionsEnded = true;
            } else if (arg[1] == '-') {
                answer = Long(arg.substr(2), options);
            } else {
                answer = ShortGroup(arg.substr(1), options);
            }
            if (answer) {
                return answer;
            }
        }
        // The folder is copied only after the walk. CheckOneFolder has already ruled out a
        // --look-in value that this would overwrite.
        if (m_folder) {
            options.lookIn = *m_folder;
        }
        return std::nullopt;
    }

  private:
    void Folder(const std::string& arg) {
        if (m_folder) {
            throw UsageError{"unexpected argument '" + arg + "' (only one FOLDER may be given)"};
        }
        m_folder = arg;
        // Catches -l before FOLDER; the call in Apply catches the opposite order, so both are
        // needed.
        CheckOneFolder();
    }

    void CheckOneFolder() const {
        if (m_folder && m_lookInGiven) {
            throw UsageError{"the folder is given twice: as FOLDER and with -l/--look-in"};
        }
    }

    // Runs the setter and notes when it was the start folder. The check looks for a clash with
    // FOLDER only, so -l may repeat and the last value stays.
    void Apply(const OptionEntry& entry, BatchOptions& options, const std::string& value) {
        entry.apply(options, value);
        if (entry.longName == kLookIn) {
            m_lookInGiven = true;
            CheckOneFolder();
        }
    }

    std::optional<Command> Long(const std::string& body, BatchOptions& options) {
        // Splits at the first '=', so "--with=a=b" gives the value "a=b". Without a '=' the
        // position is npos and substr returns the whole body as the name.
        const std::size_t equals = body.find('=');
        const std::string name = body.substr(0, equals);
        if (name == "help" || name == "version") {
            if (equals != std::string::npos) {
                throw UsageError{"option --" + name + " takes no value"};
            }
            return name == "help" ? Command::kHelp : Command::kVersion;
        }
        const OptionEntry* entry = FindLong(name);
        if (entry == nullptr) {
            throw UsageError{"unknown option '--" + name + "'"};
        }
        // This branch and the next must come before the takesValue test: their entries have
        // takesValue false and would otherwise be refused as flags when given a value.
        if (entry->optionalValue) {
            // "--undo=" passes an empty value on, the same as --undo with nothing usable after it.
            entry->apply(options, equals != std::string::npos ? body.substr(equals + 1)
                                                              : OptionalNextValue());
            return std::nullopt;
        }
        if (entry->attachedValue) {
            if (equals != std::string::npos && body.size() == equals + 1) {
                throw UsageError{"option --" + name + " needs a value after '='"};
            }
            // Never looks at the next argument: in "--diff photos" the second word is the FOLDER.
            Apply(*entry, options, equals != std::string::npos ? body.substr(equals + 1) : "");
            return std::nullopt;
        }
        if (!entry->takesValue) {
            if (equals != std::string::npos) {
                throw UsageError{"option --" + name + " takes no value"};
            }
            Apply(*entry, options, {});
            return std::nullopt;
        }
        Apply(*entry, options,
              equals != std::string::npos ? body.substr(equals + 1) : NextValue("--" + name));
        return std::nullopt;
    }

    // Reads letters from left to right until one takes a value; that one uses up the rest of the
    // group or, if nothing is left, the next argument. "-sldir" sets the subfolder flag and the
    // folder "dir", and "-lh" means the folder "h", not help. The optionalValue and attachedValue
    // fields are not consulted, so an option using them would act as a plain flag if it were given
    // a short name.
    std::optional<Command> ShortGroup(const std::string& group, BatchOptions& options) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i] == 'h') {
                return Command::kHelp;
            }
            const OptionEntry* entry = FindShort(group[i]);
            if (entry == nullptr) {
                throw UsageError{"unknown option '-" + std::string(1, group[i]) + "'"};
            }
            if (!entry->takesValue) {
                Apply(*entry, options, {});
                continue;
            }
            const std::string rest = group.substr(i + 1);
            Apply(*entry, options,
                  !rest.empty() ? rest : NextValue("-" + std::string(1, group[i])));
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Takes the next argument only if it cannot be an option. In "--undo -y" nothing is consumed
    // and -y is parsed as usual, while in "--undo photos" the word becomes the RUN, not the
    // FOLDER.
    std::string OptionalNextValue() {
        if (m_next == m_args.size() || m_args[m_next].empty() || m_args[m_next][0] == '-') {
            return {};
        }
        return m_args[m_next++];
    }

    // Takes whatever comes next, even if it looks like an option: "--with -x" replaces by "-x",
    // and "--with --" does not end the options.
    std::string NextValue(const std::string& option) {
        if (m_next == m_args.size()) {
            throw UsageError{"option " + option + " needs a value"};
        }
        return m_args[m_next++];
    }

    const std::vector<std::string>& m_args;
    // Index of the first argument not yet read, moved on by Run and by the two functions that
    // fetch values.
    std::size_t m_next = 0;
    std::optional<std::string> m_folder;  // the FOLDER argument
    // Needed because options.lookIn has a default, so its value alone cannot show that the option
    // was given.
    bool m_lookInGiven = false;
};

}  // namespace

// Wrong usage is reported through the result, not by an exception: UsageError does not derive from
// std::exception, so the handler in main would not catch it. Other exceptions pass through to that
// handler. After an error the options hold whatever was read up to then, so check command before
// using them.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    try {
        if (const auto answer = Parser(args).Run(result.options)) {
            result.command = *answer;
            return result;
        }
        CheckNoConflicts(result.options);
    } catch (const UsageError& error) {
        result.command = Command::kUsageError;
        result.error = error.message;
    }
    return result;
}

// Written by hand, not generated from OptionTable, so a new or changed option has to be edited in
// both places. The USAGE delimiter is required: one of the examples contains a closing parenthesis
// followed by a double quote, which would end a raw string without a delimiter.
std::string UsageText() {
    return R"USAGE(Usage: quendal-batch [OPTION]... [FOLDER]
Renames, changes the case of, sets attribute bits on and replaces text inside every file
of FOLDER (default: the current directory) that matches a mask, one file after the other.

Options:
  -l, --look-in DIR          start folder, the same as FOLDER
  -n, --named MASK           file mask (default "*.*"; Windows mask rules)
  -s, --include-subfolders   walk every subfolder too
      --exclude MASK         leave out every folder and file whose name matches MASK:
                             not entered, not changed (may repeat)
      --replace TEXT         name search text (may repeat, see PATTERNS)
      --with TEXT            name replacement text, for the --replace before it
      --regex                the name search texts are regular expressions
      --case-sensitive       name search is case-sensitive
      --case MODE            title | lower | upper | keep (default keep)
      --set BITS             set attribute bits: any of r h a s, e.g. "rh"
      --clear BITS           clear attribute bits
      --replace-in-file TEXT
                             content search text (may repeat, see PATTERNS)
      --with-in-file TEXT    content replacement text, for the --replace-in-file
                             before it
      --in-file-regex        the content search texts are regular expressions
      --in-file-case-sensitive
                             content search is case-sensitive
      --dry-run              show every change the run would make; change nothing
      --json                 one JSON object per change, then a summary object, on
                             standard output
      --diff[=binary]        with --dry-run: show each content change as a unified
                             diff that GNU patch applies (names quoted as git diff
                             quotes them; lines hold the file's own bytes unless
                             standard output is a terminal); a file holding NUL
                             bytes is one "Binary file" line unless =binary, which
                             shows it as text (not as git's binary patch)
  -v, --verbose              one line per change made
  -q, --quiet                nothing but errors
  -y, --yes                  answer Yes to the root warning
  -k, --keep-going           report a file that fails, leave it and go on with the
                             next (without it the first error ends the run)
      --no-journal           keep no journal of this run (it cannot be undone)
      --runs                 list the runs kept in the journal
      --undo [RUN]           take back the most recent run not undone yet, or RUN
  -h, --help                 show this text
      --version              show the version

Bits: r read-only, h hidden, a archive, s system.

Patterns:
  --replace/--with and --replace-in-file/--with-in-file may repeat; all pairs are
  tried together: at each position the first pair that matches wins and its
  replacement is not searched again (foo->bar and bar->foo swap the words).
  With --regex (--in-file-regex) the search texts are PCRE2 regular expressions
  (UTF-8, Unicode classes; the case options keep their meaning; \C is refused).
  Without --case-sensitive (--in-file-case-sensitive) every search, literal or
  not, one pair or several, matches letters by Unicode's simple case folding,
  one character to one: s, S and U+017F (long s) find each other, k, K and
  U+212A (Kelvin sign) too; sharp s is not "ss".
  Bytes that are not UTF-8 are never matched and stay as they are: they split the
  text into stretches searched one by one, and \b sees them as an end. Such a
  byte is neither a line end nor the text's start or end: ^, $, \A, \z and \Z
  never match because of it, and match as usual where the text or a line begins
  or ends beside it. A replacement takes $1..$99 or ${1} for a group, ${name}
  for a named group, $0 for the whole match, $$ for a dollar, \U...\E and
  \L...\E for upper and lower case (simple case mapping, one character to one,
  as --case does: sharp s stays, capital I with dot becomes i, a capital sigma
  that ends a word becomes final sigma), \\ for a backslash, \n and \t for a
  line end and a tab.
  Counters, in name replacements with or without --regex: ${n} counts the files
  renamed, in the order the run meets them; ${n:START}, ${n:START:STEP} and
  ${n:START:STEP:WIDTH} set the first value, the step and the zero-padded width
  (${n:1:1:3} gives 001, 002, ...). In a literal replacement any other '$' is
  taken as it stands. Bounds: inside a file the engine reads at most 1 MiB ahead
  of where a match may begin (a longer match, or a (?s)BEGIN.*END whose .* must
  read on to the last END, needs more); one match attempt may take at most
  3 000 000 steps of the engine; the search of each MiB of a file at most a
  second of processor time; one match's replacement at most 8 MiB (the output is
  written as it is made); a counter stays within the 64-bit range. A file where
  a bound is reached fails with a message that names it and is left as it was.
  An invalid pattern or replacement is a usage error (exit 2) that gives the
  offset and the reason.

Names in change lines and messages are quoted as a shell reads them, the way GNU ls
quotes them: 'my file.txt', 'a'$'\n''b'.
Ctrl+C stops the run after the file in progress, or inside it between two blocks
or during a long search (the file is then left as it was), and an undo between
two changes (what it took back stays recorded; --undo again takes back the rest).

Every run is journaled under $XDG_STATE_HOME/quendal/runs (default
~/.local/state/quendal/runs); the last 10 runs are kept, and --undo takes
one back. Undo never overwrites what the run did not write: a file changed
since is skipped with a warning (exit 1).

Examples:
  quendal-batch ~/notes -s -n '*.txt' --replace draft --with final -v
      "draft" becomes "final" in the name of every *.txt file below ~/notes
  quendal-batch photos -s --case lower --clear a --dry-run
      shows which names would become lower case and which files would lose
      the archive bit, changing nothing
  quendal-batch src -s -n '*.c' --replace-in-file foo --with-in-file bar --json
      replaces foo by bar inside every C file, one JSON line per change
  quendal-batch src -s -n '*.c' --replace-in-file foo --with-in-file bar --dry-run --diff
      shows, as a unified diff, each line the replacement would change
  quendal-batch photos --regex --replace '^IMG_(\d+)\.jpe?g$' --with 'trip-${n:1:1:3}.jpg'
      IMG_1234.jpg becomes trip-001.jpg, the next one trip-002.jpg, ...
  quendal-batch src -s --replace-in-file foo --with-in-file bar \
      --replace-in-file bar --with-in-file foo
      swaps foo and bar inside every file
  quendal-batch src -s --in-file-regex --replace-in-file 'version = "(\d+)\.(\d+)"' \
      --with-in-file 'version = "$1.x$2"' --dry-run --diff
      shows the diff of a group replacement without changing anything
  quendal-batch ~/project -s --exclude .git --exclude build --case lower -k
      lower-case names everywhere but in .git and build folders, going on
      past files that cannot be renamed

Exit status:
  0    done
  1    the run ended on an error, a file failed (--keep-going), an attribute
       could not be changed, the start folder cannot be read, or an undo
       skipped a file
  2    usage error, or FOLDER is not a folder
  3    the root warning was refused
  130  stopped with Ctrl+C (a run or an undo; 143 SIGTERM, 129 SIGHUP)
)USAGE";
}

}  // namespace quendal::cli
