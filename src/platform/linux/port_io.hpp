#pragma once
// The x86 IN and OUT instructions, behind a small interface so that the routing above them can
// be exercised without touching a port. Only X86PortIo executes the instructions, and only after
// the process has been granted the ports it addresses.

#include <cstdint>

namespace odflash {

#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool HOST_HAS_X86_PORTS = true;
#else
inline constexpr bool HOST_HAS_X86_PORTS = false;
#endif

class PortIo {
  public:
    virtual ~PortIo() = default;
    virtual std::uint8_t in8(std::uint16_t port) = 0;
    virtual std::uint16_t in16(std::uint16_t port) = 0;
    virtual std::uint32_t in32(std::uint16_t port) = 0;
    virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
    virtual void out16(std::uint16_t port, std::uint16_t value) = 0;
    virtual void out32(std::uint16_t port, std::uint32_t value) = 0;

  protected:
    PortIo() = default;
    PortIo(const PortIo&) = default;
    PortIo& operator=(const PortIo&) = default;
};

// One instruction per call. The asm statements are volatile and clobber memory, so the compiler
// neither merges, drops nor reorders them against each other or against the tool's own stores:
// the drive sees every register access in program order.
class X86PortIo final : public PortIo {
  public:
    std::uint8_t in8(std::uint16_t port) override;
    std::uint16_t in16(std::uint16_t port) override;
    std::uint32_t in32(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    void out32(std::uint16_t port, std::uint32_t value) override;
};

// For a run that must reach no port (the usage text, drawn for anyone): an access would mean the
// program took a path it must not take without the host checks, so it ends the process at once
// rather than execute an instruction on a port it was never granted.
class RefusingPortIo final : public PortIo {
  public:
    std::uint8_t in8(std::uint16_t port) override;
    std::uint16_t in16(std::uint16_t port) override;
    std::uint32_t in32(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    void out16(std::uint16_t port, std::uint16_t value) override;
    void out32(std::uint16_t port, std::uint32_t value) override;
};

}  // namespace odflash
