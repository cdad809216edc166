#include "bank_stream.hpp"

#include <algorithm>
#include <cstring>

#include "platform/host_text_file.hpp"

namespace odflash::image_tool {

HexBankStream::HexBankStream(std::FILE* stream, HexRecordObserver* observer)
    : file_(make_stream_text_file(stream)), parser_(*file_), observer_(observer) {}

bool HexBankStream::next_bank() {
    if (ended_) return false;
    // A bank no record wrote into is all 00h already: a file of end records costs no clearing.
    if (bank_written_) std::fill(bank_.begin(), bank_.end(), std::uint8_t{0x00});
    if (bank_written_ && noting_written_) written_.reset();
    bank_written_ = false;
    const std::uint32_t number = banks_started_;
    if (banks_started_ != UINT32_MAX) ++banks_started_;
    std::uint8_t* const bytes = bank_.data();
    while (parser_.next_record()) {
        const HexRecord& record = parser_.record();
        if (observer_ != nullptr) observer_->on_record(number, record);
        if (record.type == HEX_RECORD_DATA) {
            bank_written_ = bank_written_ || !record.data.empty();
            // Addresses wrap inside their bank.
            const std::size_t address = record.address;
            const std::size_t count = record.data.size();
            const std::size_t straight = std::min<std::size_t>(count, BANK_BYTES - address);
            std::memcpy(bytes + address, record.data.data(), straight);
            std::memcpy(bytes, record.data.data() + straight, count - straight);
            if (noting_written_) {
                for (std::size_t k = 0; k < count; ++k) written_.set((address + k) % BANK_BYTES);
            }
            continue;
        }
        if (record.type == HEX_RECORD_END_OF_FILE) {
            ended_ = true;
            text_read_ = parser_.offset();
        }
        ++banks_given_;
        return true;
    }
    ended_ = true;
    problem_ = parser_.problem();
    text_read_ = parser_.offset();
    return false;
}

bool RawBankStream::next_bank() {
    if (ended_) return false;
    const std::size_t got = std::fread(bank_.data(), 1, bank_.size(), stream_);
    if (got < bank_.size()) {
        ended_ = true;
        failed_ = std::ferror(stream_) != 0;
        if (got == 0 || failed_) return false;
        std::fill(bank_.begin() + static_cast<std::ptrdiff_t>(got), bank_.end(), std::uint8_t{0});
    }
    last_bytes_ = got;
    ++banks_given_;
    return true;
}

void PatternWatch::feed_zeros(std::uint64_t count) {
    if (first_ || pattern_.empty()) {
        fed_ += count;
        return;
    }
    // As many zeros as the pattern is long show every place across the seam, and a pattern of
    // zeros too; past them the carried bytes are zeros.
    const std::size_t head =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, pattern_.size()));
    const std::vector<std::uint8_t> zeros(head, 0x00);
    feed(zeros);
    if (count > head) {
        fed_ += count - head;
        std::fill(carry_.begin(), carry_.end(), std::uint8_t{0x00});
    }
}

void PatternWatch::feed(std::span<const std::uint8_t> bytes) {
    if (first_ || pattern_.empty()) {
        fed_ += bytes.size();
        return;
    }
    const std::size_t keep = pattern_.size() - 1;
    // Across the seam: the carried bytes and the start of these.
    if (!carry_.empty()) {
        std::vector<std::uint8_t> seam(carry_);
        seam.insert(seam.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(keep, bytes.size())));
        const auto found = std::search(seam.begin(), seam.end(), pattern_.begin(), pattern_.end());
        if (found != seam.end()) {
            first_ = fed_ - carry_.size() + static_cast<std::uint64_t>(found - seam.begin());
            fed_ += bytes.size();
            return;
        }
    }
    const auto found = std::search(bytes.begin(), bytes.end(), pattern_.begin(), pattern_.end());
    if (found != bytes.end()) {
        first_ = fed_ + static_cast<std::uint64_t>(found - bytes.begin());
    }
    fed_ += bytes.size();
    // What may begin a pattern that the next bytes finish.
    if (bytes.size() >= keep) {
        carry_.assign(bytes.end() - static_cast<std::ptrdiff_t>(keep), bytes.end());
    } else {
        carry_.insert(carry_.end(), bytes.begin(), bytes.end());
        if (carry_.size() > keep) {
            carry_.erase(carry_.begin(),
                         carry_.begin() + static_cast<std::ptrdiff_t>(carry_.size() - keep));
        }
    }
}

}  // namespace odflash::image_tool
