#pragma once
// The operations the tool takes from the PC it runs on. One object per process; every
// subsystem holds a reference to it. The real back end talks to x86 ports, the simulated PC
// routes the same calls to its devices.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/console_format.hpp"
#include "platform/file_system.hpp"
#include "platform/text_screen.hpp"

namespace odflash {

// Answer of the PCI BIOS FIND_PCI_DEVICE service: status 0 found (with bus and
// device number * 8 + function), 86h device not found.
struct PciFindResult {
    std::uint8_t status = 0x86;
    std::uint8_t bus = 0;
    std::uint8_t device_function = 0;
};

inline constexpr std::uint8_t PCIBIOS_SUCCESSFUL = 0x00;
inline constexpr std::uint8_t PCIBIOS_DEVICE_NOT_FOUND = 0x86;

inline constexpr std::size_t BLOCK_SIZE_BYTES = 0x8000;

class Machine;

// Gives a block back to the machine that handed it out.
class BlockReturn {
  public:
    BlockReturn() = default;
    explicit BlockReturn(Machine& machine) : machine_(&machine) {}
    void operator()(std::uint8_t* block) const;

  private:
    Machine* machine_ = nullptr;
};

// A block of BLOCK_SIZE_BYTES from the machine's memory, held by its one owner and given back
// when the handle is reset or goes, which must be before the machine goes; empty when memory
// was out.
using MemoryBlock = std::unique_ptr<std::uint8_t[], BlockReturn>;

// Told once, just before the process ends, with its exit status: the last word of a run, such as
// its line in the run log.
class ProcessEndListener {
  public:
    virtual ~ProcessEndListener() = default;
    virtual void process_ending(int exit_status) = 0;

  protected:
    ProcessEndListener() = default;
    ProcessEndListener(const ProcessEndListener&) = default;
    ProcessEndListener& operator=(const ProcessEndListener&) = default;
};

class Machine {
  public:
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    virtual ~Machine() = default;

    // x86 I/O space. Each call is exactly one IN or OUT, in program order.
    virtual std::uint8_t port_in8(std::uint16_t port) = 0;
    virtual std::uint16_t port_in16(std::uint16_t port) = 0;
    virtual std::uint32_t port_in32(std::uint16_t port) = 0;
    virtual void port_out8(std::uint16_t port, std::uint8_t value) = 0;
    virtual void port_out16(std::uint16_t port, std::uint16_t value) = 0;
    virtual void port_out32(std::uint16_t port, std::uint32_t value) = 0;

    // Bracket a PCI configuration access so nothing moves the address port in between.
    virtual void interrupts_off() = 0;
    virtual void interrupts_on() = 0;

    // Returns after at least this many milliseconds.
    virtual void delay_ms(std::uint16_t milliseconds) = 0;

    virtual bool key_pressed() = 0;
    virtual int read_key() = 0;
    // The operator's answer to a question on the screen. True when someone can answer one: the
    // keyboard is a terminal, not a script's pipe or file.
    virtual bool keyboard_is_terminal() { return false; }
    // Drops every keystroke typed so far, so that a key typed earlier never answers the question
    // about to be asked.
    virtual void drop_typed_keys() {
        while (key_pressed()) read_key();
    }
    // Shows the screen as it stands, waits for the next keystroke and answers it; -1 when none
    // can come (the keyboard's input has ended).
    virtual int wait_for_key() { return -1; }

    virtual PciFindResult pcibios_find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                                              std::uint16_t index) = 0;

    // The files the tool reads and writes: the host's, or those of the simulated PC.
    virtual FileSystem& files() = 0;

    // Seconds since 1970-01-01 00:00 UTC by the machine's clock; none when it has no clock.
    virtual std::optional<std::int64_t> clock_seconds() { return std::nullopt; }

    // A zero-filled or uninitialised block of BLOCK_SIZE_BYTES, or an empty handle when memory
    // is out.
    MemoryBlock allocate_block() { return MemoryBlock(take_block(), BlockReturn(*this)); }

    // Ends the process; the low eight bits of the code become the exit status.
    [[noreturn]] virtual void exit_process(int code) = 0;

    // One listener at a time; nullptr takes it away. end_process tells it.
    void set_process_end_listener(ProcessEndListener* listener) { end_listener_ = listener; }
    ProcessEndListener* process_end_listener() const { return end_listener_; }
    // Tells the listener, once, that the process ends with this status.
    void tell_process_ending(int code) {
        if (ProcessEndListener* const listener = end_listener_; listener != nullptr) {
            end_listener_ = nullptr;
            listener->process_ending(code & 0xFF);
        }
    }

    // The 80x25 console. These forward to the text screen and then let the back end repaint.
    void console_clear();
    void console_goto(std::uint8_t column, std::uint8_t row);
    void console_set_fg(std::uint8_t colour);
    void console_set_bg(std::uint8_t colour);
    void console_put_char(std::uint8_t glyph);
    void console_set_cursor_shape(std::uint8_t shape);
    // Directives: %s, %d, %02d, %04X and %%.
    template <typename... Args>
    void console_print(std::string_view format, const Args&... args) {
        const ConsoleArg list[] = {ConsoleArg(args)..., ConsoleArg(0)};
        console_write(format_console_text(format, std::span(list, sizeof...(Args))));
    }

    TextScreen& screen() { return screen_; }
    const TextScreen& screen() const { return screen_; }

  protected:
    explicit Machine(TextScreen& screen) : screen_(screen) {}
    // The back end's memory behind allocate_block: a block, or nullptr when memory is out; each
    // block taken comes back once, through its handle.
    virtual std::uint8_t* take_block() = 0;
    virtual void give_back_block(std::uint8_t* block) = 0;
    // Called after every console operation that can change what is shown; a back end repaints
    // (throttled) from here.
    virtual void console_changed() {}

  private:
    friend class BlockReturn;
    void console_write(std::string_view text);
    TextScreen& screen_;
    ProcessEndListener* end_listener_ = nullptr;
};

// g++ does not carry [[noreturn]] through a virtual call, so a [[noreturn]] caller of
// exit_process would warn that it returns. This says it for the caller, and should a back end
// ever come back from exit_process the process stops here instead of running on.
[[noreturn]] inline void end_process(Machine& machine, int code) {
    machine.tell_process_ending(code);
    machine.exit_process(code);
    std::abort();
}

}  // namespace odflash
