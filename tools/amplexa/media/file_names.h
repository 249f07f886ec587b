// Small helpers for file names, byte counts and the byte strings of file formats.
#pragma once

#include <cstdint>
#include <string>

namespace amplexa_cli {

// ASCII letters in lower case (file extensions, format names).
std::string Lower(std::string text);
bool EndsWith(const std::string& text, const std::string& tail);

// The last component of a path, and the folder it is in ("." for a bare
// name, "/" for one at the root).
std::string BaseName(const std::string& path);
std::string DirectoryOf(const std::string& path);

// A count of bytes as a user reads it: "900 bytes", "512 KiB", "1.5 GiB".
std::string ByteSize(unsigned long long bytes);

// A 32-bit number stored most significant byte first, as PNG and GIF chunks
// and TIFF's big-endian files store them.
std::uint32_t BigEndian32(const unsigned char* bytes);

}  // namespace amplexa_cli
