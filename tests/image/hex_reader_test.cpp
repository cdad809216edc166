// The HEX bank reader against files of the simulated PC: what each call answers, the 64 KiB it
// leaves in the bank's two blocks, and the identity it finds.

#include "image/hex_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/banked_image.hpp"
#include "image/image_bank.hpp"
#include "image/sample_mark.hpp"
#include "platform/host_text_file.hpp"
#include "platform/sim/sim_machine.hpp"
#include "run/resource_slots.hpp"

namespace odflash {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t SLOT = 0x8000;
constexpr std::size_t BANK = 0x10000;

struct FatalErrorRaised {
    ErrorCode code;
};

// Stands in for the app's report: remembers the code and leaves the call.
class RaisingReporter : public FatalErrorReporter {
  public:
    [[noreturn]] void fatal_error(ErrorCode code) override {
        raised.push_back(code);
        throw FatalErrorRaised{code};
    }
    std::vector<ErrorCode> raised;
};

// --- Records, written here independently of the tool's tools ---

std::string hex_byte(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string record(std::uint8_t count, std::uint16_t address, std::uint8_t type,
                   const Bytes& data) {
    std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    std::string text = ":" + hex_byte(count) + hex_byte(static_cast<std::uint8_t>(address >> 8)) +
                       hex_byte(static_cast<std::uint8_t>(address & 0xFF)) + hex_byte(type);
    for (const std::uint8_t byte : data) {
        text += hex_byte(byte);
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    return text + hex_byte(static_cast<std::uint8_t>(0x100 - sum)) + "\r\n";
}

std::string data(std::uint16_t address, const Bytes& bytes) {
    return record(static_cast<std::uint8_t>(bytes.size()), address, 0x00, bytes);
}

const std::string END_OF_FILE = ":00000001FF\r\n";
const std::string END_OF_BANK = ":00000055AB\r\n";

// Two INQUIRY blocks told apart by their revision.
Bytes identity(const char* revision) {
    Bytes block = {0x05, 0x80, 0x00, 0x31, 0x5B, 0x00, 0x00, 0x00};
    for (const char c : std::string("KV      DVD-ROM QMX4417C"))
        block.push_back(static_cast<std::uint8_t>(c));
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(revision[i]));
    return block;
}
const Bytes IDENTITY_A = identity("1.05");
const Bytes IDENTITY_B = identity("2.00");
const Bytes NO_IDENTITY(36, 0x00);

std::string with_bit7(const std::string& text) {
    std::string out;
    for (const char c : text)
        out.push_back(static_cast<char>(static_cast<unsigned char>(c) | 0x80));
    return out;
}

// --- The table ---

struct Store {
    std::size_t bank_offset;
    Bytes bytes;
};

// One call of load_hex_bank: its answer, or the code it ended the run with.
struct Call {
    BankRead result;
    std::optional<ErrorCode> fatal;
    std::vector<Store> bank;  // bytes the bank holds afterwards; every other byte is 00h
};

using enum BankRead;

Call answers(BankRead result, std::vector<Store> bank = {}) {
    return {result, std::nullopt, std::move(bank)};
}
Call ends_run(ErrorCode code, std::vector<Store> bank = {}) {
    return {BadRecord, code, std::move(bank)};
}

struct ReaderCase {
    const char* name;
    std::string file;
    std::vector<Call> calls;
    Bytes identity;  // image_identity after the last call
};

const std::vector<ReaderCase>& reader_cases() {
    static const std::vector<ReaderCase> cases = {
        // The end-of-file record alone: one bank of zero bytes.
        {"end_of_file_alone", ":00000001FF", {answers(EndOfFile)}, NO_IDENTITY},
        // End of bank, then end of file: a second, all-zero bank.
        {"end_of_bank_then_end_of_file",
         END_OF_BANK + END_OF_FILE,
         {answers(EndOfBank), answers(EndOfFile)},
         NO_IDENTITY},
        // Data in two banks: each call holds only its own bank.
        {"two_banks",
         data(0x0010, {0x11, 0x22}) + END_OF_BANK + data(0x0010, {0x33}) + END_OF_FILE,
         {answers(EndOfBank, {{0x0010, {0x11, 0x22}}}), answers(EndOfFile, {{0x0010, {0x33}}})},
         NO_IDENTITY},
        // A record across 7FFFh continues in slot 1.
        {"wrap_into_slot_1",
         ":027FFF0012343A\r\n" + END_OF_FILE,
         {answers(EndOfFile, {{0x7FFF, {0x12, 0x34}}})},
         NO_IDENTITY},
        // A record across FFFFh wraps to offset 0 of the same bank.
        {"wrap_inside_bank",
         ":02FFFF00ABCD88\r\n" + END_OF_FILE,
         {answers(EndOfFile, {{0xFFFF, {0xAB}}, {0x0000, {0xCD}}})},
         NO_IDENTITY},
        // A later record overwrites an earlier one, partly.
        {"overwrite",
         data(0x0100, {1, 2, 3, 4}) + data(0x0102, {0xEE}) + END_OF_FILE,
         {answers(EndOfFile, {{0x0100, {1, 2, 0xEE, 4}}})},
         NO_IDENTITY},
        // Lower-case digits, in data and checksum.
        {"lower_case",
         ":02000000abcd86\r\n:00000001ff\r\n",
         {answers(EndOfFile, {{0, {0xAB, 0xCD}}})},
         NO_IDENTITY},
        // Every byte with bit 7 set, colons included, and the text between records too.
        {"bit_7_set",
         with_bit7("junk " + data(0x1234, {0x5A, 0xA5}) + END_OF_FILE),
         {answers(EndOfFile, {{0x1234, {0x5A, 0xA5}}})},
         NO_IDENTITY},
        // Anything without a colon may stand between records.
        {"text_between_records",
         "image for the drive\n\n  " + data(0x0001, {0x77}) + "\n;;;\n" + END_OF_FILE,
         {answers(EndOfFile, {{0x0001, {0x77}}})},
         NO_IDENTITY},
        // Nothing is skipped inside a record: a blank is no digit.
        {"blank_inside_record",
         ":02000000AB CD86\r\n" + END_OF_FILE,
         {ends_run(ErrorCode::InputFormat)},
         NO_IDENTITY},
        {"letter_g_inside_record",
         ":0200000GABCD86\r\n" + END_OF_FILE,
         {ends_run(ErrorCode::InputFormat)},
         NO_IDENTITY},
        // Records stored before a fault stay; nothing is rolled back. The faulty record's own
        // bytes are not stored: the run ends before any of them could reach the flash.
        {"fault_after_stored_bytes",
         data(0x0200, {0x99}) + ":02000000AB\n" + END_OF_FILE,
         {ends_run(ErrorCode::InputFormat, {{0x0200, {0x99}}})},
         NO_IDENTITY},
        // A data record whose checksum does not add up.
        {"data_checksum_wrong",
         ":02000000ABCD87\r\n" + END_OF_FILE,
         {answers(BadRecord)},
         NO_IDENTITY},
        // The extended linear address record is not part of the format.
        {"type_04", ":00000004FC\r\n" + END_OF_FILE, {answers(BadRecord)}, NO_IDENTITY},
        {"type_02", ":020000021000EC\r\n" + END_OF_FILE, {answers(BadRecord)}, NO_IDENTITY},
        // End records with count 1 fail even when the checksum adds up.
        {"end_of_file_count_1", ":01000001FE\r\n", {answers(BadRecord)}, NO_IDENTITY},
        {"end_of_bank_count_1", ":01000055AA\r\n" + END_OF_FILE, {answers(BadRecord)}, NO_IDENTITY},
        // End records with a wrong checksum.
        {"end_of_file_checksum_wrong", ":00000001FE\r\n", {answers(BadRecord)}, NO_IDENTITY},
        {"end_of_bank_checksum_wrong",
         ":00000055AC\r\n" + END_OF_FILE,
         {answers(BadRecord)},
         NO_IDENTITY},
        // The address of an end record is read and ignored.
        {"end_of_file_with_address", ":00123401B9\r\n", {answers(EndOfFile)}, NO_IDENTITY},
        // A file that ends inside a record, or before any record.
        {"ends_inside_record", ":0200000012", {ends_run(ErrorCode::InputFormat)}, NO_IDENTITY},
        {"ends_after_colon",
         data(0, {1}) + ":",
         {ends_run(ErrorCode::InputFormat, {{0, {1}}})},
         NO_IDENTITY},
        {"empty_file", "", {ends_run(ErrorCode::InputFormat)}, NO_IDENTITY},
        {"no_end_record",
         data(0, {1}),
         {ends_run(ErrorCode::InputFormat, {{0, {1}}})},
         NO_IDENTITY},
        // A file whose last record is an end-of-bank record: the call after that bank fails.
        {"ends_after_end_of_bank",
         data(0, {5}) + END_OF_BANK,
         {answers(EndOfBank, {{0, {5}}}), ends_run(ErrorCode::InputFormat)},
         NO_IDENTITY},
        // Byte 1Ah ends a text-mode file before its end-of-file record.
        {"dos_end_mark_before_end",
         data(0, {5}) + "\x1A" + END_OF_FILE,
         {ends_run(ErrorCode::InputFormat, {{0, {5}}})},
         NO_IDENTITY},
        // Anything after the end-of-file record is never read.
        {"garbage_after_end", END_OF_FILE + ":zz\x1A:", {answers(EndOfFile)}, NO_IDENTITY},
        // The signature at 7FDCh, the last start at which 36 bytes fit in slot 0.
        {"identity_at_7fdc",
         data(0x7FDC, IDENTITY_A) + END_OF_FILE,
         {answers(EndOfFile, {{0x7FDC, IDENTITY_A}})},
         IDENTITY_A},
        // At 7FDDh the block runs into slot 1 and is not taken.
        {"identity_at_7fdd",
         data(0x7FDD, IDENTITY_A) + END_OF_FILE,
         {answers(EndOfFile, {{0x7FDD, IDENTITY_A}})},
         NO_IDENTITY},
        // At offset 0 of slot 0.
        {"identity_at_0",
         data(0x0000, IDENTITY_A) + END_OF_FILE,
         {answers(EndOfFile, {{0, IDENTITY_A}})},
         IDENTITY_A},
        // Twice in slot 0: the later occurrence is kept, whichever record came first.
        {"identity_twice",
         data(0x5000, IDENTITY_B) + data(0x1000, IDENTITY_A) + END_OF_FILE,
         {answers(EndOfFile, {{0x1000, IDENTITY_A}, {0x5000, IDENTITY_B}})},
         IDENTITY_B},
        // In slot 1 it is not searched.
        {"identity_in_slot_1",
         data(0x8000, IDENTITY_A) + END_OF_FILE,
         {answers(EndOfFile, {{0x8000, IDENTITY_A}})},
         NO_IDENTITY},
        // In an earlier bank it is not searched either.
        {"identity_in_earlier_bank",
         data(0x0100, IDENTITY_A) + END_OF_BANK + END_OF_FILE,
         {answers(EndOfBank, {{0x0100, IDENTITY_A}}), answers(EndOfFile)},
         NO_IDENTITY},
        // A bad record ends the call before the identity search.
        {"identity_then_bad_end",
         data(0x0100, IDENTITY_A) + ":00000001FE\r\n",
         {answers(BadRecord, {{0x0100, IDENTITY_A}})},
         NO_IDENTITY},
    };
    return cases;
}

void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.name;
}

// --- Fixture ---

Bytes bank_bytes(const std::vector<Store>& stores) {
    Bytes bank(BANK, 0x00);
    for (const Store& store : stores) {
        std::copy(store.bytes.begin(), store.bytes.end(),
                  bank.begin() + static_cast<std::ptrdiff_t>(store.bank_offset));
    }
    return bank;
}

class ReaderFixture {
  public:
    explicit ReaderFixture(const std::string& file, sim::SimConfig config = {})
        : machine(config), reader(machine, slots, reporter) {
        machine.add_file("IMAGE.HEX", file);
        open();
    }
    ~ReaderFixture() {
        reader.release_bank();
        close();
    }
    ReaderFixture(const ReaderFixture&) = delete;
    ReaderFixture& operator=(const ReaderFixture&) = delete;

