// The settings file: an INI text such as the editor's own aviutl.ini, which the
// filter shares with the editor and every other plug-in. amplexa reads the keys
// of the filter's section and writes its keys into that section alone; every
// other byte stays as it was: the other sections, comments, blank lines, the
// order of lines, each line's end (CRLF or LF) and text in the editor's code
// page (932), which is handled as bytes and never transcoded. Section and key
// names match without regard to ASCII case or the blanks around them, as the
// editor's profile functions match them; of a repeated section or key the
// first counts, as there.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module_host/module_host.h"

namespace amplexa_cli {

class OutputFile;

using IniKeys = std::vector<std::pair<std::string, std::string>>;

class IniText {
public:
    // Throws Failure naming name and the line when text is not an INI text:
    // every line must be blank, a comment (";" or "#" first), a "[section]"
    // header or a "key=value" line.
    IniText(std::string text, const std::string& name);

    const std::string& text() const { return text_; }
    // The keys of the section, blanks around keys and values removed.
    IniKeys Keys(const std::string& section) const;
    // The text with keys set in the section: a key already there gets the new
    // value on its own line (a line whose value is already that stays as it
    // is); the others follow the section's last key, or a new section at the
    // end. New lines end as most lines of the text do.
    std::string WithKeys(const std::string& section, const IniKeys& keys) const;

private:
    struct Line {
        enum class Kind { Blank, Comment, Section, Key } kind = Kind::Blank;
        std::size_t begin = 0, contentEnd = 0, end = 0;  // content, then the line's end
        std::string name;                                // section name or key
        std::size_t valueBegin = 0, valueEnd = 0;        // key lines
        int section = -1;                                // the header line it follows
    };
    int SectionHeader(const std::string& section) const;  // its line, or -1
    std::string Ending() const;

    std::string text_;
    std::vector<Line> lines_;
};

// -c: the keys of the filter's section of the file at path, the filter's own
// keys under their own spelling. Throws Failure when the file is missing,
// cannot be read or is not an INI text; missingIsEmpty reads a missing file
// as one with no keys.
module_host::KeyStore ReadSettingsFile(const std::string& path, bool missingIsEmpty);

// --save-config: checked at the start, so a file that could not take the
// settings fails the run before anything is written, and written at the end.
class SettingsFileUpdate {
public:
    explicit SettingsFileUpdate(const std::string& path);  // throws Failure
    ~SettingsFileUpdate();
    SettingsFileUpdate(const SettingsFileUpdate&) = delete;
    SettingsFileUpdate& operator=(const SettingsFileUpdate&) = delete;

    // The filter's keys of store into the file as it is by then (it may have
    // changed during the run), replacing it at once; a key not in store
    // keeps what the file has. Throws Failure; the file is then as it was.
    void Write(const module_host::KeyStore& store);

private:
    std::string path_;
    std::unique_ptr<OutputFile> out_;
};

}  // namespace amplexa_cli
