#include "platform/present/screen_png.hpp"

#include <ansilove.h>
#include <sys/mman.h>

namespace odflash {

bool write_screen_png(const TextScreen& screen, const std::string& path) {
    return write_cell_dump_png(dump_screen_cells(screen), path);
}

bool write_cell_dump_png(std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump,
                         const std::string& path) {
    // Bit 7 would be a grey background to the renderer; the console never sets it, and a dump
    // of a screen that did must still look like VGA with blinking switched off.
    for (std::size_t i = 1; i < dump.size(); i += 2) {
        dump[i] &= 0x7F;
    }

    ansilove_ctx context{};
    ansilove_options options{};
    if (ansilove_init(&context, &options) != 0) {
        return false;
    }
    options.columns = SCREEN_COLUMNS;
    options.bits = 9;  // the ninth pixel column: 720 pixels, line drawing joins up
    options.font = 0;  // IBM VGA 8x16
    options.icecolors = false;
    context.buffer = dump.data();
    context.length = dump.size();

    const bool written =
        ansilove_binary(&context, &options) == 0 && ansilove_savefile(&context, path.c_str()) == 0;

    // The library would unmap a buffer it thinks it loaded itself.
    context.buffer = static_cast<std::uint8_t*>(MAP_FAILED);
    ansilove_clean(&context);
    return written;
}

}  // namespace odflash
