#include "atapi/task_file.hpp"

#include <cstring>

#include "atapi/drive_position.hpp"
#include "atapi/task_file_pacing.hpp"

namespace odflash {

namespace {

// A zero-terminated field of fixed capacity, read up to its first zero.
std::string_view field_text(const char* field, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && field[length] != '\0') {
        ++length;
    }
    return std::string_view(field, length);
}

bool not_busy(std::uint8_t status) {
    return (status & STATUS_BSY) == 0;
}
bool idle(std::uint8_t status) {
    return (status & STATUS_BSY_DRQ) == 0;
}
bool ready_for_data(std::uint8_t status) {
    return (status & STATUS_BSY_DRQ) == STATUS_DRQ;
}

// START STOP UNIT with every field zero: stop the disc, no load or eject. Low byte goes first.
constexpr std::array<std::uint16_t, 6> STOP_UNIT_PACKET{0x001B, 0, 0, 0, 0, 0};
// INQUIRY with an allocation length of 36 (packet byte 4).
constexpr std::array<std::uint16_t, 6> INQUIRY_PACKET{0x0012, 0, 0x0024, 0, 0, 0};

}  // namespace

void DriveIdentity::take_inquiry_texts(std::span<const std::uint8_t, INQUIRY_DATA_BYTES> inquiry) {
    std::memcpy(vendor, &inquiry[INQUIRY_VENDOR_OFFSET], sizeof vendor - 1);
    std::memcpy(product, &inquiry[INQUIRY_PRODUCT_OFFSET], sizeof product - 1);
    std::memcpy(revision, &inquiry[INQUIRY_REVISION_OFFSET], sizeof revision - 1);
}

std::string_view DriveIdentity::vendor_text() const {
    return field_text(vendor, sizeof vendor - 1);
}
std::string_view DriveIdentity::product_text() const {
    return field_text(product, sizeof product - 1);
}
std::string_view DriveIdentity::revision_text() const {
    return field_text(revision, sizeof revision - 1);
}

TaskFile::TaskFile(Machine& machine) : machine_(machine) {}

std::string_view TaskFile::alternate_model_text() const {
    return field_text(alternate_model_.data(), alternate_model_.size() - 1);
}

bool TaskFile::select_position(std::uint8_t number) {
    const DrivePositionEntry* entry = find_drive_position(number);
    if (entry == nullptr) {
        return false;
    }
    task_file_base_ = entry->command_block_base;
    device_select_ = entry->device_head;
    return true;
}

const DrivePositionEntry* TaskFile::name_position(std::uint8_t number) {
    drive_position_ = number;
    const DrivePositionEntry* entry = find_drive_position(number);
    if (entry != nullptr) {
        select_position(number);
        position_forced_ = true;
    }
    return entry;
}

bool TaskFile::accept_position(std::uint8_t number) {
    drive_position_ = number;
    position_forced_ = false;
    const bool timed_out = reset_timed_out_;
    reset_timed_out_ = false;
    return timed_out;
}

void TaskFile::write_register(TaskFileRegister offset, std::uint8_t value) {
    machine_.port_out8(
        static_cast<std::uint16_t>(task_file_base_ + static_cast<std::uint16_t>(offset)), value);
}

std::uint8_t TaskFile::read_register(TaskFileRegister offset) {
    return machine_.port_in8(
        static_cast<std::uint16_t>(task_file_base_ + static_cast<std::uint16_t>(offset)));
}

void TaskFile::write_data_word(std::uint16_t word) {
    machine_.port_out16(task_file_base_, word);
}

std::uint16_t TaskFile::read_data_word() {
    return machine_.port_in16(task_file_base_);
}

bool TaskFile::wait_until(const StatusWaitRule& rule, bool (*right)(std::uint8_t), int& count) {
    for (;;) {
        last_status_ = read_register(rule.reg);
        if (rule.pacing == Pacing::PauseWhileWaiting) {
            if (right(last_status_)) return true;
            if (count == DRIVE_WAIT_PAUSES) return false;
            ++count;
            machine_.delay_ms(rule.pause_ms);
        } else {
            if (++count >= DRIVE_WAIT_PAUSES) return false;
            machine_.delay_ms(rule.pause_ms);
            if (right(last_status_)) return true;
        }
    }
}

bool TaskFile::send_packet(std::span<const std::uint16_t, 6> packet,
                           const StatusWaitRule& request_wait, int& count) {
    write_register(TaskFileRegister::Features, 0);
    write_register(TaskFileRegister::CylinderLow, 0);
    write_register(TaskFileRegister::CylinderHigh, 0);
    write_register(TaskFileRegister::Command, COMMAND_PACKET);
    if (!wait_until(request_wait, ready_for_data, count)) {
        return false;
    }
    for (const std::uint16_t word : packet) {
        write_data_word(word);
    }
    return true;
}

