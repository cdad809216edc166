// An image file that another program changes while the update holds it open, or whose medium
// fails, between the read-through before the first erase and the reading bank by bank that
// writes it: the update goes on reading the file it opened, so a file removed or renamed meanwhile
// is written as it was checked and bytes added after its end-of-file record are never read; a
// file changed or cut in place, or a medium that fails now, ends the run with code 5 (250, "fail
// to read input file!") before the bank that reads otherwise is erased. Each run says in its
// state line what the flash holds, and the flash file holds just that.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_run.hpp"

namespace e2e {
namespace {

// Where the second bank's records start in the image text: just after the end-of-bank record.
std::size_t second_bank_start(const std::string& text) {
    const std::size_t end_of_bank = text.find(":00000055");
    EXPECT_NE(end_of_bank, std::string::npos);
    return text.find(':', end_of_bank + 1);
}

// The first offset at or after `from` where a data record's data holds two bytes whose high
// digits differ: exchanging that digit with the one two places on changes the data and keeps
// the record's checksum, so only the comparison with the read-through can tell.
std::size_t exchangeable_digit(const std::string& text, std::size_t from) {
    for (std::size_t mark = text.find(':', from); mark != std::string::npos;
         mark = text.find(':', mark + 1)) {
        const std::size_t count = std::stoul(text.substr(mark + 1, 2), nullptr, 16);
        if (text.substr(mark + 7, 2) != "00") continue;
        for (std::size_t k = 0; k + 1 < count; ++k) {
            const std::size_t digit = mark + 9 + 2 * k;
            if (text[digit] != text[digit + 2]) return digit;
        }
    }
    ADD_FAILURE() << "no data record to change after " << from;
    return 0;
}

// The raw offset as a count of the bytes text mode reads before it (carriage returns dropped).
std::size_t text_mode_offset(const std::string& text, std::size_t raw) {
    return raw - static_cast<std::size_t>(std::count(text.begin(), text.begin() + raw, '\r'));
}

// What the flash file holds after the run.
enum class FlashAfter {
    Unchanged,     // byte for byte as before the run
    TheImage,      // FW.HEX's two banks
    TheFirstBank,  // FW.HEX's first bank, the second bank's area as before the run
};

// What became of FW.HEX in its folder.
enum class ImageAfter { Kept, Doubled, Changed, Cut, Renamed, Removed };

struct ChangeCase {
    const char* name;
    const char* fault;
    // The fault's value from the image text; none for a fault without one.
    std::size_t (*value)(const std::string& text);
    int status;
    std::vector<std::string> said;  // each a part of the state line
    FlashAfter flash;
    ImageAfter image;
};

constexpr const char* UNTOUCHED_AND_LEFT =
    "the flash is untouched and the drive was told to leave download mode";
constexpr const char* CHANGED_BEFORE_ERASE =
    "FW.HEX read otherwise than when it was checked (changed since, or its medium failed), met "
    "before anything was erased";
constexpr const char* CHANGED_AFTER_FIRST_BANK =
    "odflash: the image file read otherwise than when it was checked (changed since, or its "
    "medium failed): the flash is partly written (stopped reading bank 1 from the image file, "
    "before its erase; the banks before it written)";
constexpr const char* STILL_IN_DOWNLOAD_MODE = "the drive is still in download mode";

// clang-format off
const ChangeCase CHANGE_CASES[] = {
    // A copy of the image added after its end-of-file record: nothing after that record is read.
    {"grows", "file-grows-before-reread", nullptr, 0, {"written and verified"}, FlashAfter::TheImage, ImageAfter::Doubled},
    // Gone from its folder, the file held open is still the one checked, and is written.
    {"renamed_away", "file-renamed-before-reread", nullptr, 0, {"written and verified"}, FlashAfter::TheImage, ImageAfter::Renamed},
    {"removed", "file-removed-before-reread", nullptr, 0, {"written and verified"}, FlashAfter::TheImage, ImageAfter::Removed},
    // Sound records with other data: the first bank's comparison stops the run before its erase,
    // and the drive leaves download mode as for any failure before the first erase.
    {"changed_in_the_first_bank", "file-changed-before-reread", [](const std::string& text) { return exchangeable_digit(text, 0); },
     250, {CHANGED_BEFORE_ERASE, UNTOUCHED_AND_LEFT}, FlashAfter::Unchanged, ImageAfter::Changed},
    // The same in the second bank: the first is written, the second's area never erased.
    {"changed_in_the_second_bank", "file-changed-before-reread", [](const std::string& text) { return exchangeable_digit(text, second_bank_start(text)); },
     250, {CHANGED_AFTER_FIRST_BANK, STILL_IN_DOWNLOAD_MODE}, FlashAfter::TheFirstBank, ImageAfter::Changed},
    // Cut in place: inside the first record, inside the second bank, and just after the
    // end-of-bank record, where the file now ends as if it had one bank and no end.
    {"cut_in_the_first_bank", "file-cut-before-reread", [](const std::string&) -> std::size_t { return 100; },
     250, {CHANGED_BEFORE_ERASE, UNTOUCHED_AND_LEFT}, FlashAfter::Unchanged, ImageAfter::Cut},
    {"cut_in_the_second_bank", "file-cut-before-reread", [](const std::string& text) { return second_bank_start(text) + 50; },
     250, {CHANGED_AFTER_FIRST_BANK, STILL_IN_DOWNLOAD_MODE}, FlashAfter::TheFirstBank, ImageAfter::Cut},
    {"cut_after_the_end_of_bank_record", "file-cut-before-reread", second_bank_start,
     250, {CHANGED_AFTER_FIRST_BANK, STILL_IN_DOWNLOAD_MODE}, FlashAfter::TheFirstBank, ImageAfter::Cut},
    // The medium fails in the read-through: the drive leaves download mode, nothing begun.
    {"read_error_in_the_read_through", "file-read-error", [](const std::string&) -> std::size_t { return 100; },
     250, {"fail to read input file!", UNTOUCHED_AND_LEFT}, FlashAfter::Unchanged, ImageAfter::Kept},
    // The medium fails in the reading bank by bank: in the first bank, then in the second.
    {"read_error_in_the_first_bank", "file-reread-error", [](const std::string&) -> std::size_t { return 100; },
     250, {CHANGED_BEFORE_ERASE, UNTOUCHED_AND_LEFT}, FlashAfter::Unchanged, ImageAfter::Kept},
    {"read_error_in_the_second_bank", "file-reread-error", [](const std::string& text) { return text_mode_offset(text, second_bank_start(text) + 50); },
     250, {CHANGED_AFTER_FIRST_BANK, STILL_IN_DOWNLOAD_MODE}, FlashAfter::TheFirstBank, ImageAfter::Kept},
};
// clang-format on

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class ChangingImage : public SimFolder, public ::testing::WithParamInterface<ChangeCase> {
  protected:
    int run(const std::string& options, const std::string& error_file) const {
        return run_sim("--flash FLASH.BIN --stats " + options, "FW", error_file);
    }
};

TEST_P(ChangingImage, EndsWithItsCodeAndNoBankWrittenFromUncheckedBytes) {
    const ChangeCase& c = GetParam();
    const Bytes image = write_sample_image(2, "SST39SF010");
    ASSERT_EQ(image.size(), 2u * 0x10000);
    const Bytes text_bytes = read_file(directory / "FW.HEX");
    const std::string text(text_bytes.begin(), text_bytes.end());
    // The drive as it comes, its flash kept in FLASH.BIN by a first run.
    ASSERT_EQ(run_sim("--flash FLASH.BIN --program odflash-probe", "", "/dev/null"), 0);
    const Bytes before = read_file(directory / "FLASH.BIN");
    ASSERT_EQ(before.size(), 128u * 1024);

    std::string fault = c.fault;
    std::size_t value = 0;
    if (c.value != nullptr) {
        value = c.value(text);
        fault += "=" + std::to_string(value);
    }
    const std::string error_file = (directory / "stderr.txt").string();
    EXPECT_EQ(run("--fault " + fault, error_file), c.status);

    const std::optional<StateLines> error = read_state_lines(error_file);
    ASSERT_TRUE(error);
    const std::string& line = error->line;
    const std::string& stats = error->stats;
    for (const std::string& part : c.said) {
        EXPECT_NE(line.find(part), std::string::npos)
            << "\"" << part << "\" missing from: " << line;
    }
    const bool in_download_mode = stats.find("\"download_mode\":true") != std::string::npos;
    EXPECT_EQ(in_download_mode, line.find("still in download mode") != std::string::npos) << line;

    const Bytes after = read_file(directory / "FLASH.BIN");
    ASSERT_EQ(after.size(), before.size());
    const auto bank = [](const Bytes& bytes, std::size_t number) {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(number * 0x10000),
                     bytes.begin() + static_cast<std::ptrdiff_t>((number + 1) * 0x10000));
    };
    switch (c.flash) {
        case FlashAfter::Unchanged:
            EXPECT_EQ(after, before);
            EXPECT_NE(stats.find("\"flash\":\"untouched\""), std::string::npos) << stats;
            break;
        case FlashAfter::TheImage:
            EXPECT_EQ(after, image);
            EXPECT_NE(stats.find("\"flash\":\"written\""), std::string::npos) << stats;
            break;
        case FlashAfter::TheFirstBank:
            EXPECT_EQ(bank(after, 0), bank(image, 0));
            EXPECT_EQ(bank(after, 1), bank(before, 1)) << "the second bank's area was touched";
            EXPECT_NE(stats.find("\"flash\":\"partly_written\""), std::string::npos) << stats;
            break;
    }

