#include "cli/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/settings.h"
#include "failure.h"
#include "media/output_file.h"

namespace amplexa_cli {

namespace {

// Blanks around names and values. A CR is one too: a stray CR before a line's
// end would otherwise stay in a value.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Narrows the range [*begin, *end) without touching the text; a range of blanks only ends up
// empty, with both offsets equal.
void Trim(const std::string& text, std::size_t* begin, std::size_t* end) {
    while (*begin < *end && IsBlank(text[*begin])) ++*begin;
    while (*end > *begin && IsBlank(text[*end - 1])) --*end;
}

bool IsAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Unlike tolower, this does not depend on the locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII names match without regard to case. Names with code page 932 text
// match only byte for byte: the second byte of a double-byte character can be
// an ASCII letter, which must not be folded.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    if (!IsAscii(a) || !IsAscii(b)) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Far beyond any settings file (the editor's is a few kilobytes): a video
// given as one by mistake is refused without being read.
constexpr std::size_t kLargestSettingsFile = 16u << 20;

// The file's bytes; none when it does not exist.
std::optional<std::string> ReadBytes(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as absent. Other errors, such as denied permission, throw, so
        // an unreadable file is not mistaken for an empty one.
        if (errno == ENOENT) return std::nullopt;
        throw Failure(path, std::string("cannot be read: ") + std::strerror(errno));
    }
    // Closes the descriptor on every way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) throw Failure(path, std::string("cannot be read: ") + std::strerror(errno));
    // Opening a directory for reading succeeds, so it has to be caught here to get a clear
    // message.
    if (S_ISDIR(info.st_mode)) throw Failure(path, "is a directory");
    auto tooLarge = [&] {
        return Failure(path, "is too large for a settings file (more than " +
                                 std::to_string(kLargestSettingsFile >> 20) + " MiB)");
    };
    if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > kLargestSettingsFile) throw tooLarge();
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(path, std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The size from fstat covers regular files only. This check also stops a pipe, or a file
        // that grows while it is read.
        if (bytes.size() > kLargestSettingsFile) throw tooLarge();
    }
    return bytes;
}

}  // namespace

// Throws on the first line it cannot classify. Each line keeps three offsets: begin, contentEnd
// before the line break, and end after it. For "Edge = 3\r\n" at offset 0 they are 0, 8 and 10,
// and the value spans 7 to 8. The name given is used in messages only.
IniText::IniText(std::string text, const std::string& name) : text_(std::move(text)) {
    const std::size_t size = text_.size();
    if (size >= 2 && ((text_[0] == '\xFF' && text_[1] == '\xFE') || (text_[0] == '\xFE' && text_[1] == '\xFF')))
        throw Failure(name, "is UTF-16 text; a settings file is read as bytes (code page 932 or UTF-8)");
    // A UTF-8 byte order mark is kept, but is not part of the first line's content.
    const std::size_t start = text_.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // Index in lines_ of the header that the current line falls under; -1 until the first header.
    int section = -1;
    for (std::size_t pos = start, number = 1; pos < size; ++number) {
        Line line;
        line.begin = pos;
        const std::size_t newline = text_.find('\n', pos);
        line.end = newline == std::string::npos ? size : newline + 1;
        line.contentEnd = newline == std::string::npos ? size : newline;
        if (line.contentEnd > pos && text_[line.contentEnd - 1] == '\r') --line.contentEnd;
        pos = line.end;
        auto problem = [&](const char* what) {
            return Failure(name, "line " + std::to_string(number) + ": " + what);
        };
        std::size_t b = line.begin, e = line.contentEnd;
        Trim(text_, &b, &e);
        if (b == e) {
            line.kind = Line::Kind::Blank;
        } else if (text_[b] == ';' || text_[b] == '#') {
            line.kind = Line::Kind::Comment;
        } else if (text_[b] == '[') {
            // The last ']' closes it: in code page 932 a ']' byte can be the
            // second byte of a character inside the name.
            const std::size_t close = text_.rfind(']', e - 1);
            // rfind searches back past the start of this line, so a ']' found at or before the '['
            // belongs to earlier text and does not count.
            if (close == std::string::npos || close <= b) throw problem("a section header without its ']'");
            if (close != e - 1) throw problem("text after the ']' of a section header");
            std::size_t nb = b + 1, ne = close;
            Trim(text_, &nb, &ne);
            line.kind = Line::Kind::Section;
            line.name = text_.substr(nb, ne - nb);
            // The header is pushed at the end of this pass, so the present size is the index it
            // will have.
            section = static_cast<int>(lines_.size());
        } else {
            const std::size_t eq = text_.find('=', b);
            // find runs on into later lines, so an '=' at or beyond this line's end means the line
            // has none.
            if (eq == std::string::npos || eq >= e)
                throw problem("neither a key=value line, a [section] header nor a comment");
            std::size_t kb = b, ke = eq;
            Trim(text_, &kb, &ke);
            if (kb == ke) throw problem("a value without a key");
            line.kind = Line::Kind::Key;
            line.name = text_.substr(kb, ke - kb);
            line.valueBegin = eq + 1;
            // The value runs to the end of the line. A ';' or '#' after it is part of the value,
            // as comments are recognized only at the start of a line. An empty value is allowed.
            line.valueEnd = e;
            Trim(text_, &line.valueBegin, &line.valueEnd);
        }
        line.section = line.kind == Line::Kind::Section ? -1 : section;
        lines_.push_back(std::move(line));
    }
}

