#pragma once
// Reads a banked HEX text with the update's own reader, one bank after another, as the update
// run does: what each call answered, the bytes of every bank and the identity found.

#include <cstdint>
#include <string>
#include <vector>

#include "image/hex_reader.hpp"
#include "platform/sim/sim_machine.hpp"

namespace odflash {

using Bytes = std::vector<std::uint8_t>;

struct FatalErrorRaised {
    ErrorCode code;
};
class RaisingReporter : public FatalErrorReporter {
  public:
    [[noreturn]] void fatal_error(ErrorCode code) override { throw FatalErrorRaised{code}; }
};

struct ReadImage {
    std::vector<BankRead> results;
    Bytes bytes;
    Bytes identity;
};

inline ReadImage read_banked(const std::string& text) {
    sim::SimMachine machine;
    machine.add_file("SAMPLE.HEX", text);
    ResourceSlots slots;
    RaisingReporter reporter;
    HexReader reader(machine, slots, reporter);
    slots.image_file = machine.files().open_text_file("SAMPLE.HEX");
    ReadImage read;
    for (;;) {
        const BankRead result = reader.load_hex_bank();
        read.results.push_back(result);
        for (std::size_t slot = 0; slot < 2; ++slot) {
            const std::uint8_t* const block = slots.bank_buffers[slot].get();
            read.bytes.insert(read.bytes.end(), block, block + 0x8000);
        }
        reader.release_bank();
        if (result != BankRead::EndOfBank) break;
    }
    read.identity.assign(reader.image_identity.begin(), reader.image_identity.end());
    return read;
}

}  // namespace odflash
