#pragma once
// What every back end's file writing must keep, run against one machine's files: a new file is
// created only where no file answers to its name, written byte for byte, flushed, closed; a
// rename never replaces a file; a removed file is gone. The back ends' tests call these with
// their own machine and their own way of looking at what landed where.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace odflash::testing {

// The bytes a file of that name holds now, or nothing when there is none.
using FileReader = std::function<std::optional<std::string>(const std::string& name)>;

// The bytes of a host file, or nothing when it cannot be opened.
inline std::optional<std::string> read_host_file(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        bytes.append(chunk, got);
    }
    std::fclose(in);
    return bytes;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes a whole file; false at the first step that fails.
inline bool write_whole_file(FileSystem& files, const std::string& name, std::string_view text) {
    const OutputFileHandle file = files.create_output_file(name);
    if (!file) return false;
    const bool written = file->write(bytes_of(text)) && file->flush_to_disk();
    return file->close() && written;
}

// prefix: the folder the names go to, empty or ending in "/".
inline void expect_file_writing_rules(FileSystem& files, const std::string& prefix,
                                      const FileReader& read_file) {
    const std::string image = prefix + "FW.HEX";
    const std::string other_case = prefix + "fw.hex";
    const std::string partial = prefix + "FW.HEX.PART";

    // A new file, written in two pieces.
    EXPECT_FALSE(files.file_exists(image));
    const OutputFileHandle file = files.create_output_file(image);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(files.file_exists(image));
    EXPECT_TRUE(files.file_exists(other_case));
    EXPECT_TRUE(file->write(bytes_of(":00000001FF\r\n")));
    EXPECT_TRUE(file->write(bytes_of("\x1A")));
    EXPECT_TRUE(file->flush_to_disk());
    EXPECT_TRUE(file->close());
    EXPECT_FALSE(file->write(bytes_of("after the close")));
    EXPECT_EQ(read_file(image), std::optional<std::string>(":00000001FF\r\n\x1A"));

    // An existing file, in any case of its name, is never created again or truncated.
    EXPECT_EQ(files.create_output_file(image), nullptr);
    EXPECT_EQ(files.create_output_file(other_case), nullptr);
    EXPECT_EQ(read_file(image), std::optional<std::string>(":00000001FF\r\n\x1A"));

    // A rename onto an existing file changes neither; onto a free name it moves the file.
    ASSERT_TRUE(write_whole_file(files, partial, "new"));
    EXPECT_FALSE(files.rename_file(partial, image));
    EXPECT_FALSE(files.rename_file(partial, other_case));
    EXPECT_EQ(read_file(partial), std::optional<std::string>("new"));
    EXPECT_EQ(read_file(image), std::optional<std::string>(":00000001FF\r\n\x1A"));
    EXPECT_TRUE(files.rename_file(partial, prefix + "NEW.HEX"));
    EXPECT_FALSE(files.file_exists(partial));
    EXPECT_EQ(read_file(prefix + "NEW.HEX"), std::optional<std::string>("new"));
    EXPECT_FALSE(files.rename_file(partial, prefix + "OTHER.HEX"));

    // Removal.
    EXPECT_TRUE(files.remove_file(prefix + "NEW.HEX"));
    EXPECT_FALSE(files.file_exists(prefix + "NEW.HEX"));
    EXPECT_FALSE(files.remove_file(prefix + "NEW.HEX"));
    EXPECT_EQ(read_file(prefix + "NEW.HEX"), std::nullopt);
}

}  // namespace odflash::testing
