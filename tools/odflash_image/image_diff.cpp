#include "image_diff.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/flash_banks.hpp"
#include "report_words.hpp"

namespace odflash::image_tool {

namespace {

std::string bank_address(std::uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%04Xh",
                  static_cast<unsigned long long>(address / BANK_BYTES),
                  static_cast<unsigned>(address % BANK_BYTES));
    return text;
}

void add_byte(ImageDiff& diff, std::uint64_t address, DiffSide side) {
    ++diff.differing_bytes;
    if (!diff.runs.empty() && diff.runs.back().side == side &&
        diff.runs.back().last + 1 == address) {
        diff.runs.back().last = address;
        return;
    }
    diff.runs.push_back({address, address, side});
}

}  // namespace

ImageDiff diff_images(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    ImageDiff diff;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t address = 0; address < common; ++address) {
        if (a[address] != b[address]) add_byte(diff, address, DiffSide::Both);
    }
    const DiffSide longer = a.size() > b.size() ? DiffSide::OnlyA : DiffSide::OnlyB;
    const std::size_t end = std::max(a.size(), b.size());
    if (end > common) {
        diff.runs.push_back({common, end - 1, longer});
        diff.differing_bytes += end - common;
    }
    return diff;
}

std::string diff_text(const std::string& a_name, const std::string& b_name, const ImageDiff& diff,
                      std::size_t max_lines, std::uint32_t a_banks, std::uint32_t b_banks) {
    if (diff.equal()) {
        return a_name + " and " + b_name + " are equal: " + banks_text(a_banks) + "\n";
    }
    std::string text;
    for (std::size_t i = 0; i < diff.runs.size() && i < max_lines; ++i) {
        const DiffRun& run = diff.runs[i];
        const std::uint64_t bytes = run.last - run.first + 1;
        text += bank_address(run.first) + "-" + bank_address(run.last) + ": ";
        switch (run.side) {
            case DiffSide::Both:
                text += std::to_string(bytes) + (bytes == 1 ? " byte differs" : " bytes differ");
                break;
            case DiffSide::OnlyA:
                text += "only in " + a_name;
                break;
            case DiffSide::OnlyB:
                text += "only in " + b_name;
                break;
        }
        text += "\n";
    }
    if (diff.runs.size() > max_lines) {
        const std::size_t more = diff.runs.size() - max_lines;
        text += "... and " + std::to_string(more) + (more == 1 ? " more run\n" : " more runs\n");
    }
    text += a_name + " (" + banks_text(a_banks) + ") and " + b_name + " (" + banks_text(b_banks) +
            ") differ in " + std::to_string(diff.differing_bytes) +
            (diff.differing_bytes == 1 ? " byte, " : " bytes, ") +
            std::to_string(diff.runs.size()) + (diff.runs.size() == 1 ? " run" : " runs") + "\n";
    return text;
}

}  // namespace odflash::image_tool