ResetResult TaskFile::reset_drive() {
    write_register(TaskFileRegister::DeviceHead, device_select_);
    write_register(TaskFileRegister::Command, COMMAND_DEVICE_RESET);
    int pauses = 0;
    const bool settled =
        wait_until({TaskFileRegister::AlternateStatus, Pacing::PauseWhileWaiting, RESET_PAUSE_MS},
                   not_busy, pauses);
    reset_status_ = last_status_;
    if (!settled) {
        reset_timed_out_ = true;
        return ResetResult::StayedBusy;
    }
    return ResetResult::NotBusy;
}

PacketResult TaskFile::stop_unit() {
    // The device selected before is kept: no write to device/head here.
    int pauses = 0;
    if (!wait_until(
            {TaskFileRegister::AlternateStatus, Pacing::PauseWhileWaiting, STOP_READY_PAUSE_MS},
            idle, pauses)) {
        return PacketResult::NotReady;
    }
    pauses = 0;
    if (!send_packet(STOP_UNIT_PACKET,
                     {TaskFileRegister::Status, Pacing::PauseWhileWaiting, STOP_READY_PAUSE_MS},
                     pauses)) {
        return PacketResult::NotReady;
    }
    // The stop itself may take the disc a while to spin down; after the whole wait the status
    // is looked at anyway.
    pauses = 0;
    wait_until(
        {TaskFileRegister::AlternateStatus, Pacing::PauseWhileWaiting, STOP_COMPLETE_PAUSE_MS},
        not_busy, pauses);

    if ((read_register(TaskFileRegister::Status) & STATUS_ERR) != 0) {
        return PacketResult::CheckError;
    }
    return PacketResult::Done;
}

PacketResult TaskFile::inquire_drive() {
    write_register(TaskFileRegister::DeviceHead, device_select_);

    // A pause follows every read, the good one included; the 200th read ends the wait.
    int reads = 0;
    if (!wait_until({TaskFileRegister::AlternateStatus, Pacing::PauseAfterEveryRead,
                     INQUIRY_READY_PAUSE_MS},
                    idle, reads)) {
        return PacketResult::NotReady;
    }
    reads = 0;
    if (!send_packet(INQUIRY_PACKET,
                     {TaskFileRegister::AlternateStatus, Pacing::PauseAfterEveryRead,
                      INQUIRY_PACKET_PAUSE_MS},
                     reads)) {
        return PacketResult::NotReady;
    }
    // The count goes on from the packet wait: both waits together make at most 200 reads.
    wait_until({TaskFileRegister::Status, Pacing::PauseAfterEveryRead, INQUIRY_DATA_PAUSE_MS},
               ready_for_data, reads);

    // The 36 bytes are taken whatever the status says; the error bit decides afterwards
    // whether they are used.
    for (std::size_t index = 0; index < inquiry_data_.size(); index += 2) {
        const std::uint16_t word = read_data_word();
        inquiry_data_[index] = static_cast<std::uint8_t>(word & 0xFF);
        inquiry_data_[index + 1] = static_cast<std::uint8_t>(word >> 8);
    }

    if ((read_register(TaskFileRegister::Status) & STATUS_ERR) != 0) {
        return PacketResult::CheckError;
    }

    before_identity_.take_inquiry_texts(inquiry_data_);
    return PacketResult::Done;
}

StatusWait TaskFile::wait_status(std::uint8_t status) {
    for (std::uint32_t reads = 0; reads < WAIT_STATUS_READ_LIMIT; ++reads) {
        if (read_register(TaskFileRegister::Status) == status) {
            return StatusWait::Seen;
        }
        // Keystrokes are swallowed so that nothing typed during the update reaches the shell.
        if (machine_.key_pressed()) {
            machine_.read_key();
        }
    }
    return StatusWait::GaveUp;
}

void TaskFile::take_after_identity(std::span<const std::uint8_t, INQUIRY_DATA_BYTES> inquiry) {
    after_identity_.take_inquiry_texts(inquiry);
}

void TaskFile::leave_download_mode() {
    write_register(TaskFileRegister::DeviceHead, device_select_);
    write_register(TaskFileRegister::SectorCount, LEAVE_DOWNLOAD_SECTOR_COUNT);
    write_register(TaskFileRegister::Command, COMMAND_LEAVE_DOWNLOAD);
}

}  // namespace odflash
