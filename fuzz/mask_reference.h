// A plain matcher of the mask rules, written to be read and believed rather than to be fast:
// the mask fuzz target checks platform::MatchesMask and MaskMatcher against it.
#pragma once

#include <string_view>

namespace quendal::fuzz {

// True when `name` matches `mask` by the rules of the directory search, applied one by one
// to a table of every (mask character, name character) pair: time and memory grow with the
// product of the two lengths. Letters compare as SameIgnoringCase says; '?' takes one
// character (a valid UTF-8 sequence, or one byte that begins none). Needs
// UseUnicodeCaseTables.
[[nodiscard]] bool ReferenceMatchesMask(std::string_view name, std::string_view mask);

}  // namespace quendal::fuzz