    void open() { slots.image_file = machine.files().open_text_file("IMAGE.HEX"); }
    void close() { slots.image_file.reset(); }

    // Runs one call as the update run does: the slots empty before it.
    Call load() {
        reader.release_bank();
        try {
            return {reader.load_hex_bank(), std::nullopt, {}};
        } catch (const FatalErrorRaised& raised) {
            return {BadRecord, raised.code, {}};
        }
    }

    Bytes held_bank() const {
        Bytes bank;
        for (std::size_t slot = 0; slot < 2; ++slot) {
            const std::uint8_t* block = slots.bank_buffers[slot].get();
            if (block == nullptr) return bank;
            bank.insert(bank.end(), block, block + SLOT);
        }
        return bank;
    }

    sim::SimMachine machine;
    ResourceSlots slots;
    RaisingReporter reporter;
    HexReader reader;
};

Bytes identity_of(const HexReader& reader) {
    return Bytes(reader.image_identity.begin(), reader.image_identity.end());
}

class HexReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(HexReaderCases, AnswersBankBytesAndIdentity) {
    const ReaderCase& c = GetParam();
    ReaderFixture fixture(c.file);
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const Call& expected = c.calls[i];
        const Call got = fixture.load();
        EXPECT_EQ(got.fatal, expected.fatal);
        if (!expected.fatal) {
            EXPECT_EQ(got.result, expected.result);
        }
        EXPECT_EQ(fixture.reader.bank.bank_length(), BANK);
        EXPECT_TRUE(fixture.held_bank() == bank_bytes(expected.bank)) << "bank bytes differ";
        // The reader hands its blocks over and never releases them.
        EXPECT_EQ(fixture.machine.live_block_count(), 2u);
    }
    EXPECT_EQ(identity_of(fixture.reader), c.identity);
}

