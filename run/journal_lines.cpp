/*
 * Reads a journal in blocks at explicit file offsets, forwards into a parser or backwards as
 * single lines. The forward pass counts the bytes it read and, apart from them, those up to the
 * last line end; the second figure suits the backward reader as its `end`. The backward reader
 * keeps one buffer whose unread part is its front: Previous cuts the last line off that part, and
 * LoadEarlier puts older bytes before it when the line's start is not yet in view.
 */
#include "run/journal_lines.h"

#include <algorithm>
#include <vector>

namespace quendal {

namespace {

// Reads exactly `size` bytes at `offset` (fewer only at the end of the file); false when a
// read fails.
bool ReadFully(const platform::File& file, char* buffer, std::size_t size, std::int64_t offset,
               std::size_t& got) {
    got = 0;
    while (got < size) {
        const platform::Result<std::int64_t> read =
            file.ReadAt(buffer + got, size - got, offset + static_cast<std::int64_t>(got));
        if (!read) {
            return false;
        }
        // The end of the file counts as success, so a caller has to compare `got` with the size it
        // asked for.
        if (*read == 0) {
            return true;
        }
        got += static_cast<std::size_t>(*read);
    }
    return true;
}

}  // namespace

std::optional<JournalExtent> ReadJournal(const platform::File& file, JournalParser& parser,
                                         std::size_t block) {
    // At least one byte: with an empty buffer `got` would stay 0, which the loop takes for the end
    // of the file.
    std::vector<char> buffer(std::max<std::size_t>(block, 1));
    JournalExtent extent;
    for (;;) {
        std::size_t got = 0;
        if (!ReadFully(file, buffer.data(), buffer.size(), extent.size, got)) {
            return std::nullopt;
        }
        if (got == 0) {
            return extent;
        }
        const std::string_view piece(buffer.data(), got);
        if (const std::size_t last = piece.rfind('\n'); last != std::string_view::npos) {
            // extent.size is still the offset of this piece, so it may grow only afterwards. With
            // 10 bytes read before and "ab\ncd" here, `last` is 2: wholeLines becomes 13, then
            // size 15.
            extent.wholeLines = extent.size + static_cast<std::int64_t>(last) + 1;
        }
        extent.size += static_cast<std::int64_t>(got);
        if (!parser.Feed(piece)) {
            return extent;
        }
    }
}

BackwardLines::BackwardLines(const platform::File& file, std::int64_t end, std::size_t lines,
                             std::size_t block)
    : m_file(file),
      m_from(std::max<std::int64_t>(end, 0)),
      m_next(lines),
      m_block(std::max<std::size_t>(block, 1)) {}

std::optional<BackwardLines::Line> BackwardLines::Previous() {
    for (;;) {
        if (m_failed || m_next == 0 || (m_pending == 0 && m_from == 0)) {
            return std::nullopt;
        }
        if (m_pending > 0) {
            const bool ended = m_buffer[m_pending - 1] == '\n';
            const std::size_t lineEnd = ended ? m_pending - 1 : m_pending;
            // The search starts left of the line's own end. An empty line at the buffer's start
            // has nothing to its left, and lineEnd - 1 would wrap around.
            const std::size_t before =
                lineEnd == 0 ? std::string::npos : m_buffer.rfind('\n', lineEnd - 1);
            // With no line end before it, the line is whole only if the buffer starts at the
            // file's start. For "ab\ncd\n", `before` is 2 and "cd" is given; m_pending becomes 3,
            // which keeps the line end of "ab" for the next call.
            if (before != std::string::npos || m_from == 0) {
                const std::size_t start = before == std::string::npos ? 0 : before + 1;
                m_pending = start;
                return Line{m_next--, std::string_view(m_buffer).substr(start, lineEnd - start)};
            }
        }
        if (!LoadEarlier()) {
            m_failed = true;
            return std::nullopt;
        }
    }
}

bool BackwardLines::LoadEarlier() {
    // A line that outgrows the blocks is read in ever larger ones, so that it is copied a
    // few times, not once a block.
    const std::size_t want = std::max(m_block, m_pending);
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::int64_t>(m_from, static_cast<std::int64_t>(want)));
    std::string earlier(size, '\0');
    std::size_t got = 0;
    // These bytes lie before m_from, so fewer than `size` means the file got shorter, and that
    // counts as a failure.
    if (!ReadFully(m_file, earlier.data(), size, m_from - static_cast<std::int64_t>(size), got) ||
        got != size) {
        return false;
    }
    // Only the unread front is carried over; the lines already given are dropped here.
    earlier.append(m_buffer, 0, m_pending);
    m_buffer.swap(earlier);
    m_from -= static_cast<std::int64_t>(size);
    m_pending += size;
    return true;
}

}  // namespace quendal
