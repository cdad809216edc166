#pragma once
// The tool on a real x86 PC under Linux, as root, with the drive on the legacy IDE ports. Build
// it only after prepare_host (host_checks.hpp) has passed: by then no driver holds the IDE
// channels and the process has been granted exactly their ports.
//
// - The IDE command and control blocks go straight to the ports as single IN and OUT
//   instructions. Any other port floats, as on a bus where nothing decodes it.
// - PCI configuration mechanism #1 (0CF8h-0CFFh) and FIND_PCI_DEVICE are answered from the
//   kernel's PCI device list, so interrupts_off and interrupts_on have nothing to mask.
// - The console is the text screen, shown on the display by the ANSI terminal view.
// - The keyboard is raw and non-blocking with the signal characters off.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/host_files/host_file_system.hpp"
#include "platform/linux/pci_sysfs.hpp"
#include "platform/linux/port_io.hpp"
#include "platform/linux/terminal_session.hpp"
#include "platform/machine.hpp"
#include "platform/present/ansi_terminal_view.hpp"
#include "platform/text_screen.hpp"

namespace odflash {

// Asked once at the exit, after the final screen: the line the program leaves on standard error,
// if it has one.
using ClosingLine = std::function<std::optional<std::string>()>;

struct LinuxMachineSetup {
    int keyboard_fd = STDIN_FILENO;
    int display_fd = STDOUT_FILENO;
    std::filesystem::path sysfs_root = "/sys";
};

// Holds the text screen so that it exists before the Machine base that refers to it.
struct LinuxConsoleScreen {
    TextScreen text_screen;
};

class LinuxMachine final : private LinuxConsoleScreen, public Machine {
  public:
    LinuxMachine(PortIo& ports, const LinuxMachineSetup& setup, ClosingLine closing_line = {});
    ~LinuxMachine() override;

    // Every width is decoded alike (read_port, write_port).
    std::uint8_t port_in8(std::uint16_t port) override { return read_port<std::uint8_t>(port); }
    std::uint16_t port_in16(std::uint16_t port) override { return read_port<std::uint16_t>(port); }
    std::uint32_t port_in32(std::uint16_t port) override { return read_port<std::uint32_t>(port); }
    void port_out8(std::uint16_t port, std::uint8_t value) override { write_port(port, value); }
    void port_out16(std::uint16_t port, std::uint16_t value) override { write_port(port, value); }
    void port_out32(std::uint16_t port, std::uint32_t value) override { write_port(port, value); }

    // Each configuration access is a single read or write of the kernel's config file of the
    // function, taken under the kernel's own lock: there is nothing to mask.
    void interrupts_off() override {}
    void interrupts_on() override {}

    void delay_ms(std::uint16_t milliseconds) override;

    bool key_pressed() override;
    int read_key() override;
    bool keyboard_is_terminal() override;
    void drop_typed_keys() override;
    int wait_for_key() override;

    PciFindResult pcibios_find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                                      std::uint16_t index) override;

    FileSystem& files() override { return files_; }
    std::optional<std::int64_t> clock_seconds() override;

    // Shows the final screen, puts the terminal back, gives the closing line and exits.
    [[noreturn]] void exit_process(int code) override;

  protected:
    void console_changed() override;
    std::uint8_t* take_block() override;
    void give_back_block(std::uint8_t* block) override;

  private:
    // PCI configuration from the kernel's config files, the IDE blocks straight to the ports as
    // one IN or OUT of the value's width; any other port floats: a read gives all ones, a write
    // goes nowhere.
    template <typename Value>
    Value read_port(std::uint16_t port);
    template <typename Value>
    void write_port(std::uint16_t port, Value value);

    PortIo& ports_;
    SysfsPciDevices pci_devices_;
    PciConfigPorts pci_config_ports_;
    TerminalSession terminal_;
    AnsiTerminalView view_;
    HostFileSystem files_;
    ClosingLine closing_line_;
};

}  // namespace odflash
