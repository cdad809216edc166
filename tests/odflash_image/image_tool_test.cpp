// odflash-image run as a program on files made here: the diagnostics of malformed files and the
// update's code for them (a few through odflash-sim, so that the two cannot drift apart), the
// exact info reports, the JSON read back, the conversions both ways and the twin of a drive
// made from its backup.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/banked_image.hpp"
#include "image/sample_mark.hpp"
#include "support/file_text.hpp"

namespace {

namespace fs = std::filesystem;
using odflash::test::read_text;
using Bytes = std::vector<std::uint8_t>;

// The size of one bank, 64 KiB. A raw dump is its banks end to end, so bank b, offset o sits at b
// * BANK + o: 0x16000 is bank 1, offset 6000h.
constexpr std::size_t BANK = 0x10000;

// What one finished program left behind. The status stays -1 unless the shell exited normally, and
// since exit codes run from 0 to 255, -1 matches no expected status.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps CR LF pairs and a 1Ah byte exactly as the test spelled them, which matters
// because the diagnostics count columns and bytes. An existing file of that name is replaced.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Converting char to uint8_t works modulo 256, so bytes of 80h and above come back with their
// value whether char is signed or not.
Bytes read_bytes(const fs::path& path) {
    const std::string text = read_text(path);
    return Bytes(text.begin(), text.end());
}

// A folder of its own for each test, removed afterwards.
class ImageTool : public testing::Test {
  protected:
    // The folder is made in the constructor, which works because GoogleTest sets the current test
    // before it builds the fixture. A test body therefore starts in an empty folder that exists.
    ImageTool() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Names of parameterised tests contain slashes, as in "Table/MalformedFiles" and
        // ".../bad_digit". Left in, they would turn the one folder into nested ones, and the
        // destructor would then remove the innermost alone.
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        // The process id keeps two test processes apart when they run the same test at the same
        // time.
        folder_ = fs::temp_directory_path() /
                  ("odflash-image-test-" + std::to_string(::getpid()) + "-" + name);
        // A process that died early may have left a folder under the same id and name. Its files
        // would upset the listings and the tests of existing outputs.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~ImageTool() override { fs::remove_all(folder_); }

    // With an empty name this gives the folder itself with a trailing separator, which the
    // directory listings use.
    fs::path at(const std::string& name) const { return folder_ / name; }

    // Runs a program in the folder.
    ProgramRun run(const std::string& program, const std::string& arguments) const {
        // Both captures lie in the test's own folder and are overwritten by the next run, so they
        // are read back before run returns. The listings skip these two names.
        const fs::path out = at(".out"), err = at(".err");
        // The cd lets the tests name files without a path, and && keeps the program from running
        // elsewhere if the cd fails. The arguments go in unquoted so that the shell splits them; a
        // caller whose argument holds shell characters, such as the parentheses of a part name,
        // has to quote it.
        const std::string command = "cd '" + folder_.string() + "' && '" + program + "' " +
                                    arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        ProgramRun result;
        // std::system returns a packed wait status, not the exit code. An update that ends with
        // 249 would not compare equal to 249 without this unpacking.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = read_text(out);
        result.err = read_text(err);
        return result;
    }
    ProgramRun image_tool(const std::string& arguments) const {
        return run(ODFLASH_IMAGE_PATH, arguments);
    }
    // Runs in the same folder as image_tool. Flash files, screens and the log that one run leaves
    // are there for the next call of either program, and several tests build on that.
    ProgramRun sim(const std::string& arguments) const { return run(ODFLASH_SIM_PATH, arguments); }

  private:
    fs::path folder_;
};

// --- Malformed files: the diagnostic, and the update's code for the same file ---

const std::string UPDATE_STOPS =
    ": odflash stops with code 6 (exit status 249), before any erase: input file format "
    "mismatched!\n";

// One malformed (or merely unusual) file with the exact text that check must print for it. An
// empty diagnostic turns the expectation round: check has to accept the file as one bank.
struct MalformedCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::string diagnostic;  // empty: odflash takes the file
    bool through_sim;        // also run the update on it in the simulated PC
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. Without it
// the struct would be printed as raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

// Columns count from 1 with the colon as column 1: count at 2, address at 4, type at 8, data from
// 10. For :02000000ABCD87 the bytes 02+AB+CD make 17Ah, whose low byte 7Ah needs the checksum 86h;
// the 87h stands at column 14. Rows about a type or a count carry a correct checksum, so that the
// named field alone is at fault. The literal "\xBA" is split from the digits after it because a
// hex escape would swallow them.
const std::vector<MalformedCase>& malformed_cases() {
    // clang-format off
    static const std::vector<MalformedCase> cases = {
        {"bad_digit", ":0100000012ED\r\n:02001000G1CD60\r\n:00000001FF\r\n", "FW.HEX:2:10: data: expected a hexadecimal digit, found \"G\"\n", true},
        {"short_record", ":0200000012\r\n:00000001FF\r\n", "FW.HEX:1:12: data: expected a hexadecimal digit, found the end of the line\n", false},
        {"wrong_checksum", ":02000000ABCD87\r\n:00000001FF\r\n", "FW.HEX:1:14: checksum: the record says 87h, its bytes make 86h\n", true},
        {"count_past_line_end", ":05000000ABCD86\r\n:00000001FF\r\n", "FW.HEX:1:16: data: expected a hexadecimal digit, found the end of the line\n", false},
        {"ends_inside_record", ":0100000012ED\r\n:020000", "FW.HEX:2:8: type: expected a hexadecimal digit, found the end of the file\n", true},
        {"no_end_record", ":0100000012ED\r\n", "FW.HEX:2:1: record: expected \":\" (the bank has no end record), found the end of the file\n", false},
        {"dos_end_mark", ":0100000012ED\r\n\x1A:00000001FF\r\n", "FW.HEX:2:1: record: expected \":\" (the bank has no end record), found the end of the file\nFW.HEX:2:1: note: a byte 1Ah stands here, and it ends a file read in text mode\n", false},
        {"type_04", ":020000040001F9\r\n:00000001FF\r\n", "FW.HEX:1:8: type: expected 00h, 01h or 55h, found 04h (extended linear address)\n", true},
        {"end_of_file_count_1", ":01000001FE\r\n", "FW.HEX:1:2: count: an end-of-file record has count 00h, this one 01h\n", false},
        {"end_of_bank_count_1", ":01000055AA\r\n:00000001FF\r\n", "FW.HEX:1:2: count: an end-of-bank record has count 00h, this one 01h\n", false},
        {"lower_case_digits", ":02000000abcd86\r\n:00000001ff\r\n", "", true},
        {"bit_7_colons", "\xBA" "02000000ABCD86\r\n\xBA" "00000001FF\r\n", "", false},
    };
    // clang-format on
    return cases;
}

// Joins the fixture's folder and programs with a table row as the parameter, so each row runs as a
// test of its own in a fresh folder.
class MalformedFiles : public ImageTool, public testing::WithParamInterface<MalformedCase> {};

// The same file goes to check and, for the marked rows, to the simulated update, and the two
// verdicts have to agree. In the pairs these tests use, the exit status is 255 minus the code: 6
// with 249, 13 with 242, 14 with 241.
TEST_P(MalformedFiles, CheckSaysWhereAndWhatTheUpdateWouldDo) {
    const MalformedCase& c = GetParam();
    write_file(at("FW.HEX"), c.text);
    const ProgramRun check = image_tool("check FW.HEX");
    if (c.diagnostic.empty()) {
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.out, "FW.HEX: odflash takes it: 1 bank\n");
    } else {
        EXPECT_EQ(check.status, 1);
        // The diagnostic already ends in a line feed, so the file name begins the verdict line,
        // which UPDATE_STOPS completes.
        EXPECT_EQ(check.out, c.diagnostic + "FW.HEX" + UPDATE_STOPS);
    }
    // A bad file is a result of check, not a failure of the program, so its diagnostics belong on
    // standard output and standard error stays empty.
    EXPECT_EQ(check.err, "");
    if (c.through_sim) {
        // What follows the lone -- is odflash's own command line. It names the image without its
        // extension, and FW has to lead to FW.HEX.
        const ProgramRun update = sim("--quiet -- FW");
        EXPECT_EQ(update.status, c.diagnostic.empty() ? 0 : 249) << update.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedFiles, testing::ValuesIn(malformed_cases()),
                         [](const testing::TestParamInfo<MalformedCase>& row) {
                             // Names the tests after their rows instead of by number, so a failure
                             // tells which file it was and adding a row renames no other test.
                             return row.param.name;
                         });

// --- Images made here: a raw dump with an identity block, turned into a banked image ---

Bytes identity_block(const std::string& product, const std::string& revision) {
    // The block is 8 header bytes, 8 of vendor, 16 of product and the revision. With a
    // four-character revision that makes 36 bytes (24h), the size the placements below count on.
    Bytes block = {0x05, 0x80, 0x00, 0x31, 0x5B, 0x00, 0x00, 0x00};
    const std::string vendor = "KV      ";
    block.insert(block.end(), vendor.begin(), vendor.end());
    std::string padded = product;
    // Pads with spaces to the field's fixed width, and would cut a longer name. "DVD-ROM QMX4417C"
    // fills the 16 exactly, while "CD-ROM OTHER" gets four spaces, which info then shows inside
    // its quotes.
    padded.resize(16, ' ');
    block.insert(block.end(), padded.begin(), padded.end());
    // The revision is not padded: callers pass four characters, and another length would change
    // the size of the block.
    block.insert(block.end(), revision.begin(), revision.end());
    return block;
}

// Repeatable filler: the same seed gives the same bytes on each run, and different seeds keep the
// images of one test apart. The multiplication wraps modulo 2^32, which is defined for unsigned
// numbers.
Bytes pattern(std::size_t banks, std::uint32_t seed) {
    Bytes bytes(banks * BANK);
    std::uint32_t state = seed;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of a generator of this kind repeat after
        // very short periods.
        byte = static_cast<std::uint8_t>(state >> 16);
        // Keeps the identity signature from turning up by chance.
        if (byte == 0x05) byte = 0x06;
    }
    return bytes;
}

