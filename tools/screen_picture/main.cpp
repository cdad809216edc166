// odflash-screen-picture: reads what a program wrote for an 80x25 colour console (the boot disk's
// page) on standard input and draws it as the 720x400 PNG that odflash-sim --screenshot draws
// of the tool's screen. Made for the documents' pictures; not installed.
//
//   odflash-screen-picture OUT.png < OUTPUT

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/output_target.hpp"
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
    const std::optional<std::vector<std::uint8_t>> png =
        odflash::render_cell_dump_png(cells.dump());
    if (!png) {
        std::fprintf(stderr, "odflash-screen-picture: cannot draw %s\n", argv[1]);
        return 1;
    }
    odflash::OutputProblem problem;
    if (!odflash::write_output(argv[1], *png, odflash::OutputRules{}, problem)) {
        std::fprintf(stderr, "odflash-screen-picture: %s\n", problem.message.c_str());
        return 1;
    }
    return 0;
}
