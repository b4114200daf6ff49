#include "cli/options.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/fs.h"

namespace quendal::cli {
namespace {

// Thrown inside the parser only; becomes a kUsageError result.
struct UsageError {
    std::string message;
};

// A setter for an option's value; flags ignore the value.
using Apply = std::function<void(BatchOptions&, const std::string&)>;

struct OptionEntry {
    char shortName;  // 0 when there is none
    std::string_view longName;
    bool takesValue;
    Apply apply;
    bool optionalValue = false;  // a flag that may be followed by a value of its own
};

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

std::uint16_t ParseBits(const std::string& option, const std::string& letters) {
    std::uint16_t bits = 0;
    for (const char c : letters) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        bool known = false;
        for (const auto& [letter, bit] : kBitLetters) {
            if (letter == lower) {
                bits |= bit;
                known = true;
            }
        }
        if (!known) {
            throw UsageError{"unknown attribute bit '" + std::string(1, c) + "' in " + option +
                             " (use r, h, a, s)"};
        }
    }
    return bits;
}

void AddSetBits(BatchOptions& options, const std::string& letters) {
    options.attributes.set |= ParseBits("--set", letters);
}

void AddClearBits(BatchOptions& options, const std::string& letters) {
    options.attributes.clear |= ParseBits("--clear", letters);
}

const std::vector<OptionEntry>& OptionTable() {
    static const std::vector<OptionEntry> table = {
        {'l', "look-in", true, [](BatchOptions& o, const std::string& v) { o.lookIn = v; }},
        {'n', "named", true, [](BatchOptions& o, const std::string& v) { o.mask = v; }},
        {'s', "include-subfolders", false,
         [](BatchOptions& o, const std::string&) { o.includeSubfolders = true; }},
        {0, "replace", true, [](BatchOptions& o, const std::string& v) { o.nameSearch = v; }},
        {0, "with", true, [](BatchOptions& o, const std::string& v) { o.nameReplacement = v; }},
        {0, "case-sensitive", false,
         [](BatchOptions& o, const std::string&) { o.nameCaseSensitive = true; }},
        {0, "case", true,
         [](BatchOptions& o, const std::string& v) { o.caseChoice = ParseCaseMode(v); }},
        {0, "set", true, AddSetBits},
        {0, "clear", true, AddClearBits},
        {0, "replace-in-file", true,
         [](BatchOptions& o, const std::string& v) { o.contentSearch = v; }},
        {0, "with-in-file", true,
         [](BatchOptions& o, const std::string& v) { o.contentReplacement = v; }},
        {0, "in-file-case-sensitive", false,
         [](BatchOptions& o, const std::string&) { o.contentCaseSensitive = true; }},
        {0, "dry-run", false, [](BatchOptions& o, const std::string&) { o.dryRun = true; }},
        {'v', "verbose", false, [](BatchOptions& o, const std::string&) { o.verbose = true; }},
        {'q', "quiet", false, [](BatchOptions& o, const std::string&) { o.quiet = true; }},
        {'y', "yes", false, [](BatchOptions& o, const std::string&) { o.yes = true; }},
        {0, "no-journal", false, [](BatchOptions& o, const std::string&) { o.journal = false; }},
        {0, "runs", false, [](BatchOptions& o, const std::string&) { o.listRuns = true; }},
        {0, "undo", false,
         [](BatchOptions& o, const std::string& v) {
             o.undo = true;
             o.undoRun = v;
         },
         true},
    };
    return table;
}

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
        if (entry.shortName != 0 && entry.shortName == name) {
            return &entry;
        }
    }
    return nullptr;
}

void CheckNoConflicts(const BatchOptions& options) {
    const std::uint16_t both = options.attributes.set & options.attributes.clear;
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
    if (options.quiet && options.dryRun) {
        throw UsageError{"--quiet cannot be combined with --dry-run"};
    }
}

