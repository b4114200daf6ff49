// The whole run on small random trees: the input is decoded into a few files and
// subfolders in a fresh temporary folder (random names, long ones too, contents, read-only
// files, stored words, symbolic links inside the tree and to a file outside it) and into
// random settings (empty and hostile replacement texts too). The dry run goes first, as the
// preview runs it; then the real, journaled run; then undo. Checked:
//  - the real run does what the dry run foretold, change for change (renames, attribute
//    words, rewrites and their counts), and ends as it foretold;
//  - nothing outside the tree changes (a file a link points to stays byte for byte and
//    attribute for attribute the same);
//  - undo gives the tree back exactly: names, bytes, permission bits, stored words, links.
//
// The dry run keeps its state by path, so where links are (a link whose target the run
// renames, say) it may foretell otherwise than the real run does: the change-for-change
// comparison is made for trees with links only with QUENDAL_FUZZ_STRICT_LINKS set. The
// tree's outside and undo are checked always.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/fs.h"
#include "run/effects.h"
#include "run/effects_stack.h"
#include "run/journal.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/undo.h"

namespace {

namespace fs = std::filesystem;
using quendal::fuzz::Expect;

// Takes bytes off the front of the input; past its end every read is zero.
class Bytes {
  public:
    explicit Bytes(std::string_view input) : m_rest(input) {}

    std::uint8_t Byte() {
        if (m_rest.empty()) {
            return 0;
        }
        const auto byte = static_cast<std::uint8_t>(m_rest.front());
        m_rest.remove_prefix(1);
        return byte;
    }
    // One of `count` choices.
    std::size_t Pick(std::size_t count) { return Byte() % count; }
    bool Chance() { return (Byte() & 1) != 0; }
    // A field of up to `limit` bytes: a length byte, then the bytes.
    std::string Text(std::size_t limit) {
        const std::size_t length = Pick(limit + 1);
        std::string text(m_rest.substr(0, length));
        m_rest.remove_prefix(text.size());
        return text;
    }

  private:
    std::string_view m_rest;
};

// A name a file system takes: no '/', no NUL, not "." or "..", at most 255 bytes.
std::string NameFrom(Bytes& in, std::size_t index) {
    static const char* const kStems[] = {
        "a.txt", "B.TXT", "foo bar", "x.md", ".hidden", "\xC3\xA9t\xC3\xA9", "MiX.Txt", "copy"};
    std::string name;
    switch (in.Pick(4)) {
        case 0:
            name = std::string(250 + in.Pick(6), 'n');  // near the longest name
            break;
        case 1:
            for (char c : in.Text(12)) {
                name += (c == '/' || c == '\0') ? '_' : c;
            }
            break;
        default:
            name = kStems[in.Pick(std::size(kStems))];
            break;
    }
    if (name.empty() || name == "." || name == "..") {
        name = "f";
    }
    // Two entries never share a name: the index tells them apart.
    name = std::to_string(index) + name;
    return name.substr(0, quendal::platform::kMaxNameBytes);
}

// Everything of an entry a run may change, in one comparable text: kind, permission bits,
// stored word, and the bytes of a file or the target of a link.
std::string Describe(const fs::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    std::string text = std::to_string(st.st_mode);
    char word[64];
    const ssize_t length =
        lgetxattr(path.c_str(), quendal::platform::kDosAttributeName, word, sizeof word);
    text += length >= 0 ? " word " + std::string(word, static_cast<std::size_t>(length))
                        : std::string(" no word");
    if (S_ISLNK(st.st_mode)) {
        text += " link " + fs::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
        std::ifstream file(path, std::ios::binary);
        text += " bytes " + std::string(std::istreambuf_iterator<char>(file), {});
    }
    return text;
}

std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string described = Describe(it->path());
        if (it->is_directory() && !it->is_symlink()) {
            described = "folder";  // its times and mode move with what happens inside
        }
        entries[fs::relative(it->path(), root).string()] = described;
    }
    return entries;
}

std::string Difference(const std::map<std::string, std::string>& a,
                       const std::map<std::string, std::string>& b) {
    for (const auto& [path, text] : a) {
        const auto other = b.find(path);
        if (other == b.end()) {
            return path + ": gone";
        }
        if (other->second != text) {
            return path + ": " + text + " -> " + other->second;
        }
    }
    for (const auto& [path, text] : b) {
        if (a.find(path) == a.end()) {
            return path + ": new";
        }
    }
    return {};
}

// The settings and the observer of one run; what it was told, in order.
class Recorder final : public quendal::RunSettings, public quendal::RunObserver {
  public:
    std::string nameSearch, nameReplacement, contentSearch, contentReplacement, mask, start;
    bool nameCaseSensitive = false, contentCaseSensitive = false, subfolders = false;
    quendal::CaseChoice caseChoice = quendal::kCaseKeep;
    quendal::AttributeEdit edit;

