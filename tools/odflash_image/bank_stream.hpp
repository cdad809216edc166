#pragma once
// The banks of an image file one after another, as the flash will hold them, with only one bank
// and the parser's window in memory whatever the file's size: a banked image through the
// update's parser streaming the file in text mode, or a raw dump 64 KiB at a time.

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "image/banked_image.hpp"
#include "image/hex_parser.hpp"
#include "platform/machine.hpp"
#include "run/flash_banks.hpp"

namespace odflash::image_tool {

class BankStream {
  public:
    virtual ~BankStream() = default;
    // True: bank() holds the next bank. False: the image has ended, or (banked HEX) a problem
    // stopped the reading, or a read of the medium failed.
    virtual bool next_bank() = 0;
    std::span<const std::uint8_t> bank() const { return bank_; }
    // False when the bank just given is all 00h for certain (no record wrote into it).
    bool bank_written() const { return bank_written_; }
    // Banks given so far.
    std::uint32_t banks_given() const { return banks_given_; }
    virtual bool read_failed() const = 0;

  protected:
    BankStream() = default;
    std::vector<std::uint8_t> bank_ = std::vector<std::uint8_t>(BANK_BYTES);
    std::uint32_t banks_given_ = 0;
    bool bank_written_ = true;
};

// A banked image: each bank 00h where no record writes, as the update writes it.
class HexBankStream final : public BankStream {
  public:
    // The stream goes with the object. The observer sees every sound record.
    HexBankStream(std::FILE* stream, HexRecordObserver* observer = nullptr);
    bool next_bank() override;
    bool read_failed() const override { return file_->read_failed(); }

    // Set once next_bank has answered false: what stopped the reading, none after the
    // end-of-file record.
    const std::optional<HexProblem>& problem() const { return problem_; }
    // The bank just given closed with the end-of-file record.
    bool ended_with_file() const { return ended_ && !problem_; }
    // Banks started, the one a problem stopped in included (as a whole-file reading counts).
    std::uint32_t banks_started() const { return banks_started_; }
    // Text bytes read up to the end-of-file record or the problem.
    std::uint64_t text_read() const { return text_read_; }
    // The text ended at a byte 1Ah, which ends a file read in text mode.
    bool ended_at_dos_mark() const { return file_->ended_at_dos_mark(); }
    // After the end-of-file record: the visible bytes that follow it, which nothing reads.
    std::uint64_t count_visible_rest() { return parser_.count_visible_rest(); }
    // Which offsets of the bank just given some record wrote.
    const std::bitset<BANK_BYTES>& written() const { return written_; }
    void note_written(bool on) { noting_written_ = on; }

  private:
    std::unique_ptr<TextFile> file_;
    HexParser parser_;
    HexRecordObserver* observer_;
    std::optional<HexProblem> problem_;
    bool ended_ = false;
    std::uint32_t banks_started_ = 0;
    std::uint64_t text_read_ = 0;
    bool noting_written_ = false;
    std::bitset<BANK_BYTES> written_;
};

// A dump of whole 64 KiB banks; a shorter tail is given as far as it goes, padded with 00h.
class RawBankStream final : public BankStream {
  public:
    explicit RawBankStream(std::FILE* stream) : stream_(stream) {}
    ~RawBankStream() override { std::fclose(stream_); }
    RawBankStream(const RawBankStream&) = delete;
    RawBankStream& operator=(const RawBankStream&) = delete;
    bool next_bank() override;
    bool read_failed() const override { return failed_; }
    // Bytes of the last bank given that the file held.
    std::size_t last_bank_bytes() const { return last_bytes_; }

  private:
    std::FILE* stream_;
    bool failed_ = false;
    bool ended_ = false;
    std::size_t last_bytes_ = 0;
};

// Finds the first place of a pattern in bytes given bank after bank, across the seams too.
class PatternWatch {
  public:
    explicit PatternWatch(std::span<const std::uint8_t> pattern) : pattern_(pattern) {}
    void feed(std::span<const std::uint8_t> bytes);
    // The same for `count` bytes 00h, without going through them.
    void feed_zeros(std::uint64_t count);
    // Offset from the start of everything fed, once found.
    std::optional<std::uint64_t> first() const { return first_; }

  private:
    std::span<const std::uint8_t> pattern_;
    std::vector<std::uint8_t> carry_;  // the last bytes fed, fewer than the pattern
    std::uint64_t fed_ = 0;
    std::optional<std::uint64_t> first_;
};

}  // namespace odflash::image_tool
