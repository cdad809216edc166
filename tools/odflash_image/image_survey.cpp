#include "image_survey.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <map>

#include "atapi/drive_discovery.hpp"
#include "atapi/task_file.hpp"
#include "image/image_identity.hpp"
#include "report_words.hpp"
#include "run/flash_banks.hpp"

namespace odflash::image_tool {

namespace {

// The drive's flash bus carries address bits 0 to 18: banks from 512 KiB on wrap round to the
// start of the chip.
constexpr std::uint32_t FLASH_BUS_BYTES = 0x80000;

// Follows the records bank by bank: what each writes, and what is worth a warning.
class RecordSurveyor final : public HexRecordObserver {
  public:
    // Only a reference is kept, so the vector must outlive the surveyor.
    explicit RecordSurveyor(std::vector<BankSurvey>& banks) : banks_(banks) {}

    void on_record(std::uint32_t bank, const HexRecord& record) override {
        if (record.skipped_bytes != 0) {
            if (skipped_bytes == 0) skipped_place = record.skipped_place;
            skipped_bytes += record.skipped_bytes;
        }
        if (banks_.size() <= bank) banks_.resize(bank + 1);
        if (record.type != HEX_RECORD_DATA) {
            finish_bank(banks_[bank]);
            return;
        }
        ++banks_[bank].records;
        if (record.address + record.data.size() > BANK_BYTES && wrapping_records++ == 0) {
            first_wrap = {
                bank, record.place.line, record.address,
                static_cast<std::uint32_t>(record.address + record.data.size() - BANK_BYTES)};
        }
        std::uint16_t address = record.address;
        for (const std::uint8_t byte : record.data) {
            if (written_[address] && values_[address] != byte && overwritten_bytes++ == 0) {
                first_overwrite = {
                    bank, address, lines_[address], record.place.line, values_[address], byte};
            }
            written_[address] = true;
            values_[address] = byte;
            lines_[address] = record.place.line;
            address = static_cast<std::uint16_t>(address + 1);
        }
    }

    std::uint32_t skipped_bytes = 0;
    TextPlace skipped_place;
    std::uint32_t wrapping_records = 0;
    struct Wrap {
        std::uint32_t bank, line, address, wrapped;
    } first_wrap{};
    std::uint32_t overwritten_bytes = 0;
    struct Overwrite {
        std::uint32_t bank, address, first_line, second_line;
        std::uint8_t first_value, second_value;
    } first_overwrite{};

  private:
    void finish_bank(BankSurvey& survey) {
        for (std::uint32_t offset = 0; offset < BANK_BYTES; ++offset) {
            if (!written_[offset]) continue;
            ++survey.bytes_written;
            if (!survey.written.empty() && survey.written.back().last + 1 == offset) {
                survey.written.back().last = offset;
            } else {
                survey.written.push_back({offset, offset});
            }
        }
        written_.reset();
    }