    std::vector<std::string> told;
    quendal::RunEnd end = quendal::RunEnd::kDone;
    std::string error;

    std::string NameSearch() override { return nameSearch; }
    std::string NameReplacement() override { return nameReplacement; }
    bool NameCaseSensitive() override { return nameCaseSensitive; }
    std::string Mask() override { return mask; }
    std::string StartFolder() override { return start; }
    std::string ContentSearch() override { return contentSearch; }
    std::string ContentReplacement() override { return contentReplacement; }
    bool ContentCaseSensitive() override { return contentCaseSensitive; }
    quendal::CaseChoice Case() override { return caseChoice; }
    quendal::AttributeEdit Attributes() override { return edit; }
    bool IncludeSubfolders() override { return subfolders; }

    bool ConfirmRootRun() override { return false; }
    bool Pump() override { return false; }
    void Renamed(const std::string& from, const std::string& to) override {
        told.push_back("renamed " + from + " to " + to);
    }
    void AttributesChanged(const std::string& path, std::uint16_t from, std::uint16_t to) override {
        told.push_back("word of " + path + " " + std::to_string(from) + " to " +
                       std::to_string(to));
    }
    void AttributesNotChanged(const std::string& path, std::error_code error) override {
        told.push_back("word of " + path + " not changed: " + error.message());
    }
    void ContentsChanged(const std::string& path, std::size_t replacements) override {
        told.push_back("rewrote " + path + " x" + std::to_string(replacements));
    }
    void RunEnded(quendal::RunEnd how, const quendal::RunError* failure) override {
        end = how;
        error = failure != nullptr ? failure->what() : "";
    }

    // The same settings, for another run, with nothing told yet.
    [[nodiscard]] Recorder Fresh() const {
        Recorder copy = *this;
        copy.told.clear();
        copy.end = quendal::RunEnd::kDone;
        copy.error.clear();
        return copy;
    }
};

