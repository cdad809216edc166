// Throughput of the HEX bank reader on a 256-bank image, beside objcopy reading the same bytes
// as plain Intel HEX. Both read their file from the host's file system (the page cache after the
// first round); the reader goes through the tool's own text-mode file reader.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "image/hex_reader.hpp"
#include "platform/sim/sim_machine.hpp"
#include "sample_image.hpp"

namespace {

using odflash::BankRead;
using odflash::ErrorCode;
using odflash::HexReader;

constexpr std::uint32_t BENCH_BANKS = 256;

struct ThrowingReporter : odflash::FatalErrorReporter {
    [[noreturn]] void fatal_error(ErrorCode code) override {
        throw std::runtime_error("reader ended the run with code " +
                                 std::to_string(static_cast<int>(code)));
    }
};

// The two files, written once per process into a fresh temporary directory.
class BenchImages {
  public:
    explicit BenchImages(std::size_t record_bytes) {
        directory = std::filesystem::temp_directory_path() /
                    ("odflash-reader-bench-" + std::to_string(::getpid()) + "-" +
                     std::to_string(record_bytes));
        std::filesystem::create_directories(directory);
        image = odflash::sample_image::make_pattern(BENCH_BANKS, 0x5EED);
        odflash::sample_image::HexLayout layout;  // CR LF, as an image made on DOS
        layout.record_bytes = record_bytes;
        banked_bytes = write(banked_path(), odflash::sample_image::write_banked_hex(image, layout));
        plain_bytes = write(plain_path(), odflash::sample_image::write_plain_hex(image, layout));
    }
    ~BenchImages() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    BenchImages(const BenchImages&) = delete;
    BenchImages& operator=(const BenchImages&) = delete;

    std::filesystem::path banked_path() const { return directory / "BENCH.HEX"; }
    std::filesystem::path plain_path() const { return directory / "plain.hex"; }
    std::filesystem::path objcopy_output_path() const { return directory / "objcopy.bin"; }

    std::filesystem::path directory;
    std::vector<std::uint8_t> image;
    std::size_t banked_bytes = 0;
    std::size_t plain_bytes = 0;

  private:
    static std::size_t write(const std::filesystem::path& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fclose(file) != 0) {
            throw std::runtime_error("cannot write " + path.string());
        }
        return text.size();
    }
};

// Data bytes a record: 16, as objcopy and most firmware tools write, or 32.
const BenchImages& bench_images(const benchmark::State& state) {
    static const BenchImages sixteen(16);
    static const BenchImages thirty_two(32);
    return state.range(0) == 32 ? thirty_two : sixteen;
}

odflash::sim::SimConfig host_file_config() {
    odflash::sim::SimConfig config;
    config.host_files = true;
    return config;
}

// The update run's reading: bank by bank, each bank's blocks released before the next.
void BM_HexReaderBankByBank(benchmark::State& state) {
    const BenchImages& images = bench_images(state);
    odflash::sim::SimMachine machine(host_file_config());
    odflash::ResourceSlots slots;
    ThrowingReporter reporter;
    HexReader reader(machine, slots, reporter);
    std::uint32_t banks = 0;
    bool same_bytes = true;
    for (auto _ : state) {
        slots.image_file = machine.files().open_text_file(images.banked_path().string());
        if (slots.image_file == nullptr) {
            state.SkipWithError("cannot open the image");
            return;
        }
        banks = 0;
        for (;;) {
            const BankRead result = reader.load_hex_bank();
            if (banks >= BENCH_BANKS) {
                same_bytes = false;
            } else if (state.iterations() == 0) {
                // The first round also checks that the reader got the image's bytes.
                const std::uint8_t* expected = images.image.data() + banks * 0x10000;
                same_bytes =
                    same_bytes && std::memcmp(slots.bank_buffers[0].get(), expected, 0x8000) == 0 &&
                    std::memcmp(slots.bank_buffers[1].get(), expected + 0x8000, 0x8000) == 0;
            }
            benchmark::DoNotOptimize(slots.bank_buffers[1][0x7FFF]);
            reader.release_bank();
            ++banks;
            if (result != BankRead::EndOfBank) break;
        }
        slots.image_file.reset();
    }
    if (banks != BENCH_BANKS || !same_bytes) state.SkipWithError("the reader got other bytes");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * images.banked_bytes));
}
BENCHMARK(BM_HexReaderBankByBank)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read-through before the first erase.
void BM_HexReaderReadThrough(benchmark::State& state) {
    const BenchImages& images = bench_images(state);
    odflash::sim::SimMachine machine(host_file_config());
    odflash::ResourceSlots slots;
    ThrowingReporter reporter;
    HexReader reader(machine, slots, reporter);
    odflash::ImageCheck check;
    for (auto _ : state) {
        slots.image_file = machine.files().open_text_file(images.banked_path().string());
        check = reader.read_image_through();
        slots.image_file.reset();
    }
    if (check.failure || check.bank_count != BENCH_BANKS) state.SkipWithError("check failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * images.banked_bytes));
}
BENCHMARK(BM_HexReaderReadThrough)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// objcopy -I ihex -O binary on the plain file with the same bytes, as a separate process.
void BM_ObjcopyPlainHex(benchmark::State& state) {
    const BenchImages& images = bench_images(state);
    const std::string command = "objcopy -I ihex -O binary '" + images.plain_path().string() +
                                "' '" + images.objcopy_output_path().string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("objcopy failed or is missing (Debian package binutils)");
            return;
        }
    }
    std::FILE* output = std::fopen(images.objcopy_output_path().c_str(), "rb");
    std::vector<std::uint8_t> written(images.image.size() + 1);
    const std::size_t got =
        output != nullptr ? std::fread(written.data(), 1, written.size(), output) : 0;
    if (output != nullptr) std::fclose(output);
    if (got != images.image.size() || std::memcmp(written.data(), images.image.data(), got) != 0) {
        state.SkipWithError("objcopy wrote other bytes");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * images.plain_bytes));
}
BENCHMARK(BM_ObjcopyPlainHex)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ODFLASH_IMAGE_PATH
// odflash-image check on the banked file, as a separate process like objcopy above: the whole
// program (start, the file read, the update's parser over every bank) against objcopy's
// reading and writing of the same bytes.
void BM_OdflashImageCheck(benchmark::State& state) {
    const BenchImages& images = bench_images(state);
    const std::string command = std::string("'") + ODFLASH_IMAGE_PATH + "' check '" +
                                images.banked_path().string() + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("odflash-image check did not take the image");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * images.banked_bytes));
}
BENCHMARK(BM_OdflashImageCheck)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
