#include "image_report.hpp"

#include <cstdio>

#include "app/fatal_error_report.hpp"
#include "atapi/drive_discovery.hpp"
#include "platform/ascii_text.hpp"
#include "report_words.hpp"
#include "run/flash_banks.hpp"

namespace odflash::image_tool {

namespace {

constexpr ErrorCode MALFORMED_IMAGE = ErrorCode::InputFormat;
constexpr std::size_t RANGES_SHOWN = 8;
constexpr std::size_t NAME_LINE_WIDTH = 100;

std::string place_prefix(const ImageFile& file, const TextPlace& place) {
    return file.name + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": ";
}

std::string update_ending(ErrorCode code) {
    return "odflash stops with code " + std::to_string(static_cast<int>(code)) + " (exit status " +
           std::to_string(exit_status_of(code)) +
           "), before any erase: " + std::string(error_message(code));
}

// Why the update refuses a sound image before anything is erased: a generated sample is
// refused on real hardware (odflash-sim, whose images they are, takes it), and so is an image
// whose identity the drive's model test would refuse once the drive runs it.
enum class Refusal : std::uint8_t { None, GeneratedSample, OtherModel };

Refusal refusal_of(const ImageFacts& image) {
    if (image.holds_sample_mark()) return Refusal::GeneratedSample;
    if (image.identity_offset()) {
        DriveIdentity announced{};
        announced.take_inquiry_texts(image.identity());
        if (!model_test_passes(announced.product_text())) return Refusal::OtherModel;
    }
    return Refusal::None;
}

std::string verdict(const ImageFacts& image) {
    const Refusal refusal = refusal_of(image);
    if (refusal == Refusal::None) return "odflash takes it";
    return "odflash refuses it before any erase with code " +
           std::to_string(static_cast<int>(ErrorCode::UnsuitableModel)) + " (exit status " +
           std::to_string(exit_status_of(ErrorCode::UnsuitableModel)) + "), " +
           (refusal == Refusal::GeneratedSample ? "a generated sample; odflash-sim takes it"
                                                : "the identity names another model");
}

// The two kinds in which the text ran out before the image was complete; only for these can a 1Ah
// byte be the cause.
bool ends_early(const HexProblem& problem) {
    return problem.kind == HexProblemKind::NoEndRecord ||
           problem.kind == HexProblemKind::EndedInRecord;
}

// Names at most RANGES_SHOWN ranges and counts the others: 11 ranges give 8 in full and "and 3
// more ranges". The byte total still covers all of them.
std::string ranges_text(const BankSurvey& bank) {
    if (bank.written.empty()) return "writes nothing (all 00h)";
    std::string text = "writes ";
    for (std::size_t i = 0; i < bank.written.size() && i < RANGES_SHOWN; ++i) {
        if (i != 0) text += ", ";
        text += hex4(bank.written[i].first) + "h-" + hex4(bank.written[i].last) + "h";
    }
    if (bank.written.size() > RANGES_SHOWN) {
        text += " and " + std::to_string(bank.written.size() - RANGES_SHOWN) + " more ranges";
    }
    text += " (" + std::to_string(bank.bytes_written) + " bytes";
    // A raw dump has no records, so its count of 0 is left out.
    if (bank.records != 0) text += ", " + std::to_string(bank.records) + " records";
    return text + ")";
}

// Wraps the part names into indented lines. A size above 4 means that the line holds more than its
// indent, and thus at least one name.
std::string names_block(const std::vector<const FlashChipEntry*>& parts) {
    std::string block;
    std::string line = "    ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string name(parts[i]->chip_name);
        if (i + 1 < parts.size()) name += ",";
        // The name already carries its comma here, and the 1 is the space before it: 94 characters
        // and a name of 5 make exactly 100 and stay, 95 start a new line. A name too long for any
        // line still gets one of its own, because an empty line is never broken.
        if (line.size() > 4 && line.size() + 1 + name.size() > NAME_LINE_WIDTH) {
            block += line + "\n";
            line = "    ";
        }
        if (line.size() > 4) line += " ";
        line += name;
    }
    return block + line + "\n";
}

// The bank count only matters when the part is large enough; otherwise the words are those of the
// code the update would end with.
std::string part_verdict(const PartSizeSurvey& size, std::uint32_t bank_count) {
    if (!size.fits) {
        return "code " + std::to_string(FLASH_TOO_SMALL_CODE) + ", " +
               std::string(error_message(static_cast<ErrorCode>(FLASH_TOO_SMALL_CODE)));
    }
    return "fits, " + std::to_string(bank_count) + " of " + banks_text(size.banks);
}

// The names are values of "erase" in the JSON, so scripts may depend on them. The last return
// serves a value outside the enumerators.
const char* erase_name(EraseKind erase) {
    switch (erase) {
        case EraseKind::NoErase:
            return "none";
        case EraseKind::ChipErase:
            return "chip";
        case EraseKind::SectorErase:
            return "sectors";
    }
    return "none";
}

// The image must hold a problem, since it is dereferenced unchecked; file_json tests for it first.
nlohmann::json problem_json(const ImageFile& file) {
    const HexProblem& problem = *file.image.problem;
    const HexProblemText words = describe_hex_problem(problem);
    return {{"line", problem.place.line},
            {"column", problem.place.column},
            {"field", words.field},
            {"expected", words.expected},
            {"found", words.found},
            {"message", words.message},
            {"code", static_cast<int>(MALFORMED_IMAGE)},
            {"exit_status", exit_status_of(MALFORMED_IMAGE)},
            {"update_message", std::string(error_message(MALFORMED_IMAGE))}};
}

}  // namespace

