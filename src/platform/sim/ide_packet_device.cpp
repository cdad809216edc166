#include "platform/sim/ide_packet_device.hpp"

#include <algorithm>

namespace odflash::sim {
namespace {

constexpr std::uint8_t COMMAND_EXECUTE_DIAGNOSTIC = 0x90;
constexpr std::uint8_t COMMAND_PACKET = 0xA0;
constexpr std::uint8_t COMMAND_IDENTIFY_PACKET_DEVICE = 0xA1;
constexpr std::uint8_t COMMAND_IDENTIFY_DEVICE = 0xEC;

constexpr std::uint8_t OPCODE_TEST_UNIT_READY = 0x00;
constexpr std::uint8_t OPCODE_REQUEST_SENSE = 0x03;
constexpr std::uint8_t OPCODE_INQUIRY = 0x12;
constexpr std::uint8_t OPCODE_START_STOP_UNIT = 0x1B;

// Interrupt reason in the sector count register: CoD (bit 0) and IO (bit 1).
constexpr std::uint8_t REASON_COMMAND_PACKET = 0x01;
constexpr std::uint8_t REASON_DATA_IN = 0x02;
constexpr std::uint8_t REASON_STATUS = 0x03;

// Where standard INQUIRY data holds its three texts, blank-padded.
struct InquiryField {
    std::size_t offset;
    std::size_t length;
};
// The three fields follow the 8 header bytes without a gap and fill INQUIRY_LENGTH exactly: 8 + 8
// = 16, 16 + 16 = 32, 32 + 4 = 36.
constexpr InquiryField INQUIRY_VENDOR{8, 8};
constexpr InquiryField INQUIRY_PRODUCT{16, 16};
constexpr InquiryField INQUIRY_REVISION{32, 4};

constexpr std::uint8_t FEATURES_DMA = 0x01;
constexpr std::uint8_t START_STOP_START = 0x01;

// Fills the whole field: a longer text is cut at its end, a shorter one padded with blanks, with
// no terminating zero.
void put_text(std::span<std::uint8_t> field, std::string_view text) {
    for (std::size_t i = 0; i < field.size(); ++i) {
        field[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
}

// ATA identify strings hold two characters a word, the first in the high byte.
void put_identify_text(std::span<std::uint8_t> words, std::string_view text) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The index swap exchanges the bytes of each pair, so 'S' of "SIM" lands at byte 1 and 'I'
        // at byte 0. The span must have an even length, or the last index would fall outside it.
        const char c = i < text.size() ? text[i] : ' ';
        words[i ^ 1] = static_cast<std::uint8_t>(c);
    }
}

std::span<std::uint8_t> field_bytes(InquiryData& data, InquiryField field) {
    return std::span(data).subspan(field.offset, field.length);
}

// The view points into data without copying and keeps the padding blanks, so it must not outlive
// the array.
std::string_view field_text(const InquiryData& data, InquiryField field) {
    return {reinterpret_cast<const char*>(data.data() + field.offset), field.length};
}

}  // namespace

InquiryData make_inquiry_data(std::string_view vendor, std::string_view product,
                              std::string_view revision) {
    // CD/DVD device, removable medium, response format 2, 31 bytes after byte 4.
    InquiryData data{0x05, 0x80, 0x00, 0x32, 0x1F, 0x00, 0x00, 0x00};
    put_text(field_bytes(data, INQUIRY_VENDOR), vendor);
    put_text(field_bytes(data, INQUIRY_PRODUCT), product);
    put_text(field_bytes(data, INQUIRY_REVISION), revision);
    return data;
}

PacketDevice::PacketDevice(const VirtualClock& clock, const PacketTiming& timing,
                           ByteCountRule rule, bool unit_attention_after_reset)
    : ResettingDevice(clock, timing.reset_busy_us),
      timing_(timing),
      byte_count_rule_(rule),
      unit_attention_after_reset_(unit_attention_after_reset) {
    sector_count_ = 0x01;
    sector_number_ = 0x01;
    cylinder_low_ = 0x14;
    cylinder_high_ = 0xEB;
    error_ = 0x01;
    unit_attention_ = unit_attention_after_reset;
    status_ = 0x00;
}

void PacketDevice::settle() {
    if (settle_reset()) {
        return;
    }
    switch (phase_) {
        case Phase::PacketWait:
            if (now_us() >= busy_until_us_) {
                phase_ = Phase::PacketIn;
                packet_bytes_ = 0;
                sector_count_ = REASON_COMMAND_PACKET;
                status_ = ready_status() | IDE_STATUS_DRQ;
            }
            return;
        case Phase::Executing:
            if (now_us() >= busy_until_us_) run_packet();
            return;
        case Phase::BlockWait:
            if (now_us() >= busy_until_us_) start_block();
            return;
        case Phase::Idle:
        case Phase::PacketIn:
        case Phase::DataIn:
            return;
    }
}

std::uint8_t PacketDevice::status_while_running() {
    settle();
    if (resetting()) {
        return IDE_STATUS_BSY;
    }
    switch (phase_) {
        case Phase::PacketWait:
        case Phase::Executing:
        case Phase::BlockWait:
            return IDE_STATUS_BSY;
        case Phase::Idle:
        case Phase::PacketIn:
        case Phase::DataIn:
            break;
    }
    return status_;
}

std::uint8_t PacketDevice::read_register(IdeRegister reg) {
    settle();
    switch (reg) {
        case IdeRegister::ErrorFeatures:
            return error_;
        case IdeRegister::SectorCount:
            return sector_count_;
        case IdeRegister::SectorNumber:
            return sector_number_;
        case IdeRegister::CylinderLow:
            return cylinder_low_;
        case IdeRegister::CylinderHigh:
            return cylinder_high_;
        case IdeRegister::DeviceHead:
            return device_head_;
        case IdeRegister::Data:
        case IdeRegister::StatusCommand:
            break;
    }
    // The data offset answers with the status as well; data words are fetched through read_data.
    return status();
}

void PacketDevice::write_register(IdeRegister reg, std::uint8_t value) {
    // Latching comes first and happens even when the other device is selected. A DeviceHead write
    // that selects this device is therefore already in effect when selected() is asked, and
    // reaches the hook.
    if (latch_register(reg, value) && selected()) {
        register_written(reg, value);
    }
}

void PacketDevice::write_command(std::uint8_t command) {
    settle();
    if (command == IDE_COMMAND_DEVICE_RESET) {
        start_reset();
        return;
    }
    if (command_running()) {
        return;  // BSY or DRQ: the channel does not pass commands then
    }
    pio_data_in_ = false;
    switch (command) {
        case COMMAND_PACKET:
            if ((features_ & FEATURES_DMA) != 0) {
                // This device moves data by PIO only.
                abort_command();
                sector_count_ = REASON_STATUS;
                return;
            }
            byte_count_limit_ = static_cast<std::uint16_t>(cylinder_high_ << 8 | cylinder_low_);
            phase_ = Phase::PacketWait;
            busy_until_us_ = now_us() + timing_.packet_request_us;
            return;
        case COMMAND_IDENTIFY_PACKET_DEVICE:
            identify_packet_device();
            return;
        case COMMAND_IDENTIFY_DEVICE:
            // A packet device aborts it and shows its signature, so the host knows what it is.
            abort_command();
            put_signature();
            error_ = IDE_ERROR_ABRT;
            return;
        case COMMAND_EXECUTE_DIAGNOSTIC:
            put_signature();  // error 01h: device passed
            status_ = reset_status();
            return;
        default:
            if (!vendor_command(command)) {
                abort_command();
            }
            return;
    }
}

void PacketDevice::power_up() {
    features_ = 0;
    device_head_ = 0;
    clear_device_control();
    disc_spinning_ = false;
    sense_ = SENSE_NONE;
    clear_reset();
    finish_reset();
    unit_attention_ = unit_attention_after_reset_;
}

void PacketDevice::drop_command() {
    phase_ = Phase::Idle;
    data_length_ = 0;
}

void PacketDevice::put_signature() {
    sector_count_ = 0x01;
    sector_number_ = 0x01;
    cylinder_low_ = 0x14;
    cylinder_high_ = 0xEB;
    error_ = 0x01;
    // Keeps the upper half, which holds the device select bit, so the signature does not change
    // which device is selected.
    device_head_ &= 0xF0;
}

void PacketDevice::finish_reset() {
    phase_ = Phase::Idle;
    data_length_ = 0;
    data_position_ = 0;
    pio_data_in_ = false;
    put_signature();
    if (unit_attention_after_reset_) {
        unit_attention_ = true;
    }
    status_ = reset_status();
    // Called last, so a status or register value the model sets in the hook is not overwritten by
    // the reset.
    after_reset();
}

void PacketDevice::complete_command() {
    phase_ = Phase::Idle;
    error_ = 0;
    // An ATA data-in command has no interrupt reason, so its sector count register stays as it
    // was.
    if (!pio_data_in_) {
        sector_count_ = REASON_STATUS;
    }
    status_ = ready_status();
}

// Sets error and status but neither sense data nor an interrupt reason; the packet paths write
// REASON_STATUS themselves afterwards. A ready status of 50h becomes 41h: DSC is cleared and ERR
// set.
void PacketDevice::abort_command() {
    phase_ = Phase::Idle;
    error_ = IDE_ERROR_ABRT;
    status_ = static_cast<std::uint8_t>((ready_status() & ~IDE_STATUS_DSC) | IDE_STATUS_ERR);
}

void PacketDevice::check_condition(const Sense& sense) {
    sense_ = sense;
    phase_ = Phase::Idle;
    // The sense key goes into the upper four bits, so NOT READY (02h) reads as 20h. The full sense
    // stays in sense_ until a REQUEST SENSE, a stop command or a power-up clears it, or another
    // failure replaces it.
    error_ = static_cast<std::uint8_t>(sense.key << 4);
    sector_count_ = REASON_STATUS;
    status_ = static_cast<std::uint8_t>((ready_status() & ~IDE_STATUS_DSC) | IDE_STATUS_ERR);
}

// True means the command has already ended in CHECK CONDITION and the caller must do nothing more.
// The condition is cleared by this one report, so repeating the command gets its own result.
bool PacketDevice::take_unit_attention() {
    if (!unit_attention_) {
        return false;
    }
    unit_attention_ = false;
    check_condition(SENSE_RESET_OCCURRED);
    return true;
}

void PacketDevice::run_packet() {
    // Every command but INQUIRY and REQUEST SENSE reports a pending UNIT ATTENTION first.
    switch (packet_[0]) {
        case OPCODE_INQUIRY: {
            if ((packet_[1] & 0x01) != 0) {
                check_condition(SENSE_INVALID_FIELD);  // no vital product data pages
                return;
            }
            // The allocation length is big-endian: bytes 00h 24h ask for 36 bytes.
            const std::uint32_t allocation =
                static_cast<std::uint32_t>(packet_[3] << 8 | packet_[4]);
            start_data_in(inquiry_data(), allocation, inquiry_fails());
            return;
        }
        case OPCODE_REQUEST_SENSE: {
            // A pending UNIT ATTENTION outranks the stored sense. Both are cleared by this one
            // request, even if the host asks for fewer bytes than the answer has.
            const Sense sense = unit_attention_ ? SENSE_RESET_OCCURRED : sense_;
            unit_attention_ = false;
            sense_ = SENSE_NONE;
            std::array<std::uint8_t, 18> data{};
            data[0] = 0x70;  // current error, fixed format
            data[2] = sense.key;
            // Byte 7 counts what follows it, 18 - 8 = 10. start_data_in copies the array into
            // buffer_, so it may be a local.
            data[7] = 10;  // additional sense length
            data[12] = sense.asc;
            data[13] = sense.ascq;
            start_data_in(data, packet_[4], false);
            return;
        }
        case OPCODE_TEST_UNIT_READY:
            if (!take_unit_attention()) {
                check_condition(SENSE_NO_MEDIUM);
            }
            return;
        case OPCODE_START_STOP_UNIT:
            if (take_unit_attention()) {
                return;
            }
            if ((packet_[4] & START_STOP_START) != 0) {
                check_condition(SENSE_NO_MEDIUM);  // the tray holds no disc to spin up
                return;
            }
            // A stop request succeeds without a disc and also drops the sense left by an earlier
            // failure.
            disc_spinning_ = false;
            sense_ = SENSE_NONE;
            complete_command();
            return;
        default:
            if (!take_unit_attention()) {
                check_condition(SENSE_INVALID_OPCODE);
            }
            return;
    }
}

void PacketDevice::start_data_in(std::span<const std::uint8_t> bytes,
                                 std::uint32_t allocation_length, bool fail_after) {
    const std::uint32_t length =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(bytes.size()), allocation_length);
    // Nothing to transfer is not an error: the command goes straight to its status. This comes
    // before the byte count check, so a zero limit does not abort such a command.
    if (length == 0) {
        if (fail_after) {
            check_condition(SENSE_HARDWARE_ERROR);
        } else {
            complete_command();
        }
        return;
    }
    if (byte_count_limit_ == 0 && byte_count_rule_ == ByteCountRule::AbortZero) {
        abort_command();
        sector_count_ = REASON_STATUS;
        return;
    }
    // buffer_ holds 512 bytes, and the caller's data must fit in it.
    std::copy_n(bytes.begin(), length, buffer_.begin());
    data_length_ = length;
    data_position_ = 0;
    fail_after_data_ = fail_after;
    start_block();
}

