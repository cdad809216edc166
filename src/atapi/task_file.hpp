#pragma once
// The drive's task file: the eight command-block registers at the position's base port and the
// alternate status register of the control block, with the ATAPI primitives the tool builds on
// them. The position in use and the drive identities live here because discovery, the flash bus
// and the update run all work on the one drive that was found.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "atapi/drive_position.hpp"
#include "platform/machine.hpp"

namespace odflash {

// Register offsets from the task-file base. Several offsets mean one register on read and
// another on write; both names are given, with the same value.
enum class TaskFileRegister : std::uint16_t {
    Data = 0,                 // read and write: data, always in 16-bit words
    Error = 1,                // read: error (the tool never reads it)
    Features = 1,             // write: features; in download mode address bits 17-18
    SectorCount = 2,          // write: sector count; in download mode the flash cycle codes
    SectorNumber = 3,         // read and write: sector number; in download mode the flash data byte
    CylinderLow = 4,          // write: byte count limit low; in download mode address bits 7-0
    CylinderHigh = 5,         // write: byte count limit high; in download mode address bits 15-8
    DeviceHead = 6,           // write: device/head, selects master or slave
    Status = 7,               // read: status
    Command = 7,              // write: command
    AlternateStatus = 0x206,  // read: alternate status, does not touch the drive's state
    DeviceControl = 0x206,    // write: device control (the tool never writes it)
};

// Status register bits.
inline constexpr std::uint8_t STATUS_BSY = 0x80;   // busy: no other bit is valid
inline constexpr std::uint8_t STATUS_DRDY = 0x40;  // device ready
inline constexpr std::uint8_t STATUS_DF = 0x20;    // device fault
inline constexpr std::uint8_t STATUS_DSC = 0x10;   // seek complete
inline constexpr std::uint8_t STATUS_DRQ = 0x08;   // data request: the drive wants a transfer
inline constexpr std::uint8_t STATUS_ERR = 0x01;   // error (check condition on a packet device)
inline constexpr std::uint8_t STATUS_BSY_DRQ = STATUS_BSY | STATUS_DRQ;
// In download mode the drive shows exactly DRDY, DF and DSC when it is ready for a flash cycle.
inline constexpr std::uint8_t DOWNLOAD_MODE_STATUS = STATUS_DRDY | STATUS_DF | STATUS_DSC;

// Commands written to the command register.
inline constexpr std::uint8_t COMMAND_DEVICE_RESET = 0x08;
inline constexpr std::uint8_t COMMAND_PACKET = 0xA0;
inline constexpr std::uint8_t COMMAND_ENTER_DOWNLOAD = 0x80;  // vendor: download mode
inline constexpr std::uint8_t COMMAND_LEAVE_DOWNLOAD = 0x81;  // vendor: back to normal
inline constexpr std::uint8_t LEAVE_DOWNLOAD_SECTOR_COUNT = 0x08;

// Standard INQUIRY data, and where the three texts of an identity stand in it.
inline constexpr std::size_t INQUIRY_DATA_BYTES = 36;
inline constexpr std::size_t INQUIRY_VENDOR_OFFSET = 8;
inline constexpr std::size_t INQUIRY_PRODUCT_OFFSET = 16;
inline constexpr std::size_t INQUIRY_REVISION_OFFSET = 32;

// Three zero-terminated text fields; the terminating zeros are never written over.
struct DriveIdentity {
    char vendor[9];
    char product[17];
    char revision[5];

    // Copies the vendor, product and revision bytes of INQUIRY data into the fields, 8, 16 and
    // 4 of them, whatever they hold; a zero among them ends the text early.
    void take_inquiry_texts(std::span<const std::uint8_t, INQUIRY_DATA_BYTES> inquiry);

    std::string_view vendor_text() const;
    std::string_view product_text() const;
    std::string_view revision_text() const;
};

// What a run starts with. The product of the new firmware's identity holds the model's name
// until the image's identity replaces it at the end of the run, so that during discovery it is
// the model test's first accepted name; the alternate model is the second.
inline constexpr DriveIdentity INITIAL_BEFORE_IDENTITY{"KV      ", "DVD-ROM QMX4417C", "1st "};
inline constexpr DriveIdentity INITIAL_AFTER_IDENTITY{"KV      ", "DVD-ROM QMX4417C", "    "};
inline constexpr std::array<char, 10> INITIAL_ALTERNATE_MODEL{'Q', 'M', 'X', '-', '4',
                                                              '4', '1', '7', 'C', '\0'};

// What a reset answers: the drive let BSY go, or it stayed busy through the whole wait.
enum class ResetResult : std::uint8_t { NotBusy = 0, StayedBusy = 1 };
// What a packet command (START STOP UNIT, INQUIRY) answers.
enum class PacketResult : std::int16_t {
    Done = 0,
    NotReady = -1,    // BSY or DRQ through the wait before the command or before the packet
    CheckError = -2,  // the drive took the packet and ended it with ERR (CHECK CONDITION)
};
// What a wait for an exact status value answers.
enum class StatusWait : std::uint8_t { GaveUp = 0, Seen = 1 };

class TaskFile {
  public:
    explicit TaskFile(Machine& machine);