// Overwrites in place and does not grow the image, so the block has to fit between the offset and
// the end.
void place(Bytes& bytes, std::size_t at, const Bytes& what) {
    std::copy(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Works out the checksum apart from the tool: the sum of all bytes, kept to 16 bits and written as
// four upper-case hex digits. The sum cannot overflow here, as nine banks of FFh stay far below
// 2^32.
std::string checksum_of(const Bytes& bytes) {
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes) sum += byte;
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sum & 0xFFFF);
    return text;
}

// The parts block of info for images of one and of two banks, typed from the chip table's rows.
const std::string PARTS_ONE_BANK =
    "  parts of 64 KiB: fits, 1 of 1 bank\n"
    "    WINBOND(W29C512A/W29EE512), SST(SST39SF512), ATMEL(AT29LV512), ATMEL(AT49F512), "
    "ATMEL(AT29C512),\n"
    "    SST(SST39VF512), SST(SST29EE512)\n"
    "  parts of 128 KiB: fits, 1 of 2 banks\n"
    "    WINBOND(W29EE011P), WINBOND(W29C011A), ATMEL(AT29C010A), MXIC(MX29F001T), "
    "MXIC(MX29F001B),\n"
    "    SST(SST39SF010), MOSEL(V29C51001T)/SYNCMOS((F29C51001T), "
    "MOSEL(V29C51001B)/SYNCMOS((F29C51001B),\n"
    "    ATMEL(AT49F001NT), ATMEL(AT49F001N), AMD(AM29F010)/NEX(NX29F010), SST(SST29EE010),\n"
    "    SST(SST39VF010), MOSEL(V29C51002T), MOSEL(V29C51002B)\n"
    "  parts of 256 KiB: fits, 1 of 4 banks\n"
    "    WINBOND(W29C020CP), SST(SST39SF020), PMC(PM29F002T), HYUNDAI(HY29F002T), "
    "WIBOND(W49F002U),\n"
    "    AMIC(A29002L)\n"
    "  parts of 512 KiB: fits, 1 of 8 banks\n"
    "    Unknown Flash Memory\n";
// Warnings about larger chips that one bank leaves partly unwritten. Parts of 64 KiB are absent
// because one bank fills them.
const std::string SHORT_ONE_BANK =
    "  warning: on parts of 128 KiB the image fills 1 of 2 banks; the rest of the chip keeps its "
    "old content, except on ATMEL(AT49F001NT), ATMEL(AT49F001N), erased whole, where it is left "
    "erased (FFh)\n"
    "  warning: on parts of 256 KiB the image fills 1 of 4 banks; the rest of the chip keeps its "
    "old content\n"
    "  warning: on parts of 512 KiB the image fills 1 of 8 banks; the rest of the chip keeps its "
    "old content\n";
// With two banks the 64 KiB parts change from fitting to code 13, and the bank counts of the
// others double. The lists of names are the same as for one bank.
const std::string PARTS_TWO_BANKS =
    "  parts of 64 KiB: code 13, flash size is smaller than the selected address!\n"
    "    WINBOND(W29C512A/W29EE512), SST(SST39SF512), ATMEL(AT29LV512), ATMEL(AT49F512), "
    "ATMEL(AT29C512),\n"
    "    SST(SST39VF512), SST(SST29EE512)\n"
    "  parts of 128 KiB: fits, 2 of 2 banks\n"
    "    WINBOND(W29EE011P), WINBOND(W29C011A), ATMEL(AT29C010A), MXIC(MX29F001T), "
    "MXIC(MX29F001B),\n"
    "    SST(SST39SF010), MOSEL(V29C51001T)/SYNCMOS((F29C51001T), "
    "MOSEL(V29C51001B)/SYNCMOS((F29C51001B),\n"
    "    ATMEL(AT49F001NT), ATMEL(AT49F001N), AMD(AM29F010)/NEX(NX29F010), SST(SST29EE010),\n"
    "    SST(SST39VF010), MOSEL(V29C51002T), MOSEL(V29C51002B)\n"
    "  parts of 256 KiB: fits, 2 of 4 banks\n"
    "    WINBOND(W29C020CP), SST(SST39SF020), PMC(PM29F002T), HYUNDAI(HY29F002T), "
    "WIBOND(W49F002U),\n"
    "    AMIC(A29002L)\n"
    "  parts of 512 KiB: fits, 2 of 8 banks\n"
    "    Unknown Flash Memory\n";
