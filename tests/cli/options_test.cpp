/*
 * Checks how a list of arguments becomes a command, a set of options or an error text. Tables of
 * argument lists go through ParseCommandLine: accepted forms are tested by a predicate on the
 * resulting options, refused ones by their exact message. Separate tests cover the defaults, the
 * help and version requests, the usage text and the optional run of --undo. No folder is touched,
 * so a folder named here need not exist.
 */
#include "cli/options.h"
#include "platform/fs.h"
#include "quendal/version.h"

#include <gtest/gtest.h>

#include <functional>

namespace quendal::cli {
namespace {

using Args = std::vector<std::string>;

// A refused command line is reported with its error text, but EXPECT_EQ doesn't stop the test, so
// the options come back even then and later checks may fail as a consequence.
BatchOptions Parsed(const Args& args) {
    const CommandLine line = ParseCommandLine(args);
    EXPECT_EQ(line.command, Command::kRun) << line.error;
    return line.options;
}

// An empty argument list is a valid run: it looks in the current directory with the mask *.* and
// has both searches empty.
TEST(OptionsTest, Defaults) {
    const BatchOptions options = Parsed({});
    EXPECT_EQ(options.lookIn, ".");
    EXPECT_EQ(options.mask, "*.*");
    EXPECT_FALSE(options.includeSubfolders);
    EXPECT_EQ(options.nameSearch, "");
    EXPECT_EQ(options.caseChoice, kCaseKeep);
    EXPECT_EQ(options.contentSearch, "");
    // The flags are joined into one check, so a failure says that some flag is on by default but
    // not which one.
    EXPECT_FALSE(options.nameCaseSensitive || options.contentCaseSensitive || options.dryRun ||
                 options.verbose || options.quiet || options.yes || options.json ||
                 options.keepGoing);
    EXPECT_TRUE(options.attributes.Empty());
    EXPECT_TRUE(options.excludes.empty());
}

// Short names for the table below. Being constexpr, they keep kR | kH a constant expression
// although the operands are promoted to int, so it can stand inside braces even where the field is
// narrower than int.
constexpr std::uint16_t kR = platform::kAttrReadOnly;
constexpr std::uint16_t kH = platform::kAttrHidden;
constexpr std::uint16_t kA = platform::kAttrArchive;
constexpr std::uint16_t kS = platform::kAttrSystem;

// One accepted command line. The predicate looks only at the options the row is about, so a row
// doesn't notice a side effect on others; what labels the row in a failure message and may be
// empty.
struct ValidCase {
    Args args;
    std::function<bool(const BatchOptions&)> holds;
    const char* what;
};

// Rows cover both spellings of a value (-l DIR and -lDIR, --look-in DIR and --look-in=DIR). Only
// the first '=' splits a long option, so --look-in=a=b gives "a=b". Repeating an option has one of
// three effects: the last counts (-l, --case), the values add up (--set, --exclude), or they form
// a list of pairs (--replace).
TEST(OptionsTest, AcceptedForms) {
    const ValidCase cases[] = {
        {{"-l", "/data"}, [](const BatchOptions& o) { return o.lookIn == "/data"; }, "-l DIR"},
        {{"-l/data"}, [](const BatchOptions& o) { return o.lookIn == "/data"; }, "-lDIR"},
        {{"--look-in", "x y"}, [](const BatchOptions& o) { return o.lookIn == "x y"; }, "long"},
        {{"--look-in=a=b"}, [](const BatchOptions& o) { return o.lookIn == "a=b"; }, "long=, '='"},
        {{"-n", "*.txt"}, [](const BatchOptions& o) { return o.mask == "*.txt"; }, "mask"},
        {{"--named", "  "},
         [](const BatchOptions& o) { return o.mask == "  "; },
         "blank mask kept"},
        {{"--named="}, [](const BatchOptions& o) { return o.mask.empty(); }, "empty mask"},
        {{"-s"}, [](const BatchOptions& o) { return o.includeSubfolders; }, "subfolders"},
        {{"--replace", "a", "--replace", "b", "--with", "1", "--with", "2", "--replace", "c"},
         [](const BatchOptions& o) {
             // The nth --with belongs to the nth --replace, wherever they stand. Here a, b, c meet
             // 1, 2 and nothing, giving a to 1, b to 2 and c to the empty text. The first pair
             // lives in nameSearch and nameReplacement, and only the later ones in moreNamePairs.
             return o.nameSearch == "a" && o.nameReplacement == "1" &&
                    o.moreNamePairs == std::vector<ReplacePair>{{"b", "2"}, {"c", ""}};
         },
         "pairs in order, a missing --with replaces by nothing"},
        {{"--in-file-regex", "--replace-in-file", "(x)", "--with-in-file", "$1$1", "--regex"},
         [](const BatchOptions& o) {
             // The regex flags work on either side of the pattern they affect: --in-file-regex
             // stands before its search and --regex comes last. The pattern needs its group,
             // because $1 without one would be refused as in the error table.
             return o.contentRegex && o.nameRegex && o.contentReplacement == "$1$1" &&
                    o.moreContentPairs.empty();
         },
         "regex flags"},
        {{"--replace", "-old", "--with", "--new"},
         [](const BatchOptions& o) {
             // An option that needs a value takes the next argument whatever it looks like, so
             // "-old" isn't read as a group of short flags.
             return o.nameSearch == "-old" && o.nameReplacement == "--new";
         },
         "values that look like options are values"},
        {{"--replace", " a\t"},
         [](const BatchOptions& o) { return o.nameSearch == " a\t"; },
         "texts are not trimmed"},
        {{"--case-sensitive"}, [](const BatchOptions& o) { return o.nameCaseSensitive; }, "case"},
        {{"--case", "title"}, [](const BatchOptions& o) { return o.caseChoice == kCaseTitle; }, ""},
        {{"--case", "lower"}, [](const BatchOptions& o) { return o.caseChoice == kCaseLower; }, ""},
        {{"--case=upper"}, [](const BatchOptions& o) { return o.caseChoice == kCaseUpper; }, ""},
        {{"--case", "upper", "--case", "keep"},
         [](const BatchOptions& o) { return o.caseChoice == kCaseKeep; },
         "the last one counts"},
        {{"--set", "rh"},
         [](const BatchOptions& o) {
             // The first field holds the bits to set and the second the bits to clear. The letters
             // may come in any order: "rh" gives the same word as "hr" would.
             return o.attributes == AttributeEdit{kR | kH, 0};
         },
         "set r h"},
        {{"--clear", "AS"},
         [](const BatchOptions& o) {
             // Letters are accepted in either case, so "AS" clears archive and system.
             return o.attributes == AttributeEdit{0, kA | kS};
         },
         "clear, capitals"},
        {{"--set", "r", "--set", "s", "--clear", "ha"},
         [](const BatchOptions& o) {
             // The two --set options are merged, r and then s, while --clear fills its own field.
             // No letter is in both, which would be an error.
             return o.attributes == AttributeEdit{kR | kS, kH | kA};
         },
         "repeated --set adds up"},
        {{"--set", ""}, [](const BatchOptions& o) { return o.attributes.Empty(); }, "no bits"},
        {{"--replace-in-file", "x", "--with-in-file", "", "--in-file-case-sensitive"},
         [](const BatchOptions& o) {
             return o.contentSearch == "x" && o.contentReplacement.empty() &&
                    o.contentCaseSensitive;
         },
         "contents"},
        {{"-svy", "--dry-run"},
         [](const BatchOptions& o) {
             // The letters of -svy are read one by one as three flags. A letter that takes a value
             // ends the group, and what follows it is the value.
             return o.includeSubfolders && o.verbose && o.yes && o.dryRun;
         },
         "grouped flags"},
        {{"-sl", "dir"},
         [](const BatchOptions& o) { return o.includeSubfolders && o.lookIn == "dir"; },
         "a group may end with a value option"},
        {{"-q"}, [](const BatchOptions& o) { return o.quiet; }, "quiet"},
        {{"--"}, [](const BatchOptions&) { return true; }, "-- alone"},
        {{"notes"}, [](const BatchOptions& o) { return o.lookIn == "notes"; }, "FOLDER"},
        {{"-s", "notes", "-v"},
         [](const BatchOptions& o) {
             // A bare argument is the FOLDER and fills the same field as -l, and options may still
             // follow it. Only after "--" is an argument with a leading dash read as a FOLDER.
             return o.lookIn == "notes" && o.includeSubfolders && o.verbose;
         },
         "FOLDER between options"},
        {{"-"}, [](const BatchOptions& o) { return o.lookIn == "-"; }, "a folder named -"},
        {{"--", "-v"},
         [](const BatchOptions& o) { return o.lookIn == "-v" && !o.verbose; },
         "after --, a FOLDER that looks like an option"},
        {{"-l", "a", "-l", "b"},
         [](const BatchOptions& o) { return o.lookIn == "b"; },
         "the last -l counts"},
        {{"--exclude", ".git", "--exclude=build", "-k"},
         [](const BatchOptions& o) {
             return o.excludes == std::vector<std::string>{".git", "build"} && o.keepGoing;
         },
         "--exclude adds up; -k"},
        {{"--keep-going"}, [](const BatchOptions& o) { return o.keepGoing; }, "keep going"},
        {{"--json", "--dry-run"},
         [](const BatchOptions& o) { return o.json && o.dryRun && !o.verbose; },
         "json"},
    };
    for (const ValidCase& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        // ASSERT ends the test at the first row that isn't accepted, as the predicate would say
        // nothing useful about options from a refused line.
        ASSERT_EQ(line.command, Command::kRun) << c.what << ": " << line.error;
        EXPECT_TRUE(c.holds(line.options)) << c.what;
    }
}

// A refused command line and the complete message expected for it, compared by equality, so
// changing any wording means changing the row too.
struct ErrorCase {
    Args args;
    std::string error;
};

// Some rows depend on the order of reading. In -k=1 the k is a flag, so '=' is taken as the next
// letter and reported as '-='. In -sldir the rest after l is the value "dir", so the FOLDER that
// follows is a second one, refused even though it is equal. Offsets count from zero: "(ab" fails
// at 3, its end, where the parenthesis is missing. With several patterns the message numbers the
// later one, as in "--replace-in-file #2".
TEST(OptionsTest, UsageErrors) {
    const ErrorCase cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-sx"}, "unknown option '-x'"},
        {{"a", "b"}, "unexpected argument 'b' (only one FOLDER may be given)"},
        {{"a", "--", "-v"}, "unexpected argument '-v' (only one FOLDER may be given)"},
        {{"dir", "-l", "dir"}, "the folder is given twice: as FOLDER and with -l/--look-in"},
        {{"-l", "dir", "dir"}, "the folder is given twice: as FOLDER and with -l/--look-in"},
        {{"--look-in=x", "--", "y"}, "the folder is given twice: as FOLDER and with -l/--look-in"},
        {{"-sldir", "dir"}, "the folder is given twice: as FOLDER and with -l/--look-in"},
        {{"--json", "-q"}, "--quiet cannot be combined with --json"},
        {{"--exclude"}, "option --exclude needs a value"},
        {{"-k=1"}, "unknown option '-='"},
        {{"--keep-going=yes"}, "option --keep-going takes no value"},
        {{"--replace"}, "option --replace needs a value"},
        {{"--regex", "--replace", "(ab", "--with", "x"},
         "--replace: invalid regular expression at offset 3: missing closing parenthesis"},
        {{"--regex", "--replace", "(a)", "--with", "$2"},
         "--with: invalid replacement at offset 0: no group 2 in the pattern"},
        {{"--in-file-regex", "--replace-in-file", "a", "--replace-in-file", "[", "--with-in-file",
          "x"},
         "--replace-in-file #2: invalid regular expression at offset 1: missing terminating ] "
         "for character class"},
        {{"--replace", "a", "--with", "b", "--with", "c"},
         "--with is given more often than its search option"},
        {{"--replace", "", "--replace", "b"}, "--replace is empty"},
        {{"--undo", "--regex"}, "--undo takes no folder and no run options"},
        {{"-l"}, "option -l needs a value"},
        {{"--verbose=yes"}, "option --verbose takes no value"},
        {{"--case", "camel"}, "unknown case mode 'camel' (use title, lower, upper or keep)"},
        {{"--case", ""}, "unknown case mode '' (use title, lower, upper or keep)"},
        {{"--set", "rx"}, "unknown attribute bit 'x' in --set (use r, h, a, s)"},
        {{"--clear", "d"}, "unknown attribute bit 'd' in --clear (use r, h, a, s)"},
        {{"--set", "h", "--clear", "rh"}, "attribute bit 'h' is named in both --set and --clear"},
        {{"--set", "r", "--clear", "R"}, "attribute bit 'r' is named in both --set and --clear"},
        {{"-q", "-v"}, "--quiet cannot be combined with --verbose"},
        {{"--quiet", "--dry-run"}, "--quiet cannot be combined with --dry-run"},
        {{"--help=me"}, "option --help takes no value"},
        {{"--undo", "--runs"}, "--undo cannot be combined with --runs"},
        {{"--undo", "-s"}, "--undo takes no folder and no run options"},
        {{"notes", "--undo"}, "--undo takes no folder and no run options"},
        {{"--undo", "--", "7"}, "--undo takes no folder and no run options"},
        {{"--runs", "--case", "lower"}, "--runs takes no folder and no run options"},
        {{"--runs", "--no-journal"}, "--runs takes no folder and no run options"},
        {{"--runs=3"}, "option --runs takes no value"},
        {{"--diff"}, "--diff goes only with --dry-run"},
        {{"--diff", "--json", "-v"}, "--diff goes only with --dry-run"},
    };
    for (const ErrorCase& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        // The checks are EXPECT, so one wrong message doesn't hide the rest of the table. A row is
        // named by its first argument, so args must not be empty.
        EXPECT_EQ(line.command, Command::kUsageError) << c.args.front();
        EXPECT_EQ(line.error, c.error) << c.args.front();
    }
}

// Arguments are read from left to right and the first one that settles the matter wins: help
// before --bogus is help, while --bogus before --version is a usage error. In -sh the h is still
// found inside a group, but in -lh it is the value of l.
TEST(OptionsTest, HelpAndVersionAnswerAtOnce) {
    EXPECT_EQ(ParseCommandLine({"--help"}).command, Command::kHelp);
    EXPECT_EQ(ParseCommandLine({"-h"}).command, Command::kHelp);
    EXPECT_EQ(ParseCommandLine({"-sh", "--bogus"}).command, Command::kHelp);
    EXPECT_EQ(ParseCommandLine({"notes", "-h"}).command, Command::kHelp);
    // A value is a value, even "h".
    EXPECT_EQ(ParseCommandLine({"-lh"}).options.lookIn, "h");
    EXPECT_EQ(ParseCommandLine({"-v", "--help", "--bogus"}).command, Command::kHelp);
    EXPECT_EQ(ParseCommandLine({"--version"}).command, Command::kVersion);
    EXPECT_EQ(ParseCommandLine({"--bogus", "--version"}).command, Command::kUsageError);
    // STREQ compares the characters; EQ on two C strings would compare their addresses.
    EXPECT_STREQ(kVersion, QUENDAL_PROJECT_VERSION);  // the one written in the build
}

// The trailing space in "--replace " and "--with " matters: without it, --replace-in-file and
// --with-in-file would satisfy the search, and a missing entry would go unnoticed.
TEST(OptionsTest, UsageTextNamesEveryOption) {
    const std::string text = UsageText();
    for (const char* option : {"--look-in",
                               "--named",
                               "--include-subfolders",
                               "--replace ",
                               "--with ",
                               "--case-sensitive",
                               "--case MODE",
                               "--set",
                               "--clear",
                               "--replace-in-file",
                               "--with-in-file",
                               "--in-file-case-sensitive",
                               "--dry-run",
                               "--verbose",
                               "--quiet",
                               "--yes",
                               "--help",
                               "--version",
                               "--json",
                               "-h,",
                               "FOLDER",
                               "Examples:",
                               "130"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

// The run may follow as the next argument or after '='. It is kept as text, so both a long
// identifier and a plain "7" come through unchanged, and an empty string means that none was
// named. After "--" the same "7" would be a FOLDER, which --undo refuses.
TEST(OptionsTest, UndoTakesAnOptionalRun) {
    struct Case {
        std::vector<std::string> args;
        std::string run;
        bool verbose;
    };
    const Case cases[] = {
        {{"--undo"}, "", false},
        {{"--undo", "20261215-104500-3"}, "20261215-104500-3", false},
        {{"--undo=7"}, "7", false},
        {{"--undo", "-v"}, "", true},  // an option is never taken for the run
        {{"-v", "--undo", "7"}, "7", true},
    };
    for (const Case& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        // An undo is not a command of its own: it arrives as kRun with the undo flag set, so code
        // that handles kRun has to look at that flag. --verbose is allowed beside it, unlike run
        // options such as -s.
        ASSERT_EQ(line.command, Command::kRun) << line.error;
        EXPECT_TRUE(line.options.undo);
        EXPECT_EQ(line.options.undoRun, c.run);
        EXPECT_EQ(line.options.verbose, c.verbose);
    }
}

}  // namespace
}  // namespace quendal::cli
