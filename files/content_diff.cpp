#include "files/content_diff.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "text/search.h"

namespace quendal {

using platform::Errc;
using platform::File;
using platform::Folder;
using platform::Result;

namespace {

constexpr std::size_t kBinaryProbeBytes = 8000;

// Where an occurrence begins and how many bytes it takes.
struct Occurrence {
    std::size_t at = 0;
    std::size_t length = 0;
};

// Every occurrence, left to right without overlap, as the run replaces them, and what
// replaces each: a plan's own, or for a single literal pair its replacement (kept once).
class Occurrences {
  public:
    explicit Occurrences(std::vector<ReplacePlan::Found> found) : m_found(std::move(found)) {}
    Occurrences(std::vector<Occurrence> spans, std::string_view replacement)
        : m_spans(std::move(spans)), m_replacement(replacement) {}

    [[nodiscard]] std::size_t Size() const { return Own() ? m_found.size() : m_spans.size(); }
    [[nodiscard]] bool Empty() const { return Size() == 0; }
    [[nodiscard]] Occurrence operator[](std::size_t i) const {
        return Own() ? Occurrence{m_found[i].at, m_found[i].length} : m_spans[i];
    }
    [[nodiscard]] std::string_view Replacement(std::size_t i) const {
        return Own() ? std::string_view(m_found[i].replacement) : m_replacement;
    }

  private:
    [[nodiscard]] bool Own() const { return m_spans.empty(); }

    std::vector<ReplacePlan::Found> m_found;
    std::vector<Occurrence> m_spans;
    std::string_view m_replacement;
};

Occurrences FindOccurrences(std::string_view text, const DiffRequest& request) {
    if (request.plan != nullptr && !request.plan->IsSingleLiteral()) {
        return Occurrences(request.plan->FindAll(text, request.caseSensitive));
    }
    std::vector<Occurrence> found;
    std::optional<CaselessPattern> caseless;
    if (!request.caseSensitive) {
        caseless.emplace(request.search);
    }
    for (std::size_t from = 0; from < text.size();) {
        const Match match =
            caseless ? caseless->Find(text, from)
                     : Match{FindExact(text, request.search, from), request.search.size()};
        if (!match.Found()) {
            break;
        }
        found.push_back({match.at, match.length});
        from = match.at + match.length;
    }
    return {std::move(found), request.replacement};
}

// The text cut into lines, each with its '\n' (the last one may have none).
class Lines {
  public:
    explicit Lines(std::string_view text) : m_text(text) {
        m_starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        m_starts.push_back(0);
        for (std::size_t at = text.find('\n'); at != std::string_view::npos && at + 1 < text.size();
             at = text.find('\n', at + 1)) {
            m_starts.push_back(at + 1);
        }
    }

    [[nodiscard]] std::size_t Count() const { return m_starts.size(); }
    [[nodiscard]] std::size_t Start(std::size_t line) const { return m_starts[line]; }
    [[nodiscard]] std::size_t End(std::size_t line) const {
        return line + 1 < m_starts.size() ? m_starts[line + 1] : m_text.size();
    }
    [[nodiscard]] std::string_view Line(std::size_t line) const {
        return m_text.substr(Start(line), End(line) - Start(line));
    }
    // The line holding the byte at `offset`, looked for from line `from` on (a line at or
    // before it): offsets asked in ascending order cost one step each, near lines one more.
    [[nodiscard]] std::size_t LineOf(std::size_t offset, std::size_t from = 0) const {
        std::size_t line = from;
        for (std::size_t step = 1; line + step < m_starts.size() && m_starts[line + step] <= offset;
             step *= 2) {
            line += step;
        }
        const auto next = std::upper_bound(m_starts.begin() + static_cast<std::ptrdiff_t>(line) + 1,
                                           m_starts.end(), offset);
        return static_cast<std::size_t>(next - m_starts.begin()) - 1;
    }

  private:
    std::string_view m_text;
    std::vector<std::size_t> m_starts;
};

// Old lines first..last (0-based) become the new text that occurrences from..to-1 give them:
// `newLines` lines of `newBytes` bytes.
struct Region {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t newLines = 0;
    std::size_t newBytes = 0;
};

// The byte an occurrence ends on; an empty one (a pattern's) is on the line it stands in.
std::size_t LastByte(const Occurrence& occurrence) {
    return occurrence.at + std::max<std::size_t>(occurrence.length, 1) - 1;
}

// Counts the lines of a new text as its pieces arrive.
class NewTextTally {
  public:
    void Take(std::string_view piece) {
        if (piece.empty()) {
            return;
        }
        m_lineEnds += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
        m_bytes += piece.size();
        m_last = piece.back();
    }
    // Whether the text so far ends where a line ends (an empty one does).
    [[nodiscard]] bool EndsALine() const { return m_bytes == 0 || m_last == '\n'; }
    [[nodiscard]] std::size_t Lines() const { return m_lineEnds + (EndsALine() ? 0 : 1); }
    [[nodiscard]] std::size_t Bytes() const { return m_bytes; }

