#include "files/content_diff.h"

#include <algorithm>
#include <cstddef>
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

struct Occurrence {
    std::size_t at = 0;
    std::size_t length = 0;
    std::optional<std::string> replacement;  // a plan's own for this match
};

// Every occurrence, left to right without overlap, as the run replaces them.
std::vector<Occurrence> FindOccurrences(std::string_view text, const DiffRequest& request) {
    std::vector<Occurrence> found;
    if (request.plan != nullptr && !request.plan->IsSingleLiteral()) {
        for (ReplacePlan::Found& match : request.plan->FindAll(text, request.caseSensitive)) {
            found.push_back({match.at, match.length, std::move(match.replacement)});
        }
        return found;
    }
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
        found.push_back({match.at, match.length, std::nullopt});
        from = match.at + match.length;
    }
    return found;
}

// The text cut into lines, each with its '\n' (the last one may have none).
class Lines {
  public:
    explicit Lines(std::string_view text) : m_text(text) {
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
    // The line holding the byte at `offset`.
    [[nodiscard]] std::size_t LineOf(std::size_t offset) const {
        return static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), offset) -
                                        m_starts.begin()) -
               1;
    }

  private:
    std::string_view m_text;
    std::vector<std::size_t> m_starts;
};

// Old lines first..last (0-based) become `replaced`, the text they give.
struct Region {
    std::size_t first = 0;
    std::size_t last = 0;
    std::string replaced;

    [[nodiscard]] std::vector<std::string_view> NewLines() const {
        std::vector<std::string_view> lines;
        const std::string_view text = replaced;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
            lines.push_back(text.substr(at, end - at));
            at = end;
        }
        return lines;
    }
};

std::string ReplaceWithin(std::string_view text, std::size_t begin, std::size_t end,
                          const std::vector<Occurrence>& found, std::size_t from, std::size_t to,
                          std::string_view replacement) {
    std::string out;
    std::size_t at = begin;
    for (std::size_t i = from; i < to; ++i) {
        out.append(text.substr(at, found[i].at - at));
        out.append(found[i].replacement ? std::string_view(*found[i].replacement) : replacement);
        at = found[i].at + found[i].length;
    }
    out.append(text.substr(at, end - at));
    return out;
}

// The byte an occurrence ends on; an empty one (a pattern's) is on the line it stands in.
std::size_t LastByte(const Occurrence& occurrence) {
    return occurrence.at + std::max<std::size_t>(occurrence.length, 1) - 1;
}

// Groups the occurrences into regions of whole lines. A region whose new text would end
// inside a line takes the next old line too, so that every region ends where a line ends
// on both sides.
std::vector<Region> ChangedRegions(std::string_view text, const Lines& lines,
                                   const std::vector<Occurrence>& found,
                                   std::string_view replacement) {
    std::vector<Region> regions;
    for (std::size_t i = 0; i < found.size();) {
        Region region;
        region.first = lines.LineOf(found[i].at);
        region.last = lines.LineOf(LastByte(found[i]));
        std::size_t j = i + 1;
        for (;;) {
            for (; j < found.size() && lines.LineOf(found[j].at) <= region.last; ++j) {
                region.last = std::max(region.last, lines.LineOf(LastByte(found[j])));
            }
            region.replaced = ReplaceWithin(text, lines.Start(region.first), lines.End(region.last),
                                            found, i, j, replacement);
            const bool endsInsideALine = !region.replaced.empty() && region.replaced.back() != '\n';
            if (!endsInsideALine || region.last + 1 == lines.Count()) {
                break;
            }
            ++region.last;
        }
        regions.push_back(std::move(region));
        i = j;
    }
    return regions;
}

std::string Range(std::size_t start, std::size_t count) {
    if (count == 1) {
        return std::to_string(start);
    }
    return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

void AppendLine(std::string& out, char mark, std::string_view line) {
    out += mark;
    out.append(line);
    if (line.empty() || line.back() != '\n') {
        out += "\n\\ No newline at end of file\n";
    }
}

// Writes the hunks; `delta` carries new minus old lines of the hunks before.
void AppendHunk(std::string& out, const Lines& lines, const std::vector<Region>& regions,
                std::size_t from, std::size_t to, std::size_t context, std::ptrdiff_t& delta) {
    const std::size_t oldStart = regions[from].first > context ? regions[from].first - context : 0;
    const std::size_t oldEnd = std::min(lines.Count() - 1, regions[to - 1].last + context);
    std::string body;
    std::ptrdiff_t hunkDelta = 0;
    std::size_t line = oldStart;
    for (std::size_t r = from; r < to; ++r) {
        for (; line < regions[r].first; ++line) {
            AppendLine(body, ' ', lines.Line(line));
        }
        for (; line <= regions[r].last; ++line) {
            AppendLine(body, '-', lines.Line(line));
        }
        const std::vector<std::string_view> added = regions[r].NewLines();
        for (const std::string_view newLine : added) {
            AppendLine(body, '+', newLine);
        }
        hunkDelta += static_cast<std::ptrdiff_t>(added.size()) -
                     static_cast<std::ptrdiff_t>(regions[r].last - regions[r].first + 1);
    }
    for (; line <= oldEnd; ++line) {
        AppendLine(body, ' ', lines.Line(line));
    }
    const std::size_t oldCount = oldEnd - oldStart + 1;
    const std::size_t newCount =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(oldCount) + hunkDelta);
    const std::size_t newStart =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(oldStart) + 1 + delta);
    out += "@@ -" + Range(oldStart + 1, oldCount) + " +" + Range(newStart, newCount) + " @@\n";
    out += body;
    delta += hunkDelta;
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

Result<std::string> ReadWhole(const File& file, std::int64_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const Result<std::int64_t> got =
            file.ReadAt(text.data() + done, text.size() - done, static_cast<std::int64_t>(done));
        if (!got) {
            return got.error();
        }
        if (*got == 0) {
            break;  // it shrank meanwhile: the diff is of what is there
        }
        done += static_cast<std::size_t>(*got);
    }
    text.resize(done);
    return text;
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
    const std::vector<Occurrence> found = FindOccurrences(text, request);
    if (found.empty()) {
        return {};
    }
    const Lines lines(text);
    const std::vector<Region> regions = ChangedRegions(text, lines, found, request.replacement);
    const std::size_t context = static_cast<std::size_t>(std::max(0, request.contextLines));
    const std::string name = DiffName(request.label);
    std::string out = "--- " + name + "\n+++ " + name + "\n";
    std::ptrdiff_t delta = 0;
    for (std::size_t from = 0; from < regions.size();) {
        std::size_t to = from + 1;
        while (to < regions.size() && regions[to].first - regions[to - 1].last - 1 <= 2 * context) {
            ++to;
        }
        AppendHunk(out, lines, regions, from, to, context, delta);
        from = to;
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
    Result<std::string> text = ReadWhole(*file, *size);
    if (!text) {
        return text.error();
    }
    if (!request.showBinary &&
        std::string_view(*text).substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) {
        return NotShown("Binary", request, FindOccurrences(*text, request).size(), "");
    }
    return DiffOfReplacement(*text, request);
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
