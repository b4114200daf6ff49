/*
 * Recognises the form of a stored attribute word and writes a new attribute field into that same
 * form. Parsing and rewriting both begin with Inspect, so a word can be rewritten exactly when it
 * can be read. Inspect hands back a Layout with the decoded word and the offsets where its parts
 * lie, and RewriteBinary relies on those offsets without checking them again.
 */
#include "platform/dos_attrib.h"

#include <charconv>
#include <cstddef>

namespace quendal::platform {
namespace {

// Where the parts of a stored word lie, as ParseDosAttrib found them.
struct Layout {
    DosAttrib word;
    bool binary = false;
    bool textNul = false;           // the text form ended with a NUL
    std::size_t prefixLength = 0;   // the leading text, without its NUL
    std::size_t versionOffset = 0;  // the version and its repeat
    std::size_t armOffset = 0;      // the version's fields
    std::size_t attribOffset = 0;   // the attribute field, from armOffset
    bool hasValidFlags = false;     // valid_flags at armOffset
};

// The caller must have checked that four bytes lie at this offset. Going from the last byte to the
// first makes the result little-endian: 22 00 00 00 gives 0x22.
std::uint32_t U32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

std::uint16_t U16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint64_t U64(std::string_view bytes, std::size_t at) {
    return (static_cast<std::uint64_t>(U32(bytes, at + 4)) << 32) | U32(bytes, at);
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Rounds up to a multiple: Align(5, 4) is 8, and Align(8, 4) stays 8.
std::size_t Align(std::size_t offset, std::size_t to) {
    return (offset + to - 1) / to * to;
}

// "0x" and 1 to 8 hex digits, nothing else.
std::optional<std::uint32_t> ParseHexText(std::string_view text) {
    // The limit of 10 characters leaves at most 8 digits, so the value below cannot overflow 32
    // bits.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' ||
        (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text.substr(2)) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

std::optional<Layout> TextLayout(std::string_view text, bool nul) {
    const std::optional<std::uint32_t> value = ParseHexText(text);
    if (!value) {
        return std::nullopt;
    }
    Layout layout;
    layout.word.attributes = *value;
    layout.textNul = nul;
    layout.prefixLength = text.size();
    return layout;
}

// The size of each version's fixed fields (version 2's name follows them).
std::size_t FixedFieldsSize(std::uint16_t version) {
    // Each size is the sum of 4-byte and 8-byte fields, without gaps: version 3 has three of 4 and
    // four of 8, which makes 44. Zero marks an unknown version, and BinaryLayout refuses the word
    // on it.
    switch (version) {
        case 1:
            return 40;
        case 2:
            return 52;
        case 3:
            return 44;
        case 4:
            return 24;
        case 5:
            return 16;
        default:
            return 0;
    }
}

// Where the creation time lies in each version's fields.
std::size_t CreateTimeOffset(std::uint16_t version) {
    // An 8-byte field needs only a 4-byte boundary, so no gap precedes it: in version 2 the
    // creation time follows three 4-byte and two 8-byte fields, at 12 + 16 = 28. The default
    // serves version 5, as BinaryLayout has already refused unknown versions.
    switch (version) {
        case 1:
            return 24;
        case 2:
            return 28;
        case 3:
            return 28;
        case 4:
            return 16;
        default:
            return 8;
    }
}

// The end of version 2's fields: the name's NUL is the last of them.
std::optional<std::size_t> FieldsEnd(std::string_view bytes, std::uint16_t version,
                                     std::size_t arm) {
    // This bound check is what lets FillWord read the fixed fields unchecked. It also covers an
    // offset that already lies past the end of the bytes.
    const std::size_t fixedEnd = arm + FixedFieldsSize(version);
    if (fixedEnd > bytes.size()) {
        return std::nullopt;
    }
    if (version != 2) {
        return fixedEnd;
    }
    const std::size_t nul = bytes.find('\0', fixedEnd);
    if (nul == std::string_view::npos) {
        return std::nullopt;
    }
    return nul + 1;
}

// An empty tail passes too, since nothing in it differs from zero.
bool IsPadding(std::string_view tail) {
    return tail.size() <= 3 && tail.find_first_not_of('\0') == std::string_view::npos;
}

void FillWord(std::string_view bytes, Layout& layout) {
    const std::uint16_t version = layout.word.version;
    const std::size_t arm = layout.armOffset;
    // Only versions 3 to 5 have their flags consulted. Versions 1 and 2 count as holding both the
    // attributes and the creation time.
    layout.hasValidFlags = version >= 3;
    // Version 1 begins with the attribute field; in the others a 4-byte flags field comes first.
    layout.attribOffset = version == 1 ? 0 : 4;
    layout.word.attributes = U32(bytes, arm + layout.attribOffset);
    const std::uint32_t flags =
        layout.hasValidFlags ? U32(bytes, arm) : (kDosInfoAttrib | kDosInfoCreateTime);
    layout.word.attributesValid = (flags & kDosInfoAttrib) != 0;
    if (flags & kDosInfoCreateTime) {
        layout.word.createTime = U64(bytes, arm + CreateTimeOffset(version));
    }
}

std::optional<Layout> BinaryLayout(std::string_view bytes, std::size_t prefixLength) {
    Layout layout;
    layout.binary = true;
    layout.prefixLength = prefixLength;
    // The text's NUL is counted even when the text is empty. An empty text puts the version at 2
    // and the fields at 8; "0x20" puts them at 6 and 12.
    layout.versionOffset = Align(prefixLength + 1, 2);
    if (layout.versionOffset + 4 > bytes.size()) {
        return std::nullopt;
    }
    const std::uint16_t version = U16(bytes, layout.versionOffset);
    if (version != U16(bytes, layout.versionOffset + 2) || FixedFieldsSize(version) == 0) {
        return std::nullopt;
    }
    layout.word.version = version;
    layout.armOffset = Align(layout.versionOffset + 4, 4);
    const std::optional<std::size_t> end = FieldsEnd(bytes, version, layout.armOffset);
    if (!end || !IsPadding(bytes.substr(*end))) {
        return std::nullopt;
    }
    FillWord(bytes, layout);
    return layout;
}

// The first NUL decides the form: none, or one as the very last byte, means text, and anything
// after it means binary. Empty input goes the text way and fails there for being too short.
std::optional<Layout> Inspect(std::string_view bytes) {
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string_view::npos) {
        return TextLayout(bytes, false);
    }
    const std::string_view text = bytes.substr(0, nul);
    if (nul + 1 == bytes.size()) {
        return TextLayout(text, true);
    }
    // The leading text must read as hex, but its value is not compared with the binary attribute
    // field, which is the one reported.
    if (!text.empty() && !ParseHexText(text)) {
        return std::nullopt;
    }
    return BinaryLayout(bytes, nul);
}

std::string RewriteBinary(std::string_view stored, const Layout& layout, std::uint32_t attributes) {
    // The copy runs to the end of the stored bytes, so version 2's name and any padding are kept.
    // Offsets into it count from the start of the fields and hold even if the fields move.
    std::string fields(stored.substr(layout.armOffset));
    PutU32(fields, layout.attribOffset, attributes);
    if (layout.hasValidFlags) {
        PutU32(fields, 0, U32(fields, 0) | kDosInfoAttrib);
    }
    // With no leading text, nothing before the fields depends on the attributes, so the length and
    // all offsets stay the same.
    if (layout.prefixLength == 0) {
        return std::string(stored.substr(0, layout.armOffset)) + fields;
    }
    // The new text may differ in length, so both alignments are worked out afresh. Going from
    // "0x5" to "0x20" moves the version from 4 to 6 and the fields from 8 to 12.
    std::string out = DosAttribText(attributes);
    out.push_back('\0');
    out.resize(Align(out.size(), 2), '\0');
    out.append(stored.substr(layout.versionOffset, 4));
    out.resize(Align(out.size(), 4), '\0');
    return out + fields;
}

}  // namespace

std::optional<DosAttrib> ParseDosAttrib(std::string_view bytes) {
    const std::optional<Layout> layout = Inspect(bytes);
    if (!layout) {
        return std::nullopt;
    }
    return layout->word;
}

std::optional<std::string> RewriteDosAttrib(std::optional<std::string_view> stored,
                                            std::uint32_t attributes) {
    if (!stored) {
        return DosAttribText(attributes);
    }
    const std::optional<Layout> layout = Inspect(*stored);
    if (!layout) {
        return std::nullopt;
    }
    if (layout->binary) {
        return RewriteBinary(*stored, *layout, attributes);
    }
    std::string text = DosAttribText(attributes);
    if (layout->textNul) {
        text.push_back('\0');
    }
    return text;
}

std::string DosAttribText(std::uint32_t attributes) {
    char text[16] = {'0', 'x'};
    // A 32-bit value takes at most 8 hex digits, 10 characters with the prefix, so the conversion
    // always fits the buffer.
    const std::to_chars_result end = std::to_chars(text + 2, text + sizeof text, attributes, 16);
    return std::string(text, end.ptr);
}

}  // namespace quendal::platform