// Two banks fill a 128 KiB part completely, so that size drops out of the warnings and 256 and 512
// KiB remain.
const std::string SHORT_TWO_BANKS =
    "  warning: on parts of 256 KiB the image fills 2 of 4 banks; the rest of the chip keeps its "
    "old content\n"
    "  warning: on parts of 512 KiB the image fills 2 of 8 banks; the rest of the chip keeps its "
    "old content\n";
// A bank without gaps: 65536 bytes in 4096 records is 16 bytes to a record.
const std::string WHOLE_BANK = "writes 0000h-FFFFh (65536 bytes, 4096 records)\n";

// The bundled sample: the checksum info gives is the one the update shows on the screen.
TEST_F(ImageTool, InfoOnTheBundledImage) {
    fs::copy_file(ODFLASH_SAMPLE_IMAGE_PATH, at("QMX105.HEX"));
    // The name is typed in lower case and without its extension, yet has to find QMX105.HEX. The
    // report then shows the name as typed, not as it stands on disk.
    const ProgramRun info = image_tool("info qmx105");
    EXPECT_EQ(info.status, 0) << info.err;
    // The simulator takes a generated sample unless told to refuse it, so this update runs to its
    // end and leaves the final screen in a file.
    const ProgramRun update = sim("--quiet --screen screen.txt -- QMX105");
    ASSERT_EQ(update.status, 0) << update.err;
    const std::string screen = read_text(at("screen.txt"));
    const std::size_t at_sum = screen.find("[ ");
    ASSERT_NE(at_sum, std::string::npos);
    // The four characters after the bracket and its space are the checksum the update displayed.
    // Taking it from there, not from a constant, ties the two programs to each other.
    const std::string shown = screen.substr(at_sum + 2, 4);
    EXPECT_EQ(info.out,
              "qmx105: banked image of 2 banks; odflash refuses it before any erase with code 14 "
              "(exit status 241), a generated sample; odflash-sim takes it\n"
              "  bank 0: " +
                  WHOLE_BANK + "  bank 1: " + WHOLE_BANK +
                  "  after: vendor \"KV      \", product \"DVD-ROM QMX4417C\", "
                  "revision \"1.05\" (bank 1, offset 6000h)\n"
                  "  checksum: " +
                  shown + "\n" + PARTS_TWO_BANKS +
                  // The generator marks every image it makes, the bundled one too.
                  "  warning: generated sample: the image holds the mark of odflash-sample-image; "
                  "it is a test pattern for the simulated drive, not firmware\n" +
                  SHORT_TWO_BANKS);
}

// An image for another drive, one without identity and a generated sample, each one bank.
TEST_F(ImageTool, InfoWarnsOfOtherModelMissingIdentityAndSample) {
    // The block names a product other than the drive's and lies within the first 32 KiB of the
    // only bank, so it is found and the image is refused for its model.
    Bytes other = pattern(1, 7);
    place(other, 0x1000, identity_block("CD-ROM OTHER", "2.00"));
    write_file(at("OTHER.BIN"), other);
    Bytes none = pattern(1, 8);
    write_file(at("NONE.BIN"), none);
    Bytes sample = pattern(1, 9);
    // The block is 24h bytes long and 7FDCh + 24h = 8000h, so it ends on the last byte of the
    // first 32 KiB. This is the highest place where it still lies wholly within them.
    place(sample, 0x7FDC, identity_block("DVD-ROM QMX4417C", "9.99"));
    // The mark goes in the upper half of the bank, clear of the identity block, and has to be
    // noticed there although the identity is sought in the lower half.
    place(sample, 0xC000, Bytes(odflash::SAMPLE_MARK.begin(), odflash::SAMPLE_MARK.end()));
    write_file(at("SAMPLE.BIN"), sample);
    for (const char* name : {"OTHER", "NONE", "SAMPLE"}) {
        const std::string command = std::string("from-bin ") + name + ".BIN " + name + ".HEX";
        ASSERT_EQ(image_tool(command).status, 0) << name;
    }

    // Three spellings of a name in one call: exact, in another case, and without an extension. For
    // Sample the tool has to choose SAMPLE.HEX although SAMPLE.BIN lies beside it. The status is 0
    // even with refused images among them, because info describes where check judges.
    const ProgramRun info = image_tool("info OTHER.HEX none.hex Sample");
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(
        info.out,
        "OTHER.HEX: banked image of 1 bank; odflash refuses it before any erase with code 14 "
        "(exit status 241), the identity names another model\n"
        "  bank 0: " +
            WHOLE_BANK +
            "  after: vendor \"KV      \", product \"CD-ROM OTHER    \", revision \"2.00\" "
            "(bank 0, offset 1000h)\n"
            "  checksum: " +
            checksum_of(other) + "\n" + PARTS_ONE_BANK +
            "  warning: the identity names product \"CD-ROM OTHER    \": a drive running this "
            "firmware fails odflash's model test (an image for another drive?)\n" +
            SHORT_ONE_BANK +
            "\n"
            "none.hex: banked image of 1 bank; odflash takes it\n"
            "  bank 0: " +
            WHOLE_BANK +
            "  after: no identity\n"
            "  checksum: " +
            checksum_of(none) + "\n" + PARTS_ONE_BANK +
            "  warning: no identity block in the first 32 KiB of the last bank: AFTER FIRMWARE "
            "stays blank and the model test cannot be foreseen\n" +
            SHORT_ONE_BANK +
            "\n"
            "Sample: banked image of 1 bank; odflash refuses it before any erase with code 14 "
            "(exit status 241), a generated sample; odflash-sim takes it\n"
            "  bank 0: " +
            WHOLE_BANK +
            "  after: vendor \"KV      \", product \"DVD-ROM QMX4417C\", revision \"9.99\" "
            "(bank 0, offset 7FDCh)\n"
            "  checksum: " +
            checksum_of(sample) + "\n" + PARTS_ONE_BANK +
            "  warning: generated sample: the image holds the mark of odflash-sample-image; it "
            "is a test pattern for the simulated drive, not firmware\n" +
            SHORT_ONE_BANK);
}

