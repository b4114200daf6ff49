// The command line of quendal-batch: what it accepts and what it means.
#pragma once

#include <string>
#include <vector>

#include "run/settings.h"

namespace quendal::cli {

inline constexpr const char* kProgramName = "quendal-batch";

// Everything a batch run is told on the command line. Texts are bytes, exactly as given.
struct BatchOptions {
    std::string lookIn = ".";
    std::string mask = "*.*";
    bool includeSubfolders = false;
    std::string nameSearch;
    std::string nameReplacement;
    bool nameCaseSensitive = false;
    CaseChoice caseChoice = kCaseKeep;
    AttributeEdit attributes;
    std::string contentSearch;
    std::string contentReplacement;
    bool contentCaseSensitive = false;
    bool nameRegex = false;     // --regex
    bool contentRegex = false;  // --in-file-regex
    // The pairs of the second and later --replace/--with (--replace-in-file/--with-in-file)
    // in the order given; the first pair is nameSearch/nameReplacement.
    std::vector<ReplacePair> moreNamePairs;
    std::vector<ReplacePair> moreContentPairs;
    int nameSearches = 0;  // how many --replace, --with, ... were read so far
    int nameReplacements = 0;
    int contentSearches = 0;
    int contentReplacements = 0;
    bool dryRun = false;
    bool diff = false;        // with dryRun: each content change as a unified diff
    bool diffBinary = false;  // --diff=binary: files holding NUL bytes get a diff too
    bool json = false;        // change lines and the summary as JSON lines on standard output
    bool verbose = false;
    bool quiet = false;
    bool yes = false;
    bool keepGoing = false;             // a file that fails is reported and skipped
    std::vector<std::string> excludes;  // masks of names neither entered nor changed
    bool journal = true;                // not --no-journal
    bool listRuns = false;              // --runs
    bool undo = false;                  // --undo [RUN]
    std::string undoRun;                // the RUN of --undo, "" for the most recent not undone
    // From the environment, not the command line: QUENDAL_NO_SYNC=1 leaves out the flushes
    // that make rewritten files survive a power cut, to measure what they cost.
    bool durable = true;
};

enum class Command { kRun, kHelp, kVersion, kUsageError };

struct CommandLine {
    Command command = Command::kRun;
    BatchOptions options;
    std::string error;  // what was wrong, for kUsageError
};

// Parses the arguments that follow the program name.
//
// Rules:
//  - long options take their value as the next argument or after '=' ("--with=x");
//    short ones as the next argument or the rest of the same one ("-ldir"); flags may be
//    grouped ("-sv"); a value is taken as it stands, even when it begins with '-';
//  - one argument that is not an option is the start folder, as -l gives it; "-" alone is
//    such an argument, and so is every argument after "--"; a second one, or one together
//    with -l/--look-in, is a usage error;
//  - --exclude may repeat; its masks add up in order;
//  - --replace and --with may repeat, and so may --replace-in-file and --with-in-file: the
//    n-th --with belongs to the n-th --replace (a --replace without one replaces by
//    nothing); more --with than --replace is a usage error;
//  - a pattern or replacement that cannot be compiled (--regex, --in-file-regex, counters)
//    is a usage error that gives the engine's reason and the offset;
//  - --set and --clear take letters from "rhas" (either case), may repeat and add up; a
//    bit named in both, an unknown letter or an unknown --case mode is a usage error;
//  - --quiet together with --verbose, --dry-run or --json is a usage error;
//  - --diff goes only with --dry-run;
//  - --undo takes an optional RUN: the next argument when it does not begin with '-', or
//    "--undo=RUN"; --undo and --runs do nothing else, so they go with no run option;
//  - -h/--help and --version answer at once, whatever follows them.
//   ParseCommandLine({"-s", "--case", "upper"}).options.caseChoice == kCaseUpper
//   ParseCommandLine({"~/notes", "-s"}).options.lookIn == "~/notes"
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text --help prints; the man page quendal-batch(1) is made from it.
[[nodiscard]] std::string UsageText();

}  // namespace quendal::cli