// The read-through gives the same verdict as reading the banks one by one, counts the banks,
// gives every block back and leaves image_identity alone.
TEST_P(HexReaderCases, ReadThroughAgreesWithBankByBank) {
    const ReaderCase& c = GetParam();
    const Call& last = c.calls.back();
    const bool sound = !last.fatal && last.result == EndOfFile;
    ReaderFixture fixture(c.file);
    const ImageCheck check = fixture.reader.read_image_through();
    if (sound) {
        EXPECT_EQ(check.failure, std::nullopt);
        EXPECT_EQ(check.bank_count, c.calls.size());
    } else {
        EXPECT_EQ(check.failure, ErrorCode::InputFormat);
        EXPECT_EQ(check.bank_count, c.calls.size() - 1);
    }
    EXPECT_TRUE(fixture.reporter.raised.empty());
    EXPECT_EQ(fixture.machine.live_block_count(), 0u);
    EXPECT_EQ(fixture.slots.bank_buffers, BankBuffers{});
    EXPECT_EQ(identity_of(fixture.reader), NO_IDENTITY);
}

// The whole-image reading on the same parser: the same banks, the same identity, and a problem
// exactly where the update would stop.
TEST_P(HexReaderCases, BankedImageAgreesWithTheReader) {
    const ReaderCase& c = GetParam();
    const Call& last = c.calls.back();
    const bool sound = !last.fatal && last.result == EndOfFile;
    std::unique_ptr<TextFile> file = make_memory_text_file(Bytes(c.file.begin(), c.file.end()));
    Bytes text(c.file.size() + 1);
    text.resize(file->read_bytes(text.data(), text.size()));
    const BankedImage image = read_banked_image(text);
    EXPECT_EQ(image.problem.has_value(), !sound);
    if (!sound) return;
    ASSERT_EQ(image.bank_count(), c.calls.size());
    for (std::uint32_t bank = 0; bank < image.bank_count(); ++bank) {
        const auto bytes = image.bank(bank);
        EXPECT_TRUE(Bytes(bytes.begin(), bytes.end()) == bank_bytes(c.calls[bank].bank))
            << "bank " << bank;
    }
    const auto identity = image.identity();
    EXPECT_EQ(Bytes(identity.begin(), identity.end()), c.identity);
    EXPECT_EQ(image.identity_offset().has_value(), c.identity != NO_IDENTITY);
    EXPECT_FALSE(image.holds_sample_mark());
}