// Records that write some offsets twice, run past the bank's end, and text that is skipped.
TEST_F(ImageTool, InfoWarnsOfOverwrittenWrappedAndSkippedText) {
    // The first line holds 19 characters besides its spaces. The second record changes 0011h from
    // 02h to AAh and 0012h from 03h to 00h. The third starts at FFFEh with four bytes, so 33h and
    // 44h land at 0000h and 0001h. That leaves eight distinct offsets: 01+AA+00+04+11+22+33+44
    // make 0159h. The repeated end record is the 11 bytes that are never read.
    write_file(at("ODD.HEX"),
               "firmware for the drive\r\n"
               ":0400100001020304E2\r\n"
               ":02001100AA0043\r\n"
               ":04FFFE001122334455\r\n"
               ":00000001FF\r\n"
               ":00000001FF\r\n");
    const ProgramRun info = image_tool("info ODD.HEX");
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out,
              "ODD.HEX: banked image of 1 bank; odflash takes it\n"
              "  bank 0: writes 0000h-0001h, 0010h-0013h, FFFEh-FFFFh (8 bytes, 3 records)\n"
              "  after: no identity\n"
              "  checksum: 0159\n" +
                  PARTS_ONE_BANK +
                  "  warning: no identity block in the first 32 KiB of the last bank: AFTER "
                  "FIRMWARE stays blank and the model test cannot be foreseen\n" +
                  SHORT_ONE_BANK +
                  "  warning: 2 bytes written twice with different values; the later record "
                  "wins, first at bank 0 offset 0011h (line 2: 02h, line 3: AAh)\n"
                  "  warning: 1 records run past the end of their bank, and their bytes from "
                  "there go to the bank's start (0000h on), first at line 4 (bank 0, FFFEh, 2 "
                  "bytes wrap)\n"
                  "  warning: 19 bytes of text between records are no record and are skipped, "
                  "first at line 1 column 1\n"
                  "  warning: 11 bytes follow the end-of-file record and are never read\n");
}

TEST_F(ImageTool, JsonReadsBack) {
    fs::copy_file(ODFLASH_SAMPLE_IMAGE_PATH, at("QMX105.HEX"));
    // The row with a wrong checksum from the table, used again so that the JSON fields can be held
    // against the same known place, column 14.
    write_file(at("BAD.HEX"), ":02000000ABCD87\r\n:00000001FF\r\n");
    const ProgramRun info = image_tool("info --json QMX105.HEX");
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json document = nlohmann::json::parse(info.out);
    EXPECT_EQ(document["program"], "odflash-image");
    EXPECT_EQ(document["command"], "info");
    ASSERT_EQ(document["files"].size(), 1u);
    const nlohmann::json& file = document["files"][0];
    // The bundled image is a generated sample: for the simulated drive only.
    EXPECT_EQ(file["verdict"], "refuses");
    // The refusal comes from what a well-formed image contains, while problem is kept for a file
    // that does not parse. Hence one is set here and the other is null.
    EXPECT_EQ(file["refusal"], "generated-sample");
    EXPECT_EQ(file["problem"], nullptr);
    EXPECT_EQ(file["bank_count"], 2);
    EXPECT_EQ(file["identity"]["product"], "DVD-ROM QMX4417C");
    EXPECT_EQ(file["identity"]["revision"], "1.05");
    EXPECT_EQ(file["identity"]["bank"], 1);
    EXPECT_EQ(file["identity"]["offset"], 0x6000);
    const ProgramRun text = image_tool("info QMX105.HEX");
    // The text report and the JSON have to give the same checksum for the same file.
    EXPECT_NE(text.out.find("checksum: " + file["checksum"].get<std::string>()), std::string::npos);
    // The whole chip table appears, fitting or not: 7 parts of 64 KiB, 15 of 128, 6 of 256 and 1
    // of 512 make 29, as in the text lists above.
    ASSERT_EQ(file["parts"].size(), 29u);
    for (const nlohmann::json& part : file["parts"]) {
        // 0x20000 is 131072 bytes, the image's two banks. A part of exactly that size still fits,
        // so the comparison includes equality.
        const bool fits = part["size"].get<std::uint32_t>() >= 0x20000;
        EXPECT_EQ(part["fits"], fits) << part["name"];
        EXPECT_EQ(part["code"], fits ? nlohmann::json(nullptr) : nlohmann::json(13));
    }
    EXPECT_EQ(file["banks"][1]["flash_address"], 0x10000);
    // The end of a written range is the last offset written, not one past it, so a full bank ends
    // at FFFFh.
    EXPECT_EQ(file["banks"][1]["written"][0]["last"], 0xFFFF);

    const ProgramRun check = image_tool("check --json QMX105.HEX BAD.HEX");
    // One bad file decides the exit status, but the document still has to be complete, with an
    // entry for each file in the order of the arguments.
    EXPECT_EQ(check.status, 1);
    const nlohmann::json checked = nlohmann::json::parse(check.out);
    EXPECT_EQ(checked["files"][0]["verdict"], "refuses");
    const nlohmann::json& problem = checked["files"][1]["problem"];
    EXPECT_EQ(checked["files"][1]["verdict"], "refuses");
    EXPECT_EQ(problem["line"], 1);
    EXPECT_EQ(problem["column"], 14);
    EXPECT_EQ(problem["field"], "checksum");
    EXPECT_EQ(problem["expected"], "86h");
    EXPECT_EQ(problem["found"], "87h");
    EXPECT_EQ(problem["code"], 6);
    EXPECT_EQ(problem["exit_status"], 249);
}

// Nine banks: the ninth lies past the flash bus's 512 KiB, and no part takes the image.
TEST_F(ImageTool, NineBanksWrapPastTheFlashBus) {
    // Nine banks are 576 KiB. The filler holds no identity block, which accounts for the first of
    // the two warnings expected below.
    write_file(at("NINE.BIN"), pattern(9, 2));
    ASSERT_EQ(image_tool("from-bin NINE.BIN NINE.HEX").status, 0);
    const ProgramRun info = image_tool("info --json NINE.HEX");
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json file = nlohmann::json::parse(info.out)["files"][0];
    for (const nlohmann::json& part : file["parts"]) EXPECT_EQ(part["code"], 13) << part["name"];
    std::vector<std::string> kinds;
    for (const nlohmann::json& warning : file["warnings"]) kinds.push_back(warning["kind"]);
    // The whole list is compared, so a warning about a partly filled chip would fail the test.
    // There is none, since no part is larger than the image.
    EXPECT_EQ(kinds, (std::vector<std::string>{"no-identity", "wrapping-address"}));
}

// A raw dump given where a banked image belongs: the update's verdict, and a hint.
TEST_F(ImageTool, CheckOnARawDumpSaysWhatItSeems) {
    write_file(at("DUMP.BIN"), Bytes(2 * BANK, 0x00));
    const ProgramRun check = image_tool("check DUMP.BIN");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out,
              "DUMP.BIN:1:131073: record: expected \":\" (the bank has no end record), found the "
              "end of the file\n"
              "DUMP.BIN" +
                  UPDATE_STOPS +
                  "DUMP.BIN: note: 2 banks of raw bytes, it seems: odflash-image from-bin makes a "
                  "banked image of them\n");
}

// --- Conversions ---

