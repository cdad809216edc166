#include "platform/linux/linux_machine.hpp"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>

#include "platform/linux/error_line.hpp"
#include "platform/linux/host_checks.hpp"

namespace odflash {

LinuxMachine::LinuxMachine(PortIo& ports, const LinuxMachineSetup& setup, ClosingLine closing_line)
    : Machine(text_screen),
      ports_(ports),
      pci_devices_(setup.sysfs_root),
      pci_config_ports_(pci_devices_),
      terminal_(setup.keyboard_fd, setup.display_fd),
      view_(setup.display_fd,
            TerminalViewOptions{terminal_colours_from_environment(), TerminalOutput::Detect,
                                std::chrono::milliseconds{40}}),
      closing_line_(std::move(closing_line)) {}

LinuxMachine::~LinuxMachine() = default;

template <typename Value>
Value LinuxMachine::read_port(std::uint16_t port) {
    if (PciConfigPorts::decodes(port)) {
        return static_cast<Value>(pci_config_ports_.read(port, static_cast<int>(sizeof(Value))));
    }
    if (!is_ide_port(port)) {
        return std::numeric_limits<Value>::max();
    }
    if constexpr (sizeof(Value) == 1) {
        return ports_.in8(port);
    } else if constexpr (sizeof(Value) == 2) {
        return ports_.in16(port);
    } else {
        return ports_.in32(port);
    }
}

template <typename Value>
void LinuxMachine::write_port(std::uint16_t port, Value value) {
    if (PciConfigPorts::decodes(port)) {
        pci_config_ports_.write(port, static_cast<int>(sizeof(Value)), value);
        return;
    }
    if (!is_ide_port(port)) {
        return;
    }
    if constexpr (sizeof(Value) == 1) {
        ports_.out8(port, value);
    } else if constexpr (sizeof(Value) == 2) {
        ports_.out16(port, value);
    } else {
        ports_.out32(port, value);
    }
}

template std::uint8_t LinuxMachine::read_port<std::uint8_t>(std::uint16_t);
template std::uint16_t LinuxMachine::read_port<std::uint16_t>(std::uint16_t);
template std::uint32_t LinuxMachine::read_port<std::uint32_t>(std::uint16_t);
template void LinuxMachine::write_port<std::uint8_t>(std::uint16_t, std::uint8_t);
template void LinuxMachine::write_port<std::uint16_t>(std::uint16_t, std::uint16_t);
template void LinuxMachine::write_port<std::uint32_t>(std::uint16_t, std::uint32_t);

void LinuxMachine::delay_ms(std::uint16_t milliseconds) {
    // A pause is the drive's time to answer: the screen the operator looks at meanwhile should
    // be the current one, not the last frame the throttle let through.
    view_.flush(screen());
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // With 1500 ms and a clock at 700,000,000 ns, this adds 1 s and 500,000,000 ns. The sum of
    // 1,200,000,000 ns then carries to one more second and 200,000,000 ns. Both parts are below a
    // second, so one carry is enough, and clock_nanosleep rejects a nanosecond field of a full
    // second or more.
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    // The deadline is absolute, so sleeping again after a signal does not lengthen the pause. The
    // error comes back as the return value, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

bool LinuxMachine::key_pressed() {
    return terminal_.key_pressed();
}

int LinuxMachine::read_key() {
    return terminal_.read_key();
}

bool LinuxMachine::keyboard_is_terminal() {
    return terminal_.keyboard_is_terminal();
}

void LinuxMachine::drop_typed_keys() {
    terminal_.drop_typed_keys();
}

int LinuxMachine::wait_for_key() {
    // The question must be on the display, not held back by the repaint throttle.
    view_.flush(screen());
    return terminal_.wait_for_key();
}

PciFindResult LinuxMachine::pcibios_find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                                                std::uint16_t index) {
    return pci_devices_.find_device(device_id, vendor_id, index);
}

std::optional<std::int64_t> LinuxMachine::clock_seconds() {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(now);
}

std::uint8_t* LinuxMachine::take_block() {
    return new (std::nothrow) std::uint8_t[BLOCK_SIZE_BYTES];
}

void LinuxMachine::give_back_block(std::uint8_t* block) {
    delete[] block;
}

void LinuxMachine::exit_process(int code) {
    view_.finish(screen());
    terminal_.restore();
    std::fflush(nullptr);
    // After the screen, which stays as the tool drew it: what the run leaves behind.
    if (closing_line_) {
        if (const std::optional<std::string> line = closing_line_()) {
            write_error_line(stderr, *line);
        }
    }
    std::exit(code & 0xFF);
}

void LinuxMachine::console_changed() {
    view_.paint(screen());
}

}  // namespace odflash
