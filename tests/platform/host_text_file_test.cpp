#include "platform/host_text_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace odflash {
namespace {

namespace fs = std::filesystem;

// Every byte up to the first -1, and one more read to show that the end stays the end.
std::optional<std::string> read_all(TextFile* file) {
    // Keeps a file that could not be opened apart from an empty one, which gives an empty string.
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string bytes;
    // The byte stays an int until it has been compared: FFh arrives as 255 and must not be taken
    // for the end, -1.
    for (int byte = file->read_byte(); byte != -1; byte = file->read_byte()) {
        EXPECT_GE(byte, 0);
        EXPECT_LE(byte, 255);
        bytes += static_cast<char>(byte);
    }
    EXPECT_EQ(file->read_byte(), -1);
    return bytes;
}

// The same through read_bytes, in pieces of the given size.
std::optional<std::string> read_all_in_pieces(TextFile* file, std::size_t piece) {
    // The piece must be at least 1; with 0 the loop below would never see a short read.
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string bytes;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        const std::size_t got = file->read_bytes(buffer.data(), piece);
        EXPECT_LE(got, piece);
        bytes.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        // A short count marks the end. A text that is an exact multiple of the piece takes one
        // more read: "last" in pieces of 1 gives 1 four times, then 0.
        if (got < piece) {
            break;
        }
    }
    EXPECT_EQ(file->read_bytes(buffer.data(), piece), 0u);
    EXPECT_EQ(file->read_byte(), -1);
    return bytes;
}

// A HEX-like text far longer than one read chunk, with CR LF line ends.
std::string long_text(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        // Each line takes 45 bytes on disk, so 5000 lines make 225000. The running number differs
        // from line to line, so a chunk lost, repeated or swapped shows up in the comparison.
        text += ":10" + std::to_string(100000 + i) + "00FFEEDDCCBBAA99887766554433221100\r\n";
    }
    return text;
}

// Takes its text by value and removes lone carriage returns too, not just those before a line
// feed, as text mode does.
std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

class HostTextFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        // The random part keeps test runs going on at the same time out of each other's
        // directories.
        root_ = fs::temp_directory_path() / ("odflash-files-" + std::to_string(seed()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void make_file(const std::string& relative, const std::string& bytes) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        // Binary mode keeps CR LF and 1Ah as given. The temporary stream is closed at the end of
        // the statement, so the bytes are on hand for the open that follows, and an existing file
        // is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // An absolute DOS-style name below the test's directory.
    std::string name_under_root(const std::string& dos_tail) const {
        // Joined as plain text, so backslashes and doubled separators reach the lookup unchanged.
        return root_.string() + "/" + dos_tail;
    }

    fs::path root_;
};

// clang-format off
TEST_F(HostTextFileTest, TextModeReading) {
    struct Case {
        const char* what;
        std::string on_disk;
        std::string read;
    };
    // In the last case the carriage return is at offset 65535, the last byte of a block of any
    // power-of-two size up to 64 KiB, and its line feed opens the next block.
    const Case cases[] = {
        {"empty file", "", ""},
        {"DOS line ends lose their carriage returns", ":00\r\n:01\r\n", ":00\n:01\n"},
        {"a lone carriage return vanishes", "a\rb\r", "ab"},
        {"1Ah ends the file", ":00\r\n\x1A:01\r\n", ":00\n"},
        {"1Ah as the first byte", std::string("\x1A", 1) + "rest", ""},
        {"zero bytes and high bytes pass", std::string("\0\xFF\x1B", 3), std::string("\0\xFF\x1B", 3)},
        {"no line end at the end", "last", "last"},
        {"across many read chunks", long_text(5000), without_carriage_returns(long_text(5000))},
        {"1Ah far into the file", long_text(3000) + "\x1A" + long_text(10),
         without_carriage_returns(long_text(3000))},
        {"CR LF split by a chunk end", std::string(65535, 'x') + "\r\ny", std::string(65535, 'x') + "\ny"},
    };
    for (const Case& c : cases) {
        make_file("case.hex", c.on_disk);
        // Reading uses a file up, so each check gets a new one.
        const auto memory = [&] {
            return make_memory_text_file(std::vector<std::uint8_t>(c.on_disk.begin(), c.on_disk.end()));
        };
        EXPECT_EQ(read_all(open_host_text_file(name_under_root("case.hex")).get()), c.read) << c.what;
        EXPECT_EQ(read_all(memory().get()), c.read) << c.what << " (in memory)";
        // Size 1 ends a piece after each byte, 7 cuts lines at shifting places, and 100000 holds
        // most cases whole, while the 220000 bytes left of the 5000 lines still need three reads.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{100000}}) {
            EXPECT_EQ(read_all_in_pieces(open_host_text_file(name_under_root("case.hex")).get(), piece), c.read)
                << c.what << " in pieces of " << piece;
            EXPECT_EQ(read_all_in_pieces(memory().get(), piece), c.read)
                << c.what << " in pieces of " << piece << " (in memory)";
        }
    }
}
// clang-format on