TEST_F(ImageTool, FromBinThenToBinGivesTheSameBytes) {
    const Bytes dump = pattern(3, 11);
    write_file(at("DUMP.BIN"), dump);
    ASSERT_EQ(image_tool("from-bin DUMP.BIN DUMP.HEX").status, 0);
    ASSERT_EQ(image_tool("to-bin DUMP.HEX AGAIN.BIN").status, 0);
    // Compares inside EXPECT_TRUE, which keeps the contents of the three banks out of a failure
    // message.
    EXPECT_TRUE(read_bytes(at("AGAIN.BIN")) == dump);
    const ProgramRun check = image_tool("check DUMP.HEX");
    EXPECT_EQ(check.out, "DUMP.HEX: odflash takes it: 3 banks\n");
}

// An image with gaps: to-bin gives what the update writes (00h where no record writes), and
// from-bin of that loads to the same banks.
TEST_F(ImageTool, ToBinThenFromBinLoadsToTheSameBanks) {
    // Bank 0 gets four bytes at 0010h, and the type 55h record then ends it. In bank 1 a record of
    // two bytes starts at FFFFh, so ABh stays there and CDh wraps to 0000h.
    const std::string sparse =
        ":0400100001020304E2\r\n:00000055AB\r\n:02FFFF00ABCD88\r\n:00000001FF\r\n";
    write_file(at("SPARSE.HEX"), sparse);
    ASSERT_EQ(image_tool("to-bin SPARSE.HEX SPARSE.BIN").status, 0);
    ASSERT_EQ(image_tool("from-bin SPARSE.BIN AGAIN.HEX").status, 0);
    // Both images are loaded through the library, because their texts differ: the second has
    // records for the gaps too. What has to match is the banks they load to.
    const odflash::BankedImage first = odflash::read_banked_image(read_bytes(at("SPARSE.HEX")));
    const odflash::BankedImage again = odflash::read_banked_image(read_bytes(at("AGAIN.HEX")));
    ASSERT_FALSE(first.problem);
    ASSERT_FALSE(again.problem);
    EXPECT_EQ(again.bank_count(), 2u);
    EXPECT_TRUE(again.bytes == first.bytes);
    // The dump holds whole banks although just six bytes were written by records.
    EXPECT_EQ(read_bytes(at("SPARSE.BIN")).size(), 2 * BANK);
    EXPECT_EQ(image_tool("diff SPARSE.HEX AGAIN.HEX").status, 0);

    // --fill FF gives the erased chip's view instead.
    ASSERT_EQ(image_tool("to-bin --fill FF SPARSE.HEX ERASED.BIN").status, 0);
    // Only the gaps may change with the fill value. The written bytes keep their places, including
    // CDh, which wrapped to the start of bank 1.
    const Bytes erased = read_bytes(at("ERASED.BIN"));
    EXPECT_EQ(erased[0x0000], 0xFF);
    EXPECT_EQ(erased[0x0010], 0x01);
    EXPECT_EQ(erased[BANK + 0x0000], 0xCD);
    EXPECT_EQ(erased[BANK + 0xFFFF], 0xAB);
    EXPECT_EQ(erased[BANK + 0x0001], 0xFF);
}

TEST_F(ImageTool, OutputsAreKeptUnlessForced) {
    write_file(at("DUMP.BIN"), pattern(1, 3));
    // The existing file is in lower case while the command asks for OUT.HEX. On a file system that
    // tells them apart, a plain test for existence would miss it and leave two files that odflash
    // cannot tell from each other by name.
    write_file(at("out.hex"), std::string("keep me"));
    const ProgramRun refused = image_tool("from-bin DUMP.BIN OUT.HEX");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "odflash-image: OUT.HEX: exists, kept (--force replaces it)\n");
    EXPECT_EQ(read_text(at("out.hex")), "keep me");
    EXPECT_EQ(image_tool("from-bin --force DUMP.BIN OUT.HEX").status, 0);
    // The old words "keep me" are no banked image, so a status of 0 shows that the contents really
    // were replaced.
    EXPECT_EQ(image_tool("check out.hex").status, 0);
    // Nothing is left behind under a temporary name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at(""))) {
        const std::string name = entry.path().filename().string();
        if (name != ".out" && name != ".err") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    // The replaced file keeps the spelling it had on disk: out.hex is there and no OUT.HEX has
    // appeared.
    EXPECT_EQ(names, (std::vector<std::string>{"DUMP.BIN", "out.hex"}));
}

// What stands at an output's name and is not a regular file is never replaced, forced or not:
// it is still there, of its kind, and nothing is left beside it.
struct NonRegularOutput {
    const char* what;
    std::string words;  // how the refusal names it
    // Creates the object at the given path. Whatever a link points to is put beside it under the
    // same name with a suffix, and the test's cleanup removes both.
    void (*make)(const fs::path& at);
};

// The makers return void because GoogleTest's ASSERT macros leave the function with a plain
// return.
void make_fifo(const fs::path& at) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
}
void make_socket(const fs::path& at) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the closing zero, and
    // it has to stand before strcpy, which checks no length. A very long temporary folder ends up
    // here as a failed assertion.
    ASSERT_LT(at.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, at.c_str());
    // It is bind that creates the socket's entry in the file system. The entry outlives the
    // descriptor, so closing it afterwards leaves the object the test needs.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}
void make_folder(const fs::path& at) {
    fs::create_directory(at);
}
void make_link_to_fifo(const fs::path& at) {
    make_fifo(at.string() + "-fifo");
    // The target is a bare file name, which a relative link resolves from its own folder. O thus
    // points to O-fifo next to it.
    fs::create_symlink(at.filename().string() + "-fifo", at);
}
void make_link_to_folder(const fs::path& at) {
    fs::create_directory(at.string() + "-folder");
    fs::create_symlink(at.filename().string() + "-folder", at);
}
void make_link_to_file(const fs::path& at) {
    // The contents let the test see whether a refused command wrote through the link into its
    // target.
    write_file(at.string() + "-file", std::string("linked"));
    fs::create_symlink(at.filename().string() + "-file", at);
}
void make_dangling_link(const fs::path& at) {
    // No test file is called nowhere, so the link itself exists while following it finds nothing.
    fs::create_symlink("nowhere", at);
}

