// The stored attribute word: any bytes are either read as one of the forms or refused, and a
// word that is read is written back so that it reads again with the new attribute field and
// everything else it held (form, version, creation time); writing the same field twice
// gives the same bytes.
//
// Input: four bytes of the new attribute field (little-endian), then the stored bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dos_attrib.h"

namespace {

using quendal::fuzz::ExactCopy;
using quendal::fuzz::Expect;
using quendal::platform::DosAttrib;
using quendal::platform::ParseDosAttrib;
using quendal::platform::RewriteDosAttrib;

void CheckRewrite(std::string_view stored, std::uint32_t attributes) {
    const std::optional<DosAttrib> read = ParseDosAttrib(stored);
    const std::optional<std::string> written = RewriteDosAttrib(stored, attributes);
    Expect(read.has_value() == written.has_value(), "read and written disagree on the form",
           stored);
    if (!read) {
        return;
    }
    const ExactCopy copy(*written);
    const std::optional<DosAttrib> again = ParseDosAttrib(copy.View());
    Expect(again.has_value(), "a written word does not read", stored, *written);
    Expect(again->attributes == attributes && again->attributesValid,
           "the written word holds another attribute field", stored, *written);
    Expect(again->version == read->version, "the written word changed its form", stored, *written);
    Expect(again->createTime == read->createTime || !read->attributesValid,
           "the written word lost its creation time", stored, *written);
    Expect(RewriteDosAttrib(copy.View(), attributes) == *written,
           "writing the same field again changes the bytes", *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::uint32_t attributes =
        static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
        (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    const ExactCopy stored(quendal::fuzz::AsText(data + 4, size - 4));
    CheckRewrite(stored.View(), attributes);
    const std::optional<DosAttrib> fresh =
        ParseDosAttrib(*RewriteDosAttrib(std::nullopt, attributes));
    Expect(fresh && fresh->version == 0 && fresh->attributes == attributes,
           "a new word does not read as text");
    return 0;
}
