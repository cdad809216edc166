#pragma once
// The one way a run ends on a failure. The app implements it; the subsystems below it that end
// the run themselves (drive discovery, the HEX reader) hold a reference to this narrow interface
// so that the arrows between subsystems keep pointing down.

#include <cstdint>
#include <cstdlib>

namespace odflash {

// Index into the message table; the exit status is 255 minus the code, so every value keeps
// its place, also those that nothing raises.
enum class ErrorCode : std::uint8_t {
    IdePortReboot = 0,  // drive stays in download mode after the leave command
    IdePortCheck = 1,   // no acceptable drive, or download mode not confirmed
    OpenOutputFile = 2,
    OpenInputFile = 3,
    WriteOutputFile = 4,
    ReadInputFile = 5,
    InputFormat = 6,
    ReadFlash = 7,
    WriteFlash = 8,
    EraseFlash = 9,
    VerifyFlash = 10,
    AllocateMemory = 11,
    IdentifyFlash = 12,
    FlashTooSmall = 13,
    UnsuitableModel = 14,
};

inline constexpr int ERROR_CODE_COUNT = 15;

// The exit status of a run that ends on the code.
constexpr int exit_status_of(ErrorCode code) {
    return 255 - static_cast<int>(code);
}

class FatalErrorReporter {
  public:
    virtual ~FatalErrorReporter() = default;
    [[noreturn]] virtual void fatal_error(ErrorCode code) = 0;

  protected:
    FatalErrorReporter() = default;
    FatalErrorReporter(const FatalErrorReporter&) = default;
    FatalErrorReporter& operator=(const FatalErrorReporter&) = default;
};

// For [[noreturn]] callers: g++ does not carry [[noreturn]] through the virtual call, and a
// reporter that came back must not let the run go on.
[[noreturn]] inline void raise_fatal_error(FatalErrorReporter& reporter, ErrorCode code) {
    reporter.fatal_error(code);
    std::abort();
}

}  // namespace odflash
