/*
 * Builds JSON text by appending to byte strings. JsonObject collects its fields in m_body without
 * the outer braces: Key writes the separator and the name, the calling method appends the value at
 * once, and Line puts the braces around a copy. Keys and text values go through JsonString, which
 * walks its input one UTF-8 unit at a time.
 */
#include "cli/json.h"

#include <cstdio>

#include "cli/quoting.h"

namespace quendal::cli {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

void AppendEscaped(std::string& out, char32_t c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        default:
            break;
    }
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
    out += text;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Unit unit = NextUtf8Unit(text, at);
        if (!unit.valid) {
            out += kReplacementCharacter;
        } else if (unit.codePoint == '"' || unit.codePoint == '\\' ||
                   IsTerminalActive(unit.codePoint)) {
            AppendEscaped(out, unit.codePoint);
        } else {
            out += text.substr(at, unit.length);
        }
        // An invalid unit advances by its length too, which must be at least 1 or the loop would
        // not end.
        at += unit.length;
    }
    return out + "\"";
}

std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended into the
        // bits above it. For "hi" the group is 0x686900, whose six-bit parts 26, 6 and 36 give
        // "aGk"; the missing third byte gives "=".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]))
                              << 16;
        if (left > 1) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        }
        if (left > 2) {
            group |= static_cast<unsigned char>(bytes[at + 2]);
        }
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return out;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view bytes) {
    Key(key);
    m_body += JsonString(bytes);
    if (!IsValidUtf8(bytes)) {
        Key(std::string(key) + "_b64");
        // The base64 alphabet has no character that JSON must escape, so plain quotes are enough.
        m_body += "\"" + Base64(bytes) + "\"";
    }
    return *this;
}

JsonObject& JsonObject::Number(std::string_view key, std::uint64_t value) {
    Key(key);
    m_body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Boolean(std::string_view key, bool value) {
    Key(key);
    m_body += value ? "true" : "false";
    return *this;
}

std::string JsonObject::Line() const {
    return "{" + m_body + "}";
}

void JsonObject::Key(std::string_view key) {
    if (!m_body.empty()) {
        m_body += ',';
    }
    m_body += JsonString(key);
    m_body += ':';
}

}  // namespace quendal::cli
