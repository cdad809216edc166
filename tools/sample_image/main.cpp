// odflash-sample-image: writes a sample firmware image for the simulated drive.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "odflash/version.hpp"
#include "sample_image.hpp"

namespace {

using namespace odflash::sample_image;

constexpr const char* USAGE =
    "usage: odflash-sample-image [options] OUTPUT\n"
    "Writes a firmware image for the simulated drive as Intel HEX. Every image carries the\n"
    "text \"ODFLASH SAMPLE IMAGE: NOT FIRMWARE\" in its data (bank 0, below 8000h), so that\n"
    "odflash refuses it for a real drive; odflash-sim takes it.\n"
    "  --banks N            banks of 64 KiB (default 2)\n"
    "  --seed N             seed of the data pattern (default 1)\n"
    "  --vendor TEXT        identity block: vendor, 8 characters (default \"KV\")\n"
    "  --product TEXT       identity block: product, 16 characters (default \"DVD-ROM QMX4417C\")\n"
    "  --revision TEXT      identity block: revision, 4 characters (default \"1.05\")\n"
    "  --identity-offset H  where the identity block starts in the last bank, hex, 0 to 7FDC\n"
    "                       (default 6000)\n"
    "  --no-identity        write no identity block\n"
    "  --chip NAME          keep the boot block of this simulated part's factory firmware as it\n"
    "                       is (default SST39SF010); \"none\" keeps nothing\n"
    "  --record-bytes N     data bytes per record, 1 to 255 (default 16)\n"
    "  --unix-line-ends     end lines with LF instead of CR LF\n"
    "  --plain              plain Intel HEX: extended linear address records, no end-of-bank\n"
    "                       records (for standard tools)\n"
    "  --binary FILE        also write the image bytes as they go into the flash\n"
    "  --version            the version of odflash-sample-image\n";

struct Options {
    SampleRequest request;
    HexLayout layout;
    bool plain = false;
    std::string binary_path;
    std::string output_path;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "odflash-sample-image: %s\n", message.c_str());
    std::exit(2);
}

std::uint64_t parse_number(std::string_view option, const char* text, int base,
                           std::uint64_t maximum) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, base);
    if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0) {
        fail(std::string(option) + ": bad number \"" + text + "\"");
    }
    if (value > maximum) {
        char limit[32];
        std::snprintf(limit, sizeof limit, base == 16 ? "%llX" : "%llu",
                      static_cast<unsigned long long>(maximum));
        fail(std::string(option) + ": " + text + " is above " + limit);
    }
    return value;
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("odflash-sample-image %.*s\n",
                        static_cast<int>(odflash::PROJECT_VERSION.size()),
                        odflash::PROJECT_VERSION.data());
            std::exit(0);
        } else if (arg == "--banks") {
            options.request.bank_count =
                static_cast<std::uint32_t>(parse_number(arg, value(), 10, 256));
            if (options.request.bank_count == 0) fail("--banks: at least 1");
        } else if (arg == "--seed") {
            options.request.seed = parse_number(arg, value(), 0, UINT64_MAX);
        } else if (arg == "--vendor") {
            options.request.vendor = value();
        } else if (arg == "--product") {
            options.request.product = value();
        } else if (arg == "--revision") {
            options.request.revision = value();
        } else if (arg == "--identity-offset") {
            options.request.identity_offset = static_cast<std::uint32_t>(
                parse_number(arg, value(), 16, SLOT_BYTES - IDENTITY_BYTES));
        } else if (arg == "--no-identity") {
            options.request.with_identity = false;
        } else if (arg == "--chip") {
            options.request.chip = value();
        } else if (arg == "--record-bytes") {
            options.layout.record_bytes = parse_number(arg, value(), 10, 255);
            if (options.layout.record_bytes == 0) fail("--record-bytes: 1 to 255");
        } else if (arg == "--unix-line-ends") {
            options.layout.line_end = LineEnd::Unix;
        } else if (arg == "--plain") {
            options.plain = true;
        } else if (arg == "--binary") {
            options.binary_path = value();
        } else if (!arg.empty() && arg[0] == '-') {
            fail("unknown option " + std::string(arg) + " (see --help)");
        } else if (options.output_path.empty()) {
            options.output_path = arg;
        } else {
            fail("more than one output file");
        }
    }
    if (options.output_path.empty()) {
        std::fputs(USAGE, stderr);
        std::exit(2);
    }
    return options;
}

void write_file(const std::string& path, const void* bytes, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fail("cannot create " + path);
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    if (options.request.chip == "none") options.request.chip.clear();
    const SampleImage image = make_sample_image(options.request);
    if (!image.error.empty()) fail(image.error);
    const std::string text = options.plain ? write_plain_hex(image.bytes, options.layout)
                                           : write_banked_hex(image.bytes, options.layout);
    write_file(options.output_path, text.data(), text.size());
    if (!options.binary_path.empty()) {
        write_file(options.binary_path, image.bytes.data(), image.bytes.size());
    }
    return 0;
}
