#pragma once
// The simulated PC's processor side: it implements the Machine the tool runs on. Port accesses
// are decoded by address and routed to the two IDE channels and the PCI configuration ports;
// every access costs virtual time, pauses advance the virtual clock and nothing sleeps. The
// console lives on a TextScreen, keystrokes are scripted, files are the PC's own in memory or a
// host folder's (sim_disk.hpp), 32 KiB blocks are counted against a limit, and exit_process throws
// ProcessExit so that one process can run the tool many times.

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files/host_file_system.hpp"
#include "platform/machine.hpp"
#include "platform/sim/fault_row.hpp"
#include "platform/sim/file_change.hpp"
#include "platform/sim/memory_folder.hpp"
#include "platform/sim/pci_bus.hpp"
#include "platform/sim/sim_disk.hpp"
#include "platform/sim/virtual_clock.hpp"
#include "platform/text_screen.hpp"

namespace odflash::sim {

class IdeChannel;

// Thrown by SimMachine::exit_process; status is the low eight bits of the code.
struct ProcessExit {
    int status;
};

// Misbehaviour of the machine itself, settable by name from the harness.
struct MachineFaults {
    // This many block allocations succeed, every later one fails ("out of memory after N").
    std::uint64_t out_of_memory_after_blocks = NO_FAULT;
    // Every opened file reports a read error (-1) once this many bytes have been read from it.
    std::uint64_t file_read_error_at_byte = NO_FAULT;
    // The same in every later reading of a file from its start, counted from that start.
    std::uint64_t file_reread_error_at_byte = NO_FAULT;
    // What becomes of a file on its disk just before it is read again from its start.
    FileChange file_change_before_reread;
    // Every file written takes this many bytes and then refuses the rest, as a full disk does.
    std::uint64_t file_write_error_at_byte = NO_FAULT;
    // No file can be made or added to, as in a read-only folder; files are still read.
    bool read_only_files = false;
    // Empty IDE positions read 7Fh (the pull-down on DD7 the standard asks for) instead of FFh;
    // taken by whoever builds the channels (SimulatedPc).
    bool ide_pull_down = false;
};

std::span<const FaultRow<MachineFaults>> machine_fault_rows();

struct SimConfig {
    std::uint32_t port_cost_us = 1;      // virtual time of one IN or OUT
    std::uint32_t pcibios_cost_us = 20;  // virtual time of one FIND_PCI_DEVICE call
    std::size_t memory_blocks = 16;      // 32 KiB blocks that fit in free conventional memory
    std::uint8_t block_fill = 0xDB;      // what a fresh block holds: DOS gives no zeroes
    PciPreset controller = PciPreset::Sis5513;
    std::string keys;  // keystrokes waiting at start, one byte each
    // Someone at the keyboard to answer a question on the screen, as on a terminal: the keys of
    // answer_keys are what they type once the program waits for a key, one a wait, and those of
    // type_ahead_keys what they typed just before the question came up (they reach the buffer
    // when the program first empties it or waits). Without it the keyboard is a script's.
    bool keyboard_is_terminal = false;
    std::string answer_keys;
    std::string type_ahead_keys;
    MachineFaults faults;
    bool trace_to_memory = false;       // keep the trace lines for trace()
    std::string trace_path;             // write the trace to this file (empty: none)
    bool trace_register_names = false;  // name the IDE register after each port access
    // The PC's files are the host's, read and written in its folders as the real PC does, rather
    // than its own in memory.
    bool host_files = false;
    // The PC's clock at power-up, in seconds since 1970; it runs with the virtual clock. A fixed
    // start (2000-01-01 00:00 UTC) keeps what a run writes the same from run to run.
    std::int64_t clock_start_seconds = 946'684'800;
};

struct RunStats {
    std::uint64_t port_accesses = 0;
    std::uint64_t pauses = 0;          // delay_ms calls
    std::uint64_t pause_total_ms = 0;  // milliseconds asked for by them
};

// Base-from-member: the screen must exist before Machine takes a reference to it.
struct SimScreenHolder {
    TextScreen sim_screen;
};

class SimMachine final : private SimScreenHolder, public Machine {
  public:
    // Throws std::runtime_error when the trace file cannot be created.
    explicit SimMachine(SimConfig config = {});
    ~SimMachine() override;

    std::uint8_t port_in8(std::uint16_t port) override;
    std::uint16_t port_in16(std::uint16_t port) override;
    std::uint32_t port_in32(std::uint16_t port) override;
    void port_out8(std::uint16_t port, std::uint8_t value) override;
    void port_out16(std::uint16_t port, std::uint16_t value) override;
    void port_out32(std::uint16_t port, std::uint32_t value) override;
    void interrupts_off() override;
    void interrupts_on() override;
    void delay_ms(std::uint16_t milliseconds) override;
    bool key_pressed() override;
    int read_key() override;  // 0 when nothing is waiting: no keystroke ever arrives later
    bool keyboard_is_terminal() override { return config_.keyboard_is_terminal; }
    void drop_typed_keys() override;
    // A key waiting in the buffer, else the next of the answer keys; -1 when none is left.
    int wait_for_key() override;
    PciFindResult pcibios_find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                                      std::uint16_t index) override;
    // Each create, close, rename and removal of a written file leaves a "file ..." line in the
    // trace; the run log's additions do not, so that it changes no run's trace.
    FileSystem& files() override { return disk_; }
    std::optional<std::int64_t> clock_seconds() override {
        return config_.clock_start_seconds + static_cast<std::int64_t>(clock_.now_us() / 1'000'000);
    }
    // Records the status, writes "exit N" to the trace and throws ProcessExit. Files and
    // blocks the tool left behind stay as they are, so that tests can see them.
    [[noreturn]] void exit_process(int code) override;

