#include "image/hex_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/sample_mark.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

namespace {

// A wrong checksum, an end record with a count and an unknown type are the reader's "bad
// record" answer; the text ending early and a non-digit end the run from inside the reader.
bool answers_bad_record(HexProblemKind kind) {
    return kind == HexProblemKind::WrongChecksum || kind == HexProblemKind::EndRecordCount ||
           kind == HexProblemKind::UnknownType;
}

// Where the text stops early, a medium that failed is the cause, not the file's form.
bool text_ended(HexProblemKind kind) {
    return kind == HexProblemKind::NoEndRecord || kind == HexProblemKind::EndedInRecord;
}

}  // namespace

HexReader::HexReader(Machine& machine, ResourceSlots& slots, FatalErrorReporter& fatal_errors)
    : bank(slots), machine_(machine), slots_(slots), fatal_errors_(fatal_errors) {}

BankRead HexReader::load_hex_bank() {
    const BankOutcome outcome = load_hex_bank_or_fault();
    if (outcome.fault) {
        raise_fatal_error(fatal_errors_, *outcome.fault);
    }
    return outcome.result;
}

HexReader::BankOutcome HexReader::load_hex_bank_or_fault() {
    BankOutcome outcome = read_bank();
    if (checked_) {
        if (!outcome.fault) {
            outcome.fault = compare_with_checked(outcome.result);
        } else if (outcome.fault == ErrorCode::InputFormat) {
            // Text that read sound before the first erase and does not now.
            outcome.fault = ErrorCode::ReadInputFile;
        }
    }
    if (!outcome.fault && outcome.result == BankRead::EndOfFile) {
        search_image_identity();
    }
    return outcome;
}

std::optional<ErrorCode> HexReader::compare_with_checked(BankRead result) {
    // The file read sound before the first erase: whatever reads otherwise now is a file changed
    // since, or a medium that gives other bytes, and no byte of it may reach the flash.
    const ImageCheck& checked = *checked_;
    const std::uint32_t number = banks_read_ - 1;
    if (result == BankRead::BadRecord) return ErrorCode::ReadInputFile;
    if (number >= checked.banks.size()) return ErrorCode::ReadInputFile;
    const bool last = number + 1 == checked.bank_count;
    if (last != (result == BankRead::EndOfFile)) return ErrorCode::ReadInputFile;
    const BankDigest digest =
        digest_bank(std::span<const std::uint8_t>(bank.bank_buffers[0].get(), BLOCK_SIZE_BYTES),
                    std::span<const std::uint8_t>(bank.bank_buffers[1].get(), BLOCK_SIZE_BYTES));
    if (digest != checked.banks[number].digest) return ErrorCode::ReadInputFile;
    return std::nullopt;
}

ImageCheck HexReader::read_image_through() {
    checked_.reset();
    ImageCheck check;
    noting_coverage_ = true;
    for (;;) {
        const BankOutcome outcome = read_bank();
        if (outcome.fault || outcome.result == BankRead::BadRecord) release_bank();
        if (outcome.fault || outcome.result == BankRead::BadRecord) {
            noting_coverage_ = false;
            check.failure = outcome.fault ? *outcome.fault : ErrorCode::InputFormat;
            return check;
        }
        if (check.bank_count != UINT32_MAX) ++check.bank_count;
        if (check.banks.size() < MAX_CHECKED_BANKS) check.banks.push_back(facts_of_bank());
        check.sample_mark = check.sample_mark || bank_holds_sample_mark();
        if (outcome.result == BankRead::EndOfFile) {
            const std::span<const std::uint8_t> slot_0(bank.bank_buffers[0].get(),
                                                       BLOCK_SIZE_BYTES);
            if (const std::optional<std::size_t> start = find_identity_block(slot_0)) {
                check.identity.emplace();
                std::copy_n(slot_0.begin() + static_cast<std::ptrdiff_t>(*start),
                            IMAGE_IDENTITY_BYTES, check.identity->begin());
            }
        }
        release_bank();
        if (outcome.result == BankRead::EndOfFile) {
            noting_coverage_ = false;
            checked_ = check;
            return check;
        }
    }
}

bool HexReader::rewind_image_file() {
    drop_parser();
    return slots_.image_file != nullptr && slots_.image_file->rewind();
}

void HexReader::forget_checked_banks() {
    checked_.reset();
}

BankFacts HexReader::facts_of_bank() const {
    BankFacts facts;
    facts.digest =
        digest_bank(std::span<const std::uint8_t>(bank.bank_buffers[0].get(), BLOCK_SIZE_BYTES),
                    std::span<const std::uint8_t>(bank.bank_buffers[1].get(), BLOCK_SIZE_BYTES));
    facts.records = bank_records_;
    facts.bytes_written = static_cast<std::uint32_t>(written_.count());
    bool in_run = false;
    bool in_gap = false;
    for (std::size_t offset = 0; offset < written_.size(); ++offset) {
        if (written_[offset] && !in_run) ++facts.written_runs;
        if (!written_[offset] && !in_gap) {
            if (facts.gap_count++ == 0) facts.first_gap_offset = static_cast<std::uint32_t>(offset);
        }
        in_run = written_[offset];
        in_gap = !written_[offset];
    }
    std::uint32_t sum = 0;
    for (std::size_t slot = 0; slot < 2; ++slot) {
        for (std::size_t i = 0; i < BLOCK_SIZE_BYTES; ++i) sum += bank.bank_buffers[slot][i];
    }
    facts.checksum = static_cast<std::uint16_t>(sum);
    return facts;
}