  private:
    std::size_t m_lineEnds = 0;
    std::size_t m_bytes = 0;
    char m_last = '\n';
};

// Groups the occurrences into regions of whole lines. A region whose new text would end
// inside a line takes the next old line too, so that every region ends where a line ends
// on both sides. Each old byte is looked at once, however many lines a region takes (a
// line end replaced on every line merges them all), and no new text is built.
std::vector<Region> ChangedRegions(std::string_view text, const Lines& lines,
                                   const Occurrences& found) {
    std::vector<Region> regions;
    for (std::size_t i = 0; i < found.Size();) {
        Region region;
        region.first = lines.LineOf(found[i].at, regions.empty() ? 0 : regions.back().last);
        region.last = lines.LineOf(LastByte(found[i]), region.first);
        region.from = i;
        NewTextTally tally;
        std::size_t taken = lines.Start(region.first);  // old bytes before it are tallied
        for (;;) {
            // Occurrences that begin on the region's lines (an empty one at the very end is
            // on the last line).
            for (; i < found.Size() &&
                   (found[i].at < lines.End(region.last) || region.last + 1 == lines.Count());
                 ++i) {
                tally.Take(text.substr(taken, found[i].at - taken));
                tally.Take(found.Replacement(i));
                taken = found[i].at + found[i].length;
                region.last = lines.LineOf(LastByte(found[i]), region.last);
            }
            const std::size_t end = lines.End(region.last);
            const bool endsALine = taken < end ? text[end - 1] == '\n' : tally.EndsALine();
            if (endsALine || region.last + 1 == lines.Count()) {
                tally.Take(text.substr(taken, end - taken));
                break;
            }
            ++region.last;
        }
        region.to = i;
        region.newLines = tally.Lines();
        region.newBytes = tally.Bytes();
        regions.push_back(region);
    }
    return regions;
}

std::string Range(std::size_t start, std::size_t count) {
    if (count == 1) {
        return std::to_string(start);
    }
    return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

constexpr std::string_view kNoNewline = "\n\\ No newline at end of file\n";

void AppendLine(std::string& out, char mark, std::string_view line) {
    out += mark;
    out.append(line);
    if (line.empty() || line.back() != '\n') {
        out += kNoNewline;
    }
}

// Writes a new text that arrives in pieces as '+' lines.
class AddedLines {
  public:
    explicit AddedLines(std::string& out) : m_out(out) {}

    void Put(std::string_view piece) {
        while (!piece.empty()) {
            if (m_atLineStart) {
                m_out += '+';
            }
            const std::size_t end = std::min(piece.find('\n'), piece.size() - 1) + 1;
            m_out.append(piece.substr(0, end));
            m_atLineStart = piece[end - 1] == '\n';
            piece.remove_prefix(end);
        }
    }
    // Marks a last line without a line end, as diff and patch expect.
    void Finish() {
        if (!m_atLineStart) {
            m_out += kNoNewline;
        }
    }

  private:
    std::string& m_out;
    bool m_atLineStart = true;
};

void AppendNewText(std::string& out, std::string_view text, const Lines& lines,
                   const Occurrences& found, const Region& region) {
    AddedLines added(out);
    std::size_t taken = lines.Start(region.first);
    for (std::size_t i = region.from; i < region.to; ++i) {
        added.Put(text.substr(taken, found[i].at - taken));
        added.Put(found.Replacement(i));
        taken = found[i].at + found[i].length;
    }
    added.Put(text.substr(taken, lines.End(region.last) - taken));
    added.Finish();
}

// Regions from..to-1 shown as one hunk: those within 2 × context lines of each other.
struct Hunk {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t oldStart = 0;  // first and last old line shown, context included
    std::size_t oldEnd = 0;
};

std::vector<Hunk> GroupIntoHunks(const std::vector<Region>& regions, std::size_t lineCount,
                                 std::size_t context) {
    std::vector<Hunk> hunks;
    for (std::size_t from = 0; from < regions.size();) {
        std::size_t to = from + 1;
        while (to < regions.size() && regions[to].first - regions[to - 1].last - 1 <= 2 * context) {
            ++to;
        }
        hunks.push_back({from, to,
                         regions[from].first > context ? regions[from].first - context : 0,
                         std::min(lineCount - 1, regions[to - 1].last + context)});
        from = to;
    }
    return hunks;
}

// The most bytes the hunks take, so that the diff is written without growing its string.
std::size_t MostBytes(const std::vector<Hunk>& hunks, const std::vector<Region>& regions,
                      const Lines& lines) {
    constexpr std::size_t kHeader = 2 * 24 + 16;  // "@@ -a,b +c,d @@\n" with 20-digit numbers
    std::size_t bytes = 2 * kNoNewline.size();
    for (const Hunk& hunk : hunks) {
        bytes += kHeader + lines.End(hunk.oldEnd) - lines.Start(hunk.oldStart) +
                 (hunk.oldEnd - hunk.oldStart + 1);
        for (std::size_t r = hunk.from; r < hunk.to; ++r) {
            bytes += regions[r].newBytes + regions[r].newLines;
        }
    }
    return bytes;
}

// Writes one hunk; `delta` carries new minus old lines of the hunks before.
void AppendHunk(std::string& out, std::string_view text, const Lines& lines,
                const Occurrences& found, const std::vector<Region>& regions, const Hunk& hunk,
                std::ptrdiff_t& delta) {
    std::ptrdiff_t hunkDelta = 0;
    for (std::size_t r = hunk.from; r < hunk.to; ++r) {
        hunkDelta += static_cast<std::ptrdiff_t>(regions[r].newLines) -
                     static_cast<std::ptrdiff_t>(regions[r].last - regions[r].first + 1);
    }
    const std::size_t oldCount = hunk.oldEnd - hunk.oldStart + 1;
    const std::size_t newCount =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(oldCount) + hunkDelta);
    const std::size_t newStart =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(hunk.oldStart) + 1 + delta);
    out += "@@ -" + Range(hunk.oldStart + 1, oldCount) + " +" + Range(newStart, newCount) + " @@\n";
    std::size_t line = hunk.oldStart;
    for (std::size_t r = hunk.from; r < hunk.to; ++r) {
        for (; line < regions[r].first; ++line) {
            AppendLine(out, ' ', lines.Line(line));
        }
        for (; line <= regions[r].last; ++line) {
            AppendLine(out, '-', lines.Line(line));
        }
        AppendNewText(out, text, lines, found, regions[r]);
    }
    for (; line <= hunk.oldEnd; ++line) {
        AppendLine(out, ' ', lines.Line(line));
    }
    delta += hunkDelta;
}

// An empty text has no lines: what the replacement puts there is all added, "@@ -0,0 +1,N @@"
// as diff -u writes it (a text that stays empty shows nothing).
std::string DiffOfEmptyText(const std::string& name, const Occurrences& found) {
    NewTextTally tally;
    for (std::size_t i = 0; i < found.Size(); ++i) {
        tally.Take(found.Replacement(i));
    }
    if (tally.Bytes() == 0) {
        return {};
    }
    std::string out =
        "--- " + name + "\n+++ " + name + "\n@@ -0,0 +" + Range(1, tally.Lines()) + " @@\n";
    AddedLines added(out);
    for (std::size_t i = 0; i < found.Size(); ++i) {
        added.Put(found.Replacement(i));
    }
    added.Finish();
    return out;
}

// Replaces every occurrence without keeping the text, for files not shown whole.
std::size_t CountOccurrences(const FileRef& target, const DiffRequest& request) {
    const bool caseSensitive = request.caseSensitive;
    const BlockGate gate = [caseSensitive](std::size_t) { return BlockDecision{caseSensitive}; };
    if (request.plan != nullptr) {
        return CountInFile(target, *request.plan, gate).replacements;
    }
    return CountInFile(target, request.search, request.replacement, gate).replacements;
}

std::string NotShown(std::string_view kind, const DiffRequest& request, std::size_t count,
                     std::string_view why) {
    if (count == 0) {
        return {};
    }
    return std::string(kind) + " file " + DiffName(request.label) + ": " + std::to_string(count) +
           (count == 1 ? " replacement" : " replacements") + ", not shown" + std::string(why) +
           "\n";
}

std::string SizeWords(std::int64_t bytes) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

// A file's bytes, read into memory that is not cleared first.
class FileBytes {
  public:
    FileBytes() = default;
    explicit FileBytes(std::size_t capacity)
        : m_data(std::make_unique_for_overwrite<char[]>(capacity)) {}

