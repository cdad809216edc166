/*
 * Hands the settings to the packet device base and keeps the identity built from the three texts.
 */
#include "platform/sim/cdrom_drive.hpp"

namespace odflash::sim {

CdromDrive::CdromDrive(const VirtualClock& clock, const CdromSettings& settings)
    : PacketDevice(clock, settings.timing, settings.byte_count_rule,
                   settings.unit_attention_after_reset),
      inquiry_(make_inquiry_data(settings.vendor, settings.product, settings.revision)) {
    // The qualified name fixes the call to the base class's version.
    PacketDevice::power_up();
}

}  // namespace odflash::sim