// The quote and the backslash are escaped along with unprintable bytes, so the closing quote and
// each \x can be read in one way only: A"B comes out as "A\x22B".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed; as an unsigned byte, values from 80h up fail the range test and give
        // the right hex digits.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(high_hex_digit(byte));
            out.push_back(low_hex_digit(byte));
        }
    }
    return out + "\"";
}

std::string problem_text(const ImageFile& file) {
    const HexProblem& problem = *file.image.problem;
    std::string text =
        place_prefix(file, problem.place) + describe_hex_problem(problem).message + "\n";
    if (ends_early(problem) && file.ends_at_dos_mark) {
        text += place_prefix(file, problem.place) +
                "note: a byte 1Ah stands here, and it ends a file read in text mode\n";
    }
    text += file.name + ": " + update_ending(MALFORMED_IMAGE) + "\n";
    const std::uint64_t raw_banks = file.size_bytes / BANK_BYTES;
    if (file.whole_banks()) {
        text += file.name + ": note: " + banks_text(static_cast<std::uint32_t>(raw_banks)) +
                " of raw bytes, it seems: odflash-image from-bin makes a banked image of them\n";
    }
    return text;
}

std::vector<const FlashChipEntry*> parts_named(std::string_view name) {
    std::vector<const FlashChipEntry*> found;
    std::string_view digits = name;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
    } else if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) {
        digits.remove_suffix(1);
    }
    const std::optional<std::uint64_t> id =
        digits.size() == 4 ? digits_value(digits, 16) : std::nullopt;
    for (const FlashChipEntry& row : FLASH_CHIP_TABLE) {
        bool answers = same_in_any_case(row.chip_name, name) || (id && row.chip_id == *id);
        // The parts a row names stand between its brackets and slashes; a word right before
        // an opening bracket is the maker.
        const std::string_view text = row.chip_name;
        for (std::size_t start = 0; !answers && start < text.size();) {
            const std::size_t end = std::min(text.find_first_of("()/", start), text.size());
            const bool maker = end < text.size() && text[end] == '(';
            answers =
                !maker && end > start && same_in_any_case(text.substr(start, end - start), name);
            start = end + 1;
        }
        if (answers) found.push_back(&row);
    }
    return found;
}

namespace {

bool fits(const ImageFacts& image, const FlashChipEntry& part) {
    return std::uint64_t{image.bank_count() - 1} * BANK_BYTES < part.chip_size;
}

bool fits_some_part(const ImageFacts& image) {
    for (const FlashChipEntry& row : FLASH_CHIP_TABLE) {
        if (fits(image, row)) return true;
    }
    return false;
}

}  // namespace

bool update_writes(const ImageFile& file, const FlashChipEntry* part) {
    if (file.image.problem || refusal_of(file.image) != Refusal::None) return false;
    return part != nullptr ? fits(file.image, *part) : fits_some_part(file.image);
}

namespace {

std::string too_small_text() {
    return "code " + std::to_string(FLASH_TOO_SMALL_CODE) + " (exit status " +
           std::to_string(exit_status_of(static_cast<ErrorCode>(FLASH_TOO_SMALL_CODE))) + "), " +
           std::string(error_message(static_cast<ErrorCode>(FLASH_TOO_SMALL_CODE)));
}

// An image that no known part holds is refused whatever chip the drive carries, so no report
// may say that the update takes it.
bool no_part_holds(const ImageFacts& image) {
    return refusal_of(image) == Refusal::None && !fits_some_part(image);
}

std::string no_part_holds_text() {
    return "odflash refuses it before any erase on every part it knows with " + too_small_text();
}

}  // namespace

std::string check_text(const ImageFile& file, const FlashChipEntry* part) {
    const ImageFacts& image = file.image;
    const std::string banks = banks_text(image.bank_count());
    if (refusal_of(image) == Refusal::None && part != nullptr && !fits(image, *part)) {
        return file.name + ": odflash refuses it before any erase on " +
               std::string(part->chip_name) + " with " + too_small_text() + ": " + banks + "\n";
    }
    if (part == nullptr && no_part_holds(image)) {
        return file.name + ": " + no_part_holds_text() + ": " + banks + "\n";
    }
    std::string text = file.name + ": " + verdict(image) + ": " + banks;
    if (part != nullptr && fits(image, *part)) {
        text += "; fits " + std::string(part->chip_name) + ", " +
                std::to_string(image.bank_count()) + " of " +
                banks_text(part->chip_size / BANK_BYTES);
    }
    return text + "\n";
}

