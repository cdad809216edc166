/*
 * Turns two byte sequences into runs of differing flash addresses and puts those runs into words.
 * Differences come in through compare() and only(), and both hand them to add(), which either
 * stretches the open run or closes it and starts another; finish() closes the last one. Addresses
 * have to be fed in ascending order, since joining looks at the open run alone. The totals cover
 * the whole difference even when fewer runs are kept.
 */
#include "image_diff.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "report_words.hpp"
#include "run/flash_banks.hpp"

namespace odflash::image_tool {

namespace {

// Bank in decimal, offset in hex: address 65552 is bank 1, offset 16, and reads 1:0010h.
std::string bank_address(std::uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%04Xh",
                  static_cast<unsigned long long>(address / BANK_BYTES),
                  static_cast<unsigned>(address % BANK_BYTES));
    return text;
}

}  // namespace

void DiffBuilder::close_run() {
    if (!open_run_) return;
    // A run past the limit is dropped here; add() has counted it already.
    if (diff_.runs.size() < kept_runs_) diff_.runs.push_back(*open_run_);
    open_run_.reset();
}

void DiffBuilder::add(std::uint64_t first, std::uint64_t last, DiffSide side) {
    diff_.differing_bytes += last - first + 1;
    // Joins only a direct neighbour of the same side: after 10-12 a Both at 13 makes 10-13, while
    // an OnlyA at 13 starts a run of its own.
    if (open_run_ && open_run_->side == side && open_run_->last + 1 == first) {
        open_run_->last = last;
        return;
    }
    close_run();
    open_run_ = DiffRun{first, last, side};
    ++diff_.run_count;
}

void DiffBuilder::compare(std::uint64_t base, std::span<const std::uint8_t> a,
                          std::span<const std::uint8_t> b) {
    // The longer side's tail is not looked at; the caller reports it through only().
    const std::size_t common = std::min(a.size(), b.size());
    // Whole equal stretches at memcmp's pace; byte by byte only where they differ.
    constexpr std::size_t STRETCH = 256;
    for (std::size_t start = 0; start < common; start += STRETCH) {
        const std::size_t length = std::min(STRETCH, common - start);
        if (std::memcmp(a.data() + start, b.data() + start, length) == 0) continue;
        for (std::size_t k = start; k < start + length; ++k) {
            if (a[k] != b[k]) add(base + k, base + k, DiffSide::Both);
        }
    }
}

void DiffBuilder::only(DiffSide side, std::uint64_t first, std::uint64_t last) {
    add(first, last, side);
}

ImageDiff DiffBuilder::finish() {
    close_run();
    // Moves the result out, so a builder serves for one difference.
    return std::move(diff_);
}

ImageDiff diff_images(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    DiffBuilder builder(SIZE_MAX);
    builder.compare(0, a, b);
    const std::size_t common = std::min(a.size(), b.size());
    const std::size_t end = std::max(a.size(), b.size());
    // Equal lengths, two empty images included, leave no tail. With sizes 100 and 160 the tail is
    // 100-159, only in B.
    if (end > common) {
        builder.only(a.size() > b.size() ? DiffSide::OnlyA : DiffSide::OnlyB, common, end - 1);
    }
    return builder.finish();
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
    // Counts on diff.runs holding at least max_lines runs whenever there are that many. With
    // run_count 25 and max_lines 20, twenty are listed and 5 more announced.
    if (diff.run_count > max_lines) {
        const std::uint64_t more = diff.run_count - max_lines;
        text += "... and " + std::to_string(more) + (more == 1 ? " more run\n" : " more runs\n");
    }
    text += a_name + " (" + banks_text(a_banks) + ") and " + b_name + " (" + banks_text(b_banks) +
            ") differ in " + std::to_string(diff.differing_bytes) +
            (diff.differing_bytes == 1 ? " byte, " : " bytes, ") + std::to_string(diff.run_count) +
            (diff.run_count == 1 ? " run" : " runs") + "\n";
    return text;
}

}  // namespace odflash::image_tool
