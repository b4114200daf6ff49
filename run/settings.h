// The values of a run, as the run reads them. The window reads its controls, quendal-batch
// its command line, tests their fields; the run never sees where they come from.
//
// Every read happens at the moment the run needs the value, as each comment says, so a
// value changed while the run goes on (a box ticked from inside the pump) counts from the
// next read on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/pattern.h"
#include "text/text.h"

namespace quendal {

// An attribute edit: the bits to set and the bits to clear (never both for one bit).
struct AttributeEdit {
    std::uint16_t set = 0;
    std::uint16_t clear = 0;

    [[nodiscard]] bool Empty() const { return (set | clear) == 0; }
    friend bool operator==(const AttributeEdit&, const AttributeEdit&) = default;
};

class RunSettings {
  public:
    virtual ~RunSettings() = default;

    // Texts are bytes, exactly as given: nothing is trimmed.
    virtual std::string NameSearch() = 0;       // once, at the start
    virtual std::string NameReplacement() = 0;  // once, at the start
    // For every file's name: the box as it was when the latest run started (a run nested
    // from the pump captures it anew, and the outer run goes on with that).
    virtual bool NameCaseSensitive() = 0;
    virtual std::string Mask() = 0;                // once; empty means "*.*"
    virtual std::string StartFolder() = 0;         // once; empty means "/"
    virtual std::string ContentSearch() = 0;       // at the start, and at each walk level
    virtual std::string ContentReplacement() = 0;  // as the content search text
    virtual bool ContentCaseSensitive() = 0;       // before every block of every file
    virtual CaseChoice Case() = 0;                 // for every file
    virtual AttributeEdit Attributes() = 0;        // for every file, by the Clear and Set steps
    virtual bool IncludeSubfolders() = 0;          // once, after the start folder's files

    // Patterns, each read with the texts it goes with: whether the search texts are regular
    // expressions, and the pairs of search and replacement tried after the first one (the
    // first pair that matches at a position wins). The window has no further pairs.
    virtual bool NameRegex() { return false; }
    virtual bool ContentRegex() { return false; }
    virtual std::vector<ReplacePair> MoreNamePairs() { return {}; }
    virtual std::vector<ReplacePair> MoreContentPairs() { return {}; }

    // Masks (the listing's rules) of names the run leaves out, read once at the start: a
    // file whose name matches one is not touched, a folder whose name matches one is not
    // entered. The window has none.
    virtual std::vector<std::string> ExcludedNames() { return {}; }
};

}  // namespace quendal