// Directory order is unspecified, so the names are sorted to make two listings comparable. The
// capture files are left out because they come from run and not from the tool.
std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != ".out" && name != ".err") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ImageTool, OnlyARegularFileIsEverReplaced) {
    const std::vector<NonRegularOutput> cases = {
        {"fifo", "a FIFO", make_fifo},
        {"socket", "a socket", make_socket},
        {"folder", "a folder", make_folder},
        {"link to a fifo", "a symbolic link to a FIFO", make_link_to_fifo},
        {"link to a folder", "a symbolic link to a folder", make_link_to_folder},
        {"link to a file", "a symbolic link to a regular file", make_link_to_file},
        {"dangling link", "a symbolic link to nothing", make_dangling_link},
    };
    write_file(at("DUMP.BIN"), pattern(1, 3));
    ASSERT_EQ(image_tool("from-bin DUMP.BIN DUMP.HEX").status, 0);
    // Taken before any case is made. The difference from this list is later what the cleanup may
    // delete, so DUMP.BIN and DUMP.HEX survive for the next round.
    const std::vector<std::string> before = folder_listing(at(""));
    for (const NonRegularOutput& c : cases) {
        // Both directions of conversion, each with and without --force. The option has to make no
        // difference here, neither to the outcome nor to the message.
        for (const std::string command : {"to-bin DUMP.HEX", "to-bin --force DUMP.HEX",
                                          "from-bin DUMP.BIN", "from-bin --force DUMP.BIN"}) {
            SCOPED_TRACE(std::string(c.what) + ": " + command);
            const fs::path out = at("O");
            c.make(out);
            // symlink_status looks at the link itself. Plain status would follow it, and a link
            // replaced by a regular file would then look unchanged in the case of a link to a
            // file.
            const fs::file_status kind = fs::symlink_status(out);
            // Listed after the object was made and before the tool runs, so that a leftover
            // temporary file would show as an extra name.
            const std::vector<std::string> made = folder_listing(at(""));
            const ProgramRun run = image_tool(command + " O");
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, "odflash-image: O: " + c.words +
                                   ", not a regular file: refused (only a regular file is ever "
                                   "replaced; - writes to standard output)\n");
            EXPECT_EQ(fs::symlink_status(out).type(), kind.type());
            EXPECT_EQ(folder_listing(at("")), made);
            if (std::string(c.what) == "link to a file") {
                // The link being intact is not enough: its target must not have been overwritten
                // through it either.
                EXPECT_EQ(read_text(at("O-file")), "linked");
            }
            for (const std::string& name : made) {
                if (std::find(before.begin(), before.end(), name) == before.end()) {
                    // Clears O and its companion so that the next command can make them afresh.
                    // remove_all deletes a link without following it and also takes a folder.
                    fs::remove_all(at(name));
                }
            }
        }
    }
}

// "-" streams the output to standard output and makes no file.
TEST_F(ImageTool, DashWritesToStandardOutput) {
    const Bytes dump = pattern(2, 5);
    write_file(at("DUMP.BIN"), dump);
    ASSERT_EQ(image_tool("from-bin DUMP.BIN DUMP.HEX").status, 0);
    const ProgramRun text = image_tool("from-bin DUMP.BIN -");
    EXPECT_EQ(text.status, 0);
    // Standard output has to carry the image and nothing else; a progress message among it would
    // break this comparison and any pipe that reads it.
    EXPECT_EQ(text.out, read_text(at("DUMP.HEX")));
    const ProgramRun bytes = image_tool("to-bin DUMP.HEX -");
    EXPECT_EQ(bytes.status, 0);
    EXPECT_TRUE(Bytes(bytes.out.begin(), bytes.out.end()) == dump);
    // Shows in particular that no file named "-" was made.
    EXPECT_EQ(folder_listing(at("")), (std::vector<std::string>{"DUMP.BIN", "DUMP.HEX"}));
}

TEST_F(ImageTool, DiffShowsRunsAsBankOffsetRanges) {
    Bytes a = pattern(2, 5);
    Bytes b = a;
    // Flipping a bit guarantees a change whatever the filler holds. 0010h and 0011h are neighbours
    // and form one run; 0x1FFFF is bank 1, offset FFFFh, and forms the second.
    b[0x0010] ^= 1;
    b[0x0011] ^= 1;
    b[0x1FFFF] ^= 1;
    write_file(at("A.BIN"), a);
    write_file(at("B.BIN"), b);
    ASSERT_EQ(image_tool("from-bin B.BIN B.HEX").status, 0);
    // One side is a raw dump and the other a banked image. Both are brought to plain banks first,
    // so the form of a file is not itself a difference.
    const ProgramRun diff = image_tool("diff A.BIN B.HEX");
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.out,
              "0:0010h-0:0011h: 2 bytes differ\n"
              "1:FFFFh-1:FFFFh: 1 byte differs\n"
              "A.BIN (2 banks) and B.HEX (2 banks) differ in 3 bytes, 2 runs\n");
    // The limit cuts the list of runs but not the counting: the summary still gives 3 bytes and 2
    // runs.
    const ProgramRun capped = image_tool("diff --max-lines 1 A.BIN B.HEX");
    EXPECT_EQ(capped.out,
              "0:0010h-0:0011h: 2 bytes differ\n"
              "... and 1 more run\n"
              "A.BIN (2 banks) and B.HEX (2 banks) differ in 3 bytes, 2 runs\n");
    // The bank that one file lacks is reported as present in the other alone, and its 65536 bytes
    // count as differing.
    write_file(at("ONE.BIN"), Bytes(a.begin(), a.begin() + BANK));
    const ProgramRun shorter = image_tool("diff A.BIN ONE.BIN");
    EXPECT_EQ(shorter.out,
              "1:0000h-1:FFFFh: only in A.BIN\n"
              "A.BIN (2 banks) and ONE.BIN (1 bank) differ in 65536 bytes, 1 run\n");
    EXPECT_EQ(image_tool("diff A.BIN A.BIN").out, "A.BIN and A.BIN are equal: 2 banks\n");
    Bytes c = a;
    c[0x8000] ^= 0x80;
    write_file(at("C.BIN"), c);
    EXPECT_EQ(image_tool("diff A.BIN C.BIN").out,
              "0:8000h-0:8000h: 1 byte differs\n"
              "A.BIN (2 banks) and C.BIN (2 banks) differ in 1 byte, 1 run\n");
    // A malformed image is a bad file, exit 1, as check counts it; an empty one is no raw dump.
    write_file(at("BAD.HEX"), std::string(":10zz\n"));
    EXPECT_EQ(image_tool("diff BAD.HEX A.BIN").status, 1);
    // A size of zero is a multiple of the bank size too, so the hint about raw bytes needs a case
    // of its own for an empty file.
    write_file(at("EMPTY.HEX"), std::string());
    const ProgramRun empty = image_tool("check EMPTY.HEX");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out.find("raw bytes"), std::string::npos) << empty.out;
    fs::create_directory(at("FOLDER"));
    const ProgramRun folder = image_tool("info FOLDER");
    // Status 2 means the command could not be carried out, while 1 means a file was read and found
    // bad or different.
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err,
              "odflash-image: FOLDER in the current folder is a folder, not an image file\n");
}