    std::vector<BankSurvey>& banks_;
    std::bitset<BANK_BYTES> written_;
    std::array<std::uint8_t, BANK_BYTES> values_{};
    std::array<std::uint32_t, BANK_BYTES> lines_{};
};

std::vector<PartSizeSurvey> survey_parts(std::uint32_t bank_count) {
    std::map<std::uint32_t, PartSizeSurvey> sizes;
    for (const FlashChipEntry& chip : FLASH_CHIP_TABLE) {
        PartSizeSurvey& size = sizes[chip.chip_size];
        size.size = chip.chip_size;
        size.banks = chip.chip_size / BANK_BYTES;
        // The update's size check: the last bank must start below the part's size.
        size.fits = std::uint64_t{bank_count - 1} * BANK_BYTES < chip.chip_size;
        size.parts.push_back(&chip);
    }
    std::vector<PartSizeSurvey> result;
    for (auto& [bytes, size] : sizes) result.push_back(std::move(size));
    return result;
}

std::string part_names(const std::vector<const FlashChipEntry*>& parts) {
    std::string names;
    for (const FlashChipEntry* part : parts) {
        if (!names.empty()) names += ", ";
        names += part->chip_name;
    }
    return names;
}

// Called for a size that the image fits but does not fill. What becomes of the rest depends on how
// each part is erased, so parts of one size may differ and the mixed case names those erased
// whole.
void warn_short_image(const PartSizeSurvey& size, std::uint32_t bank_count,
                      std::vector<Warning>& warnings) {
    std::vector<const FlashChipEntry*> erased_whole;
    for (const FlashChipEntry* part : size.parts) {
        if (part->erase == EraseKind::ChipErase) erased_whole.push_back(part);
    }
    std::string message = "on parts of " + kib(size.size) + " the image fills " +
                          std::to_string(bank_count) + " of " + std::to_string(size.banks) +
                          " banks; ";
    if (erased_whole.empty()) {
        message += "the rest of the chip keeps its old content";
    } else if (erased_whole.size() == size.parts.size()) {
        message += "the chip is erased whole, so the rest is left erased (FFh)";
    } else {
        message += "the rest of the chip keeps its old content, except on " +
                   part_names(erased_whole) + ", erased whole, where it is left erased (FFh)";
    }
    warnings.push_back({"short-image", message});
}

}  // namespace

ImageSurvey survey_image(const ImageFile& file) {
    ImageSurvey survey;
    const ImageFacts& image = file.image;
    const std::uint32_t bank_count = image.bank_count();
    RecordSurveyor surveyor(survey.banks);
    if (file.form == ImageForm::BankedHex) {
        // The records once more, streamed past the surveyor.
        if (std::FILE* stream = std::fopen(file.path.c_str(), "rb")) {
            HexBankStream banks(stream, &surveyor);
            while (banks.next_bank()) {
            }
        }
    } else {
        // A dump writes every byte of every bank.
        survey.banks.assign(bank_count, BankSurvey{{{0, BANK_BYTES - 1}}, BANK_BYTES, 0});
    }
    survey.banks.resize(bank_count);

    survey.checksum = image.checksum;

    std::vector<Warning>& warnings = survey.warnings;
    if (const std::optional<std::size_t> offset = image.identity_offset()) {
        // The texts exactly as the update takes them for AFTER FIRMWARE.
        DriveIdentity after{};
        after.take_inquiry_texts(image.identity());
        survey.identity =
            IdentitySurvey{bank_count - 1, *offset, std::string(after.vendor_text()),
                           std::string(after.product_text()), std::string(after.revision_text())};
        if (!model_test_passes(survey.identity->product)) {
            warnings.push_back(
                {"other-model", "the identity names product \"" + survey.identity->product +
                                    "\": a drive running this firmware fails odflash's model "
                                    "test (an image for another drive?)"});
        }
    } else {
        std::string message =
            "no identity block in the first 32 KiB of the last bank: AFTER FIRMWARE stays blank "
            "and the model test cannot be foreseen";
        if (const std::optional<std::uint64_t> address = image.signature_at) {
            message += " (one stands at bank " + std::to_string(*address / BANK_BYTES) +
                       " offset " + hex4(static_cast<std::uint32_t>(*address % BANK_BYTES)) +
                       "h, where the update does not look)";
        }
        warnings.push_back({"no-identity", message});
    }
    if (image.holds_sample_mark()) {
        warnings.push_back({"generated-sample",
                            "generated sample: the image holds the mark of odflash-sample-image; "
                            "it is a test pattern for the simulated drive, not firmware"});
    }

    survey.part_sizes = survey_parts(bank_count);
    for (const PartSizeSurvey& size : survey.part_sizes) {
        if (size.fits && bank_count < size.banks) warn_short_image(size, bank_count, warnings);
    }
    if (std::uint64_t{bank_count} * BANK_BYTES > FLASH_BUS_BYTES) {
        warnings.push_back(
            {"wrapping-address",
             "banks " + std::to_string(FLASH_BUS_BYTES / BANK_BYTES) +
                 " and later lie past the 512 KiB the drive's flash bus reaches: their addresses "
                 "wrap round to the start of the chip"});
    }
    if (surveyor.overwritten_bytes != 0) {
        const auto& first = surveyor.first_overwrite;
        warnings.push_back(
            {"overwritten-bytes",
             std::to_string(surveyor.overwritten_bytes) +
                 " bytes written twice with different values; the later record wins, first at "
                 "bank " +
                 std::to_string(first.bank) + " offset " + hex4(first.address) + "h (line " +
                 std::to_string(first.first_line) + ": " + hex2h(first.first_value) + ", line " +
                 std::to_string(first.second_line) + ": " + hex2h(first.second_value) + ")"});
    }
    if (surveyor.wrapping_records != 0) {
        const auto& first = surveyor.first_wrap;
        warnings.push_back(
            {"past-bank-end",
             std::to_string(surveyor.wrapping_records) +
                 " records run past the end of their bank, and their bytes from there go to the "
                 "bank's start (0000h on), first at line " +
                 std::to_string(first.line) + " (bank " + std::to_string(first.bank) + ", " +
                 hex4(first.address) + "h, " + std::to_string(first.wrapped) + " bytes wrap)"});
    }
    if (surveyor.skipped_bytes != 0) {
        warnings.push_back(
            {"skipped-text", std::to_string(surveyor.skipped_bytes) +
                                 " bytes of text between records are no record and are skipped, "
                                 "first at line " +
                                 std::to_string(surveyor.skipped_place.line) + " column " +
                                 std::to_string(surveyor.skipped_place.column)});
    }
    if (file.form == ImageForm::BankedHex && image.visible_after_end != 0) {
        warnings.push_back(
            {"after-end-of-file", std::to_string(image.visible_after_end) +
                                      " bytes follow the end-of-file record and are never read"});
    }
    return survey;
}

}  // namespace odflash::image_tool
