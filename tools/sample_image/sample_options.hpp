#pragma once
// The command line of odflash-sample-image: `odflash-sample-image [options] OUTPUT`. A bad option
// is reported before anything is written (exit status 2).

#include <cstdint>
#include <string>

#include "option_table/option_table.hpp"
#include "sample_image.hpp"

namespace odflash::sample_image {

inline constexpr int SAMPLE_USAGE_STATUS = 2;

struct SampleOptions {
    SampleRequest request;
    HexLayout layout;
    bool plain = false;       // --plain: extended linear address records, no end-of-bank records
    std::string binary_path;  // --binary: the image bytes as they go into the flash, too
    std::string output_path;  // the HEX file
};

// What the command line asks for: write the image, print --help or --version, or refuse with
// exit status 2.
using SampleCommand = tools::ParsedCommand<SampleOptions>;

// Parses argv[1..argc-1]: option names and values; the image itself checks the part and where the
// identity block goes.
SampleCommand parse_sample_command(int argc, const char* const* argv);

std::string sample_usage_text();

}  // namespace odflash::sample_image
