#pragma once
// The drive under update: a DVD-ROM drive of the served model whose firmware lives in a flash
// chip. Its identity comes from that flash as real firmware's would: at power-up it looks for
// its 36-byte INQUIRY block there, and with none found its boot code answers a fixed identity of
// the same model. Two vendor commands 80h take it into a download mode in which the task-file
// registers become a byte bus to the chip; command 81h with sector count 08h leaves it.
//
// The flash bus, one cycle: an opening code in sector count (15h, with 80h for address bit 16),
// the address in features (bits 17-18), cylinder high and cylinder low, then the data codes: 20h,
// 08h reads the chip's byte into sector number; 20h, 42h, 01h writes the sector number byte into
// the chip. Every later code carries the same 80h flag. A further 20h, 08h reads the same address
// again. The status reads 70h whenever the drive is ready for the next cycle.
//
// Damaged firmware (DriveFaults::firmware_damaged): at power-up the boot code finds no firmware
// it can start and runs its own minimal download loop instead of the ATAPI firmware. Its BSY bit
// stays set, after power-up and after every reset, for as long as the loop runs; it answers no
// PACKET command (so no INQUIRY) and no other ATA command, yet it latches every register write
// and takes the two entry commands 80h, after which the download mode is the normal one. Once
// the host has written the flash and leaves download mode with 81h, the boot code starts the
// firmware just written: the drive answers as its model again, with the identity found in the
// new contents. Leaving without a write goes back to the loop. A host that scans for the model
// never finds such a drive; one that names its position and takes a reset that never ends as a
// drive without working firmware can still reach the flash.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/sim/drive_faults.hpp"
#include "platform/sim/flash_chip.hpp"
#include "platform/sim/ide_packet_device.hpp"

namespace odflash::sim {

// The INQUIRY block of this model's firmware starts with these bytes.
inline constexpr std::array<std::uint8_t, 6> IDENTITY_BLOCK_SIGNATURE{0x05, 0x80, 0x00,
                                                                      0x31, 0x5B, 0x00};
// What the boot code answers when the flash holds no identity block.
inline constexpr std::string_view BOOT_VENDOR = "KV      ";
inline constexpr std::string_view BOOT_PRODUCT = "DVD-ROM QMX4417C";
inline constexpr std::string_view BOOT_REVISION = "BOOT";

class DownloadDrive final : public PacketDevice {
  public:
    // The chip's contents must be in place: the drive reads its identity from them now and at
    // every power_up(). Both the clock and the chip must outlive the drive.
    DownloadDrive(const VirtualClock& clock, FlashChip& flash, const DriveFaults& faults);

    std::uint8_t status() override;
    // Every flash bus code is a register write: latched and decoded here without going through
    // the base class's virtual hook.
    void write_register(IdeRegister reg, std::uint8_t value) override;
    void write_command(std::uint8_t command) override;
    // Power cycle of the drive and its chip: download mode ends, the identity is read afresh.
    void power_up() override;

    bool in_download_mode() const { return mode_ == Mode::Download; }
    // The boot code's download loop runs: no runnable firmware was found at power-up.
    bool in_boot_loop() const { return boot_loop_; }
    // Flash reads and writes made through the bus since power-up.
    std::uint64_t flash_cycles() const { return flash_cycles_; }

    // The write cycles the bus made on the chip, once asked to keep them: what a test decodes
    // into the commands a host sent, whatever the chip then made of them.
    struct FlashWrite {
        std::uint32_t address;
        std::uint8_t data;
    };
    void keep_flash_writes() { keep_flash_writes_ = true; }
    const std::vector<FlashWrite>& flash_writes() const { return flash_writes_; }
    const InquiryData& identity() const { return identity_; }
    // Where the identity block was found in the flash, or -1 for the boot code's identity.
    std::int64_t identity_address() const { return identity_address_; }
    FlashChip& flash() { return flash_; }

  protected:
    std::uint8_t ready_status() const override;
    std::uint8_t reset_status() const override;
    const InquiryData& inquiry_data() const override { return identity_; }
    bool inquiry_fails() const override { return faults_.inquiry_reports_error; }
    bool vendor_command(std::uint8_t command) override;
    void register_written(IdeRegister reg, std::uint8_t value) override;
    void after_reset() override;

  private:
    enum class Mode : std::uint8_t {
        Normal,    // the ATAPI firmware
        Armed,     // first 80h taken with the right entry byte; the second one completes it
        Download,  // the task file is the flash bus
    };
    enum class CycleStep : std::uint8_t {
        Closed,  // waiting for an opening code
        Open,    // opening code seen (and any data sequence finished)
        Code20,  // 20h seen: 08h reads, 42h goes on towards a write
        Code42,  // 20h, 42h seen: 01h writes
    };

    [[gnu::noinline]] std::uint8_t status_during_command(std::uint64_t now);
    std::uint8_t shown_status(std::uint8_t value, std::uint64_t now) const;
    void start_drive();
    void read_identity();
    void take_cycle_code(std::uint8_t code);
    void count_cycle();
    void run_boot_loop(bool run);
    // The boot loop in place of the ATAPI firmware: BSY shows, only the entry is taken.
    bool boot_loop_holds_bus() const { return boot_loop_ && mode_ == Mode::Normal; }

    FlashChip& flash_;
    DriveFaults faults_;
    InquiryData identity_{};
    std::int64_t identity_address_ = -1;

    Mode mode_ = Mode::Normal;
    CycleStep step_ = CycleStep::Closed;
    std::uint8_t cycle_flag_ = 0;  // 80h when the cycle's address has bit 16 set
    bool address_taken_ = false;
    std::uint32_t address_ = 0;
    std::uint64_t ready_at_us_ = 0;  // status 70h from then on
    std::uint64_t vendor_busy_until_us_ = 0;
    std::uint64_t flash_cycles_ = 0;
    bool keep_flash_writes_ = false;
    std::vector<FlashWrite> flash_writes_;
    bool boot_loop_ = false;
    bool flash_written_ = false;  // a write cycle since power-up
};

}  // namespace odflash::sim
