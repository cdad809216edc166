/*
 * Forwards console calls to the text screen and then calls the back end's console_changed hook,
 * and hands released memory blocks back to their machine.
 */
#include "platform/machine.hpp"

namespace odflash {

// A default-built BlockReturn has no machine, so it leaves the block alone.
void BlockReturn::operator()(std::uint8_t* block) const {
    if (machine_ != nullptr && block != nullptr) machine_->give_back_block(block);
}

void Machine::console_clear() {
    screen_.clear();
    console_changed();
}

void Machine::console_goto(std::uint8_t column, std::uint8_t row) {
    screen_.go_to(column, row);
    console_changed();
}

// Skips console_changed, as console_set_bg does: a new colour alone triggers no repaint.
void Machine::console_set_fg(std::uint8_t colour) {
    screen_.set_foreground(colour);
}

void Machine::console_set_bg(std::uint8_t colour) {
    screen_.set_background(colour);
}

void Machine::console_put_char(std::uint8_t glyph) {
    screen_.put_char(glyph);
    console_changed();
}

void Machine::console_set_cursor_shape(std::uint8_t shape) {
    screen_.set_cursor_shape(shape);
    console_changed();
}

void Machine::console_write(std::string_view text) {
    screen_.write_text(text);
    console_changed();
}

}  // namespace odflash
