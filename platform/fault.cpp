/*
 * Names the fault points for messages and installs the process-wide hook that InjectedFault
 * consults.
 */
#include "platform/fault.h"

namespace quendal::platform {

const char* FaultPointName(FaultPoint point) {
    switch (point) {
        case FaultPoint::kRename:
            return "rename";
        case FaultPoint::kAttributeWrite:
            return "attribute write";
        case FaultPoint::kCreate:
            return "create";
        case FaultPoint::kWrite:
            return "write";
        case FaultPoint::kLink:
            return "link";
        case FaultPoint::kLease:
            return "lease";
        case FaultPoint::kSync:
            return "sync";
        case FaultPoint::kJournalAppend:
            return "journal append";
        case FaultPoint::kJournalSync:
            return "journal sync";
        case FaultPoint::kDelete:
            return "delete";
        case FaultPoint::kAttributeSecondHalf:
            return "second half of an attribute write";
        case FaultPoint::kListRead:
            return "listing read";
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // when a new enumerator is not handled above.
    return "?";
}

void SetFaultHook(FaultHook hook) {
    // The pointer is not atomic, so set it while no other thread can be reading it.
    detail::faultHook = hook;
}

}  // namespace quendal::platform
