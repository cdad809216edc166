/*
 * Carries out port accesses in one of two ways: X86PortIo issues a single IN or OUT of the
 * requested width, and RefusingPortIo reports the port and aborts. On a processor without x86 I/O
 * space the first kind aborts as well, so the class still links there.
 */
#include "platform/linux/port_io.hpp"

#include <cstdio>
#include <cstdlib>

namespace odflash {

#if defined(__x86_64__) || defined(__i386__)

std::uint8_t X86PortIo::in8(std::uint16_t port) {
    std::uint8_t value;
    // The instruction fixes its registers: data goes through AL, AX or EAX, hence "a", and the
    // port is in DX or, for a constant up to 255, in the instruction itself, hence "Nd". The b, w
    // and k modifiers pick the 8, 16 and 32-bit register names.
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

std::uint16_t X86PortIo::in16(std::uint16_t port) {
    std::uint16_t value;
    asm volatile("inw %w1, %w0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

std::uint32_t X86PortIo::in32(std::uint16_t port) {
    std::uint32_t value;
    asm volatile("inl %w1, %k0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void X86PortIo::out8(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void X86PortIo::out16(std::uint16_t port, std::uint16_t value) {
    asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void X86PortIo::out32(std::uint16_t port, std::uint32_t value) {
    asm volatile("outl %k0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

#else

// Without x86 I/O space there is nothing to address; the start-up checks refuse to run long
// before any of these could be reached.
std::uint8_t X86PortIo::in8(std::uint16_t) {
    std::abort();
}
std::uint16_t X86PortIo::in16(std::uint16_t) {
    std::abort();
}
std::uint32_t X86PortIo::in32(std::uint16_t) {
    std::abort();
}
void X86PortIo::out8(std::uint16_t, std::uint8_t) {
    std::abort();
}
void X86PortIo::out16(std::uint16_t, std::uint16_t) {
    std::abort();
}
void X86PortIo::out32(std::uint16_t, std::uint32_t) {
    std::abort();
}

#endif

namespace {

// Being noreturn lets the reading methods below end without a return value. The message is printed
// first because abort does not return; its SIGABRT then runs the handler of an active
// TerminalSession, which puts the terminal back.
[[noreturn]] void refuse(std::uint16_t port) {
    std::fprintf(stderr, "odflash: port %04Xh reached on a run that may touch no port\n", port);
    std::abort();
}

}  // namespace

std::uint8_t RefusingPortIo::in8(std::uint16_t port) {
    refuse(port);
}
std::uint16_t RefusingPortIo::in16(std::uint16_t port) {
    refuse(port);
}
std::uint32_t RefusingPortIo::in32(std::uint16_t port) {
    refuse(port);
}
void RefusingPortIo::out8(std::uint16_t port, std::uint8_t) {
    refuse(port);
}
void RefusingPortIo::out16(std::uint16_t port, std::uint16_t) {
    refuse(port);
}
void RefusingPortIo::out32(std::uint16_t port, std::uint32_t) {
    refuse(port);
}

}  // namespace odflash