bool HexReader::bank_holds_sample_mark() const {
    const std::span<const std::uint8_t> slot_0(bank.bank_buffers[0].get(), BLOCK_SIZE_BYTES);
    const std::span<const std::uint8_t> slot_1(bank.bank_buffers[1].get(), BLOCK_SIZE_BYTES);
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
    // The reading window over the open file too, so that the banks are read with memory taken
    // now.
    if (slots_.image_file != nullptr && parser_for_slot_file() == nullptr) {
        return ErrorCode::AllocateMemory;
    }
    return std::nullopt;
}

HexReader::BankOutcome HexReader::read_bank() {
    if (const std::optional<ErrorCode> fault = allocate_bank()) {
        drop_parser();
        return {BankRead::BadRecord, fault};
    }
    HexParser* const parser = parser_for_slot_file();
    if (parser == nullptr) return {BankRead::BadRecord, ErrorCode::AllocateMemory};
    ++banks_read_;
    bank_records_ = 0;
    if (noting_coverage_) written_.reset();
    while (parser->next_record()) {
        const HexRecord& record = parser->record();
        if (record.type == HEX_RECORD_DATA) {
            store_record(record);
        } else if (record.type == HEX_RECORD_END_OF_BANK) {
            // The file stays open for the next bank, which goes on from here.
            return {BankRead::EndOfBank, std::nullopt};
        } else {
            // Whatever follows the end-of-file record is never looked at.
            drop_parser();
            return {BankRead::EndOfFile, std::nullopt};
        }
    }
    const HexProblemKind kind = parser->problem().kind;
    const bool medium_failed = parser_file_ != nullptr && parser_file_->read_failed();
    drop_parser();
    if (text_ended(kind) && medium_failed) return {BankRead::BadRecord, ErrorCode::ReadInputFile};
    if (answers_bad_record(kind)) return {BankRead::BadRecord, std::nullopt};
    return {BankRead::BadRecord, ErrorCode::InputFormat};
}

void HexReader::store_record(const HexRecord& record) {
    ++bank_records_;
    if (record.data.empty()) return;
    std::uint8_t* const blocks[2] = {bank.bank_buffers[0].get(), bank.bank_buffers[1].get()};
    // Addresses are offsets inside the bank and wrap within it; a record may run from slot 0
    // into slot 1 and from the end of slot 1 round to the start of slot 0.
    std::uint16_t address = record.address;
    std::size_t stored = 0;
    while (stored < record.data.size()) {
        const std::size_t offset = address & 0x7FFF;
        const std::size_t length = std::min(record.data.size() - stored, BLOCK_SIZE_BYTES - offset);
        std::memcpy(blocks[address >> 15] + offset, record.data.data() + stored, length);
        if (noting_coverage_) {
            for (std::size_t k = 0; k < length; ++k) written_.set(address + k);
        }
        stored += length;
        address = static_cast<std::uint16_t>(address + length);
    }
    // The cursor is left at the last byte stored.
    const auto last = static_cast<std::uint16_t>(address - 1);
    bank.place_cursor(last);
}

void HexReader::release_bank() {
    slots_.release_bank_buffers();
}

std::optional<ErrorCode> HexReader::allocate_bank() {
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // A block held here already is read into again: the write pass holds its two from
        // before the first erase.
        MemoryBlock& block = bank.bank_buffers[slot];
        if (block == nullptr) {
            block = machine_.allocate_block();
            // The block had in slot 0 stays there for whoever ends the run to release.
            if (block == nullptr) return ErrorCode::AllocateMemory;
        }
        // Bytes that no record names are written as 00h.
        std::memset(block.get(), 0x00, BLOCK_SIZE_BYTES);
    }
    bank.set_bank_length(BANK_BYTES);
    return std::nullopt;
}

HexParser* HexReader::parser_for_slot_file() {
    if (!parser_ || parser_file_ != slots_.image_file.get()) {
        drop_parser();
        // A file slot left empty reads as a file that has ended.
        static constexpr std::array<std::uint8_t, 0> NO_TEXT{};
        try {
            if (slots_.image_file != nullptr) {
                parser_.emplace(*slots_.image_file);
            } else {
                parser_.emplace(std::span<const std::uint8_t>(NO_TEXT));
            }
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        parser_file_ = slots_.image_file.get();
        banks_read_ = 0;
    }
    return &*parser_;
}

void HexReader::drop_parser() {
    parser_.reset();
    parser_file_ = nullptr;
}

void HexReader::search_image_identity() {
    const std::span<const std::uint8_t> slot_0(bank.bank_buffers[0].get(), BLOCK_SIZE_BYTES);
    if (const std::optional<std::size_t> start = find_identity_block(slot_0)) {
        std::copy_n(slot_0.begin() + static_cast<std::ptrdiff_t>(*start), IMAGE_IDENTITY_BYTES,
                    image_identity.begin());
    }
}

}  // namespace odflash
