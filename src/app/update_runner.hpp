#pragma once
// What the entry hands over to once the command line is accepted: the update itself, which
// ends the process with its exit status and never comes back. The program wires in the real
// update run; tests hand the entry a stand-in.

#include <string>

namespace odflash {

class UpdateRunner {
  public:
    virtual ~UpdateRunner() = default;
    [[noreturn]] virtual void run_update(const std::string& image_name) = 0;
    // Ends the run when memory ran out where no step asked for it (std::bad_alloc out of
    // run_update): code 11, with the drive and its flash left as for any failure at that point,
    // out of download mode while nothing is erased.
    [[noreturn]] virtual void run_out_of_memory() = 0;

  protected:
    UpdateRunner() = default;
    UpdateRunner(const UpdateRunner&) = default;
    UpdateRunner& operator=(const UpdateRunner&) = default;
};

}  // namespace odflash