    // Sets task_file_base and device_select for a position 1 to 4 and answers true; any other
    // number changes nothing and answers false.
    bool select_position(std::uint8_t number);
    // The position the command line named: drive_position takes the number whatever it is; a
    // position 1 to 4 is also selected and counts as forced. Answers its entry, or nullptr for
    // any other number.
    const DrivePositionEntry* name_position(std::uint8_t number);
    // Discovery took the drive on the selected position: drive_position takes its number, the
    // position counts as forced no more, and reset_timed_out is cleared. Answers whether a reset
    // had timed out before.
    bool accept_position(std::uint8_t number);

    void write_register(TaskFileRegister offset, std::uint8_t value);
    std::uint8_t read_register(TaskFileRegister offset);
    void write_data_word(std::uint16_t word);
    std::uint16_t read_data_word();

    // StayedBusy sets reset_timed_out.
    ResetResult reset_drive();
    // START STOP UNIT, stop the disc.
    PacketResult stop_unit();
    // INQUIRY into inquiry_data and before_identity.
    PacketResult inquire_drive();
    // Seen when the status register showed exactly the value, GaveUp after some three seconds
    // of reads back to back (WAIT_STATUS_READ_LIMIT).
    StatusWait wait_status(std::uint8_t status);
    // Whether the drive left download mode shows only in its status afterwards.
    void leave_download_mode();

    // The image's identity block, INQUIRY data as the new firmware will answer it, becomes the
    // after identity.
    void take_after_identity(std::span<const std::uint8_t, INQUIRY_DATA_BYTES> inquiry);

    std::string_view alternate_model_text() const;

    Machine& machine() { return machine_; }

    // The position in use.
    std::uint16_t task_file_base() const { return task_file_base_; }
    std::uint8_t device_select() const { return device_select_; }
    // DrivePosition number, 0 while none is known.
    std::uint8_t drive_position() const { return drive_position_; }
    // The command line named the position.
    bool position_forced() const { return position_forced_; }

    bool reset_timed_out() const { return reset_timed_out_; }
    // The alternate status the last reset read last: FFh (or 7Fh on a channel pulled down) is
    // no device at all.
    std::uint8_t reset_status() const { return reset_status_; }

    const DriveIdentity& before_identity() const { return before_identity_; }
    const DriveIdentity& after_identity() const { return after_identity_; }
    const std::array<std::uint8_t, INQUIRY_DATA_BYTES>& inquiry_data() const {
        return inquiry_data_;
    }

  private:
    // How a wait paces its reads: a pause only while the status is not yet right (the reset, the
    // stop), or a pause after every read, the one that finds it right included (the inquiry).
    enum class Pacing : std::uint8_t { PauseWhileWaiting, PauseAfterEveryRead };
    struct StatusWaitRule {
        TaskFileRegister reg;
        Pacing pacing;
        std::uint16_t pause_ms;
    };
    // Reads the register until right(status); false once count (pauses or reads, by the
    // pacing, carried on from an earlier wait) reaches DRIVE_WAIT_PAUSES first. The last
    // status read lands in last_status.
    bool wait_until(const StatusWaitRule& rule, bool (*right)(std::uint8_t), int& count);
    // The PACKET command (no features, no byte count limit), the wait for the drive to ask for
    // the packet, then its six words; false when the drive never asked.
    bool send_packet(std::span<const std::uint16_t, 6> packet, const StatusWaitRule& request_wait,
                     int& count);

    Machine& machine_;
    std::uint16_t task_file_base_ = 0;
    std::uint8_t device_select_ = 0;
    std::uint8_t drive_position_ = 0;
    bool position_forced_ = false;
    bool reset_timed_out_ = false;
    std::uint8_t reset_status_ = 0;
    DriveIdentity before_identity_ = INITIAL_BEFORE_IDENTITY;
    DriveIdentity after_identity_ = INITIAL_AFTER_IDENTITY;
    std::array<char, 10> alternate_model_ = INITIAL_ALTERNATE_MODEL;
    std::array<std::uint8_t, INQUIRY_DATA_BYTES> inquiry_data_{};
    std::uint8_t last_status_ = 0;
};

}  // namespace odflash
