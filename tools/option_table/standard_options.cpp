#include "option_table/standard_options.hpp"

#include <cstdio>

#include "odflash/version.hpp"

namespace odflash::tools {

std::string standard_option_text(const ProgramTexts& program, StandardOption option) {
    switch (option) {
        case StandardOption::Help:
            return program.help();
        case StandardOption::Version:
            return std::string(program.name).append(" ").append(PROJECT_VERSION).append("\n");
    }
    return {};
}

std::optional<std::string> sole_standard_option(const ProgramTexts& program, int argc,
                                                const char* const* argv) {
    if (argc != 2) return std::nullopt;
    const std::string_view argument = argv[1];
    if (argument == "--help") return standard_option_text(program, StandardOption::Help);
    if (argument == "--version") return standard_option_text(program, StandardOption::Version);
    return std::nullopt;
}

int print_listing(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace odflash::tools