TEST(BankedImage, HoldsTheSampleMarkWhereverItStands) {
    Bytes mark(SAMPLE_MARK.begin(), SAMPLE_MARK.end());
    // Across the end of the first bank into the second: the flash holds it there in one piece.
    const std::string across = data(0xFFF0, Bytes(mark.begin(), mark.begin() + 16)) + END_OF_BANK +
                               data(0x0000, Bytes(mark.begin() + 16, mark.end())) + END_OF_FILE;
    const std::string nowhere = data(0x0100, Bytes(mark.begin(), mark.end() - 1)) + END_OF_FILE;
    EXPECT_TRUE(read_banked_image(Bytes(across.begin(), across.end())).holds_sample_mark());
    EXPECT_FALSE(read_banked_image(Bytes(nowhere.begin(), nowhere.end())).holds_sample_mark());
}

INSTANTIATE_TEST_SUITE_P(Files, HexReaderCases, testing::ValuesIn(reader_cases()),
                         [](const testing::TestParamInfo<ReaderCase>& row) {
                             return row.param.name;
                         });

// After the read-through the run reopens the file and reads it again from its start.
TEST(HexReader, ReadsAgainAfterReadThroughAndReopen) {
    const std::string file =
        data(0x0010, {0x11}) + END_OF_BANK + data(0x7FDC, IDENTITY_A) + END_OF_FILE;
    ReaderFixture fixture(file);
    const ImageCheck check = fixture.reader.read_image_through();
    EXPECT_EQ(check.failure, std::nullopt);
    EXPECT_EQ(check.bank_count, 2u);
    fixture.close();
    fixture.open();
    EXPECT_EQ(fixture.load().result, EndOfBank);
    EXPECT_TRUE(fixture.held_bank() == bank_bytes({{0x0010, {0x11}}}));
    EXPECT_EQ(fixture.load().result, EndOfFile);
    EXPECT_EQ(identity_of(fixture.reader), IDENTITY_A);
}