    // Wiring. Channel 0 decodes 1F0h-1F7h and 3F6h, channel 1 170h-177h and 376h; without a
    // channel those ports float (FFh). The channel must outlive the machine or be detached.
    void attach_ide_channel(int channel, IdeChannel* ide);
    VirtualClock& clock() { return clock_; }
    const VirtualClock& clock() const { return clock_; }
    PciBus& pci_bus() { return pci_bus_; }
    const SimConfig& config() const { return config_; }

    // A file the tool can open by its DOS name (case-insensitive, '\' or '/' between
    // components), in the PC's own folder; with host_files there is none, and adding throws
    // std::logic_error. Bytes are raw: text-mode rules apply on reading.
    void add_file(std::string_view dos_name, std::vector<std::uint8_t> bytes);
    void add_file(std::string_view dos_name, std::string_view bytes);
    void add_keys(std::string_view keys);
    // The bytes of a file held in the PC's own folder (added or written), or nullptr.
    const std::vector<std::uint8_t>* file_bytes(std::string_view dos_name) const;
    // The normalised names of the files held in the PC's own folder.
    std::vector<std::string> file_names() const;

    // Repaints (the harness's terminal view) and pacing to the wall clock (--realtime).
    void set_console_listener(std::function<void(const TextScreen&)> listener);
    void set_pacer(std::function<void(std::uint64_t now_us)> pacer);

    // What the run did.
    const RunStats& stats() const { return stats_; }
    std::uint64_t virtual_time_us() const { return clock_.now_us(); }
    const std::vector<std::string>& trace() const { return trace_lines_; }
    bool interrupts_enabled() const { return interrupts_enabled_; }
    bool exited() const { return exited_; }
    int exit_status() const { return exit_status_; }
    std::size_t live_block_count() const { return live_blocks_.size(); }
    std::size_t blocks_allocated() const { return blocks_allocated_; }
    std::size_t open_file_count() const { return disk_.open_text_file_count(); }
    std::size_t open_output_file_count() const { return disk_.open_output_file_count(); }
    // The screen as the program left it when it last waited for a key: its question.
    const std::optional<TextScreen>& screen_at_key_wait() const { return screen_at_key_wait_; }

  private:
    // What another program does to the file of that name just before it is read again (the
    // file-...-before-reread faults), in the PC's own folder or the host folder.
    std::optional<std::vector<std::uint8_t>> change_file(const std::string& name,
                                                         const FileChange& change);
    void console_changed() override;
    // Up to memory_blocks live at once, each filled with block_fill; out_of_memory_after_blocks
    // counts every block taken.
    std::uint8_t* take_block() override;
    void give_back_block(std::uint8_t* block) override;
    void observe(std::string_view line);
    // Every port access pays virtual time, and now and then a call of the pacer.
    void charge_port_access() {
        clock_.advance_us(config_.port_cost_us);
        ++stats_.port_accesses;
        if (--pace_countdown_ == 0) [[unlikely]]
            pace();
    }
    // The slow paths of a port access, kept out of line so that the untraced path stays short.
    [[gnu::cold, gnu::noinline]] void trace_port(const char* direction, std::uint16_t port,
                                                 std::uint32_t value, int digits);
    [[gnu::cold, gnu::noinline]] void pace();

    SimConfig config_;
    VirtualClock clock_;
    PciBus pci_bus_;
    IdeChannel* channels_[2] = {nullptr, nullptr};
    RunStats stats_;
    bool observed_ = false;  // a trace is kept: every port access writes a line
    bool interrupts_enabled_ = true;
    bool exited_ = false;
    int exit_status_ = 0;
    std::uint32_t pace_countdown_ = ~std::uint32_t{0};  // port accesses until the pacer is asked

    void deliver_type_ahead();

    std::deque<std::uint8_t> keys_;
    std::size_t answer_keys_used_ = 0;
    std::optional<TextScreen> screen_at_key_wait_;
    bool type_ahead_delivered_ = false;
    MemoryFolder memory_folder_;
    HostFileSystem host_folder_;
    SimDisk disk_;  // over one of the two
    std::vector<std::unique_ptr<std::uint8_t[]>> live_blocks_;
    std::size_t blocks_allocated_ = 0;

    std::vector<std::string> trace_lines_;
    std::FILE* trace_file_ = nullptr;
    std::function<void(const TextScreen&)> console_listener_;
    std::function<void(std::uint64_t)> pacer_;
};

}  // namespace odflash::sim