// A backup makes a twin of the drive it came from: the same update on the twin and on the drive
// gives the same screen and the same flash. The backup here is from-bin of the drive's flash,
// the banked form odflash-backup writes.
TEST_F(ImageTool, TwinFromABackupRehearsesTheSameUpdate) {
    fs::copy_file(ODFLASH_SAMPLE_IMAGE_PATH, at("QMX105.HEX"));
    // No image called NOSUCH exists, so the update stops with 252 before it writes. The run is
    // made for its side effect: DRIVE.BIN, the flash of a new drive with its factory firmware,
    // revision 1.00.
    ASSERT_EQ(sim("--quiet --chip AM29F010 --flash DRIVE.BIN -- NOSUCH").status, 252);
    ASSERT_EQ(image_tool("from-bin DRIVE.BIN BACKUP.HEX").status, 0);
    EXPECT_EQ(image_tool("diff BACKUP.HEX DRIVE.BIN").status, 0);
    // The factory firmware keeps its INQUIRY block in the last bank, where the update looks.
    EXPECT_EQ(image_tool("info BACKUP.HEX").out,
              "BACKUP.HEX: banked image of 2 banks; odflash takes it\n"
              "  bank 0: " +
                  WHOLE_BANK + "  bank 1: " + WHOLE_BANK +
                  "  after: vendor \"KV      \", product \"DVD-ROM QMX4417C\", revision \"1.00\" "
                  "(bank 1, offset 6000h)\n"
                  "  checksum: " +
                  checksum_of(read_bytes(at("DRIVE.BIN"))) + "\n" + PARTS_TWO_BANKS +
                  SHORT_TWO_BANKS);
    // The simulator rewrites its flash file during an update, so the twin gets a copy and the
    // backup stays as it was.
    fs::copy_file(at("BACKUP.HEX"), at("TWIN.HEX"));

    const ProgramRun twin =
        sim("--quiet --chip AM29F010 --flash TWIN.HEX --screen twin.txt -- QMX105");
    // The same update with the same chip, differing just in the form of the flash file. It also
    // moves DRIVE.BIN from the factory firmware to the new one, which the comparisons further down
    // rely on.
    const ProgramRun drive =
        sim("--quiet --chip AM29F010 --flash DRIVE.BIN --screen drive.txt -- QMX105");
    EXPECT_EQ(twin.status, 0) << twin.err;
    EXPECT_EQ(drive.status, 0) << drive.err;
    EXPECT_EQ(read_text(at("twin.txt")), read_text(at("drive.txt")));
    // The twin's flash file stays a sound banked image, and holds what the drive's holds: a
    // generated sample, which check answers odflash would refuse on a real drive.
    EXPECT_EQ(image_tool("info TWIN.HEX").status, 0);
    EXPECT_EQ(image_tool("check TWIN.HEX").status, 1);
    EXPECT_EQ(image_tool("diff TWIN.HEX DRIVE.BIN").status, 0);
    // This equality holds because the image's two banks fill the 128 KiB chip, leaving no old
    // contents behind.
    EXPECT_EQ(image_tool("diff TWIN.HEX QMX105.HEX").status, 0);

    // A new drive named FILE.HEX keeps its flash as a banked image.
    EXPECT_EQ(sim("--quiet --chip AM29F010 --flash NEW.HEX -- NOSUCH").status, 252);
    // The factory firmware bears no sample mark, so check accepts this file, unlike the twin after
    // its update.
    EXPECT_EQ(image_tool("check NEW.HEX").out, "NEW.HEX: odflash takes it: 2 banks\n");
    // A new drive holds the factory firmware, while DRIVE.BIN has been updated in the meantime, so
    // the two must differ.
    EXPECT_EQ(image_tool("diff NEW.HEX DRIVE.BIN").status, 1);

    // A malformed backup is refused before the run, with the parser's diagnostic.
    write_file(at("BROKEN.HEX"), ":02000000ABCD87\r\n:00000001FF\r\n");
    const ProgramRun broken = sim("--quiet --flash BROKEN.HEX -- QMX105");
    EXPECT_EQ(broken.status, 2);
    EXPECT_NE(broken.err.find("BROKEN.HEX:1:14: checksum: the record says 87h, its bytes make 86h"),
              std::string::npos)
        << broken.err;
}

// check as the gate before the update, `check && odflash NAME`: it exits 0 exactly when the
// update, on the part named or on any part, goes past its refusals to the first erase. The
// simulated PC refusing samples as the real odflash does is the judge.
TEST_F(ImageTool, CheckPassesExactlyWhatTheUpdateWrites) {
    Bytes good = pattern(2, 11);
    // 0x16000 is bank 1, offset 6000h: in the last bank and within its first 32 KiB, where the
    // identity is looked for.
    place(good, 0x16000, identity_block("DVD-ROM QMX4417C", "1.06"));
    write_file(at("GOOD.BIN"), good);
    Bytes other = pattern(2, 12);
    place(other, 0x16000, identity_block("CD-ROM OTHER", "2.00"));
    write_file(at("OTHER.BIN"), other);
    Bytes sample = good;
    // The mark lands in bank 0 while the identity is in bank 1, so the search for it cannot be
    // confined to the last bank.
    place(sample, 0xC000, Bytes(odflash::SAMPLE_MARK.begin(), odflash::SAMPLE_MARK.end()));
    write_file(at("SAMPLE.BIN"), sample);
    Bytes nine = pattern(9, 13);
    write_file(at("NINE.BIN"), nine);
    for (const char* name : {"GOOD", "OTHER", "SAMPLE", "NINE"}) {
        const std::string command = std::string("from-bin ") + name + ".BIN " + name + ".HEX";
        ASSERT_EQ(image_tool(command).status, 0) << name;
    }
    write_file(at("BAD.HEX"), std::string(":10zz\n"));
    // One image judged twice, by check and by the simulated update. The two chip fields are
    // separate because check may be given no part or another spelling of one, whereas the
    // simulator is given its own plain name for the part.
    struct Gate {
        const char* image;
        const char* chip;      // --chip of odflash-image; "" for none
        const char* sim_chip;  // --chip of odflash-sim
        int status;
        // Looked for anywhere in the output, so a row can give a whole line or just the phrase
        // that matters.
        const char* says;
    };
    // clang-format off
    const Gate gates[] = {
        {"GOOD", "", "SST39SF010", 0, "GOOD.HEX: odflash takes it: 2 banks\n"},
        {"GOOD", "SST39SF010", "SST39SF010", 0, "GOOD.HEX: odflash takes it: 2 banks; fits SST(SST39SF010), 2 of 2 banks\n"},
        {"GOOD", "SST(SST39SF010)", "SST39SF010", 0, "fits SST(SST39SF010)"},
        {"GOOD", "b5bfh", "SST39SF010", 0, "fits SST(SST39SF010)"},
        {"GOOD", "AT29C512", "AT29C512", 1, "GOOD.HEX: odflash refuses it before any erase on ATMEL(AT29C512) with code 13 (exit status 242), flash size is smaller than the selected address!: 2 banks\n"},
        {"GOOD", "W29EE512", "W29EE512", 1, "on WINBOND(W29C512A/W29EE512) with code 13"},
        {"OTHER", "", "SST39SF010", 1, "the identity names another model"},
        {"SAMPLE", "", "SST39SF010", 1, "a generated sample"},
        {"NINE", "", "SST39SF020", 1, "on every part it knows with code 13"},
        {"BAD", "", "SST39SF010", 1, "odflash stops with code 6"},
    };
    // clang-format on
    for (const Gate& gate : gates) {
        // The single quotes are needed for SST(SST39SF010), whose parentheses the shell would
        // otherwise read as syntax.
        const std::string chip = *gate.chip ? std::string(" --chip '") + gate.chip + "'" : "";
        const ProgramRun check = image_tool("check" + chip + " " + gate.image + ".HEX");
        EXPECT_EQ(check.status, gate.status) << gate.image << chip << ": " << check.out;
        EXPECT_NE(check.out.find(gate.says), std::string::npos) << check.out;
        const ProgramRun update = sim(std::string("--quiet --refuse-samples --chip ") +
                                      gate.sim_chip + " --flash F.BIN -- " + gate.image);
        // Compares success with success and not the numbers, since check answers 1 where the
        // update answers 241, 242 or 249.
        EXPECT_EQ(check.status == 0, update.status == 0)
            << gate.image << chip << ": the update ended " << update.status << ": " << update.err;
        // Each row has to start from a new drive. A flash file left over would hold the previous
        // row's image, and the chip size changes between rows.
        fs::remove(at("F.BIN"));
    }
    // info reads an image no part holds to its end (status 0), and its headline says what
    // check says, never that the update takes it.
    const ProgramRun info = image_tool("info NINE.HEX");
    EXPECT_EQ(info.status, 0) << info.err;
    // Searching backwards from position 0 can match at the very start alone, so this tests the
    // beginning of the output and leaves the rest of the line open.
    EXPECT_EQ(info.out.rfind("NINE.HEX: banked image of 9 banks; odflash refuses it before any "
                             "erase on every part it knows with code 13 (exit status 242), ",
                             0),
              0u)
        << info.out;
    const nlohmann::json nine_info = nlohmann::json::parse(image_tool("info --json NINE.HEX").out);
    EXPECT_EQ(nine_info["files"][0]["verdict"], "refuses");
    EXPECT_EQ(nine_info["files"][0]["refusal"], "larger-than-part");
}

