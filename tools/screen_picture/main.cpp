// odflash-screen-picture: reads what a program wrote for an 80x25 colour console (the boot disk's
// page) on standard input and draws it as the 720x400 PNG that odflash-sim --screenshot draws
// of the tool's screen. Made for the documents' pictures; not installed.
//
//   odflash-screen-picture OUT.png < OUTPUT

#include <cstdio>
#include <string>

#include "platform/present/screen_png.hpp"
#include "screen_picture/console_cells.hpp"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs("usage: odflash-screen-picture OUT.png < OUTPUT\n", stderr);
        return 2;
    }
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
        output.append(buffer, got);
    }
    odflash::ConsoleCells cells;
    cells.write(output);
    if (!odflash::write_cell_dump_png(cells.dump(), argv[1])) {
        std::fprintf(stderr, "odflash-screen-picture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
