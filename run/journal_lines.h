// A journal file read a line at a time, from its start or from its end, in memory that
// does not grow with the journal: the block read last and the line at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "run/journal_format.h"

namespace quendal {

inline constexpr std::size_t kJournalBlock = 64 << 10;

// How far a journal was read from its start.
struct JournalExtent {
    std::int64_t size = 0;        // the bytes read
    std::int64_t wholeLines = 0;  // the bytes up to and with the last line end among them
};

// Feeds `file` to `parser` from its start, `block` bytes at a time, up to its end or until
// the parser refuses the header. nullopt when a read fails.
[[nodiscard]] std::optional<JournalExtent> ReadJournal(const platform::File& file,
                                                       JournalParser& parser,
                                                       std::size_t block = kJournalBlock);

// The lines of `file`'s first `end` bytes, last first. Those bytes end with a line end (a
// torn last line is left out by the caller: see JournalExtent) and hold `lines` lines,
// which are numbered from 1 at the start. A line longer than a block is read whole, in
// blocks that double as it goes on.
class BackwardLines {
  public:
    BackwardLines(const platform::File& file, std::int64_t end, std::size_t lines,
                  std::size_t block = kJournalBlock);

    struct Line {
        std::size_t number = 0;
        std::string_view text;  // without its line end; valid until the next call
    };

    // The line before the one given last (at first: the last line); nullopt at the start
    // of the file, or when a read fails (then Failed()).
    [[nodiscard]] std::optional<Line> Previous();

    [[nodiscard]] bool Failed() const { return m_failed; }

  private:
    // Puts the bytes before m_buffer in front of it; false when a read fails.
    bool LoadEarlier();

    const platform::File& m_file;
    std::int64_t m_from;   // where in the file m_buffer starts
    std::string m_buffer;  // bytes from m_from on; those from m_pending on were given
    std::size_t m_pending = 0;
    std::size_t m_next;  // the number of the next line to give
    std::size_t m_block;
    bool m_failed = false;
};

}  // namespace quendal
