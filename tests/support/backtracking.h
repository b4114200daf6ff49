// A text that makes a backtracking pattern slow, shared by the tests of the pattern bounds.
#pragma once

#include <cstddef>
#include <string>

namespace quendal::test {

// Lines of a's, `lineLength` each, up to at least `bytes`, searched for (a+)+b: each place
// backtracks through every way of cutting the rest of its line (2^lineLength), and no line
// has a b.
inline std::string BacktrackingLines(std::size_t lineLength, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += std::string(lineLength, 'a') + '\n';
    }
    return text;
}

}  // namespace quendal::test
