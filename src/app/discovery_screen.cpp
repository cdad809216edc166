#include "app/discovery_screen.hpp"

#include <string>

#include "atapi/drive_position.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

DiscoveryScreen::DiscoveryScreen(Screen& screen) : screen_(screen) {}

void DiscoveryScreen::drive_accepted(const AcceptedDrive& drive) {
    // A named position's label stands there already: the command line wrote it.
    if (drive.choice == PositionChoice::Scanned) {
        show_position_label(drive.position.label);
    }
    // "1st" marks a drive met after a reset that stayed busy; the revision below is written over
    // it, so it shows only where the revision is shorter.
    if (drive.reset_timed_out) {
        screen_.put_title_text(REVISION_BEFORE_PLACE.column, REVISION_BEFORE_PLACE.row, "1st");
    }
    const DriveIdentity& identity = drive.identity;
    screen_.put_title_text(VENDOR_PLACE.column, VENDOR_PLACE.row, identity.vendor_text());
    screen_.put_title_text(MODEL_PLACE.column, MODEL_PLACE.row, identity.product_text());
    screen_.put_title_text(REVISION_BEFORE_PLACE.column, REVISION_BEFORE_PLACE.row,
                           identity.revision_text());
}

void DiscoveryScreen::show_position_label(std::string_view label) {
    screen_.put_title_text(POSITION_LABEL_PLACE.column, POSITION_LABEL_PLACE.row, label);
    // A longer label from the command line may stand there: blank the rest of the field in the
    // box's own style, as the empty field was drawn.
    if (label.size() < DRIVE_POSITION_LABEL_WIDTH) {
        const std::string blanks(DRIVE_POSITION_LABEL_WIDTH - label.size(), ' ');
        screen_.put_box_text(static_cast<std::uint8_t>(POSITION_LABEL_PLACE.column + label.size()),
                             POSITION_LABEL_PLACE.row, blanks);
    }
}

}  // namespace odflash
