// The journal's text, read as undo and recovery read it: a journal is evidence, and whoever
// could write it could have forged it. Checked, for any bytes:
//  - nothing that breaks the rules comes out of the parser: the id is one entry's name, the
//    start folder absolute, every record's and named copy's folder below it
//    (IsTreeRelativeFolder), its names one entry's (IsEntryName), its keep place "~" or an absolute
//    top, its keep name a number (none where nothing was kept), its numbers rising from 1, its
//    modes and sizes in range; the marks name records by numbers from 1; every problem names a
//    line;
//  - reading the header alone agrees with reading the whole journal;
//  - a journal that parses, written back (FormatJournal) and read again, is the same journal
//    (header, records, dropped records, marks, named copies), with no problem and no torn line, and
//    writing that again gives the same text.
//
// Input: the journal's text, any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "run/journal_format.h"

namespace {

using quendal::JournalRecord;
using quendal::RunJournal;
using quendal::fuzz::ExactCopy;
using quendal::fuzz::Expect;
using quendal::fuzz::Fail;
using quendal::platform::EntryStatus;

bool IsAbsoluteFolder(std::string_view path) {
    return path == "/" ||
           (!path.empty() && path[0] == '/' && quendal::IsTreeRelativeFolder(path.substr(1)));
}

bool IsNumber(std::string_view text) {
    return !text.empty() && text.size() <= 19 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::size_t CountLines(std::string_view text) {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return lines;
}

// Why `record` breaks the rules a parsed record keeps, or null.
const char* RuleBroken(const JournalRecord& record) {
    if (record.number == 0) {
        return "a record numbered 0";
    }
    if (!quendal::IsTreeRelativeFolder(record.folder)) {
        return "a folder outside the start folder";
    }
    if (!quendal::IsEntryName(record.name)) {
        return "a name that is not one entry's";
    }
    switch (record.kind) {
        case JournalRecord::Kind::kRename:
            return quendal::IsEntryName(record.newName) ? nullptr : "a new name not one entry's";
        case JournalRecord::Kind::kAttributes:
            if ((record.attributesBefore.modeKnown && record.attributesBefore.mode > 07777) ||
                (record.attributesAfter.modeKnown && record.attributesAfter.mode > 07777)) {
                return "a mode out of range";
            }
            return record.changedNs == 0 ? nullptr : "a change time on an attribute record";
        case JournalRecord::Kind::kContents:
            break;
    }
    if (!record.linkName.empty() &&
        (!quendal::IsEntryName(record.linkName) || record.linkName == "-")) {
        return "a link name that is not one entry's";
    }
    if (!record.keepTop.empty() && !IsAbsoluteFolder(record.keepTop)) {
        return "a keep place that is not absolute";
    }
    const bool kept = record.kept != JournalRecord::Kept::kNone;
    if (kept ? !IsNumber(record.keepName) : !record.keepName.empty()) {
        return "a keep name this program does not give";
    }
    if (record.before.size < 0 || record.after.size < 0) {
        return "a negative size";
    }
    return record.before.device == record.after.device ? nullptr : "versions on two file systems";
}

void CheckEvidence(const RunJournal& run, std::string_view text) {
    Expect(quendal::IsEntryName(run.id), "an id that is not one entry's name", run.id);
    Expect(IsAbsoluteFolder(run.startFolder), "a start folder that is not absolute",
           run.startFolder);
    for (const auto* list : {&run.records, &run.dropped}) {
        std::size_t last = 0;
        for (const JournalRecord& record : *list) {
            if (const char* broken = RuleBroken(record)) {
                Fail(broken, record.folder, record.name);
            }
            Expect(record.number > last, "record numbers not rising", text);
            last = record.number;
        }
    }
    for (const std::size_t number : run.notMade) {
        Expect(number != 0, "a not-made mark for record 0", text);
    }
    for (std::size_t i = 1; i < run.notMade.size(); ++i) {
        Expect(run.notMade[i - 1] < run.notMade[i], "not-made marks out of order", text);
    }
    for (const std::size_t number : run.undoneRecords) {
        Expect(number != 0, "an undone mark for record 0", text);
    }
    for (const JournalRecord& record : run.records) {
        Expect(!std::binary_search(run.notMade.begin(), run.notMade.end(), record.number),
               "a record marked as not made is among the made ones", text);
    }
    for (const JournalRecord& record : run.dropped) {
        Expect(std::binary_search(run.notMade.begin(), run.notMade.end(), record.number),
               "a dropped record not marked as not made", text);
    }
    for (const quendal::NamedCopy& copy : run.namedCopies) {
        Expect(quendal::IsTreeRelativeFolder(copy.folder), "a named copy outside the start folder",
               copy.folder);
        Expect(quendal::IsEntryName(copy.name), "a named copy's name not one entry's", copy.name);
    }
    const std::size_t lines = CountLines(text);
    for (const std::string& problem : run.problems) {
        Expect(problem.rfind("line ", 0) == 0 && problem.find(": ") != std::string::npos,
               "a problem that names no line", problem);
        const std::size_t line = std::stoull(problem.substr(5));
        Expect(line >= 2 && line <= lines, "a problem on a line the text does not have", problem);
    }
    Expect(run.tornLine <= lines, "a torn line the text does not have", text);
}

bool SameStatus(const EntryStatus& a, const EntryStatus& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs;
}

bool SameRecord(const JournalRecord& a, const JournalRecord& b) {
    return a.kind == b.kind && a.number == b.number && a.folder == b.folder && a.name == b.name &&
           a.newName == b.newName && a.link == b.link && a.attributesBefore == b.attributesBefore &&
           a.attributesAfter == b.attributesAfter && a.kept == b.kept && a.keepTop == b.keepTop &&
           a.keepName == b.keepName && a.linkName == b.linkName && a.changedNs == b.changedNs &&
           SameStatus(a.before, b.before) && SameStatus(a.after, b.after);
}

bool SameRecords(const std::vector<JournalRecord>& a, const std::vector<JournalRecord>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameRecord(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

bool SameHeader(const RunJournal& a, const RunJournal& b) {
    return a.id == b.id && a.sequence == b.sequence && a.time == b.time &&
           a.startFolder == b.startFolder && a.startDevice == b.startDevice &&
           a.startInode == b.startInode;
}

// What differs between two journals (problems and torn lines aside), or null.
const char* Difference(const RunJournal& a, const RunJournal& b) {
    if (!SameHeader(a, b)) {
        return "the header differs";
    }
    if (!SameRecords(a.records, b.records)) {
        return "the records differ";
    }
    if (!SameRecords(a.dropped, b.dropped)) {
        return "the dropped records differ";
    }
    if (a.notMade != b.notMade || a.undoneRecords != b.undoneRecords || a.ended != b.ended ||
        a.undone != b.undone) {
        return "the marks differ";
    }
    if (a.namedCopies != b.namedCopies) {
        return "the named copies differ";
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExactCopy input(quendal::fuzz::AsText(data, size));
    const std::optional<RunJournal> parsed = quendal::ParseJournal(input.View());
    const std::optional<RunJournal> header = quendal::ParseJournal(input.View(), false);
    Expect(parsed.has_value() == header.has_value(), "the header alone reads otherwise",
           input.View());
    if (!parsed) {
        return 0;
    }
    Expect(SameHeader(*parsed, *header) && header->records.empty() && header->problems.empty() &&
               header->tornLine == 0,
           "the header alone reads otherwise", input.View());
    CheckEvidence(*parsed, input.View());

    const std::string written = quendal::FormatJournal(*parsed);
    const ExactCopy copy(written);
    const std::optional<RunJournal> again = quendal::ParseJournal(copy.View());
    if (!again) {
        Fail("the journal written back does not parse", input.View(), written);
    }
    if (const char* difference = Difference(*parsed, *again)) {
        Fail(difference, input.View(), written);
    }
    Expect(again->problems.empty(), "the journal written back has problems", written,
           again->problems.empty() ? std::string_view() : again->problems.front());
    Expect(again->tornLine == 0, "the journal written back has a torn line", written);
    Expect(quendal::FormatJournal(*again) == written, "writing it again gives another text",
           written);
    return 0;
}