// A fresh temporary folder for one input, removed with everything in it afterwards.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quendal-run-fuzz-XXXXXX").string();
        Expect(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
        m_path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    [[nodiscard]] const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

void WriteFile(const fs::path& path, const std::string& contents, mode_t mode,
               const std::string& word) {
    {
        std::ofstream out(path, std::ios::binary);
        out << contents;
    }
    if (!word.empty()) {
        setxattr(path.c_str(), quendal::platform::kDosAttributeName, word.data(), word.size(), 0);
    }
    chmod(path.c_str(), mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(quendal::fuzz::AsText(data, size));
    const Scratch scratch;
    const fs::path tree = scratch.Path() / "tree";
    const fs::path outside = scratch.Path() / "outside";
    const std::string runs = (scratch.Path() / "state" / "runs").string();
    fs::create_directories(tree / "sub" / "deeper");
    fs::create_directories(outside);
    // What a link out of the tree points at.
    WriteFile(outside / "target.txt", "foo outside FOO", 0644, "0x20");

    static const char* const kWords[] = {"", "0x0", "0x20", "0x22", "0x4", "0x26", "junk"};
    static const mode_t kModes[] = {0644, 0444, 0600, 0664};
    static const char* const kTexts[] = {"foo", "FOO", "bar\n", "foofoo", "", "\xFF\x00"};
    const fs::path folders[] = {tree, tree / "sub", tree / "sub" / "deeper"};
    std::vector<fs::path> files;
    std::vector<std::string> linkedFiles;  // the files of the tree that a link points to
    bool linkOut = false;
    const std::size_t entries = 1 + in.Pick(6);
    for (std::size_t i = 0; i < entries; ++i) {
        const fs::path folder = folders[in.Pick(3)];
        const fs::path path = folder / NameFrom(in, i);
        const std::size_t kind = in.Pick(8);
        if (kind == 0 && !files.empty()) {
            // A link to a file of the tree, by a relative path.
            const fs::path target = files[in.Pick(files.size())];
            fs::create_symlink(fs::relative(target, folder), path);
            linkedFiles.push_back(target.string());
        } else if (kind == 1) {
            fs::create_symlink(outside / "target.txt", path);
            linkOut = true;
        } else if (kind == 2) {
            fs::create_symlink("missing", path);  // dangling: never listed
        } else {
            std::string contents;
            for (std::size_t piece = in.Pick(8); piece > 0; --piece) {
                contents +=
                    in.Chance() ? std::string(kTexts[in.Pick(std::size(kTexts))]) : in.Text(6);
            }
            WriteFile(path, contents, kModes[in.Pick(std::size(kModes))],
                      kWords[in.Pick(std::size(kWords))]);
            files.push_back(path);
        }
    }

    Recorder settings;
    settings.start = tree.string();
    settings.nameSearch = in.Chance() ? in.Text(4) : std::string("a");
    settings.nameReplacement = in.Text(6);
    settings.nameCaseSensitive = in.Chance();
    settings.mask = in.Chance() ? std::string() : std::string("*.txt");
    settings.contentSearch = in.Chance() ? std::string("foo") : in.Text(4);
    settings.contentReplacement = in.Chance() ? std::string() : in.Text(8);
    settings.contentCaseSensitive = in.Chance();
    settings.caseChoice = static_cast<quendal::CaseChoice>(in.Pick(4));
    const std::uint16_t bits[] = {quendal::platform::kAttrReadOnly, quendal::platform::kAttrHidden,
                                  quendal::platform::kAttrSystem, quendal::platform::kAttrArchive};
    for (const std::uint16_t bit : bits) {
        switch (in.Pick(3)) {
            case 0:
                settings.edit.set |= bit;
                break;
            case 1:
                settings.edit.clear |= bit;
                break;
            default:
                break;
        }
    }
    settings.subfolders = in.Chance();
    const bool strictLinks = getenv("QUENDAL_FUZZ_STRICT_LINKS") != nullptr;

    const auto treeBefore = Snapshot(tree);
    const auto outsideBefore = Snapshot(outside);

    // The dry run, as the preview makes it.
    Recorder dry = settings.Fresh();
    {
        quendal::EffectsOptions options;
        options.dryRun = true;
        options.reportTo = &dry;
        options.wholeWords = true;
        quendal::EffectsStack stack(options);
        quendal::RunReplace(dry, dry, stack.Top());
    }
    Expect(Snapshot(tree) == treeBefore, "the dry run changed the tree",
           Difference(treeBefore, Snapshot(tree)));

    // The real run, journaled as the window and quendal-batch journal it.
    Recorder real = settings.Fresh();
    {
        quendal::EffectsOptions options;
        options.durable = false;
        options.journal = true;
        options.runsFolder = runs;
        options.startFolder = settings.start;
        options.reportTo = &real;
        options.wholeWords = true;
        std::unique_ptr<quendal::EffectsStack> stack;
        try {
            stack = std::make_unique<quendal::EffectsStack>(options);
        } catch (const quendal::RunError& error) {
            quendal::fuzz::Fail("the journal cannot be started", error.what());
        }
        quendal::RunReplace(real, real, stack->Top());
    }

    // The dry run cannot see the longest name a file system takes (the preview adds that):
    // the real run ends at such a rename, having done all that came before it.
    for (std::size_t i = 0; i < dry.told.size(); ++i) {
        const std::string& line = dry.told[i];
        if (line.rfind("renamed ", 0) == 0 &&
            fs::path(line.substr(line.rfind(" to ") + 4)).filename().string().size() >
                quendal::platform::kMaxNameBytes) {
            dry.told.resize(i);
            dry.end = quendal::RunEnd::kFailed;
            dry.error = real.error;
            break;
        }
    }
    // Two names of one file (a link and its target) are two paths to the dry run, which
    // keeps its state by path: a link whose target the run renamed still leads somewhere
    // in the dry run's view.
    if (strictLinks || (linkedFiles.empty() && !linkOut)) {
        // The first change where they part.
        std::size_t first = 0;
        while (first < dry.told.size() && first < real.told.size() &&
               dry.told[first] == real.told[first]) {
            ++first;
        }
        const std::string foretold = first < dry.told.size() ? dry.told[first] : "(nothing)";
        const std::string done = first < real.told.size() ? real.told[first] : "(nothing)";
        Expect(real.told == dry.told, "the real run did other changes than the dry run foretold",
               foretold + " (the dry run ended: " + dry.error + ")",
               done + " (the real run ended: " + real.error + ")");
        Expect(real.end == dry.end, "the real run ended otherwise than the dry run foretold",
               dry.error, real.error);
    }
    Expect(Snapshot(outside) == outsideBefore, "the run changed a file outside its tree",
           Difference(outsideBefore, Snapshot(outside)));

    // Undo gives the tree back; a run that changed nothing left no journal.
    const std::optional<quendal::RunJournal> journal = quendal::LatestRunToUndo(runs);
    if (!journal) {
        Expect(Snapshot(tree) == treeBefore, "a run that journaled nothing changed the tree",
               Difference(treeBefore, Snapshot(tree)));
        return 0;
    }
    std::string warnings;
    const quendal::UndoOutcome undone = quendal::UndoRun(
        runs, *journal,
        [&warnings](const std::string& path, const std::string& reason) {
            warnings += path + ": " + reason + "\n";
        },
        false);
    Expect(undone.skipped == 0, "undo skipped changes of the run", warnings);
    Expect(Snapshot(tree) == treeBefore, "undo did not give the tree back",
           Difference(treeBefore, Snapshot(tree)));
    Expect(Snapshot(outside) == outsideBefore, "undo changed a file outside the tree",
           Difference(outsideBefore, Snapshot(outside)));
    return 0;
}