// Offers the next block from data_position_. With 36 bytes and a limit of 15, the blocks are 14,
// 14 and 8 bytes, ending at 14, 28 and 36.
void PacketDevice::start_block() {
    const std::uint32_t remaining = data_length_ - data_position_;
    std::uint32_t count = remaining;
    if (!pio_data_in_) {
        std::uint32_t limit = byte_count_limit_;
        if (limit == 0) {
            limit = 0xFFFE;  // the drive's own block size: all of it at once
        }
        if (count > limit) {
            // An odd limit below the transfer length counts as the even number under it.
            count = std::max<std::uint32_t>(limit & ~1U, 2);
        }
        cylinder_low_ = static_cast<std::uint8_t>(count);
        cylinder_high_ = static_cast<std::uint8_t>(count >> 8);
        sector_count_ = REASON_DATA_IN;
    }
    block_end_ = data_position_ + count;
    phase_ = Phase::DataIn;
    status_ = ready_status() | IDE_STATUS_DRQ;
}

std::uint16_t PacketDevice::read_data() {
    settle();
    if (phase_ != Phase::DataIn) {
        return 0x0000;
    }
    const std::uint32_t at = data_position_;
    const std::uint8_t low = buffer_[at];
    // An odd block ends in a padded word: of 5 bytes the third word carries the last one low and
    // zero high. The clamp below then keeps the position from passing block_end_.
    const std::uint8_t high = at + 1 < block_end_ ? buffer_[at + 1] : 0;
    data_position_ = std::min(at + 2, block_end_);
    if (data_position_ == block_end_) {
        if (data_position_ >= data_length_) {
            // The failure is reported after the last word has been read, so the host gets the full
            // data first.
            if (fail_after_data_) {
                check_condition(SENSE_HARDWARE_ERROR);
            } else {
                complete_command();
            }
        } else {
            // Busy again until the gap is over; settle then calls start_block for the rest.
            phase_ = Phase::BlockWait;
            busy_until_us_ = now_us() + timing_.block_gap_us;
        }
    }
    return static_cast<std::uint16_t>(high << 8 | low);
}

