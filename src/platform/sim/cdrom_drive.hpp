#pragma once
// An ATAPI CD drive of another model sharing the cable: it answers reset, INQUIRY and START STOP
// UNIT like any packet device, with its own identity.

#include <string_view>

#include "platform/sim/ide_packet_device.hpp"

namespace odflash::sim {

struct CdromSettings {
    std::string_view vendor = "ORBITAL ";
    std::string_view product = "CD-ROM OX-5200  ";
    std::string_view revision = "1.10";
    ByteCountRule byte_count_rule = ByteCountRule::OwnBlockSize;
    PacketTiming timing{};
    bool unit_attention_after_reset = true;
};

class CdromDrive : public PacketDevice {
  public:
    // The texts are copied (blank-padded or cut to 8, 16 and 4 characters).
    CdromDrive(const VirtualClock& clock, const CdromSettings& settings);

  protected:
    const InquiryData& inquiry_data() const override { return inquiry_; }

  private:
    InquiryData inquiry_;
};

}  // namespace odflash::sim
