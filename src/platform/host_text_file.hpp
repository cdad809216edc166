#pragma once
// Files as a DOS program sees them, on a host whose file names are case-sensitive. The tool
// upper-cases the image name (fw becomes FW.HEX), so a name is looked up the way DOS would find
// it: the exact name first, else one path component at a time without regard to the case of
// the letters a-z, with "\" or "/" between components. Two names that differ only in case are
// an ambiguous match, and such a file cannot be opened.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.hpp"

namespace odflash {

// The host path a DOS-style name refers to, or nothing when no regular file answers to it or
// the match is ambiguous.
std::optional<std::filesystem::path> find_host_file(const std::string& dos_name);

// Where a new file of this DOS name goes on the host: its folders found as find_host_file finds
// them, its last component as given. Nothing when a folder is not there.
std::optional<std::filesystem::path> host_path_for_new_file(const std::string& dos_name);

// True when an entry of any kind answers to the DOS name: the name as given, or in its folder
// an entry whose name differs only in the case of its letters.
bool host_name_taken(const std::string& dos_name);

// Opens the file find_host_file names, for reading in text mode; nullptr when it cannot.
std::unique_ptr<TextFile> open_host_text_file(const std::string& dos_name);

// Why open_host_text_file found nothing to open under the name, in a few words for the
// operator, with the likely slip: a folder of that name, two names that differ only in case,
// the extension typed as part of the name, or no such file in the folder looked in.
std::string explain_missing_host_file(const std::string& dos_name);

// The same text-mode reading of a stream already open, which it closes in the end.
std::unique_ptr<TextFile> make_stream_text_file(std::FILE* stream);

// Why no new file can be made under the DOS name, in a few words for the operator: a folder of
// the path that is not there, a name that is taken, a folder that takes no new file.
// `error_number` is the errno of the create that failed.
std::string explain_uncreatable_host_file(const std::string& dos_name, int error_number);

// The same text-mode reading over bytes held in memory.
std::unique_ptr<TextFile> make_memory_text_file(std::vector<std::uint8_t> bytes);

// The bytes a text-mode reading of a file with these bytes gives.
std::vector<std::uint8_t> text_mode_bytes(std::vector<std::uint8_t> bytes);

}  // namespace odflash
