#include "image/hex_reader.hpp"

#include <algorithm>
#include <cstring>

#include "image/sample_mark.hpp"

namespace odflash {

namespace {

// A wrong checksum, an end record with a count and an unknown type are the reader's "bad
// record" answer; the text ending early and a non-digit end the run from inside the reader.
bool answers_bad_record(HexProblemKind kind) {
    return kind == HexProblemKind::WrongChecksum || kind == HexProblemKind::EndRecordCount ||
           kind == HexProblemKind::UnknownType;
}

// Replaces text with the text-mode bytes of the file from where it stands to its end (or its
// first read error). The vector's memory is kept from file to file.
void read_whole_text(TextFile& file, std::vector<std::uint8_t>& text) {
    constexpr std::size_t STEP = 0x100000;
    text.clear();
    for (;;) {
        const std::size_t held = text.size();
        if (text.capacity() < held + STEP) text.reserve(std::max(2 * text.capacity(), held + STEP));
        text.resize(held + STEP);
        const std::size_t got = file.read_bytes(text.data() + held, STEP);
        text.resize(held + got);
        // A short count means the file has ended or failed, for good.
        if (got < STEP) return;
    }
}

}  // namespace

HexReader::HexReader(Machine& machine, ResourceSlots& slots, FatalErrorReporter& fatal_errors)
    : bank(slots), machine_(machine), slots_(slots), fatal_errors_(fatal_errors) {}

std::int16_t HexReader::load_hex_bank() {
    const BankOutcome outcome = read_bank();
    if (outcome.fault) {
        raise_fatal_error(fatal_errors_, *outcome.fault);
    }
    if (outcome.result == HEX_END_OF_FILE) {
        search_image_identity();
    }
    return outcome.result;
}

ImageCheck HexReader::read_image_through() {
    ImageCheck check;
    for (;;) {
        const BankOutcome outcome = read_bank();
        if (outcome.fault || outcome.result == HEX_BAD_RECORD) release_bank();
        if (outcome.fault) {
            check.failure = outcome.fault;
            return check;
        }
        if (outcome.result == HEX_BAD_RECORD) {
            check.failure = ErrorCode::InputFormat;
            return check;
        }
        if (check.bank_count != UINT32_MAX) ++check.bank_count;
        check.sample_mark = check.sample_mark || bank_holds_sample_mark();
        if (outcome.result == HEX_END_OF_FILE) {
            const std::span<const std::uint8_t> slot_0(bank.bank_buffers[0], BLOCK_SIZE_BYTES);
            if (const std::optional<std::size_t> start = find_identity_block(slot_0)) {
                check.identity.emplace();
                std::copy_n(slot_0.begin() + static_cast<std::ptrdiff_t>(*start),
                            IMAGE_IDENTITY_BYTES, check.identity->begin());
            }
        }
        release_bank();
        if (outcome.result == HEX_END_OF_FILE) return check;
    }
}

bool HexReader::bank_holds_sample_mark() const {
    const std::span<const std::uint8_t> slot_0(bank.bank_buffers[0], BLOCK_SIZE_BYTES);
    const std::span<const std::uint8_t> slot_1(bank.bank_buffers[1], BLOCK_SIZE_BYTES);
    if (holds_sample_mark(slot_0) || holds_sample_mark(slot_1)) return true;
    // A mark across the seam of the two blocks.
    std::array<std::uint8_t, 2 * (SAMPLE_MARK.size() - 1)> seam{};
    const std::size_t half = SAMPLE_MARK.size() - 1;
    std::copy_n(slot_0.end() - static_cast<std::ptrdiff_t>(half), half, seam.begin());
    std::copy_n(slot_1.begin(), half, seam.begin() + static_cast<std::ptrdiff_t>(half));
    return holds_sample_mark(seam);
}

std::optional<ErrorCode> HexReader::hold_bank_blocks() {
    for (std::size_t slot = 0; slot < 2; ++slot) {
        if (bank.bank_buffers[slot] != nullptr) continue;
        bank.bank_buffers[slot] = machine_.allocate_block();
        if (bank.bank_buffers[slot] == nullptr) return ErrorCode::AllocateMemory;
    }
    // The text of the open file too, so that the banks are read from memory taken now.
    parser_for_slot_file();
    return std::nullopt;
}

HexReader::BankOutcome HexReader::read_bank() {
    if (const std::optional<ErrorCode> fault = allocate_bank()) {
        drop_text();
        return {HEX_BAD_RECORD, fault};
    }
    HexParser& parser = parser_for_slot_file();
    while (parser.next_record()) {
        const HexRecord& record = parser.record();
        if (record.type == HEX_RECORD_DATA) {
            store_record(record);
        } else if (record.type == HEX_RECORD_END_OF_BANK) {
            // The file stays open for the next bank, which goes on from here.
            return {HEX_END_OF_BANK, std::nullopt};
        } else {
            // Whatever follows the end-of-file record is never looked at.
            drop_text();
            return {HEX_END_OF_FILE, std::nullopt};
        }
    }
    const HexProblemKind kind = parser.problem().kind;
    drop_text();
    if (answers_bad_record(kind)) return {HEX_BAD_RECORD, std::nullopt};
    return {HEX_BAD_RECORD, ErrorCode::InputFormat};
}

void HexReader::store_record(const HexRecord& record) {
    if (record.data.empty()) return;
    std::uint8_t* const blocks[2] = {bank.bank_buffers[0], bank.bank_buffers[1]};
    // Addresses are offsets inside the bank and wrap within it; a record may run from slot 0
    // into slot 1 and from the end of slot 1 round to the start of slot 0.
    std::uint16_t address = record.address;
    std::size_t stored = 0;
    while (stored < record.data.size()) {
        const std::size_t offset = address & 0x7FFF;
        const std::size_t length = std::min(record.data.size() - stored, BLOCK_SIZE_BYTES - offset);
        std::memcpy(blocks[address >> 15] + offset, record.data.data() + stored, length);
        stored += length;
        address = static_cast<std::uint16_t>(address + length);
    }
    // The cursor is left at the last byte stored.
    const auto last = static_cast<std::uint16_t>(address - 1);
    bank.bank_buffer_index = static_cast<std::uint8_t>(last >> 15);
    bank.bank_buffer_offset = static_cast<std::uint16_t>(last & 0x7FFF);
}

void HexReader::release_bank() {
    slots_.release_bank_buffers(machine_);
}

std::optional<ErrorCode> HexReader::allocate_bank() {
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // A block held here already is read into again: the write pass holds its two from
        // before the first erase.
        std::uint8_t* block = bank.bank_buffers[slot];
        if (block == nullptr) {
            block = machine_.allocate_block();
            // The block had in slot 0 stays there for whoever ends the run to release.
            if (block == nullptr) return ErrorCode::AllocateMemory;
            bank.bank_buffers[slot] = block;
        }
        // Bytes that no record names are written as 00h.
        std::memset(block, 0x00, BLOCK_SIZE_BYTES);
    }
    bank.bank_length = BANK_LENGTH_BYTES;
    return std::nullopt;
}

HexParser& HexReader::parser_for_slot_file() {
    if (!parser_ || text_file_ != slots_.image_file) {
        // A file slot left empty reads as a file that has ended.
        text_file_ = slots_.image_file;
        text_.clear();
        if (text_file_ != nullptr) read_whole_text(*text_file_, text_);
        parser_.emplace(text_);
    }
    return *parser_;
}

void HexReader::drop_text() {
    parser_.reset();
    text_file_ = nullptr;
    text_.clear();
}

void HexReader::search_image_identity() {
    const std::span<const std::uint8_t> slot_0(bank.bank_buffers[0], BLOCK_SIZE_BYTES);
    if (const std::optional<std::size_t> start = find_identity_block(slot_0)) {
        std::copy_n(slot_0.begin() + static_cast<std::ptrdiff_t>(*start), IMAGE_IDENTITY_BYTES,
                    image_identity.begin());
    }
}

}  // namespace odflash