// Or it takes the same open file back to its start: the banks come again, even with the file's
// name gone from the folder meanwhile. With no file open there is nothing to go back to.
TEST(HexReader, ReadsAgainAfterReadThroughAndRewind) {
    const std::string file =
        data(0x0010, {0x11}) + END_OF_BANK + data(0x7FDC, IDENTITY_A) + END_OF_FILE;
    sim::SimConfig removed;
    removed.faults.file_change_before_reread.removed = true;
    ReaderFixture fixture(file, removed);
    ASSERT_EQ(fixture.reader.read_image_through().failure, std::nullopt);
    ASSERT_TRUE(fixture.reader.rewind_image_file());
    EXPECT_TRUE(fixture.machine.file_names().empty());
    EXPECT_EQ(fixture.load().result, EndOfBank);
    EXPECT_TRUE(fixture.held_bank() == bank_bytes({{0x0010, {0x11}}}));
    EXPECT_EQ(fixture.load().result, EndOfFile);
    EXPECT_EQ(identity_of(fixture.reader), IDENTITY_A);
    fixture.close();
    EXPECT_FALSE(fixture.reader.rewind_image_file());
}

// Out of memory: code 11 from load_hex_bank, reported by the read-through. The block that was
// had stays in its slot for fatal_error to release.
TEST(HexReader, OutOfMemory) {
    sim::SimConfig one_block;
    one_block.memory_blocks = 1;
    {
        ReaderFixture fixture(END_OF_FILE, one_block);
        const Call got = fixture.load();
        EXPECT_EQ(got.fatal, ErrorCode::AllocateMemory);
        EXPECT_NE(fixture.slots.bank_buffers[0], nullptr);
        EXPECT_EQ(fixture.slots.bank_buffers[1], nullptr);
    }
    {
        ReaderFixture fixture(END_OF_FILE, one_block);
        const ImageCheck check = fixture.reader.read_image_through();
        EXPECT_EQ(check.failure, ErrorCode::AllocateMemory);
        EXPECT_EQ(check.bank_count, 0u);
        EXPECT_EQ(fixture.machine.live_block_count(), 0u);
        EXPECT_TRUE(fixture.reporter.raised.empty());
    }
    {
        // Memory that runs out in the third bank.
        sim::SimConfig five_blocks;
        five_blocks.faults.out_of_memory_after_blocks = 5;
        ReaderFixture fixture(END_OF_BANK + END_OF_BANK + END_OF_FILE, five_blocks);
        const ImageCheck check = fixture.reader.read_image_through();
        EXPECT_EQ(check.failure, ErrorCode::AllocateMemory);
        EXPECT_EQ(check.bank_count, 2u);
        EXPECT_EQ(fixture.machine.live_block_count(), 0u);
    }
}

// A medium that fails inside a record is a read error, not a malformed file: code 5, both ways.
// A file that merely ends there is malformed: code 6.
TEST(HexReader, ReadErrorInsideARecord) {
    sim::SimConfig failing;
    failing.faults.file_read_error_at_byte = 30;  // after the second record's first data byte
    const std::string file = data(0x0000, {1, 2, 3}) + data(0x0100, {4, 5, 6}) + END_OF_FILE;
    {
        ReaderFixture fixture(file, failing);
        EXPECT_EQ(fixture.load().fatal, ErrorCode::ReadInputFile);
        EXPECT_TRUE(fixture.held_bank() == bank_bytes({{0x0000, {1, 2, 3}}}));
    }
    {
        ReaderFixture fixture(file, failing);
        EXPECT_EQ(fixture.reader.read_image_through().failure, ErrorCode::ReadInputFile);
    }
    {
        ReaderFixture fixture(file.substr(0, 30));
        EXPECT_EQ(fixture.reader.read_image_through().failure, ErrorCode::InputFormat);
    }
}

