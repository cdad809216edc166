/*
 * Builds the simulated PC, by default with an in-memory trace and no host files, and extracts
 * trace lines and screen text for tests.
 */
#include "sim_fixture.hpp"

namespace odflash::test {

sim::PcConfig default_pc_config() {
    sim::PcConfig config;
    config.machine.trace_to_memory = true;
    config.machine.host_files = false;
    return config;
}

SimFixture::SimFixture() : SimFixture(default_pc_config()) {}

SimFixture::SimFixture(sim::PcConfig config) : pc_(std::move(config)) {}

std::vector<std::string> SimFixture::trace_since(std::size_t mark) const {
    const auto& lines = trace();
    // Guards the iterator arithmetic below: with five lines, mark 3 returns the last two and mark
    // 5 returns none.
    if (mark >= lines.size()) return {};
    return {lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end()};
}

std::string SimFixture::row_text(int row) const {
    std::string text;
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        text.push_back(static_cast<char>(pc_.machine().screen().cell(column, row).glyph));
    }
    return text;
}

}  // namespace odflash::test