// Walks the arguments; returns a command when --help or --version ends the parse early.
class Parser {
  public:
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    std::optional<Command> Run(BatchOptions& options) {
        bool optionsEnded = false;
        while (m_next < m_args.size()) {
            const std::string& arg = m_args[m_next++];
            if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
                throw UsageError{"unexpected argument '" + arg + "'"};
            }
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg[1] == '-') {
                if (const auto answer = Long(arg.substr(2), options)) {
                    return answer;
                }
            } else {
                ShortGroup(arg.substr(1), options);
            }
        }
        return std::nullopt;
    }

  private:
    std::optional<Command> Long(const std::string& body, BatchOptions& options) {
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
        if (entry->optionalValue) {
            entry->apply(options, equals != std::string::npos ? body.substr(equals + 1)
                                                              : OptionalNextValue());
            return std::nullopt;
        }
        if (!entry->takesValue) {
            if (equals != std::string::npos) {
                throw UsageError{"option --" + name + " takes no value"};
            }
            entry->apply(options, {});
            return std::nullopt;
        }
        entry->apply(options, equals != std::string::npos ? body.substr(equals + 1)
                                                          : NextValue("--" + name));
        return std::nullopt;
    }

    void ShortGroup(const std::string& group, BatchOptions& options) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            const OptionEntry* entry = FindShort(group[i]);
            if (entry == nullptr) {
                throw UsageError{"unknown option '-" + std::string(1, group[i]) + "'"};
            }
            if (!entry->takesValue) {
                entry->apply(options, {});
                continue;
            }
            const std::string rest = group.substr(i + 1);
            entry->apply(options, !rest.empty() ? rest : NextValue("-" + std::string(1, group[i])));
            return;
        }
    }

    std::string OptionalNextValue() {
        if (m_next == m_args.size() || m_args[m_next].empty() || m_args[m_next][0] == '-') {
            return {};
        }
        return m_args[m_next++];
    }

    std::string NextValue(const std::string& option) {
        if (m_next == m_args.size()) {
            throw UsageError{"option " + option + " needs a value"};
        }
        return m_args[m_next++];
    }

    const std::vector<std::string>& m_args;
    std::size_t m_next = 0;
};

}  // namespace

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

std::string UsageText() {
    return R"(Usage: quendal-batch [options]
Renames, changes the case of, sets attribute bits on and replaces text inside every file
of a folder that matches a mask, one file after the other.

  -l, --look-in DIR          start folder (default: the current directory ".")
  -n, --named MASK           file mask (default "*.*"; Windows mask rules)
  -s, --include-subfolders   walk every subfolder too
      --replace TEXT         name search text
      --with TEXT            name replacement text
      --case-sensitive       name search is case-sensitive
      --case MODE            title | lower | upper | keep (default keep)
      --set BITS             set attribute bits: any of r h a s, e.g. "rh"
      --clear BITS           clear attribute bits
      --replace-in-file TEXT content search text
      --with-in-file TEXT    content replacement text
      --in-file-case-sensitive
                             content search is case-sensitive
      --dry-run              show every change the run would make; change nothing
  -v, --verbose              one line per change made
  -q, --quiet                nothing but errors
  -y, --yes                  answer Yes to the root warning
      --no-journal           keep no journal of this run (it cannot be undone)
      --runs                 list the runs kept in the journal
      --undo [RUN]           take back the most recent run not undone yet, or RUN
      --help                 show this text
      --version              show the version

Bits: r read-only, h hidden, a archive, s system.
Ctrl+C stops the run after the file in progress.
Every run is journaled under $XDG_STATE_HOME/quendal/runs (default
~/.local/state/quendal/runs); the last 10 runs are kept. Undo never overwrites what
the run did not write: a file changed since is skipped with a warning (exit 1).
Exit status: 0 done, 1 the run ended on an error, 2 usage error,
             3 root warning refused, 130 stopped.
)";
}

}  // namespace quendal::cli
