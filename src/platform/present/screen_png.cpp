#include "platform/present/screen_png.hpp"

#include <ansilove.h>
#include <sys/mman.h>

#include <cstdio>

namespace odflash {

namespace {

bool write_bytes(const std::optional<std::vector<std::uint8_t>>& png, const std::string& path) {
    if (!png) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(png->data(), 1, png->size(), file) == png->size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool write_screen_png(const TextScreen& screen, const std::string& path) {
    return write_bytes(render_screen_png(screen), path);
}

bool write_cell_dump_png(std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump,
                         const std::string& path) {
    return write_bytes(render_cell_dump_png(dump), path);
}

std::optional<std::vector<std::uint8_t>> render_screen_png(const TextScreen& screen) {
    return render_cell_dump_png(dump_screen_cells(screen));
}

std::optional<std::vector<std::uint8_t>> render_cell_dump_png(
    std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump) {
    // Bit 7 would be a grey background to the renderer; the console never sets it, and a dump
    // of a screen that did must still look like VGA with blinking switched off.
    for (std::size_t i = 1; i < dump.size(); i += 2) {
        dump[i] &= 0x7F;
    }

    ansilove_ctx context{};
    ansilove_options options{};
    if (ansilove_init(&context, &options) != 0) {
        return std::nullopt;
    }
    options.columns = SCREEN_COLUMNS;
    options.bits = 9;  // the ninth pixel column: 720 pixels, line drawing joins up
    options.font = 0;  // IBM VGA 8x16
    options.icecolors = false;
    context.buffer = dump.data();
    context.length = dump.size();

    std::optional<std::vector<std::uint8_t>> png;
    if (ansilove_binary(&context, &options) == 0 && context.png.buffer != nullptr &&
        context.png.length > 0) {
        png.emplace(context.png.buffer,
                    context.png.buffer + static_cast<std::size_t>(context.png.length));
    }

    // The library would unmap a buffer it thinks it loaded itself.
    context.buffer = static_cast<std::uint8_t*>(MAP_FAILED);
    ansilove_clean(&context);
    return png;
}

}  // namespace odflash