TEST_F(HostTextFileTest, ByteAndBulkReadsMix) {
    make_file("mix.hex", "ab\r\ncd\r\nef\x1Agh");
    const std::unique_ptr<TextFile> file = open_host_text_file(name_under_root("MIX.HEX"));
    ASSERT_NE(file, nullptr);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(file->read_byte(), 'a');
    // The count is of bytes delivered, not taken from disk: "b", line feed and "c" use up four
    // bytes of the file.
    EXPECT_EQ(file->read_bytes(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "b\nc");
    EXPECT_EQ(file->read_byte(), 'd');
    EXPECT_EQ(file->read_bytes(buffer, 8), 3u);  // stops at 1Ah
    EXPECT_EQ(std::string(buffer, buffer + 3), "\nef");
    EXPECT_EQ(file->read_byte(), -1);
    EXPECT_EQ(file->read_bytes(buffer, 8), 0u);
}

TEST_F(HostTextFileTest, DosStyleNameLookup) {
    make_file("fw.hex", "lower");
    make_file("sub/Dir/fw.hex", "nested");
    // This pair and the ones below need a file system that tells case apart; otherwise the second
    // file would replace the first.
    make_file("twice/fw.hex", "one");
    make_file("twice/Fw.hex", "other");
    make_file("Pair/a.hex", "first");
    make_file("PAIR/a.hex", "second");
    make_file("EXACT.HEX", "exact");
    make_file("exact.hex", "folded");
    fs::create_directories(root_ / "folder.hex");

    struct Case {
        const char* what;
        std::string dos_tail;             // below the test's directory
        std::optional<std::string> read;  // nothing: the file cannot be opened
    };
    // Each part of the path is matched by itself, an exact name first, then a single match in any
    // case. "PAIR/A.HEX" takes PAIR exactly and then finds a.hex; "pair/A.HEX" fits two
    // directories and fails, although both hold the file.
    const Case cases[] = {
        {"upper-cased name finds the lower-case file", "FW.HEX", "lower"},
        {"the exact name", "fw.hex", "lower"},
        {"directories in another case", "SUB/DIR/FW.HEX", "nested"},
        {"backslash separators", "SUB\\DIR\\FW.HEX", "nested"},
        {"mixed and doubled separators", "sub\\\\dir//Fw.Hex", "nested"},
        {"two files differ only in case", "twice/FW.HEX", std::nullopt},
        {"either of them by its exact name", "twice/Fw.hex", "other"},
        {"two directories differ only in case", "pair/A.HEX", std::nullopt},
        {"an exact directory name among look-alikes", "PAIR/A.HEX", "second"},
        {"the exact name wins over a look-alike", "EXACT.HEX", "exact"},
        {"the exact name wins over a look-alike, lower case", "exact.hex", "folded"},
        {"a missing file", "NONE.HEX", std::nullopt},
        {"a missing directory", "NODIR\\FW.HEX", std::nullopt},
        {"a directory is no file", "FOLDER.HEX", std::nullopt},
        {"a file is no directory", "FW.HEX\\X.HEX", std::nullopt},
        {"a trailing separator names a directory", "SUB\\", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<TextFile> file = open_host_text_file(name_under_root(c.dos_tail));
        EXPECT_EQ(read_all(file.get()), c.read) << c.what << ": " << c.dos_tail;
    }
}

// What the operator is told when a name finds no file: the slip it most likely is.
TEST_F(HostTextFileTest, AMissingFileIsExplained) {
    make_file("fw.hex", "lower");
    make_file("twice/fw.hex", "one");
    make_file("twice/Fw.hex", "other");
    make_file("Pair/a.hex", "first");
    make_file("PAIR/a.hex", "second");
    fs::create_directories(root_ / "folder.hex");
    struct Case {
        std::string dos_tail;
        std::string says;
    };
    // Look-alikes are expected in byte order, Fw.hex before fw.hex since F is 46h and f is 66h,
    // whatever order the directory lists them in.
    const Case cases[] = {
        {"FW.HEX.HEX", "the extension was typed as part of the name: give the name without .HEX"},
        {"FOLDER.HEX",
         "folder.hex in the folder " + root_.string() + " is a folder, not an image file"},
        {"twice/FW.HEX", "Fw.hex and fw.hex in the folder " + (root_ / "twice").string() +
                             " differ only in case, so neither is taken: keep one of them"},
        {"pair/A.HEX", "PAIR and Pair in the folder " + root_.string() + " differ only in case"},
        {"NONE.HEX",
         "there is no file NONE.HEX (in any case of its letters) in the folder " + root_.string()},
        {"NODIR\\FW.HEX", "there is no folder NODIR in the folder " + root_.string()},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(open_host_text_file(name_under_root(c.dos_tail)), nullptr) << c.dos_tail;
        // Compares just the opening of the message, so advice after it may vary. A shorter message
        // is a mismatch, as substr stops at the end of the text.
        EXPECT_EQ(explain_missing_host_file(name_under_root(c.dos_tail)).substr(0, c.says.size()),
                  c.says);
    }
    const fs::path previous = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the result is
    // checked.
    fs::current_path(root_);
    const std::string relative = explain_missing_host_file("NONE.HEX");
    fs::current_path(previous);
    EXPECT_EQ(relative,
              "there is no file NONE.HEX (in any case of its letters) in the current folder");
}

TEST_F(HostTextFileTest, RelativeNamesStartInTheWorkingDirectory) {
    make_file("images/fw.hex", "relative");
    const fs::path previous = fs::current_path();
    fs::current_path(root_);
    const std::unique_ptr<TextFile> file = open_host_text_file("IMAGES\\FW.HEX");
    const std::unique_ptr<TextFile> dotted = open_host_text_file(".\\IMAGES\\..\\IMAGES\\FW.HEX");
    const std::optional<fs::path> found = find_host_file("IMAGES/FW.HEX");
    fs::current_path(previous);

    // Read after the directory was put back: a file once opened no longer depends on it.
    EXPECT_EQ(read_all(file.get()), "relative");
    EXPECT_EQ(read_all(dotted.get()), "relative");
    ASSERT_TRUE(found.has_value());
    // Normalising drops a leading "./" without touching the disk. The path stays relative and has
    // the spelling found on disk.
    EXPECT_EQ(found->lexically_normal(), fs::path("images/fw.hex"));
}

// A rewind starts the same open file again at its first byte, its end and DOS mark forgotten:
// the file it holds, whatever became of the name, with what was changed in place since.
TEST_F(HostTextFileTest, RewindReadsTheSameOpenFileAgain) {
    make_file("fw.hex", "ab\r\ncd\x1A" + long_text(3000));
    const std::unique_ptr<TextFile> file = open_host_text_file(name_under_root("FW.HEX"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file.get()), "ab\ncd");
    EXPECT_TRUE(file->ended_at_dos_mark());
    fs::rename(root_ / "fw.hex", root_ / "renamed.hex");
    ASSERT_TRUE(file->rewind());
    EXPECT_FALSE(file->ended_at_dos_mark());
    EXPECT_EQ(read_all_in_pieces(file.get(), 3), "ab\ncd");
    fs::remove(root_ / "renamed.hex");
    ASSERT_TRUE(file->rewind());
    EXPECT_EQ(file->read_byte(), 'a');
    ASSERT_TRUE(file->rewind());
    EXPECT_EQ(read_all(file.get()), "ab\ncd");

    // Changed in place: the reading after the rewind sees the bytes the file now holds.
    make_file("inplace.hex", "12345");
    const std::unique_ptr<TextFile> changed = open_host_text_file(name_under_root("INPLACE.HEX"));
    EXPECT_EQ(read_all(changed.get()), "12345");
    std::fstream(root_ / "inplace.hex", std::ios::in | std::ios::out | std::ios::binary) << "x";
    fs::resize_file(root_ / "inplace.hex", 3);
    ASSERT_TRUE(changed->rewind());
    EXPECT_EQ(read_all(changed.get()), "x23");

    const std::unique_ptr<TextFile> memory =
        make_memory_text_file(std::vector<std::uint8_t>{'a', '\r', 'b', 0x1A, 'c'});
    EXPECT_EQ(read_all_in_pieces(memory.get(), 2), "ab");
    ASSERT_TRUE(memory->rewind());
    EXPECT_EQ(read_all(memory.get()), "ab");
}

// A pipe has no start to go back to.
TEST_F(HostTextFileTest, APipeCannotRewind) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    ::close(ends[1]);
    std::FILE* stream = ::fdopen(ends[0], "rb");
    ASSERT_NE(stream, nullptr);
    const std::unique_ptr<TextFile> file = make_stream_text_file(stream);
    EXPECT_EQ(read_all(file.get()), "abc");
    EXPECT_FALSE(file->rewind());
}

TEST_F(HostTextFileTest, EmptyNameCannotBeOpened) {
    EXPECT_EQ(open_host_text_file(""), nullptr);
}

}  // namespace
}  // namespace odflash