    [[nodiscard]] char* Data() { return m_data.get(); }
    void SetSize(std::size_t size) { m_size = size; }
    [[nodiscard]] std::string_view View() const { return {m_data.get(), m_size}; }

  private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

Result<FileBytes> ReadWhole(const File& file, std::int64_t size) {
    const auto capacity = static_cast<std::size_t>(size);
    FileBytes bytes(capacity);
    std::size_t done = 0;
    while (done < capacity) {
        const Result<std::int64_t> got =
            file.ReadAt(bytes.Data() + done, capacity - done, static_cast<std::int64_t>(done));
        if (!got) {
            return got.error();
        }
        if (*got == 0) {
            break;  // it shrank meanwhile: the diff is of what is there
        }
        done += static_cast<std::size_t>(*got);
    }
    bytes.SetSize(done);
    return bytes;
}

// The C escape git writes for `byte` inside a quoted name, or nullopt when none is needed.
std::optional<std::string> QuotedByte(unsigned char byte) {
    switch (byte) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        default:
            break;
    }
    if (byte < 0x20 || byte >= 0x7F) {
        const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                              static_cast<char>('0' + ((byte >> 3) & 7)),
                              static_cast<char>('0' + (byte & 7)), '\0'};
        return std::string(octal);
    }
    return std::nullopt;
}

}  // namespace

