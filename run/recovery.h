// Cleaning up after runs that were killed (or lost their power) midway. A run that ends
// writes "E" to its journal; a journal without it whose lock nobody holds is of a run that
// was stopped, and may have left behind:
//  - the new contents of a file under the name they had for the instant before their
//    rename (the journal names it before it is given), or under the name they were written
//    to where the file system has no unnamed files (named as soon as it is made),
//  - second names of originals in keep folders that no record of a made change needs,
//  - records of changes that were never made (each is written before its change), and
//    keep folders left empty,
//  - an attribute write stopped between its two steps (the mode written, the stored word
//    not yet), which is neither the state before nor the one after.
// Recovery removes the first two, marks the third as not made ("X"), removes the fourth,
// puts the fifth back as it was before and marks it not made, and then ends the journal
// ("E"); a run that turns out to have changed nothing goes altogether. What cannot be
// removed is told, and its journal stays without its end (the next start tries again): a
// journal is the only record of what a run left behind. Nothing is removed
// or put back but what the journal names in the run's own tree (reached by handle from the
// start folder, checked to be the very folder) and in its own keep folders
// (run/keep_places.h).
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace quendal {

// What recovery did, for tests and for telling.
struct RecoveryOutcome {
    std::size_t runs = 0;       // unfinished runs recovered
    std::size_t leftovers = 0;  // new contents left under their temporary names, removed
    std::size_t orphans = 0;    // kept originals no made change needs, removed
    std::size_t notMade = 0;    // records found not made
    // What could not be removed (a path under the run's start folder, or in a keep folder),
    // with the reason: it stays, and so does its run's journal.
    struct Left {
        std::string path;
        std::error_code error;
    };
    std::vector<Left> notRemoved;
};

// Recovers every unfinished run of `runsFolder` that no process holds. Best effort: what
// cannot be told or removed stays as it is. Never throws.
RecoveryOutcome RecoverUnfinishedRuns(const std::string& runsFolder) noexcept;

}  // namespace quendal
