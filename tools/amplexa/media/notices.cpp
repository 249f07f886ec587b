/*
 * Escapes text for display on a terminal and sends out warnings as single lines. WarnUser adds the
 * prefix and hands the line, still unescaped, to the writer held in an atomic function pointer,
 * which SetConsoleLineWriter swaps. The default writer, WriteStraight, passes the line through
 * ShownSafely, which walks it one UTF-8 sequence at a time.
 */
#include "media/notices.h"

#include <atomic>
#include <cstdio>

namespace amplexa_cli {

namespace {

// The length of the well-formed UTF-8 sequence at text[at], 0 if there is none
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF or
// cut short).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    // The narrowed second byte rejects what the lead alone lets through: E0 80 is overlong, ED A0
    // starts a surrogate, F4 90 lies past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

void AppendHexEscape(std::string& out, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

void WriteStraight(const std::string& line) {
    // Escaping comes before the newline is added, so a line break inside the text shows as \n and
    // the output stays one line.
    std::fprintf(stderr, "%s\n", ShownSafely(line).c_str());
    std::fflush(stderr);
}

std::atomic<ConsoleLineWriter> consoleLine{WriteStraight};

}  // namespace

std::string ShownSafely(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            // Only the offending byte is consumed, so a valid character right after it is still
            // recognised: FF 41 becomes \xff and then A.
            AppendHexEscape(out, byte);
            ++at;
        } else if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
            switch (byte) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: AppendHexEscape(out, byte);
            }
            ++at;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            // U+0080 to U+009F: the C1 controls, which some terminals obey.
            AppendHexEscape(out, byte);
            AppendHexEscape(out, static_cast<unsigned char>(text[at + 1]));
            at += 2;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

// Null brings back WriteStraight, so WarnUser never calls a null pointer.
void SetConsoleLineWriter(ConsoleLineWriter write) { consoleLine = write ? write : WriteStraight; }

void WarnUser(const std::string& text) { consoleLine.load()("amplexa: warning: " + text); }

}  // namespace amplexa_cli
