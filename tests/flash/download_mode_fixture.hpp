#pragma once
// The drive under update on the secondary master of a simulated PC, with a data-sheet flash
// chip behind it, taken into download mode by the test itself through the ports (its own
// register constants), so that the flash code under test starts from a drive that is ready.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "atapi/task_file.hpp"
#include "platform/sim/chip_faults.hpp"
#include "platform/sim/chip_models.hpp"
#include "platform/sim/download_drive.hpp"
#include "platform/sim/drive_faults.hpp"
#include "platform/sim/flash_chip.hpp"
#include "platform/sim/ide_channel.hpp"
#include "platform/sim/sim_machine.hpp"
#include "support/secondary_ports.hpp"

namespace odflash::test {

using Trace = std::vector<std::string>;

struct DownloadModeSetup {
    std::string chip = "SST39SF010";
    sim::PciPreset controller = sim::PciPreset::Sis5513;
    bool trace = true;
    sim::DriveFaults drive_faults = no_latency();
    sim::ChipFaults chip_faults{};

    // Status 70h at once after each cycle, so that every status wait is one read.
    static sim::DriveFaults no_latency() {
        sim::DriveFaults faults;
        faults.bus_latency_us = 0;
        return faults;
    }
};

class DownloadModePc {
  public:
    explicit DownloadModePc(const DownloadModeSetup& setup)
        : model_(*sim::chip_model_for(setup.chip)),
          machine_(machine_config(setup)),
          chip_(model_, setup.chip_faults, 1),
          drive_(machine_.clock(), chip_, setup.drive_faults),
          task_file_(machine_) {
        machine_.attach_ide_channel(0, &primary_);
        machine_.attach_ide_channel(1, &secondary_);
        secondary_.attach(0, drive_);
        task_file_.name_position(3);
    }
    ~DownloadModePc() {
        machine_.attach_ide_channel(0, nullptr);
        machine_.attach_ide_channel(1, nullptr);
    }

    // The two entry commands, each awaited until the drive shows 70h. Answers whether the drive
    // confirmed both; the trace is marked afterwards so that tests see only their own accesses.
    bool enter_download_mode() {
        // A drive in a PC has been powered for a while; some parts ignore writes just after
        // power-up.
        machine_.delay_ms(20);
        machine_.port_out8(secondary::DEVICE_HEAD, 0xA0);
        if (!wait_for(0x70, [this] {
                machine_.port_out8(secondary::SECTOR_NUMBER, 0x5A);
                machine_.port_out8(secondary::COMMAND, 0x80);
            })) {
            return false;
        }
        const bool confirmed = wait_for(0x70, [this] {
            machine_.port_out8(secondary::FEATURES, 0x00);
            machine_.port_out8(secondary::COMMAND, 0x80);
        });
        mark_ = machine_.trace().size();
        return confirmed;
    }

    // Trace lines since the mark.
    Trace trace_since_mark() const {
        const Trace& all = machine_.trace();
        return Trace(all.begin() + static_cast<long>(mark_), all.end());
    }
    void mark() { mark_ = machine_.trace().size(); }

    sim::SimMachine& machine() { return machine_; }
    sim::FlashChip& chip() { return chip_; }
    sim::DownloadDrive& drive() { return drive_; }
    TaskFile& task_file() { return task_file_; }
    const sim::ChipModel& model() const { return model_; }

  private:
    static sim::SimConfig machine_config(const DownloadModeSetup& setup) {
        sim::SimConfig config;
        config.trace_to_memory = setup.trace;
        config.controller = setup.controller;
        return config;
    }

    template <typename Issue>
    bool wait_for(std::uint8_t status, Issue issue) {
        // Not busy first (the drive may still be in its power-up reset), then the command.
        for (int pause = 0; (machine_.port_in8(secondary::ALTERNATE_STATUS) & 0x80) != 0; ++pause) {
            if (pause == 1000) return false;
            machine_.delay_ms(1);
        }
        issue();
        for (int pause = 0; machine_.port_in8(secondary::COMMAND) != status; ++pause) {
            if (pause == 1000) return false;
            machine_.delay_ms(1);
        }
        return true;
    }

    // The channels outlive the machine's pointers to them.
    sim::IdeChannel primary_;
    sim::IdeChannel secondary_;
    sim::ChipModel model_;
    sim::SimMachine machine_;
    sim::FlashChip chip_;
    sim::DownloadDrive drive_;
    TaskFile task_file_;
    std::size_t mark_ = 0;
};

}  // namespace odflash::test
