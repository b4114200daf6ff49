// The stored attribute word in the forms Samba and Wine keep it in the extended attribute
// user.DOSATTRIB: reading each form, and writing a new attribute field back in the form
// that was found. Pure: bytes in, bytes out; fs_posix.cpp does the reading and writing.
//
// The forms (Samba's public librpc/idl/xattr.idl, NDR: little-endian, each field aligned
// to its size, 8-byte fields to 4):
//   text      "0x" and 1 to 8 hex digits, with or without a NUL after them. Wine writes it,
//             and so did older Samba.
//   binary    a NUL-terminated text (empty, or the text form above), then the version as
//             a 16-bit number twice (the union's switch repeats it), then that version's
//             fields from a 4-byte boundary:
//               1  attrib, ea_size, size, alloc_size, create_time, change_time
//               2  flags, attrib, ea_size, size, alloc_size, create_time, change_time,
//                  write_time, name (NUL-terminated)
//               3  valid_flags, attrib, ea_size, size, alloc_size, create_time, change_time
//               4  valid_flags, attrib, itime, create_time
//               5  valid_flags, attrib, create_time
//             and at most 3 zero bytes of padding after them.
// Anything else is not a word this program reads: it is never guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendal::platform {

// Bits of valid_flags (versions 3 to 5): which fields hold a value.
inline constexpr std::uint32_t kDosInfoAttrib = 0x01;
inline constexpr std::uint32_t kDosInfoCreateTime = 0x10;

// What one stored word holds.
struct DosAttrib {
    std::uint16_t version = 0;     // 0: the text form; 1 to 5: the binary forms
    std::uint32_t attributes = 0;  // the whole attribute field, every bit of it
    // False for a version 3 to 5 word whose valid_flags say the attribute field holds
    // nothing (Samba writes the flag with every attribute).
    bool attributesValid = true;
    // The creation time (100 ns units since 1601) where the form has one and, for versions
    // 3 to 5, its flag says it holds a value.
    std::optional<std::uint64_t> createTime;

    friend bool operator==(const DosAttrib&, const DosAttrib&) = default;
};

// What the stored bytes `bytes` hold, or nullopt when they are no form of the list above
// (empty, truncated, an unknown version, a version whose repeat differs, text that is not
// "0x" and hex, more than 3 bytes or non-zero bytes after the fields).
//   ParseDosAttrib("0x22")->attributes == 0x22;  ParseDosAttrib("22") == nullopt
[[nodiscard]] std::optional<DosAttrib> ParseDosAttrib(std::string_view bytes);

// The stored bytes with the attribute field set to `attributes`, in the form of `stored`
// (nullopt: the file has no stored word, which gets the text form without a NUL):
// - text stays text, with its NUL when it had one;
// - binary stays binary of the same version with every other field kept byte for byte; a
//   non-empty leading text is written anew to name the new field (Wine reads only that
//   text), which may move the fields after it to keep their alignment; a version 3 to 5
//   word whose flags said the attribute field held nothing gets that flag.
// nullopt when `stored` holds bytes ParseDosAttrib does not read.
//   RewriteDosAttrib("0x20", 0x22) == "0x22";  RewriteDosAttrib(std::nullopt, 0x1) == "0x1"
[[nodiscard]] std::optional<std::string> RewriteDosAttrib(std::optional<std::string_view> stored,
                                                          std::uint32_t attributes);

// The text form of `attributes`: "0x" and lower-case hex without leading zeros, no NUL.
//   DosAttribText(0x26) == "0x26";  DosAttribText(0) == "0x0"
[[nodiscard]] std::string DosAttribText(std::uint32_t attributes);

}  // namespace quendal::platform