std::string info_text(const ImageFile& file, const ImageSurvey& survey) {
    const std::uint32_t bank_count = file.image.bank_count();
    std::string text = file.name + ": banked image of " + banks_text(bank_count) + "; " +
                       (no_part_holds(file.image) ? no_part_holds_text() : verdict(file.image)) +
                       "\n";
    for (std::uint32_t bank = 0; bank < survey.banks.size(); ++bank) {
        text += "  bank " + std::to_string(bank) + ": " + ranges_text(survey.banks[bank]) + "\n";
    }
    if (survey.identity) {
        const IdentitySurvey& identity = *survey.identity;
        text += "  after: vendor " + quoted(identity.vendor) + ", product " +
                quoted(identity.product) + ", revision " + quoted(identity.revision) + " (bank " +
                std::to_string(identity.bank) + ", offset " +
                hex4(static_cast<std::uint32_t>(identity.offset)) + "h)\n";
    } else {
        text += "  after: no identity\n";
    }
    text += "  checksum: " + hex4(survey.checksum) + "\n";
    for (const PartSizeSurvey& size : survey.part_sizes) {
        text += "  parts of " + kib(size.size) + ": " + part_verdict(size, bank_count) + "\n";
        text += names_block(size.parts);
    }
    for (const Warning& warning : survey.warnings) {
        text += "  warning: " + warning.message + "\n";
    }
    return text;
}

nlohmann::json file_json(const ImageFile& file, const ImageSurvey* survey,
                         const FlashChipEntry* judged_for) {
    nlohmann::json object = {{"file", file.name},
                             {"path", file.path.string()},
                             {"verdict", file.image.problem ? "refuses" : "takes"},
                             {"refusal", nullptr},
                             {"problem", nullptr}};
    if (file.image.problem) {
        object["problem"] = problem_json(file);
        return object;
    }
    if (const Refusal refusal = refusal_of(file.image); refusal != Refusal::None) {
        object["verdict"] = "refuses";
        object["refusal"] =
            refusal == Refusal::GeneratedSample ? "generated-sample" : "other-model";
    } else if (no_part_holds(file.image)) {
        object["verdict"] = "refuses";
        object["refusal"] = "larger-than-part";
    }
    object["bank_count"] = file.image.bank_count();
    if (survey == nullptr) {
        object["writes"] = update_writes(file, judged_for);
        if (object["refusal"].is_null() && !object["writes"].get<bool>()) {
            object["verdict"] = "refuses";
            object["refusal"] = "larger-than-part";
        }
        if (judged_for != nullptr) object["chip"] = std::string(judged_for->chip_name);
        return object;
    }

    nlohmann::json banks = nlohmann::json::array();
    for (std::uint32_t bank = 0; bank < survey->banks.size(); ++bank) {
        nlohmann::json ranges = nlohmann::json::array();
        for (const ByteRange& range : survey->banks[bank].written) {
            ranges.push_back({{"first", range.first}, {"last", range.last}});
        }
        banks.push_back({{"bank", bank},
                         {"flash_address", bank * BANK_BYTES},
                         {"written", ranges},
                         {"bytes_written", survey->banks[bank].bytes_written},
                         {"records", survey->banks[bank].records}});
    }
    object["banks"] = banks;
    if (survey->identity) {
        const IdentitySurvey& identity = *survey->identity;
        object["identity"] = {{"vendor", identity.vendor},
                              {"product", identity.product},
                              {"revision", identity.revision},
                              {"bank", identity.bank},
                              {"offset", identity.offset}};
    } else {
        object["identity"] = nullptr;
    }
    object["checksum"] = hex4(survey->checksum);
    nlohmann::json parts = nlohmann::json::array();
    for (const PartSizeSurvey& size : survey->part_sizes) {
        for (const FlashChipEntry* part : size.parts) {
            parts.push_back({{"name", std::string(part->chip_name)},
                             {"chip_id", hex4(part->chip_id)},
                             {"size", part->chip_size},
                             {"banks", size.banks},
                             {"fits", size.fits},
                             {"code", size.fits ? nlohmann::json(nullptr)
                                                : nlohmann::json(FLASH_TOO_SMALL_CODE)},
                             {"erase", erase_name(part->erase)}});
        }
    }
    object["parts"] = parts;
    nlohmann::json warnings = nlohmann::json::array();
    for (const Warning& warning : survey->warnings) {
        warnings.push_back({{"kind", warning.kind}, {"message", warning.message}});
    }
    object["warnings"] = warnings;
    return object;
}

}  // namespace odflash::image_tool