void PacketDevice::write_data(std::uint16_t value) {
    settle();
    if (phase_ != Phase::PacketIn) {
        return;
    }
    // The low byte of each word comes first. The sixth word completes the 12 bytes and leaves
    // PacketIn, so further words are dropped and cannot write past packet_.
    packet_[packet_bytes_] = static_cast<std::uint8_t>(value);
    packet_[packet_bytes_ + 1] = static_cast<std::uint8_t>(value >> 8);
    packet_bytes_ = static_cast<std::uint8_t>(packet_bytes_ + 2);
    if (packet_bytes_ >= packet_.size()) {
        phase_ = Phase::Executing;
        busy_until_us_ = now_us() + timing_.command_busy_us;
    }
}

void PacketDevice::identify_packet_device() {
    const InquiryData& inquiry = inquiry_data();
    buffer_.fill(0);
    // Word 0: packet device, CD-ROM type, removable, DRQ within 50 us, 12-byte packets.
    buffer_[0] = 0xC0;
    // High byte of word 0, which the host reads as 85C0h.
    buffer_[1] = 0x85;
    put_identify_text(std::span(buffer_).subspan(20, 20), "SIM0000001");  // words 10-19
    // Byte offsets are twice the word number: the revision fills words 23-26 and the product words
    // 27-46.
    put_identify_text(std::span(buffer_).subspan(46, 8), field_text(inquiry, INQUIRY_REVISION));
    put_identify_text(std::span(buffer_).subspan(54, 40), field_text(inquiry, INQUIRY_PRODUCT));
    buffer_[99] = 0x02;  // word 49: LBA supported
    // Must be set before start_block, which then offers the 512 bytes as one block and leaves the
    // cylinder and sector count registers alone.
    pio_data_in_ = true;
    data_length_ = 512;
    data_position_ = 0;
    fail_after_data_ = false;
    start_block();
}

}  // namespace odflash::sim
