#include "platform/sim/sim_machine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/host_text_file.hpp"
#include "platform/sim/ide_channel.hpp"
#include "platform/sim/register_names.hpp"

namespace odflash::sim {

namespace {

// Where the legacy IDE decode and the PCI configuration mechanism sit in I/O space.
constexpr std::uint16_t PRIMARY_COMMAND_BLOCK = 0x1F0;
constexpr std::uint16_t SECONDARY_COMMAND_BLOCK = 0x170;
constexpr std::uint16_t PRIMARY_CONTROL_PORT = 0x3F6;
constexpr std::uint16_t SECONDARY_CONTROL_PORT = 0x376;
// Clearing the low three bits gives the block base: 1F7h AND FFF8h is 1F0h, and the bits cleared,
// 7, are the register.
constexpr std::uint16_t COMMAND_BLOCK_MASK = 0xFFF8;  // eight registers per command block
// The same distance serves both channels: 3F6h - 1F0h = 206h and 376h - 170h = 206h. It lies
// beyond offsets 0-7, so a channel can tell its control port from its command block.
constexpr std::uint16_t CONTROL_OFFSET = 0x206;       // control block relative to its command block
constexpr std::uint16_t PCI_DATA_WINDOW_MASK = 0xFFFC;

// How often, in port accesses, the wall clock is consulted when pacing.
constexpr std::uint32_t PACE_INTERVAL_ACCESSES = 256;
// The countdown is decremented whether or not a pacer is set. Starting from this value it takes
// 4294967295 accesses to reach zero, and pace() then merely reloads it.
constexpr std::uint32_t NO_PACING = ~std::uint32_t{0};

// Float stands for an address nobody decodes: reads give all ones and writes are dropped.
enum class PortTarget : std::uint8_t { Float, Ide, PciAddress, PciData };

// Channel has a meaning only for Ide, and offset only for Ide and PciData; decode leaves them 0
// otherwise.
struct DecodedPort {
    PortTarget target;
    std::uint8_t channel;  // IDE: 0 primary, 1 secondary
    std::uint16_t offset;  // from the command block base, or the byte lane of the data window
};

// Every port access decodes its address: inlined into each, where the compiler would rather call
// it from all six.
[[gnu::always_inline]] inline DecodedPort decode(std::uint16_t port) {
    // Only the starting address is decoded, not the width of the access; each port function
    // decides which targets answer at its width. The control ports need tests of their own, since
    // 3F6h masks to 3F0h and matches neither command block.
    const auto block = static_cast<std::uint16_t>(port & COMMAND_BLOCK_MASK);
    const auto low = static_cast<std::uint16_t>(port & 7u);
    if (block == PRIMARY_COMMAND_BLOCK) return {PortTarget::Ide, 0, low};
    if (block == SECONDARY_COMMAND_BLOCK) return {PortTarget::Ide, 1, low};
    if (port == PRIMARY_CONTROL_PORT) return {PortTarget::Ide, 0, CONTROL_OFFSET};
    if (port == SECONDARY_CONTROL_PORT) return {PortTarget::Ide, 1, CONTROL_OFFSET};
    // This is an exact match: 0CF9h-0CFBh are not part of the address register here and float.
    if (port == PCI_ADDRESS_PORT) return {PortTarget::PciAddress, 0, 0};
    if ((port & PCI_DATA_WINDOW_MASK) == PCI_DATA_PORT) {
        // The low two bits are the byte lane: port 0CFEh masks to 0CFCh and gives lane 2.
        return {PortTarget::PciData, 0, static_cast<std::uint16_t>(port & 3u)};
    }
    return {PortTarget::Float, 0, 0};
}

// The setters share one signature so that the fault table can hold them. A value of 0 makes the
// very first allocation fail, because allocate_block compares with >=.
void set_out_of_memory(MachineFaults& faults, std::uint64_t value) {
    faults.out_of_memory_after_blocks = value;
}
void set_file_read_error(MachineFaults& faults, std::uint64_t value) {
    faults.file_read_error_at_byte = value;
}

void set_file_reread_error(MachineFaults& faults, std::uint64_t value) {
    faults.file_reread_error_at_byte = value;
}
void set_file_grows(MachineFaults& faults, std::uint64_t) {
    faults.file_change_before_reread.grows = true;
}
void set_file_changed(MachineFaults& faults, std::uint64_t value) {
    faults.file_change_before_reread.exchanged_at = value;
}
void set_file_cut(MachineFaults& faults, std::uint64_t value) {
    faults.file_change_before_reread.cut_to = value;
}
void set_file_renamed(MachineFaults& faults, std::uint64_t) {
    faults.file_change_before_reread.renamed = true;
}
void set_file_removed(MachineFaults& faults, std::uint64_t) {
    faults.file_change_before_reread.removed = true;
}

void set_file_write_error(MachineFaults& faults, std::uint64_t value) {
    faults.file_write_error_at_byte = value;
}

// This fault is a plain switch, so the number handed in is ignored.
void set_ide_pull_down(MachineFaults& faults, std::uint64_t) {
    faults.ide_pull_down = true;
}

void set_read_only_files(MachineFaults& faults, std::uint64_t) {
    faults.read_only_files = true;
}

constexpr std::array<FaultRow<MachineFaults>, 11> MACHINE_FAULTS{{
    {"out-of-memory", "block allocations fail after VALUE of them succeeded (default 0)", true, 0,
     set_out_of_memory},
    {"file-read-error", "reading a file fails after VALUE bytes of it (default 0)", true, 0,
     set_file_read_error},
    {"file-reread-error",
     "reading a file again from its start fails after VALUE bytes of that reading (default 0)",
     true, 0, set_file_reread_error},
    {"file-grows-before-reread",
     "a file read again from its start first gets its own bytes added at its end", false, 0,
     set_file_grows},
    {"file-changed-before-reread",
     "a file read again from its start first has its bytes VALUE and VALUE+2 exchanged in place "
     "(default 0)",
     true, 0, set_file_changed},
    {"file-cut-before-reread",
     "a file read again from its start is first cut to VALUE bytes in place (default 0)", true, 0,
     set_file_cut},
    {"file-renamed-before-reread",
     "a file read again from its start is first renamed away (.OLD added to its name)", false, 0,
     set_file_renamed},
    {"file-removed-before-reread",
     "a file read again from its start is first removed from its folder", false, 0,
     set_file_removed},
    {"file-write-error",
     "writing a file fails after VALUE bytes of it, as on a full disk (default 0)", true, 0,
     set_file_write_error},
    {"ide-pull-down", "empty IDE positions read 7Fh (BSY clear) instead of floating to FFh", false,
     0, set_ide_pull_down},
    {"read-only-files", "no file can be made or added to, as in a read-only folder", false, 0,
     set_read_only_files},
}};

DiskFaults disk_faults(const MachineFaults& faults) {
    return {faults.file_read_error_at_byte, faults.file_write_error_at_byte, faults.read_only_files,
            faults.file_reread_error_at_byte, faults.file_change_before_reread};
}

}  // namespace

std::span<const FaultRow<MachineFaults>> machine_fault_rows() {
    return MACHINE_FAULTS;
}

SimMachine::SimMachine(SimConfig config)
    : Machine(sim_screen),
      config_(std::move(config)),
      pci_bus_(config_.controller),
      disk_(
          config_.host_files ? static_cast<FileSystem&>(host_folder_) : memory_folder_,
          disk_faults(config_.faults),
          [this](std::string_view line) {
              if (observed_) observe(line);
          },
          [this](const std::string& name, const FileChange& change) {
              return change_file(name, change);
          }) {
    add_keys(config_.keys);
    if (!config_.trace_path.empty()) {
        trace_file_ = std::fopen(config_.trace_path.c_str(), "w");
        if (trace_file_ == nullptr) {
            throw std::runtime_error("cannot create trace file " + config_.trace_path + ": " +
                                     std::strerror(errno));
        }
        std::setvbuf(trace_file_, nullptr, _IOFBF, 1 << 20);
    }
    observed_ = config_.trace_to_memory || trace_file_ != nullptr;
}

SimMachine::~SimMachine() {
    if (trace_file_ != nullptr) std::fclose(trace_file_);
}

std::optional<std::vector<std::uint8_t>> SimMachine::change_file(const std::string& name,
                                                                 const FileChange& change) {
    if (!config_.host_files) return memory_folder_.change_file(name, change);
    if (const std::optional<std::filesystem::path> path = find_host_file(name)) {
        change_host_file(*path, change);
    }
    return std::nullopt;
}

// The machine keeps the pointer without owning it. Passing nullptr detaches the channel, after
// which its ports float again.
void SimMachine::attach_ide_channel(int channel, IdeChannel* ide) {
    if (channel < 0 || channel > 1) throw std::out_of_range("IDE channel 0 or 1");
    channels_[channel] = ide;
}

// ---- ports ------------------------------------------------------------------------------

// Marked hot, as are the functions every access passes through in the IDE channel, the drive
// and its chip: they then sit together in the program, and the speed of a run does not depend on
// where the linker happens to place each of them.
[[gnu::hot]] std::uint8_t SimMachine::port_in8(std::uint16_t port) {
    // Time is charged before the access, so whatever the channel does happens at the later time.
    charge_port_access();
    // This value stands when no channel is attached or nothing decodes the port.
    std::uint8_t value = 0xFF;
    const DecodedPort decoded = decode(port);
    switch (decoded.target) {
        case PortTarget::Ide:
            if (IdeChannel* const channel = channels_[decoded.channel]) {
                value = channel->in8(decoded.offset);
            }
            break;
        case PortTarget::PciData:
            value = static_cast<std::uint8_t>(pci_bus_.read_data(decoded.offset, 1));
            break;
        case PortTarget::PciAddress:  // only double words reach the PCI address register
        case PortTarget::Float:
            break;
    }
    // Reads are traced after the access, since the value is known only then. The write functions
    // trace first, so their line precedes any effect of the write.
    if (observed_) [[unlikely]]
        trace_port("in8", port, value, 2);
    return value;
}

std::uint16_t SimMachine::port_in16(std::uint16_t port) {
    charge_port_access();
    std::uint16_t value = 0xFFFF;
    const DecodedPort decoded = decode(port);
    switch (decoded.target) {
        case PortTarget::Ide:
            if (IdeChannel* const channel = channels_[decoded.channel]) {
                value = channel->in16(decoded.offset);
            }
            break;
        case PortTarget::PciData:
            value = static_cast<std::uint16_t>(pci_bus_.read_data(decoded.offset, 2));
            break;
        case PortTarget::PciAddress:
        case PortTarget::Float:
            break;
    }
    if (observed_) [[unlikely]]
        trace_port("in16", port, value, 4);
    return value;
}

std::uint32_t SimMachine::port_in32(std::uint16_t port) {
    charge_port_access();
    std::uint32_t value = 0xFFFF'FFFF;
    const DecodedPort decoded = decode(port);
    switch (decoded.target) {
        // The PCI address register answers only here and in port_out32; the narrower accesses fall
        // through to all ones or do nothing.
        case PortTarget::PciAddress:
            value = pci_bus_.address_register();
            break;
        case PortTarget::PciData:
            value = pci_bus_.read_data(decoded.offset, 4);
            break;
        case PortTarget::Ide:  // the IDE decode takes no double words
        case PortTarget::Float:
            break;
    }
    if (observed_) [[unlikely]]
        trace_port("in32", port, value, 8);
    return value;
}

[[gnu::hot]] void SimMachine::port_out8(std::uint16_t port, std::uint8_t value) {
    charge_port_access();
    // Traced before decoding, so a write to a port nobody answers shows up in the trace as well.
    if (observed_) [[unlikely]]
        trace_port("out8", port, value, 2);
    const DecodedPort decoded = decode(port);
    switch (decoded.target) {
        case PortTarget::Ide:
            if (IdeChannel* const channel = channels_[decoded.channel]) {
                channel->out8(decoded.offset, value);
            }
            break;
        case PortTarget::PciData:
            pci_bus_.write_data(decoded.offset, 1, value);
            break;
        case PortTarget::PciAddress:
        case PortTarget::Float:
            break;
    }
}

void SimMachine::port_out16(std::uint16_t port, std::uint16_t value) {
    charge_port_access();
    if (observed_) [[unlikely]]
        trace_port("out16", port, value, 4);
    const DecodedPort decoded = decode(port);
    switch (decoded.target) {
        case PortTarget::Ide:
            if (IdeChannel* const channel = channels_[decoded.channel]) {
                channel->out16(decoded.offset, value);
            }
            break;
        case PortTarget::PciData:
            pci_bus_.write_data(decoded.offset, 2, value);
            break;
        case PortTarget::PciAddress:
        case PortTarget::Float:
            break;
    }
}

void SimMachine::port_out32(std::uint16_t port, std::uint32_t value) {
    charge_port_access();
    if (observed_) [[unlikely]]
        trace_port("out32", port, value, 8);
    const DecodedPort decoded = decode(port);
    switch (decoded.target) {
        case PortTarget::PciAddress:
            pci_bus_.write_address(value);
            break;
        case PortTarget::PciData:
            pci_bus_.write_data(decoded.offset, 4, value);
            break;
        case PortTarget::Ide:
        case PortTarget::Float:
            break;
    }
}

// Only the flag and the trace change; port accesses and virtual time go on as before.
void SimMachine::interrupts_off() {
    interrupts_enabled_ = false;
    if (observed_) observe("cli");
}

void SimMachine::interrupts_on() {
    interrupts_enabled_ = true;
    if (observed_) observe("sti");
}

// ---- time -------------------------------------------------------------------------------

void SimMachine::delay_ms(std::uint16_t milliseconds) {
    clock_.advance_us(std::uint64_t{milliseconds} * 1000);
    ++stats_.pauses;
    stats_.pause_total_ms += milliseconds;
    if (observed_) {
        char line[32];
        std::snprintf(line, sizeof line, "delay %u", static_cast<unsigned>(milliseconds));
        observe(line);
    }
    // A pause can move the clock much further than port accesses do, so the pacer is called at
    // once instead of waiting for the countdown.
    if (pacer_) pacer_(clock_.now_us());
}

// An empty function switches pacing off. The countdown restarts either way, so a new pacer is
// first called by the 256th port access after this, or earlier by a pause.
void SimMachine::set_pacer(std::function<void(std::uint64_t now_us)> pacer) {
    pacer_ = std::move(pacer);
    pace_countdown_ = pacer_ ? PACE_INTERVAL_ACCESSES : NO_PACING;
}

void SimMachine::pace() {
    // Reloaded before the call, because charge_port_access has just counted down to zero and
    // another decrement would wrap around.
    pace_countdown_ = pacer_ ? PACE_INTERVAL_ACCESSES : NO_PACING;
    if (pacer_) pacer_(clock_.now_us());
}

// ---- keyboard ---------------------------------------------------------------------------

void SimMachine::add_keys(std::string_view keys) {
    for (char key : keys) keys_.push_back(static_cast<std::uint8_t>(key));
}

bool SimMachine::key_pressed() {
    return !keys_.empty();
}

// Keys come out in the order they were added, as values 0-255: a byte E0h is returned as 224,
// never as a negative char.
int SimMachine::read_key() {
    if (keys_.empty()) return 0;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

void SimMachine::deliver_type_ahead() {
    if (type_ahead_delivered_) return;
    type_ahead_delivered_ = true;
    add_keys(config_.type_ahead_keys);
}

void SimMachine::drop_typed_keys() {
    deliver_type_ahead();
    observe("keyboard dropped " + std::to_string(keys_.size()));
    keys_.clear();
}

int SimMachine::wait_for_key() {
    screen_at_key_wait_ = screen();
    deliver_type_ahead();
    int key = -1;
    if (!keys_.empty()) {
        key = read_key();
    } else if (answer_keys_used_ < config_.answer_keys.size()) {
        key = static_cast<std::uint8_t>(config_.answer_keys[answer_keys_used_++]);
    }
    observe("keyboard key " + std::to_string(key));
    return key;
}

// ---- PCI BIOS ---------------------------------------------------------------------------

PciFindResult SimMachine::pcibios_find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                                              std::uint16_t index) {
    // The call costs its time whether or not a device is found.
    clock_.advance_us(config_.pcibios_cost_us);
    const PciFindResult result = pci_bus_.find_device(device_id, vendor_id, index);
    if (observed_) {
        char line[80];
        // Bus and device-function go into the line only on success; otherwise it ends with the
        // status.
        if (result.status == PCIBIOS_SUCCESSFUL) {
            std::snprintf(line, sizeof line, "pcibios %04x %04x %x -> %02x %02x %02x", device_id,
                          vendor_id, index, result.status, result.bus, result.device_function);
        } else {
            std::snprintf(line, sizeof line, "pcibios %04x %04x %x -> %02x", device_id, vendor_id,
                          index, result.status);
        }
        observe(line);
    }
    return result;
}

// ---- files ------------------------------------------------------------------------------

void SimMachine::add_file(std::string_view dos_name, std::vector<std::uint8_t> bytes) {
    if (config_.host_files) {
        throw std::logic_error("the simulated PC's files are the host's: nothing is added");
    }
    memory_folder_.add_file(dos_name, std::move(bytes));
}

void SimMachine::add_file(std::string_view dos_name, std::string_view bytes) {
    add_file(dos_name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

const std::vector<std::uint8_t>* SimMachine::file_bytes(std::string_view dos_name) const {
    return memory_folder_.file_bytes(dos_name);
}

std::vector<std::string> SimMachine::file_names() const {
    return memory_folder_.file_names();
}

// ---- memory -----------------------------------------------------------------------------

std::uint8_t* SimMachine::take_block() {
    if (live_blocks_.size() >= config_.memory_blocks) return nullptr;
    if (blocks_allocated_ >= config_.faults.out_of_memory_after_blocks) return nullptr;
    auto block = std::make_unique<std::uint8_t[]>(BLOCK_SIZE_BYTES);
    std::fill_n(block.get(), BLOCK_SIZE_BYTES, config_.block_fill);
    ++blocks_allocated_;
    live_blocks_.push_back(std::move(block));
    return live_blocks_.back().get();
}

void SimMachine::give_back_block(std::uint8_t* block) {
    std::erase_if(live_blocks_, [block](const auto& live) { return live.get() == block; });
}

// ---- process ----------------------------------------------------------------------------

void SimMachine::exit_process(int code) {
    exited_ = true;
    // Only the low eight bits survive: 256 becomes 0 and -1 becomes 255.
    exit_status_ = code & 0xFF;
    if (observed_) {
        char line[32];
        std::snprintf(line, sizeof line, "exit %d", exit_status_);
        observe(line);
    }
    // The machine may live on after the throw, and its destructor is what closes the trace, so the
    // lines are pushed out now for a reader of the file.
    if (trace_file_ != nullptr) std::fflush(trace_file_);
    throw ProcessExit{exit_status_};
}

// ---- console and trace ------------------------------------------------------------------

void SimMachine::set_console_listener(std::function<void(const TextScreen&)> listener) {
    console_listener_ = std::move(listener);
}

void SimMachine::console_changed() {
    if (console_listener_) console_listener_(screen());
}

void SimMachine::observe(std::string_view line) {
    // The two destinations are independent and a line can go to both. The text is copied into a
    // string, so callers may pass a view of a local buffer.
    if (config_.trace_to_memory) trace_lines_.emplace_back(line);
    if (trace_file_ != nullptr) {
        std::fwrite(line.data(), 1, line.size(), trace_file_);
        std::fputc('\n', trace_file_);
    }
}

void SimMachine::trace_port(const char* direction, std::uint16_t port, std::uint32_t value,
                            int digits) {
    // "%s %03x %0*x" by hand: a traced run formats one line per port access.
    static constexpr char HEX[] = "0123456789abcdef";
    char line[40];
    std::size_t length = 0;
    const bool written = direction[0] == 'o';
    while (*direction != '\0') line[length++] = *direction++;
    line[length++] = ' ';
    int port_digits = 3;
    while (port_digits < 4 && (port >> (4 * port_digits)) != 0) ++port_digits;
    for (int i = port_digits - 1; i >= 0; --i) line[length++] = HEX[(port >> (4 * i)) & 0xF];
    line[length++] = ' ';
    for (int i = digits - 1; i >= 0; --i) line[length++] = HEX[(value >> (4 * i)) & 0xF];
    if (config_.trace_register_names) {
        const std::string_view name = ide_register_name(port, written);
        if (!name.empty()) {
            std::string named(line, length);
            named.append(" (").append(name).append(")");
            observe(named);
            return;
        }
    }
    observe(std::string_view(line, length));
}

}  // namespace odflash::sim