// Returns the index of the first header with that name. Since keys are matched by header index, a
// later section of the same name is neither read nor changed.
int IniText::SectionHeader(const std::string& section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Line::Kind::Section && SameName(lines_[i].name, section)) return static_cast<int>(i);
    return -1;
}

// The ending most lines use, for lines that are added; a tie or an empty file gives "\n".
std::string IniText::Ending() const {
    std::size_t crlf = 0, lf = 0;
    for (const Line& line : lines_) {
        if (line.end - line.contentEnd == 2) ++crlf;
        else if (line.end - line.contentEnd == 1) ++lf;
    }
    return crlf > lf ? "\r\n" : "\n";
}

IniKeys IniText::Keys(const std::string& section) const {
    IniKeys keys;
    const int header = SectionHeader(section);
    if (header < 0) return keys;
    for (const Line& line : lines_) {
        if (line.kind != Line::Kind::Key || line.section != header) continue;
        bool repeated = false;
        // The first of several equal keys wins. WithKeys edits that same one, so a value written
        // is the value read back.
        for (const auto& [key, value] : keys) repeated = repeated || SameName(key, line.name);
        if (!repeated) keys.emplace_back(line.name, text_.substr(line.valueBegin, line.valueEnd - line.valueBegin));
    }
    return keys;
}

// Returns the new text and leaves this object unchanged. Keys that are in the file but not in the
// list stay as they are; nothing is removed.
std::string IniText::WithKeys(const std::string& section, const IniKeys& keys) const {
    const std::string ending = Ending();
    const int header = SectionHeader(section);
    // Where each key goes: the line that holds it, or none (a new line).
    std::vector<std::string> replacement(lines_.size());
    std::vector<bool> replaced(lines_.size(), false);
    std::string added;
    for (const auto& [key, value] : keys) {
        int found = -1;
        // Keys above the first header carry section -1, the same number that stands for a missing
        // section. Without the test of header they would be taken for keys of this section.
        for (std::size_t i = 0; header >= 0 && i < lines_.size() && found < 0; ++i)
            if (lines_[i].kind == Line::Kind::Key && lines_[i].section == header && SameName(lines_[i].name, key))
                found = static_cast<int>(i);
        const Line* line = found >= 0 ? &lines_[static_cast<std::size_t>(found)] : nullptr;
        // A line that already holds the value is copied as it is, including any blanks after the
        // value.
        if (line && text_.compare(line->valueBegin, line->valueEnd - line->valueBegin, value) == 0) continue;
        // A line break would split the value, and its remainder would be parsed as a line of its
        // own.
        if (value.find_first_of("\r\n") != std::string::npos)
            throw Failure(key, "a value with a line break cannot be stored in a settings file");
        if (!line) {
            added += key + "=" + value + ending;
            continue;
        }
        // The key as the file spells it, the blanks around '=' too.
        replacement[static_cast<std::size_t>(found)] = text_.substr(line->begin, line->valueBegin - line->begin) +
                                                       value + text_.substr(line->contentEnd, line->end - line->contentEnd);
        replaced[static_cast<std::size_t>(found)] = true;
    }

    // New keys follow the section's last key (or its header), before the
    // blank lines and comments that lead to the next section.
    int after = header;
    for (std::size_t i = 0; header >= 0 && i < lines_.size(); ++i)
        if (lines_[i].kind == Line::Kind::Key && lines_[i].section == header) after = static_cast<int>(i);

    std::string out;
    out.reserve(text_.size() + added.size() + 64);
    // Without any lines the text is empty or just the mark, and is copied whole.
    out.append(text_, 0, lines_.empty() ? text_.size() : lines_[0].begin);  // a byte order mark
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (replaced[i]) out += replacement[i];
        else out.append(text_, line.begin, line.end - line.begin);
        // With no section in the file, after is -1 and matches no line; the keys are then added
        // below the loop.
        if (static_cast<int>(i) == after && !added.empty()) {
            if (out.back() != '\n') out += ending;  // the last line had no end
            out += added;
        }
    }
    // Adding Edge=5 to "[A]\nk=1" first completes the last line, then puts a blank line before the
    // new header, giving "[A]\nk=1\n\n[Amplexa]\nEdge=5\n".
    if (header < 0 && !added.empty()) {
        if (!out.empty() && out.back() != '\n') out += ending;
        if (!lines_.empty() && lines_.back().kind != Line::Kind::Blank) out += ending;
        out += "[" + section + "]" + ending + added;
    }
    return out;
}

