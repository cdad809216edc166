#include "odflash_sim/harness_power_cut.hpp"

#include <algorithm>
#include <cstdio>

#include "image/banked_image.hpp"
#include "odflash_sim/harness_options.hpp"
#include "platform/ascii_text.hpp"
#include "platform/host_text_file.hpp"
#include "run/flash_banks.hpp"

namespace odflash::sim {

namespace {

std::string place_of(std::size_t address) {
    char text[80];
    std::snprintf(text, sizeof text, "bank %zu, block %zu (address %05zXh)", address / BANK_BYTES,
                  address % BANK_BYTES / BLOCK_BYTES, address);
    return text;
}

std::size_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                             std::size_t count) {
    const auto differs =
        std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), b.begin());
    return static_cast<std::size_t>(differs.first - a.begin());
}

}  // namespace

std::optional<UpdateImage> read_update_image(const std::string& program,
                                             const std::vector<std::string>& arguments) {
    if (program != UPDATE_PROGRAM_NAME || arguments.empty() || arguments.size() > 2 ||
        arguments[0] == "/?") {
        return std::nullopt;
    }
    // As the update builds the name: NAME in capitals and .HEX.
    std::string name;
    for (const char c : arguments[0]) name += fold_to_upper(c);
    name += ".HEX";
    std::unique_ptr<TextFile> file = open_host_text_file(name);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> text;
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = file->read_bytes(chunk, sizeof chunk)) > 0;) {
        text.insert(text.end(), chunk, chunk + got);
    }
    BankedImage image = read_banked_image(text);
    if (image.problem || image.bytes.empty()) return std::nullopt;
    return UpdateImage{name, std::move(image.bytes)};
}

ExitReport judge_power_cut(const std::vector<std::uint8_t>& before,
                           const std::vector<std::uint8_t>& after,
                           const std::optional<UpdateImage>& image) {
    ExitReport report;
    report.download_mode = false;  // the drive starts again in its firmware
    const std::string cut = "odflash-sim: the power cut left the drive's flash ";
    if (after == before) {
        report.flash = FlashOutcome::Untouched;
        report.line = cut + "untouched: it holds what it held before the run";
        return report;
    }
    if (image && image->bytes.size() <= after.size() &&
        first_difference(image->bytes, after, image->bytes.size()) == image->bytes.size()) {
        report.flash = FlashOutcome::Written;
        report.line = cut + "written: it holds all of " + image->name;
        return report;
    }
    report.flash = FlashOutcome::PartlyWritten;
    std::string where;
    if (image) {
        const std::size_t count = std::min(image->bytes.size(), after.size());
        where = place_of(first_difference(image->bytes, after, count)) +
                " is the first that differs from " + image->name;
    } else {
        const std::size_t count = std::min(before.size(), after.size());
        where = place_of(first_difference(before, after, count)) +
                " is the first that differs from what it held before the run";
    }
    report.line = cut + "partly written: " + where +
                  "; the firmware may not start: run the update again with the same image or "
                  "the backup, naming the drive's position";
    return report;
}

}  // namespace odflash::sim
