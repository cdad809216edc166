#pragma once
// A whole banked image as the update would write it, read from its text in memory by the same
// parser as the update's reader: bank n goes to flash addresses n * 10000h to n * 10000h + FFFFh,
// and every byte no record names is 00h, since the update writes every bank whole.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/hex_parser.hpp"
#include "image/image_identity.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

// Sees every sound record as it is read, with the number of the bank it belongs to (from 0).
class HexRecordObserver {
  public:
    virtual ~HexRecordObserver() = default;
    virtual void on_record(std::uint32_t bank, const HexRecord& record) = 0;

  protected:
    HexRecordObserver() = default;
    HexRecordObserver(const HexRecordObserver&) = default;
    HexRecordObserver& operator=(const HexRecordObserver&) = default;
};

struct BankedImage {
    // Bank after bank; when the reading stopped at a problem, the bank it stopped in is the
    // last, holding the records before the faulty one.
    std::vector<std::uint8_t> bytes;
    // What stopped the reading; empty for an image the update takes.
    std::optional<HexProblem> problem;
    // Bytes of the text read up to the end-of-file record or the problem; what follows is
    // never looked at.
    std::uint64_t text_read = 0;
    // The reading stopped where a bank past the most it was to keep would have begun.
    bool too_many_banks = false;

    std::uint32_t bank_count() const {
        return static_cast<std::uint32_t>(bytes.size() / BANK_BYTES);
    }
    std::span<const std::uint8_t> bank(std::uint32_t number) const {
        return std::span<const std::uint8_t>(bytes).subspan(number * BANK_BYTES, BANK_BYTES);
    }
    // Where the update finds the identity block: its offset in the last bank.
    std::optional<std::size_t> identity_offset() const;
    // The block the update shows as AFTER: all zero when there is none.
    std::array<std::uint8_t, IMAGE_IDENTITY_BYTES> identity() const;
    // Whether the bytes carry the mark of a generated sample image, which is no firmware.
    bool holds_sample_mark() const;
};

BankedImage read_banked_image(std::span<const std::uint8_t> text,
                              HexRecordObserver* observer = nullptr);
// From where the parser stands (a text in memory or a file it streams), keeping at most
// max_banks banks, so that memory stays in proportion to what is kept whatever the text holds.
BankedImage read_banked_image(HexParser& parser, std::uint32_t max_banks,
                              HexRecordObserver* observer = nullptr);

// Whether a file is to be taken as a banked image rather than a raw dump of the flash: its
// text reads as a sound image, or it starts like one (a colon first, after blanks) and is no
// whole number of 64 KiB banks, as a dump would be. image is what its text reads as.
bool is_banked_hex_file(std::span<const std::uint8_t> file_bytes, const BankedImage& image);

}  // namespace odflash
