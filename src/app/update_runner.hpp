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

  protected:
    UpdateRunner() = default;
    UpdateRunner(const UpdateRunner&) = default;
    UpdateRunner& operator=(const UpdateRunner&) = default;
};

}  // namespace odflash
