#pragma once
// odflash-verify NAME [position]: reads NAME.HEX through the update's reader before the drive is
// touched, then compares every bank of it with the drive's flash by read cycles only. Equal: exit
// status 0 and the checksum the update showed when it wrote the image. Different: "verify flash
// failed!" with the bank, the address and both bytes of the first difference and how many bytes
// differ in all. A block that differs is read again until two reads agree, so a bit flipped on
// the bus is not taken for a difference.

#include <cstdint>
#include <optional>
#include <string>

#include "app/drive_job.hpp"
#include "companion/companion_parts.hpp"
#include "companion/stable_flash_read.hpp"

namespace odflash {

struct FlashDifference {
    std::uint32_t address;  // flash address: bank * 10000h + offset in the bank
    std::uint8_t flash;
    std::uint8_t image;
};

class VerifyRun final : public DriveJob {
  public:
    explicit VerifyRun(CompanionParts& parts) : parts_(parts), reader_(parts.flash_bus) {}

    [[noreturn]] void run(const std::string& image_name) override;
    [[noreturn]] void run_out_of_memory() override {
        parts_.session.fail(ErrorCode::AllocateMemory);
    }

  private:
    void compare_block(std::uint32_t address, std::span<const std::uint8_t> image_block);
    [[noreturn]] void report_differences(std::span<const std::uint8_t> image);
    [[noreturn]] void fail_reading(BlockRead read, std::uint32_t address);

    CompanionParts& parts_;
    std::string image_name_;
    StableFlashReader reader_;
    std::optional<FlashDifference> first_difference_;
    std::uint32_t differing_bytes_ = 0;
};

}  // namespace odflash