// After a sound read-through each bank read again must be the bank it checked: a file changed
// in between ends the read with code 5 on the first bank that differs, before anything of it can
// be written; the banks before it are given as they were.
struct ChangedFileCase {
    const char* name;
    std::string read_through;
    std::string write_pass;
    std::size_t good_banks;  // banks read again before the one that stops the run
};

class HexReaderChangedFile : public testing::TestWithParam<ChangedFileCase> {};

TEST_P(HexReaderChangedFile, StopsBeforeTheBankThatDiffers) {
    const ChangedFileCase& c = GetParam();
    ReaderFixture fixture(c.read_through);
    ASSERT_EQ(fixture.reader.read_image_through().failure, std::nullopt);
    fixture.close();
    fixture.machine.add_file("IMAGE.HEX", c.write_pass);
    fixture.open();
    for (std::size_t bank = 0; bank < c.good_banks; ++bank) {
        EXPECT_EQ(fixture.load().fatal, std::nullopt) << "bank " << bank;
    }
    EXPECT_EQ(fixture.load().fatal, ErrorCode::ReadInputFile);
}

const std::string TWO_BANKS =
    data(0x0010, {0x11}) + END_OF_BANK + data(0x0020, {0x22}) + END_OF_FILE;

INSTANTIATE_TEST_SUITE_P(
    Files, HexReaderChangedFile,
    testing::Values(
        ChangedFileCase{"byte_changed_in_second_bank", TWO_BANKS,
                        data(0x0010, {0x11}) + END_OF_BANK + data(0x0020, {0x23}) + END_OF_FILE, 1},
        ChangedFileCase{"byte_changed_in_first_bank", TWO_BANKS,
                        data(0x0010, {0x12}) + END_OF_BANK + data(0x0020, {0x22}) + END_OF_FILE, 0},
        ChangedFileCase{
            "bank_added", TWO_BANKS,
            data(0x0010, {0x11}) + END_OF_BANK + data(0x0020, {0x22}) + END_OF_BANK + END_OF_FILE,
            1},
        ChangedFileCase{"ends_a_bank_early", TWO_BANKS, data(0x0010, {0x11}) + END_OF_FILE, 0},
        ChangedFileCase{"malformed_now", TWO_BANKS,
                        data(0x0010, {0x11}) + END_OF_BANK + ":0100200022BE\r\n" + END_OF_FILE, 1},
        ChangedFileCase{"cut_short", TWO_BANKS, TWO_BANKS.substr(0, 30), 1}),
    [](const testing::TestParamInfo<ChangedFileCase>& row) { return row.param.name; });

// The same file read again passes bank by bank, and the read-through's facts of each bank say
// what its records cover.
TEST(HexReader, ReadThroughFactsOfEachBank) {
    const std::string file = data(0x0010, {1, 2}) + data(0x0100, {3}) + END_OF_BANK + END_OF_BANK +
                             data(0xFFFF, {4, 5}) + END_OF_FILE;
    ReaderFixture fixture(file);
    const ImageCheck check = fixture.reader.read_image_through();
    ASSERT_EQ(check.failure, std::nullopt);
    ASSERT_EQ(check.banks.size(), 3u);
    EXPECT_EQ(check.banks[0].bytes_written, 3u);
    EXPECT_EQ(check.banks[0].written_runs, 2u);
    EXPECT_EQ(check.banks[0].records, 2u);
    EXPECT_EQ(check.banks[1].bytes_written, 0u);
    EXPECT_EQ(check.banks[1].written_runs, 0u);
    // FFFFh and, wrapped, 0000h: two runs at the two ends of the bank.
    EXPECT_EQ(check.banks[2].bytes_written, 2u);
    EXPECT_EQ(check.banks[2].written_runs, 2u);
    EXPECT_NE(check.banks[0].digest, check.banks[1].digest);
    fixture.close();
    fixture.open();
    EXPECT_EQ(fixture.load().result, EndOfBank);
    EXPECT_EQ(fixture.load().result, EndOfBank);
    EXPECT_EQ(fixture.load().result, EndOfFile);
}

