// odflash-sample-image: writes a sample firmware image for the simulated drive.

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/linux/output_target.hpp"
#include "sample_image.hpp"
#include "sample_options.hpp"

namespace {

using namespace odflash::sample_image;

// Ends the process whatever went wrong, so the code after a failed check needs no error path of
// its own.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "odflash-sample-image: %s\n", message.c_str());
    std::exit(SAMPLE_USAGE_STATUS);
}

// Through a temporary and a rename: an existing sample is replaced, but nothing that is not a
// regular file ever is.
void write_file(const std::string& path, const void* bytes, std::size_t size) {
    odflash::OutputProblem problem;
    if (!odflash::write_output(path, std::span(static_cast<const std::uint8_t*>(bytes), size),
                               odflash::OutputRules{}, problem)) {
        fail(problem.message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const SampleCommand command = parse_sample_command(argc, argv);
    if (command.kind != SampleCommand::Kind::Run) {
        const bool listing = command.kind == SampleCommand::Kind::Listing;
        std::fputs(command.text.c_str(), listing ? stdout : stderr);
        return listing ? 0 : SAMPLE_USAGE_STATUS;
    }
    const SampleOptions& options = command.options;
    const SampleImage image = make_sample_image(options.request);
    // The image is complete before a file is opened, so a refused request leaves an existing
    // output file as it was.
    if (!image.error.empty()) fail(image.error);
    const std::string text = options.plain ? write_plain_hex(image.bytes, options.layout)
                                           : write_banked_hex(image.bytes, options.layout);
    write_file(options.output_path, text.data(), text.size());
    if (!options.binary_path.empty()) {
        // A failure here leaves the hex file behind, already written.
        write_file(options.binary_path, image.bytes.data(), image.bytes.size());
    }
    return 0;
}