std::string DiffName(std::string_view name) {
    bool quoted = false;
    for (const char c : name) {
        quoted = quoted || QuotedByte(static_cast<unsigned char>(c)).has_value();
    }
    if (!quoted) {
        return std::string(name) + (name.find(' ') != std::string_view::npos ? "\t" : "");
    }
    std::string out = "\"";
    for (const char c : name) {
        const std::optional<std::string> escape = QuotedByte(static_cast<unsigned char>(c));
        if (escape) {
            out += *escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string DiffOfReplacement(std::string_view text, const DiffRequest& request) {
    const Occurrences found = FindOccurrences(text, request);
    if (found.Empty()) {
        return {};
    }
    const std::string name = DiffName(request.label);
    if (text.empty()) {
        return DiffOfEmptyText(name, found);
    }
    const Lines lines(text);
    const std::vector<Region> regions = ChangedRegions(text, lines, found);
    const std::size_t context = static_cast<std::size_t>(std::max(0, request.contextLines));
    const std::vector<Hunk> hunks = GroupIntoHunks(regions, lines.Count(), context);
    std::string out = "--- " + name + "\n+++ " + name + "\n";
    out.reserve(out.size() + MostBytes(hunks, regions, lines));
    std::ptrdiff_t delta = 0;
    for (const Hunk& hunk : hunks) {
        AppendHunk(out, text, lines, found, regions, hunk, delta);
    }
    return out;
}

Result<std::string> ContentDiff(const FileRef& target, const DiffRequest& request) {
    Result<File> file =
        File::OpenEntry(target.folder, target.name, target.link, File::Access::kRead);
    if (!file) {
        if (file.error() == Errc::kNotAFile) {
            return std::string{};
        }
        return file.error();
    }
    const Result<std::int64_t> size = file->Size();
    if (!size) {
        return size.error();
    }
    if (*size > request.maxBytes) {
        return NotShown("Large", request, CountOccurrences(target, request),
                        " (over " + SizeWords(request.maxBytes) + ")");
    }
    const Result<FileBytes> bytes = ReadWhole(*file, *size);
    if (!bytes) {
        return bytes.error();
    }
    const std::string_view text = bytes->View();
    if (!request.showBinary &&
        text.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) {
        return NotShown("Binary", request, FindOccurrences(text, request).Size(), "");
    }
    return DiffOfReplacement(text, request);
}

Result<std::string> ContentDiff(const std::string& path, DiffRequest request) {
    const auto [folderPath, name] = platform::SplitPath(path);
    Result<Folder> folder = Folder::Open(folderPath);
    if (!folder) {
        return folder.error();
    }
    if (request.label.empty()) {
        request.label = path;
    }
    return ContentDiff(FileRef{*folder, name, true, path}, request);
}

Result<std::string> ContentDiff(const std::string& path, std::string_view search,
                                std::string_view replacement, bool caseSensitive,
                                int contextLines) {
    DiffRequest request;
    request.search = search;
    request.replacement = replacement;
    request.caseSensitive = caseSensitive;
    request.contextLines = contextLines;
    return ContentDiff(path, request);
}

}  // namespace quendal