// Past the banks any part holds, banks are counted and no longer kept.
TEST(HexReader, ReadThroughKeepsTheFactsOfTheBanksAPartHolds) {
    std::string file;
    for (std::uint32_t bank = 0; bank < 3 * MAX_CHECKED_BANKS; ++bank) file += END_OF_BANK;
    ReaderFixture fixture(file + END_OF_FILE);
    const ImageCheck check = fixture.reader.read_image_through();
    EXPECT_EQ(check.failure, std::nullopt);
    EXPECT_EQ(check.bank_count, 3 * MAX_CHECKED_BANKS + 1);
    EXPECT_EQ(check.banks.size(), MAX_CHECKED_BANKS);
}

// A caller that forgets to release a bank loses no block: the reader gives it back first.
TEST(HexReader, HeldBlocksAreReleasedBeforeTheNextBank) {
    ReaderFixture fixture(END_OF_BANK + END_OF_FILE);
    EXPECT_EQ(fixture.reader.load_hex_bank(), EndOfBank);
    EXPECT_EQ(fixture.reader.load_hex_bank(), EndOfFile);
    EXPECT_EQ(fixture.machine.live_block_count(), 2u);
}

// No file in the slot reads as a file that has ended.
TEST(HexReader, EmptyFileSlotIsAnEndedFile) {
    ReaderFixture fixture(END_OF_FILE);
    fixture.close();
    EXPECT_EQ(fixture.load().fatal, ErrorCode::InputFormat);
    EXPECT_EQ(fixture.reader.read_image_through().failure, ErrorCode::InputFormat);
}

// The cursor is left on the last byte stored; block_at_cursor gives the 128 bytes there.
TEST(ImageBank, CursorAndBlockAtCursor) {
    Bytes block(128);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::string file = ":02FFFF00ABCD88\r\n";
    for (std::size_t part = 0; part < 128; part += 32) {
        file += data(static_cast<std::uint16_t>(0x8080 + part),
                     Bytes(block.begin() + part, block.begin() + part + 32));
    }
    ReaderFixture fixture(file + END_OF_FILE);
    ASSERT_EQ(fixture.load().result, EndOfFile);
    EXPECT_EQ(fixture.reader.bank.bank_buffer_index(), 1);
    EXPECT_EQ(fixture.reader.bank.bank_buffer_offset(), 0x80FF - 0x8000);
    fixture.reader.bank.place_cursor(0x8080);
    const auto at_cursor = fixture.reader.bank.block_at_cursor();
    EXPECT_TRUE(Bytes(at_cursor.begin(), at_cursor.end()) == block);
    fixture.reader.bank.rewind();
    EXPECT_EQ(fixture.reader.bank.block_at_cursor()[0], 0xCD);
}

// The write pass walks the bank block by block: every 128 bytes of slot 0, then of slot 1, and
// the cursor ends past the bank.
TEST(ImageBank, AdvanceWalksBothSlotsInOrder) {
    sim::SimMachine machine;
    ResourceSlots slots;
    std::vector<std::uint8_t> low(0x8000), high(0x8000);
    for (std::size_t i = 0; i < low.size(); ++i) {
        low[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
        high[i] = static_cast<std::uint8_t>(i * 29 + (i >> 7) + 5);
    }
    for (MemoryBlock& block : slots.bank_buffers) block = machine.allocate_block();
    std::copy(low.begin(), low.end(), slots.bank_buffers[0].get());
    std::copy(high.begin(), high.end(), slots.bank_buffers[1].get());
    ImageBank bank(slots);
    bank.place_cursor(0xC123);
    bank.rewind();
    Bytes walked;
    for (std::uint32_t block = 0; block < 0x10000 / 128; ++block) {
        const auto at_cursor = bank.block_at_cursor();
        walked.insert(walked.end(), at_cursor.begin(), at_cursor.end());
        bank.advance();
    }
    Bytes expected(low);
    expected.insert(expected.end(), high.begin(), high.end());
    EXPECT_TRUE(walked == expected);
    EXPECT_EQ(bank.bank_buffer_index(), 2);
    EXPECT_EQ(bank.bank_buffer_offset(), 0);
}

}  // namespace
}  // namespace odflash
