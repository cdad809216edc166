#pragma once
// The update's screen for what drive discovery finds: the DRIVE on PORT field for a position
// the scan found, and the drive's vendor, model and revision in the frame.

#include "atapi/discovery_reporter.hpp"
#include "screen/screen.hpp"

namespace odflash {

class DiscoveryScreen final : public DiscoveryReporter {
  public:
    explicit DiscoveryScreen(Screen& screen);

    void drive_accepted(const AcceptedDrive& drive) override;

  private:
    void show_position_label(std::string_view label);

    Screen& screen_;
};

}  // namespace odflash
