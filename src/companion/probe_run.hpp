#pragma once
// odflash-probe [position]: finds the drive, identifies its flash part and shows both, with how
// the update would erase and write the part and whether the tool knows it. Nothing is erased or
// programmed: it answers "will the update work on this drive?" at no risk.

#include <string>

#include "app/drive_job.hpp"
#include "companion/companion_parts.hpp"

namespace odflash {

class ProbeRun final : public DriveJob {
  public:
    explicit ProbeRun(CompanionParts& parts) : parts_(parts) {}

    // The image name is empty: the probe takes none.
    [[noreturn]] void run(const std::string& image_name) override;
    [[noreturn]] void run_out_of_memory() override {
        parts_.session.fail(ErrorCode::AllocateMemory);
    }

  private:
    void show_findings(const PartFacts& facts);

    CompanionParts& parts_;
};

}  // namespace odflash