TEST_F(ImageTool, CommandLine) {
    const ProgramRun help = image_tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: odflash-image info [--json] FILE...\n", 0), 0u);
    const ProgramRun version = image_tool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("odflash-image ", 0), 0u);
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "odflash-image: no command\n"},
        {"frobnicate X", "odflash-image: unknown command frobnicate\n"},
        {"info", "odflash-image: info wants at least one FILE\n"},
        {"diff A", "odflash-image: diff wants two files\n"},
        {"diff --json A B", "odflash-image: --json goes with info and check\n"},
        {"to-bin --fill 1FF A B", "odflash-image: --fill wants a byte in hex, 00 to FF\n"},
        {"check --bogus A", "odflash-image: unknown option --bogus\n"},
        {"check --chip", "odflash-image: --chip wants a part, as odflash-probe shows it\n"},
        {"check --chip XY29F999 A", "odflash-image: --chip: no part the tool knows is XY29F999\n"},
        {"check --chip SST A", "odflash-image: --chip: no part the tool knows is SST\n"},
        {"info --chip SST39SF010 A", "odflash-image: --chip goes with check\n"},
    };
    // clang-format on
    for (const auto& [arguments, first_line] : refused) {
        // None of the files A, B or X exists, yet the message is about the command line: that is
        // checked before any file is looked for.
        const ProgramRun run = image_tool(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        // Misuse of the command line ends with a pointer to --help. The missing file below is no
        // such misuse, and its message has no second line.
        EXPECT_EQ(run.err, first_line + "Try 'odflash-image --help'.\n") << arguments;
    }
    const ProgramRun missing = image_tool("check NOSUCH.HEX");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "odflash-image: there is no file NOSUCH.HEX (in any case of its "
              "letters) in the current folder\n");
}

// The run log in words, as the boot disk's page shows it: the last runs, newest last, an update
// that started and never finished said loudly, a line that is no record kept in its place.
TEST_F(ImageTool, LogShowsTheLastRunsInWords) {
    fs::copy_file(ODFLASH_SAMPLE_IMAGE_PATH, at("QMX105.HEX"));
    // Writes the sample to F.BIN and puts its started and finished records in the log. The 3 is
    // the drive position, shown as SECONDARY MASTER.
    ASSERT_EQ(sim("--quiet --flash F.BIN -- QMX105 3").status, 0);
    // Uses the same F.BIN, so the drive now reports revision 1.05. The key n answers the
    // confirmation, and the update ends with 20 and leaves the flash as it is.
    ASSERT_EQ(sim("--quiet --flash F.BIN --confirm --keys n -- QMX105").status, 20);
    // The log is the simulator's own, and two lines are added by hand to it: a started record with
    // no finish after it, and a line that is not JSON.
    std::string log = read_text(at("ODFLASH.LOG"));
    ASSERT_FALSE(log.empty());
    log +=
        "{\"time\":\"2000-01-01T00:01:00Z\",\"program\":\"odflash\",\"arguments\":[\"OLD\"],"
        "\"event\":\"started\",\"position\":3,\"drive\":{\"vendor\":\"KV\",\"product\":"
        "\"DVD-ROM QMX4417C\",\"revision\":\"1.05\"},\"part\":\"SST(SST39SF010)\",\"image\":"
        "\"OLD.HEX\",\"image_checksum\":\"0F0F\",\"revision_after\":\"1.00\",\"exit_status\":"
        "null,\"flash\":\"untouched\",\"download_mode\":true}\n"
        "not a record\n";
    write_file(at("ODFLASH.LOG"), log);

    const ProgramRun last = image_tool("log ODFLASH.LOG");
    EXPECT_EQ(last.status, 0) << last.err;
    // Without a limit the three newest entries are shown. The four checksum characters are copied
    // from the output itself, so their value is not tested here. With no bracket in the output,
    // npos + 1 wraps to 0 and the comparison simply fails instead of throwing.
    EXPECT_EQ(last.out,
              "2000-01-01 00:00:00  odflash QMX105: not written, the question answered no "
              "(exit 20), flash untouched, drive on SECONDARY MASTER, rev. 1.05, QMX105.HEX [" +
                  last.out.substr(last.out.find('[') + 1, 4) +
                  "]\n"
                  "2000-01-01 00:01:00  odflash OLD: STARTED WRITING AND NEVER FINISHED, drive "
                  "on SECONDARY MASTER, rev. 1.05 -> 1.00, OLD.HEX [0F0F]\n"
                  "(a line that is no record of the log)\n");

    // Nine is more than the log holds, so the first run's records, dropped above, appear as well.
    // A start that did finish is worded quietly, in contrast to the capitals for the one that did
    // not.
    const ProgramRun all = image_tool("log --max-lines 9 ODFLASH.LOG");
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("  odflash QMX105 3: started writing, drive on SECONDARY MASTER, "
                           "rev. 1.00 -> 1.05"),
              std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("  odflash QMX105 3: done (exit 0), flash written"), std::string::npos)
        << all.out;

    // A log that is not there and a command without a file both end with 2, as the other commands
    // do for input they cannot use.
    EXPECT_EQ(image_tool("log NOSUCH.LOG").status, 2);
    EXPECT_EQ(image_tool("log").status, 2);
}

}  // namespace