namespace {

// The keys whose values are whole numbers, which the module reads through the
// host as the editor's own profile functions read them: the digits at the
// start, anything after them passed over, and no digits (an empty value too)
// as the default. A value with anything but the number is refused here, so
// that a damaged file is not taken for one that says what it seems to; an
// empty one stays the default.
bool IsWholeNumberKey(const std::string& key) {
    for (const char* k : {keys::kFlat, keys::kEdge, keys::kNoise, keys::kSharpness, keys::kDeblur, keys::kJaggy})
        if (key == k) return true;
    return false;
}

bool IsWholeNumber(const std::string& text) {
    std::size_t at = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (at == text.size()) return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9') return false;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
}

// A value as it can be shown: bytes outside printable ASCII as \xNN (a
// Shift-JIS byte passes as such too).
std::string Shown(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace

module_host::KeyStore ReadSettingsFile(const std::string& path, bool missingIsEmpty) {
    std::optional<std::string> bytes = ReadBytes(path);
    if (!bytes && !missingIsEmpty) throw Failure(path, "cannot be read: No such file or directory");
    module_host::KeyStore store;
    if (!bytes) return store;
    const IniText ini(std::move(*bytes), path);
    for (const auto& [key, value] : ini.Keys(kConfigSection)) {
        std::string name = key;
        for (const char* known : keys::kAll)
            if (SameName(key, known)) name = known;
        if (IsWholeNumberKey(name) && !value.empty() && !IsWholeNumber(value))
            throw Failure(path + ": [" + kConfigSection + "] " + name,
                          "'" + Shown(value) + "' is not a whole number");
        store.Set(name, value);
    }
    return store;
}

SettingsFileUpdate::SettingsFileUpdate(const std::string& path) : path_(path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) throw Failure(path, "is a directory");
        throw Failure(path, "is not a regular file, so it cannot be replaced with the settings");
    }
    // Parsed only for the errors it may throw, so a malformed file is reported now rather than
    // when the settings are written. A file that does not exist yet is accepted.
    if (std::optional<std::string> bytes = ReadBytes(path)) IniText(std::move(*bytes), path);
    out_ = std::make_unique<OutputFile>(path);
}

// Defined here, where output_file.h is included, because destroying out_ needs the complete type.
SettingsFileUpdate::~SettingsFileUpdate() = default;

void SettingsFileUpdate::Write(const module_host::KeyStore& store) {
    std::optional<std::string> bytes = ReadBytes(path_);
    const IniText ini(bytes ? std::move(*bytes) : std::string(), path_);
    IniKeys keys;
    for (const char* key : keys::kAll)
        if (store.Has(key)) keys.emplace_back(key, store.Get(key));
    const std::string text = ini.WithKeys(kConfigSection, keys);
    out_->Write(text.data(), text.size());
    out_->Commit();
}

}  // namespace amplexa_cli
