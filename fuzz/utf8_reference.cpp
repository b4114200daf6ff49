/*
 * Cuts bytes into valid UTF-8 sequences and lone bytes, and encodes code points back into bytes.
 * Units asks ValidSequenceLength about the front of what is left, then passes exactly those bytes
 * to Decode, which relies on that check and makes none of its own. The views in the units point
 * into the caller's text, which must outlive them.
 */
#include "fuzz/utf8_reference.h"

namespace quendal::fuzz {
namespace {

bool IsContinuation(std::string_view s, std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// The sequence must be one byte or a whole valid sequence, as its size alone picks the lead byte's
// mask: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
char32_t Decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return lead;
    }
    const unsigned char leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t code = lead & leadBits[sequence.size()];
    for (const char c : sequence.substr(1)) {
        code = (code << 6) | (static_cast<unsigned char>(c) & 0x3F);
    }
    return code;
}

}  // namespace

std::size_t ValidSequenceLength(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return IsContinuation(s, 1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!IsContinuation(s, 1) || !IsContinuation(s, 2)) {
            return 0;
        }
        // Three bytes from E0 80 to E0 9F would encode values below U+0800, and ED A0 begins at
        // U+D800, the first surrogate.
        const bool overlong = lead == 0xE0 && byte(1) < 0xA0;
        const bool surrogate = lead == 0xED && byte(1) >= 0xA0;
        return overlong || surrogate ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!IsContinuation(s, 1) || !IsContinuation(s, 2) || !IsContinuation(s, 3)) {
            return 0;
        }
        // F0 80 to F0 8F would encode values below U+10000; F4 90 begins at U+110000.
        const bool overlong = lead == 0xF0 && byte(1) < 0x90;
        const bool tooLarge = lead == 0xF4 && byte(1) >= 0x90;
        return overlong || tooLarge ? 0 : 4;
    }
    return 0;  // a continuation byte, C0, C1 or F5..FF
}

std::vector<Unit> Units(std::string_view s) {
    std::vector<Unit> units;
    while (!s.empty()) {
        const std::size_t length = ValidSequenceLength(s);
        // An invalid byte is taken alone, so each pass shortens the text and the loop ends: a
        // cut-off E2 82 becomes two invalid units.
        const std::string_view bytes = s.substr(0, length == 0 ? 1 : length);
        units.push_back({bytes, length != 0, Decode(bytes)});
        s.remove_prefix(bytes.size());
    }
    return units;
}

std::string Utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace quendal::fuzz