    // The fault did to the file what it says.
    const bool kept_name = fs::exists(directory / "FW.HEX");
    const Bytes image_after = kept_name ? read_file(directory / "FW.HEX") : Bytes{};
    switch (c.image) {
        case ImageAfter::Kept:
            EXPECT_EQ(image_after, text_bytes);
            break;
        case ImageAfter::Doubled:
            ASSERT_EQ(image_after.size(), 2 * text_bytes.size());
            EXPECT_TRUE(
                std::equal(text_bytes.begin(), text_bytes.end(),
                           image_after.begin() + static_cast<std::ptrdiff_t>(text_bytes.size())));
            break;
        case ImageAfter::Changed:
            ASSERT_EQ(image_after.size(), text_bytes.size());
            EXPECT_EQ(image_after[value], text_bytes[value + 2]);
            EXPECT_EQ(image_after[value + 2], text_bytes[value]);
            break;
        case ImageAfter::Cut:
            EXPECT_EQ(image_after, Bytes(text_bytes.begin(),
                                         text_bytes.begin() + static_cast<std::ptrdiff_t>(value)));
            break;
        case ImageAfter::Renamed:
            EXPECT_FALSE(kept_name);
            EXPECT_EQ(read_file(directory / "FW.HEX.OLD"), text_bytes);
            break;
        case ImageAfter::Removed:
            EXPECT_FALSE(kept_name);
            break;
    }

    // The way on after a stop in the middle: the same image again, as the state line says.
    if (c.flash == FlashAfter::TheFirstBank) {
        write_file(directory / "FW.HEX", text_bytes);
        EXPECT_EQ(run("", "/dev/null"), 0);
        EXPECT_EQ(read_file(directory / "FLASH.BIN"), image);
    }
}

INSTANTIATE_TEST_SUITE_P(BetweenTheReadings, ChangingImage, ::testing::ValuesIn(CHANGE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace e2e
