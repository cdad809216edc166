// odflash-sim's harness: its options, what it reports, and the drive's flash kept in its file
// from one run to the next. The tool is stood in for by small programs that drive the PC's
// ports as a host would.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "odflash_sim/harness_faults.hpp"
#include "odflash_sim/harness_options.hpp"
#include "odflash_sim/harness_power_cut.hpp"
#include "odflash_sim/harness_run.hpp"
#include "platform/sim/chip_models.hpp"
#include "platform/sim/factory_firmware.hpp"
#include "support/process_folder.hpp"

namespace {

using odflash::Machine;
using odflash::RunHandover;
using odflash::sim::harness_main;
using odflash::sim::HarnessCommand;
using odflash::sim::HarnessIo;
using odflash::sim::parse_harness_command;
using odflash::sim::ToolEntry;

// ---- helpers ----------------------------------------------------------------------------

class CapturedStream {
  public:
    // tmpfile() gives an unnamed file that vanishes when it is closed, so a captured stream leaves
    // nothing in the temporary folder and needs no name of its own.
    CapturedStream() : file_(std::tmpfile()) {}
    ~CapturedStream() { std::fclose(file_); }
    // The object owns its FILE and closes it in the destructor; a copy would close the same stream
    // a second time.
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    std::FILE* get() const { return file_; }
    // Flushes what was written, goes back to the start and reads to the end. The read stops at end
    // of file, so the position is again behind the last byte: later output is appended, and a
    // further call returns everything from the beginning once more.
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        // c stays an int until it is stored, so that a byte FFh in the output is not taken for
        // EOF.
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
            text.push_back(static_cast<char>(c));
        return text;
    }

  private:
    std::FILE* file_;
};

// What one call of run() left behind. A status of 2 with tool_started false is a run refused
// before the tool began; the tool's own status comes with tool_started true. tool_argv includes
// argv[0], the program's name.
struct HarnessRun {
    int status = -1;
    std::string out;
    std::string err;
    bool tool_started = false;
    std::vector<std::string> tool_argv;
};

// Runs harness_main with "--quiet" in front of the given arguments and the tool given.
HarnessRun run(std::vector<std::string> arguments, const ToolEntry& tool = {}) {
    CapturedStream out;
    CapturedStream err;
    HarnessRun result;
    std::vector<const char*> argv{"odflash-sim", "--quiet"};
    // The pointers lead into the strings of arguments, which is this function's own copy; it must
    // not change or go away before harness_main has returned.
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    // Wraps the tool given so that the start and the command line are recorded first. The strings
    // are copied, not the pointers, so the tests can look at them after the run. The closing
    // exit_process(0) lets a test's tool simply run off its end, or be left out altogether, and
    // still count as ended with status 0; a tool that calls exit_process itself keeps its own
    // status, such as the 249 below.
    const ToolEntry entry = [&](Machine& machine, RunHandover& handover, int argc,
                                char** tool_argv) {
        result.tool_started = true;
        result.tool_argv.assign(tool_argv, tool_argv + argc);
        if (tool) tool(machine, handover, argc, tool_argv);
        machine.exit_process(0);
    };
    result.status = harness_main(static_cast<int>(argv.size()), argv.data(), entry,
                                 HarnessIo{out.get(), err.get(), -1});
    result.out = out.text();
    result.err = err.text();
    return result;
}

// A name in this process's own folder, with nothing under it yet.
std::string temp_path(const std::string& name) {
    // Made at the first call and shared by all later ones. Since each call removes what stands at
    // the name, ask for a path once per test and keep the string: a second call with the same name
    // between two runs would delete the flash file the second run is to find.
    static const odflash::test::ProcessFolder folder("odflash-harness");
    const std::filesystem::path path = folder.path() / name;
    std::filesystem::remove_all(path);
    return path.string();
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Where the
// difference matters, ask the file system as well.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held before; an empty vector leaves an empty file, which a test below
// uses as a new drive.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The drive at the secondary master, programmed as a host does it: download mode, then the
// JEDEC byte-program sequence as flash bus cycles. Register offsets and codes of its own.
class SecondaryMasterHost {
  public:
    explicit SecondaryMasterHost(Machine& machine) : machine_(machine) {}

    // Two rounds of command 80h: the first carries the entry byte in the sector number register,
    // the second a zero in the features register, and after each the status has to read exactly
    // 70h. The entry byte must be the one the simulated drive expects, which is why the runs below
    // pass drive-entry-byte=0x5a and call this with 0x5A. False at the first wait that runs out.
    bool enter_download_mode(std::uint8_t entry_byte) {
        out(DEVICE_HEAD, 0xA0);
        if (!wait_for(0x00, BSY)) return false;
        out(SECTOR_NUMBER, entry_byte);
        out(COMMAND, 0x80);
        if (!wait_for(DOWNLOAD_READY, 0xFF)) return false;
        out(FEATURES, 0);
        out(COMMAND, 0x80);
        return wait_for(DOWNLOAD_READY, 0xFF);
    }

    // One flash bus write, with the address spread over four registers: bits 0 to 7 in cylinder
    // low, 8 to 15 in cylinder high, 17 and 18 in features, and bit 16 as the top bit of sector
    // count. For 12345h that is 45h, 23h, 0 and the flag 80h, so the first sector count write is
    // 95h.
    bool write_flash(std::uint32_t address, std::uint8_t data) {
        // Bit 16 shares the sector count register with the step codes, so the flag goes into all
        // four writes of that register, not just the first.
        const std::uint8_t flag = (address & 0x10000) != 0 ? 0x80 : 0x00;
        out(FEATURES, static_cast<std::uint8_t>((address >> 17) & 3));
        out(SECTOR_COUNT, 0x15 | flag);
        out(CYLINDER_HIGH, static_cast<std::uint8_t>(address >> 8));
        out(CYLINDER_LOW, static_cast<std::uint8_t>(address));
        // The data goes out only once the drive reports ready again; on false no data byte and no
        // step code after 15h has been sent. Nothing is awaited after the last step, as the next
        // call's own wait does that.
        if (!wait_for(DOWNLOAD_READY, 0xFF)) return false;
        out(SECTOR_NUMBER, data);
        out(SECTOR_COUNT, 0x20 | flag);
        out(SECTOR_COUNT, 0x42 | flag);
        out(SECTOR_COUNT, 0x01 | flag);
        return true;
    }

    // Without the wait, the tool ends while the part is still programming.
    bool program_byte(std::uint32_t address, std::uint8_t data, bool wait) {
        // The unlock writes AAh to 5555h and 55h to 2AAAh, then the program command A0h to 5555h,
        // then the byte itself. The part accepts them only in this order, and && stops at the
        // first that fails. Programming can clear bits but not set them, so callers choose an
        // address that holds FFh. The result tells that the cycles were sent, not that the byte
        // was programmed; the tests read that from the flash file.
        const bool sent = write_flash(0x5555, 0xAA) && write_flash(0x2AAA, 0x55) &&
                          write_flash(0x5555, 0xA0) && write_flash(address, data);
        if (wait) machine_.delay_ms(2);  // far beyond the part's byte-program time
        return sent;
    }

  private:
    // Command block of the secondary channel; the constants after it are offsets from it. With A0h
    // in the device/head register they reach the master there, position 3, where the harness puts
    // the drive by default.
    static constexpr std::uint16_t BASE = 0x170;
    static constexpr std::uint16_t FEATURES = 1;
    static constexpr std::uint16_t SECTOR_COUNT = 2;
    static constexpr std::uint16_t SECTOR_NUMBER = 3;
    static constexpr std::uint16_t CYLINDER_LOW = 4;
    static constexpr std::uint16_t CYLINDER_HIGH = 5;
    static constexpr std::uint16_t DEVICE_HEAD = 6;
    static constexpr std::uint16_t COMMAND = 7;
    static constexpr std::uint8_t BSY = 0x80;
    static constexpr std::uint8_t DOWNLOAD_READY = 0x70;

    void out(std::uint16_t offset, std::uint8_t value) {
        machine_.port_out8(static_cast<std::uint16_t>(BASE + offset), value);
    }
    // Polls up to 200 times, 5 ms apart, so it gives up after about a second of the machine's
    // time. Offset 7 is the status register when read and the command register when written, hence
    // COMMAND in a read. wait_for(0x00, BSY) looks at the busy bit alone, while a mask of FFh asks
    // for the exact status.
    bool wait_for(std::uint8_t value, std::uint8_t mask) {
        for (int poll = 0; poll < 200; ++poll) {
            if ((machine_.port_in8(BASE + COMMAND) & mask) == value) return true;
            machine_.delay_ms(5);
        }
        return false;
    }

    Machine& machine_;
};

// ---- options ----------------------------------------------------------------------------

struct BadOption {
    std::vector<std::string> arguments;
    std::string message;  // the first line on standard error
};

// clang-format off
TEST(HarnessOptions, BadOptionsAreRefusedWithTheirReasonBeforeTheToolStarts) {
    // Apart from the rows that are about a missing value or a stray word, each ends in a valid
    // "--", "FW", so the one thing to complain of is the option under test. Numbers sit just past
    // their limits: 65 for a maximum of 64, 0x100 for a maximum of 255, 5 for positions 0 to 4. A
    // conflict may also be with a default: --cdrom-at 3 alone meets the drive, which is at 3
    // unless told otherwise.
    const BadOption cases[] = {
        // unknown names and stray words
        {{"--colour", "--", "FW"}, "odflash-sim: unknown option --colour"},
        {{"FW"}, "odflash-sim: 'FW' is no option; the tool's arguments follow --"},
        // positions
        {{"--drive-at", "5", "--", "FW"}, "odflash-sim: --drive-at takes a position 0 to 4 (0: none), not '5'"},
        {{"--disk-at=x", "--", "FW"}, "odflash-sim: --disk-at takes a position 0 to 4 (0: none), not 'x'"},
        {{"--busy-at"}, "odflash-sim: --busy-at needs a position 0 to 4"},
        {{"--drive-at", "2", "--cdrom-at", "2", "--", "FW"},
         "odflash-sim: --drive-at and --cdrom-at both ask for position 2"},
        {{"--cdrom-at", "3", "--", "FW"},
         "odflash-sim: --drive-at (by default) and --cdrom-at both ask for position 3"},
        {{"--disk-at", "3", "--", "FW"},
         "odflash-sim: --drive-at (by default) and --disk-at both ask for position 3"},
        // the chip, the controller, faults
        {{"--chip", "XX29F999", "--", "FW"},
         "odflash-sim: --chip XX29F999: no such part and no maker:device in hex (--chip list shows the parts)"},
        {{"--controller", "sis5514", "--", "FW"},
         "odflash-sim: --controller sis5514: unknown (--controller list shows them)"},
        {{"--fault", "no-such-fault", "--", "FW"},
         "odflash-sim: --fault no-such-fault: unknown fault no-such-fault (--fault list shows them)"},
        {{"--fault", "drive-refuses-leave=1", "--", "FW"},
         "odflash-sim: --fault drive-refuses-leave=1: fault drive-refuses-leave takes no value"},
        {{"--fault", "drive-entry-byte=0x100", "--", "FW"},
         "odflash-sim: --fault drive-entry-byte=0x100: fault drive-entry-byte takes at most 255 (0xff)"},
        {{"--fault", "out-of-memory=lots", "--", "FW"},
         "odflash-sim: --fault out-of-memory=lots: the value is a number (decimal or 0x hex)"},
        // numbers and texts
        {{"--memory-blocks", "65", "--", "FW"}, "odflash-sim: --memory-blocks takes a count 0 to 64, not '65'"},
        {{"--port-cost-us", "-1", "--", "FW"},
         "odflash-sim: --port-cost-us takes 0 to 100000 microseconds, not '-1'"},
        {{"--timing", "fast", "--", "FW"}, "odflash-sim: --timing takes typical or max, not 'fast'"},
        {{"--seed", "x1", "--", "FW"}, "odflash-sim: --seed takes a number (decimal or 0x hex), not 'x1'"},
        {{"--realtime=0", "--", "FW"},
         "odflash-sim: --realtime=FACTOR takes a number above 0 and up to 10000, not '0'"},
        {{"--keys", "a\\q", "--", "FW"},
         "odflash-sim: --keys a\\q: a backslash starts \\r, \\n, \\t, \\e, \\\\ or \\xHH"},
        {{"--keys", "a\\x4", "--", "FW"},
         "odflash-sim: --keys a\\x4: a backslash starts \\r, \\n, \\t, \\e, \\\\ or \\xHH"},
        {{"--cdrom-product", "A PRODUCT NAME LONGER", "--", "FW"},
         "odflash-sim: --cdrom-product takes at most 16 characters"},
        {{"--quiet=yes", "--", "FW"}, "odflash-sim: --quiet takes no value"},
        {{"--help=all"}, "odflash-sim: --help takes no value"},
        {{"-h"}, "odflash-sim: '-h' is no option; the tool's arguments follow --"},
        {{"--screen"}, "odflash-sim: --screen needs a file name"},
        {{"--program", "odflash-erase", "--", "FW"},
         "odflash-sim: --program odflash-erase: not one of odflash, odflash-probe, odflash-backup, odflash-verify"},
        // files found unusable before the run
        {{"--screen", "/nonexistent-directory/s.txt", "--", "FW"},
         "odflash-sim: cannot write /nonexistent-directory/s.txt: No such file or directory"},
        {{"--trace", "/nonexistent-directory/t.txt", "--", "FW"},
         "odflash-sim: cannot create trace file /nonexistent-directory/t.txt: No such file or directory"},
    };
    for (const auto& row : cases) {
        const HarnessRun result = run(row.arguments);
        EXPECT_EQ(result.status, 2) << row.message;
        EXPECT_FALSE(result.tool_started) << row.message;
        // Only the first line is compared, so more text may follow it. If there is no newline,
        // find gives npos and substr takes the whole text.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), row.message);
    }
}
// clang-format on

// clang-format off
TEST(HarnessOptions, ListingsDocumentEveryChoiceAndRunNothing) {
    // The expected names come from the simulator's own tables, so a part, fault or preset added
    // there is checked here without a change to the test.
    const HarnessRun chips = run({"--chip", "list"});
    EXPECT_EQ(chips.status, 0);
    EXPECT_FALSE(chips.tool_started);
    for (const auto& model : odflash::sim::chip_models()) {
        EXPECT_NE(chips.out.find(std::string(model.name)), std::string::npos) << model.name;
    }
    const HarnessRun faults = run({"--fault", "list"});
    EXPECT_EQ(faults.status, 0);
    for (const auto& fault : odflash::sim::all_faults()) {
        // Two blanks in front tie the match to the start of a list entry; a name merely mentioned
        // within another entry's help does not count.
        EXPECT_NE(faults.out.find("  " + std::string(fault.name)), std::string::npos) << fault.name;
        EXPECT_NE(faults.out.find(std::string(fault.help)), std::string::npos) << fault.name;
    }
    const HarnessRun controllers = run({"--controller", "list"});
    for (const auto& preset : odflash::sim::pci_presets()) {
        // The blank behind the name keeps a preset from being found through a longer name that
        // starts the same way.
        EXPECT_NE(controllers.out.find("  " + std::string(preset.name) + " "), std::string::npos) << preset.name;
    }
    const HarnessRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Unlike the tables above, this list is kept by hand, and a new option has to be added to it.
    // "--screen " ends in a blank because the bare word would also be found in --screen-bin and
    // --screenshot.
    for (const char* option : {"--screen ", "--screen-bin", "--screenshot", "--quiet", "--drive-at", "--chip",
                               "--flash", "--cdrom-at", "--cdrom-product", "--disk-at", "--busy-at",
                               "--controller", "--fault", "--memory-blocks", "--keys", "--port-cost-us",
                               "--timing", "--seed", "--realtime", "--trace", "--trace-names", "--stats", "--help",
                               "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const HarnessRun version = run({"--version", "--", "FW"});
    EXPECT_EQ(version.status, 0);
    EXPECT_FALSE(version.tool_started);
    // rfind with position 0 can match only at the very start, so this reads as "begins with".
    EXPECT_EQ(version.out.rfind("odflash-sim ", 0), 0u) << version.out;
}
// clang-format on

TEST(HarnessOptions, FaultNamesAreUniqueAcrossTheMachineDriveAndChip) {
    const auto faults = odflash::sim::all_faults();
    // Compares each pair once, with j always behind i. --fault picks a fault by its name alone, so
    // a name used by both the drive and the chip would no longer say which one is meant.
    for (std::size_t i = 0; i < faults.size(); ++i) {
        for (std::size_t j = i + 1; j < faults.size(); ++j)
            EXPECT_NE(faults[i].name, faults[j].name);
    }
}

// The part as odflash-probe shows it names the same simulated part: its row's name, one of the
// parts the row names, or its id as the probe reads it (device code high, maker code low).
TEST(HarnessOptions, ChipTakesTheNamesAndIdsTheProbeShows) {
    // Left what is typed after --chip, right what the options then hold. An id as the probe shows
    // it is turned round to maker:device: B5BFh becomes BF:B5 and 1234h becomes 34:12, with the
    // letters' case kept. Where a row names several parts the first one is taken, so
    // AMD(AM29F010)/NEX(NX29F010) gives AM29F010.
    const std::pair<const char*, const char*> given[] = {
        {"SST39SF010", "SST39SF010"},
        {"SST(SST39SF010)", "SST39SF010"},
        {"B5BFh", "BF:B5"},
        {"b5bf", "bf:b5"},
        {"AMD(AM29F010)/NEX(NX29F010)", "AM29F010"},
        {"WINBOND(W29C512A/W29EE512)", "W29C512A"},
        {"MOSEL(V29C51002T)", "V29C51002T"},
        {"1234h", "34:12"},
    };
    for (const auto& [chip, taken] : given) {
        const char* argv[] = {"odflash-sim", "--chip", chip, "--", "FW"};
        const HarnessCommand command =
            parse_harness_command(static_cast<int>(std::size(argv)), argv);
        ASSERT_EQ(command.kind, HarnessCommand::Kind::Run) << chip << ": " << command.text;
        EXPECT_EQ(command.options.chip, taken) << chip;
        // Each is a part the simulated drive carries, not an unknown one made of digits.
        if (std::string(taken).find(':') != std::string::npos) continue;
        EXPECT_NE(odflash::sim::find_chip_model(command.options.chip), nullptr) << chip;
    }
    // The ids were passed over by the loop's table lookup; this one must be known to the table in
    // its maker:device form too.
    EXPECT_NE(odflash::sim::find_chip_model("BF:B5"), nullptr);
    // A maker's name around it does not make an unknown part acceptable: the name inside the
    // brackets still has to be found.
    const char* argv[] = {"odflash-sim", "--chip", "SST(XX29F999)", "--", "FW"};
    EXPECT_EQ(parse_harness_command(static_cast<int>(std::size(argv)), argv).kind,
              HarnessCommand::Kind::Error);
}

// clang-format off
TEST(HarnessOptions, ValuesArriveInTheOptions) {
    // Mixes both spellings, "--option value" and "--option=value". --realtime stands directly
    // before another option on purpose: it must take its default factor of 1.0 and not swallow
    // --timing as its value. The C++ literal for --keys holds the backslashes themselves, so the
    // parser has to turn eight typed characters into three: y, carriage return and escape.
    const char* argv[] = {"odflash-sim", "--drive-at", "1",  "--chip=bf:b5", "--fault", "out-of-memory=0x3",
                          "--fault",     "drive-refuses-leave", "--keys",     "y\\r\\x1b", "--realtime",
                          "--timing",    "max",                "--seed",     "0x10",     "--",      "FW",
                          "2"};
    const HarnessCommand command = parse_harness_command(static_cast<int>(std::size(argv)), argv);
    ASSERT_EQ(command.kind, HarnessCommand::Kind::Run) << command.text;
    const auto& options = command.options;
    EXPECT_EQ(options.drive_at, 1);
    EXPECT_EQ(options.disk_at, 0);  // the default disk yields to the drive asked for at 1
    EXPECT_EQ(options.chip, "bf:b5");
    ASSERT_EQ(options.faults.size(), 2u);
    EXPECT_EQ(options.faults[0].value, 3u);
    // A fault given without a value stays without one, which is not the same as a value of 0.
    EXPECT_FALSE(options.faults[1].value.has_value());
    EXPECT_EQ(options.keys, "y\r\x1b");
    EXPECT_EQ(options.realtime_factor, 1.0);
    EXPECT_EQ(options.timing, odflash::sim::TimingProfile::Maximum);
    EXPECT_EQ(options.seed, 16u);
    // What follows "--" is handed on as text and not parsed: the "2" stays a string.
    EXPECT_EQ(options.tool_arguments, (std::vector<std::string>{"FW", "2"}));
    // clang-format on

    const auto config = odflash::sim::pc_config_from(options);
    // The faults arrive as one flat list and are sorted into the part of the PC they belong to:
    // out-of-memory goes to the machine with its number, drive-refuses-leave to the drive as a
    // plain switch.
    EXPECT_EQ(config.faults.machine.out_of_memory_after_blocks, 3u);
    EXPECT_TRUE(config.faults.drive.refuses_leave);
    EXPECT_EQ(config.seed, 16u);
}

// ---- the run ----------------------------------------------------------------------------

TEST(HarnessRun, TheToolGetsItsOwnCommandLineAndItsExitStatusIsTheHarnesss) {
    const HarnessRun result = run({"--", "FW", "3"}, [](Machine& machine, RunHandover&, int,
                                                        char**) { machine.exit_process(255 - 6); });
    EXPECT_TRUE(result.tool_started);
    EXPECT_EQ(result.tool_argv, (std::vector<std::string>{"odflash", "FW", "3"}));
    // 255 - 6 is 249: the tool's status comes through unchanged.
    EXPECT_EQ(result.status, 249);
    // With nothing behind "--" the tool still gets its argv[0], by default "odflash".
    EXPECT_EQ(run({"--"}).tool_argv, std::vector<std::string>{"odflash"});
    // --program names the program the machine runs, as its argv[0].
    for (const char* program : {"odflash-probe", "odflash-backup", "odflash-verify"}) {
        EXPECT_EQ(run({"--program", program, "--", "FW"}).tool_argv,
                  (std::vector<std::string>{program, "FW"}));
    }
    const std::string help = odflash::sim::harness_usage_text();
    EXPECT_NE(help.find("--program NAME"), std::string::npos);
    EXPECT_NE(help.find("odflash-sim [options] --program odflash-probe -- [position]"),
              std::string::npos);
}

TEST(HarnessRun, AToolThatReturnsOrThrowsIsAHarnessFailure) {
    CapturedStream err;
    const char* argv[] = {"odflash-sim", "--quiet", "--", "FW"};
    // Calls harness_main directly, because run() ends each tool with exit_process(0) and would
    // hide a tool that merely returns. Both failures give 70, and as both runs write to the same
    // captured stream, the text checked at the end holds the two messages in order.
    const int returned = harness_main(
        4, argv, [](Machine&, RunHandover&, int, char**) {}, HarnessIo{stdout, err.get(), -1});
    EXPECT_EQ(returned, 70);
    const int thrown = harness_main(
        4, argv, [](Machine&, RunHandover&, int, char**) { throw std::runtime_error("boom"); },
        HarnessIo{stdout, err.get(), -1});
    EXPECT_EQ(thrown, 70);
    EXPECT_EQ(err.text(),
              "odflash-sim: the tool returned without ending its process\n"
              "odflash-sim: the run stopped on an internal error: boom\n");
}

TEST(HarnessRun, StatsAreOneJsonLineOnStandardError) {
    const HarnessRun result = run({"--stats", "--port-cost-us", "3", "--", "FW"},
                                  [](Machine& machine, RunHandover&, int, char**) {
                                      machine.port_in8(0x1F7);
                                      machine.port_out8(0x80, 0x01);
                                      machine.delay_ms(10);
                                      machine.delay_ms(5);
                                      machine.exit_process(7);
                                  });
    EXPECT_EQ(result.status, 7);
    // The two port accesses cost 3 microseconds each and the pauses add 10 and 5 milliseconds: 6 +
    // 15000 = 15006. There are no flash fields in the line, since this tool hands over no exit
    // report.
    EXPECT_EQ(result.err,
              "{\"exit_status\":7,\"virtual_time_us\":15006,\"port_accesses\":2,\"pauses\":2,"
              "\"pause_total_ms\":15}\n");
}

TEST(HarnessRun, KeysAndMemoryBlocksReachTheMachine) {
    // Two separate limits at once: --memory-blocks 1 bounds how many blocks may be held at the
    // same time, out-of-memory=5 how many may be had in the whole run. The checks are made inside
    // the tool, so the result of run() is not needed.
    run({"--keys", "ab", "--memory-blocks", "1", "--fault", "out-of-memory=5", "--"},
        [](Machine& machine, RunHandover&, int, char**) {
            EXPECT_TRUE(machine.key_pressed());
            EXPECT_EQ(machine.read_key(), 'a');
            EXPECT_EQ(machine.read_key(), 'b');
            odflash::MemoryBlock held = machine.allocate_block();
            EXPECT_NE(held, nullptr);
            EXPECT_EQ(machine.allocate_block(), nullptr);  // one block fits at a time
            held.reset();
            // The block held above was the first of the five, and these are the other four. Each
            // is released at the end of its statement, so the limit of one at a time does not get
            // in the way. The request refused while the first block was held does not count
            // towards the five.
            for (int taken = 1; taken < 5; ++taken) {
                EXPECT_NE(machine.allocate_block(), nullptr);
            }
            EXPECT_EQ(machine.allocate_block(), nullptr);  // the sixth: out of memory after five
        });
}

// The rehearsal's policy as the tool is handed it: the simulated drive takes the sample images
// made for it unless the run is to refuse them as the real tool does, and the update asks before
// its first erase only with --confirm.
TEST(HarnessRun, TheRehearsalsPolicyReachesTheTool) {
    struct Case {
        std::vector<std::string> arguments;
        bool takes_sample_images;
        bool asks_before_writing;
    };
    // The two switches are independent of each other, so all four combinations are listed.
    const Case cases[] = {
        {{"--"}, true, false},
        {{"--refuse-samples", "--"}, false, false},
        {{"--confirm", "--"}, true, true},
        {{"--confirm", "--refuse-samples", "--"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // Optional, so that a tool that never ran shows up as "no policy" and is not mistaken for
        // one that was handed the defaults.
        std::optional<odflash::RunPolicy> handed;
        run(c.arguments,
            [&](Machine&, RunHandover& handover, int, char**) { handed = handover.policy; });
        ASSERT_TRUE(handed.has_value());
        EXPECT_EQ(handed->takes_sample_images, c.takes_sample_images);
        EXPECT_EQ(handed->asks_before_writing, c.asks_before_writing);
    }
}

// The tool's account of its exit goes to standard error after everything else the run shows, and
// into --stats as two fields.
TEST(HarnessRun, TheToolsExitReportFollowsTheScreenAndFillsTheStats) {
    const HarnessRun result = run({"--stats", "--"}, [](Machine& machine, RunHandover& handover,
                                                        int, char**) {
        // The report has to be in the handover before exit_process ends the run; the harness reads
        // it from there afterwards, for the line as well as for the two fields in the stats.
        handover.exit_report = {"odflash: the state", odflash::FlashOutcome::PartlyWritten, true};
        machine.exit_process(9);
    });
    EXPECT_EQ(result.status, 9);
    // Everything in front of the opening brace is the report's line and nothing else, which also
    // shows that the stats come last.
    EXPECT_EQ(result.err.substr(0, result.err.find('{')), "odflash: the state\n");
    EXPECT_NE(result.err.find(",\"flash\":\"partly_written\",\"download_mode\":true}\n"),
              std::string::npos)
        << result.err;
}

TEST(HarnessRun, TraceAndScreenFilesAreWrittenAtTheEnd) {
    const std::string trace = temp_path("trace.txt");
    const std::string screen = temp_path("screen.txt");
    const std::string cells = temp_path("screen.bin");
    const HarnessRun result =
        run({"--trace", trace, "--screen", screen, "--screen-bin", cells, "--", "FW"},
            [](Machine& machine, RunHandover&, int, char**) {
                machine.console_goto(1, 1);
                machine.console_print("SIM");
                machine.port_out8(0x1F6, 0xA0);
                machine.exit_process(1);
            });
    EXPECT_EQ(result.status, 1);
    const auto trace_bytes = read_file(trace);
    // The trace has numbers in hex without a prefix and ends with the exit status. The console
    // calls leave no line in it, although they came before the port access.
    EXPECT_EQ(std::string(trace_bytes.begin(), trace_bytes.end()), "out8 1f6 a0\nexit 1\n");
    const auto text = read_file(screen);
    // Row 1, column 1 is the top left corner, so the text starts with SIM, and the next cell is
    // blank. There is one newline for each of the 25 rows.
    EXPECT_EQ(std::string(text.begin(), text.begin() + 4), "SIM ");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    const auto dump = read_file(cells);
    ASSERT_EQ(dump.size(), 4000u);
    EXPECT_EQ(dump[0], 'S');
    EXPECT_EQ(dump[2], 'I');
}

// With --trace-names each access to an IDE register carries the register's name, as QEMU's IDE
// model prints it; other ports and other lines stay as in the plain trace.
TEST(HarnessRun, TraceNamesTheIdeRegisters) {
    const std::string trace = temp_path("named-trace.txt");
    const HarnessRun result = run({"--trace", trace, "--trace-names", "--", "FW"},
                                  [](Machine& machine, RunHandover&, int, char**) {
                                      machine.port_out8(0x1F6, 0xA0);
                                      machine.port_out8(0x177, 0xA0);
                                      machine.port_in8(0x177);
                                      machine.port_in8(0x171);
                                      machine.port_out8(0x171, 0x01);
                                      machine.port_in16(0x170);
                                      machine.port_out8(0x376, 0x04);
                                      machine.port_in8(0x3F6);
                                      machine.port_out32(0xCF8, 0x80000000);
                                      machine.delay_ms(10);
                                      machine.exit_process(1);
                                  });
    EXPECT_EQ(result.status, 1);
    // What the devices answer is theirs; the access and the name are the trace's.
    const auto bytes = read_file(trace);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    // Each pair gives the start and the end of one trace line; the value read in between is left
    // open for the in8 and in16 lines. The name depends on the direction as well as the port: 177h
    // is Command when written and Status when read, 171h Features and Error. CF8h belongs to PCI
    // configuration, not to IDE, and stays without a name.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"out8 1f6 a0", " (Device/Head)"},
        {"out8 177 a0", " (Command)"},
        {"in8 177 ", " (Status)"},
        {"in8 171 ", " (Error)"},
        {"out8 171 01", " (Features)"},
        {"in16 170 ", " (Data)"},
        {"out8 376 04", " (Device Control)"},
        {"in8 3f6 ", " (Alt Status)"},
        {"out32 cf8 80000000", ""},
        {"delay 10", ""},
        {"exit 1", ""}};
    std::string line;
    for (const auto& [access, name] : expected) {
        ASSERT_TRUE(std::getline(lines, line)) << access;
        EXPECT_EQ(line.substr(0, access.size()), access) << line;
        // The length is checked first: on a line shorter than the name the subtraction would wrap
        // round to a huge position, and compare would throw. It also keeps the start and the end
        // from overlapping.
        EXPECT_TRUE(line.size() >= access.size() + name.size() &&
                    line.compare(line.size() - name.size(), name.size(), name) == 0)
            << line;
        // An empty name matches the end of any line, so for the lines without one this is the
        // check that counts: a bracket appears exactly where a name is expected.
        EXPECT_EQ(line.find('(') == std::string::npos, name.empty()) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

// What a host sees at a position after DEVICE RESET: status, and the signature registers.
struct PositionProbe {
    std::uint8_t status;
    std::uint8_t cylinder_low;
    std::uint8_t cylinder_high;
};

// Positions 1 and 2 are on the primary channel, 3 and 4 on the secondary; odd ones are device 0
// (A0h), even ones device 1 (B0h). Position 4 is thus base 170h with B0h. The device is selected
// before the command is written, as the command goes to the selected one.
PositionProbe probe(Machine& machine, int position) {
    const std::uint16_t base = position <= 2 ? 0x1F0 : 0x170;
    machine.port_out8(static_cast<std::uint16_t>(base + 6), position % 2 == 1 ? 0xA0 : 0xB0);
    machine.port_out8(static_cast<std::uint16_t>(base + 7), 0x08);  // DEVICE RESET
    // Gives the reset a second of virtual time to finish, so that the registers read next hold its
    // result. The braces below are evaluated from left to right, so status is read first.
    machine.delay_ms(1000);
    return {machine.port_in8(static_cast<std::uint16_t>(base + 7)),
            machine.port_in8(static_cast<std::uint16_t>(base + 4)),
            machine.port_in8(static_cast<std::uint16_t>(base + 5))};
}

struct Placement {
    std::vector<std::string> options;
    // Index 0 is position 1; the loops below shift by one accordingly.
    std::array<PositionProbe, 4> seen;  // positions 1 to 4
};

// clang-format off
TEST(HarnessRun, DevicesSitWhereTheOptionsPutThem) {
    constexpr PositionProbe PACKET{0x00, 0x14, 0xEB};     // reset done, packet signature
    constexpr PositionProbe ATA_ABORT{0x51, 0x00, 0x00};  // a hard disk aborts DEVICE RESET
    // A busy device answers a read of any of its registers with its status, so all three show the
    // same D0h, with the busy bit (80h) still set after the wait.
    constexpr PositionProbe BUSY{0xD0, 0xD0, 0xD0};
    constexpr PositionProbe FLOATING{0xFF, 0xFF, 0xFF};
    // Differs from the floating bus only in bit 7, which is the busy bit in the status: FFh looks
    // like a device that is busy for ever, 7Fh like one that is not busy. The fault changes what
    // an empty cable shows and leaves the positions with a device as they were.
    constexpr PositionProbe PULLED_DOWN{0x7F, 0x7F, 0x7F};
    // Device 0 answers for an absent device 1: status 00h, registers as last written.
    constexpr PositionProbe STAND_IN{0x00, 0x00, 0x00};
    const Placement cases[] = {
        // the defaults: hard disk at 1, the drive at 3
        {{}, {ATA_ABORT, STAND_IN, PACKET, STAND_IN}},
        // every position taken
        {{"--disk-at", "1", "--cdrom-at", "2", "--drive-at", "3", "--busy-at", "4"}, {ATA_ABORT, PACKET, PACKET, BUSY}},
        // the drive asked for at 1 displaces the default disk; the secondary cable is empty
        {{"--drive-at", "1"}, {PACKET, STAND_IN, FLOATING, FLOATING}},
        {{"--drive-at", "1", "--fault", "ide-pull-down"}, {PACKET, STAND_IN, PULLED_DOWN, PULLED_DOWN}},
    };
    for (const auto& row : cases) {
        std::vector<std::string> arguments = row.options;
        arguments.push_back("--");
        std::array<PositionProbe, 4> seen{};
        run(arguments, [&seen](Machine& machine, RunHandover&, int, char**) {
            for (int position = 1; position <= 4; ++position) seen[static_cast<std::size_t>(position - 1)] = probe(machine, position);
        });
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(seen[i].status, row.seen[i].status) << "position " << i + 1 << " with " << row.options.size() << " options";
            EXPECT_EQ(seen[i].cylinder_low, row.seen[i].cylinder_low) << "position " << i + 1;
            EXPECT_EQ(seen[i].cylinder_high, row.seen[i].cylinder_high) << "position " << i + 1;
        }
    }
}
// clang-format on

// INQUIRY through the PIO packet protocol at the secondary master; the 36 bytes, or none.
std::string inquire_secondary_master(Machine& machine) {
    constexpr std::uint16_t BASE = 0x170;
    // The mask comes first here and the value second, the other way round than in
    // SecondaryMasterHost::wait_for. The mask 88h covers busy and data request: a value of 00h
    // means idle and ready for a command, 08h that the device wants or has data.
    auto wait = [&machine](std::uint8_t mask, std::uint8_t value) {
        for (int poll = 0; poll < 200; ++poll) {
            if ((machine.port_in8(BASE + 7) & mask) == value) return true;
            machine.delay_ms(5);
        }
        return false;
    };
    machine.port_out8(BASE + 6, 0xA0);
    if (!wait(0x88, 0x00)) return {};
    machine.port_out8(BASE + 1, 0x00);
    // The most the device may hand over in one data phase, low byte here and high byte in the next
    // register. 36 covers the whole answer, so one phase is enough.
    machine.port_out8(BASE + 4, 36);  // byte count limit
    machine.port_out8(BASE + 5, 0);
    machine.port_out8(BASE + 7, 0xA0);  // PACKET
    if (!wait(0x88, 0x08)) return {};
    // Opcode 12h is INQUIRY, and byte 4 is the allocation length, again 36. A packet is always
    // sent as 12 bytes, the rest being zero.
    const std::uint8_t packet[12] = {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; i += 2)
        machine.port_out16(BASE, static_cast<std::uint16_t>(packet[i] | packet[i + 1] << 8));
    if (!wait(0x88, 0x08)) return {};
    std::string data;
    // 18 words are the 36 bytes asked for. Each is taken apart low byte first, so the characters
    // come out in their order in the answer.
    for (int i = 0; i < 18; ++i) {
        const std::uint16_t word = machine.port_in16(BASE);
        data.push_back(static_cast<char>(word & 0xFF));
        data.push_back(static_cast<char>(word >> 8));
    }
    return data;
}

TEST(HarnessRun, TheCdDriveAnswersWithTheProductItWasGiven) {
    std::string inquiry;
    // The drive is taken out with position 0, as it would otherwise hold position 3 and the two
    // would be refused as a conflict.
    run({"--drive-at", "0", "--cdrom-at", "3", "--cdrom-product", "OTHER CDROM 42", "--"},
        [&inquiry](Machine& machine, RunHandover&, int, char**) {
            inquiry = inquire_secondary_master(machine);
        });
    // The inquiry is empty if any wait ran out; stopping here keeps substr from throwing on a text
    // shorter than 16.
    ASSERT_EQ(inquiry.size(), 36u);
    // The product field is bytes 16 to 31 of the answer. The 14 characters given are filled up
    // with two blanks to its 16.
    EXPECT_EQ(inquiry.substr(16, 16), "OTHER CDROM 42  ");
}

TEST(HarnessRun, RealtimePacesTheVirtualClockToTheWallClock) {
    const auto start = std::chrono::steady_clock::now();
    run({"--realtime=50", "--"}, [](Machine& machine, RunHandover&, int, char**) {
        for (int i = 0; i < 10; ++i) machine.delay_ms(200);  // two virtual seconds
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 10 pauses of 200 ms are 2000 ms of virtual time, and at 50 times the wall clock they take 40
    // ms. The lower bound shows that the run was held back at all, the upper one that the factor
    // was applied: at a factor of 1 it would take the full two seconds.
    EXPECT_GE(elapsed, std::chrono::milliseconds(40));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

// A build without libansilove refuses --screenshot before the tool starts, with the reason.
TEST(HarnessRun, ScreenshotIsAVgaSizedPngOrRefusedWithTheReason) {
    const std::string png = temp_path("screen.png");
    const HarnessRun result = run(
        {"--screenshot", png, "--"},
        [](Machine& machine, RunHandover&, int, char**) { machine.console_print("SCREENSHOT"); });
    // Which half of the test applies is settled when the program is built. On refusal no file may
    // have been made either, and read_file gives an empty vector for a missing one.
    if (!odflash::sim::SCREENSHOTS_AVAILABLE) {
        EXPECT_EQ(result.status, 2);
        EXPECT_FALSE(result.tool_started);
        EXPECT_EQ(result.err,
                  "odflash-sim: --screenshot: this odflash-sim was built without libansilove, "
                  "which draws the PNG\n");
        EXPECT_TRUE(read_file(png).empty());
        return;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    const auto bytes = read_file(png);
    // A PNG starts with an 8-byte signature, whose bytes 1 to 3 are the letters, then the IHDR
    // chunk with the width at byte 16 and the height at 20. Both are four bytes long, so at least
    // 24 must be there before they are read.
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    auto be32 = [&bytes](std::size_t at) {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
               (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    };
    // The size of the VGA text screen: 80 columns of 9 pixels are 720, 25 rows of 16 are 400.
    EXPECT_EQ(be32(16), 720u);
    EXPECT_EQ(be32(20), 400u);
}

// ---- the flash file -----------------------------------------------------------------------

TEST(HarnessFlashFile, AMissingFileIsANewDriveWhoseFactoryFirmwareIsKept) {
    const std::string flash = temp_path("new.bin");
    const HarnessRun result = run({"--flash", flash, "--chip", "SST39SF010", "--", "FW"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto* model = odflash::sim::find_chip_model("SST39SF010");
    ASSERT_NE(model, nullptr);
    // The tool did nothing, so the file written at the end of the run has to be the factory image,
    // byte for byte.
    EXPECT_EQ(read_file(flash), odflash::sim::make_factory_firmware(*model));
}

TEST(HarnessFlashFile, WhatTheDriveWroteIsKeptWhateverTheExit) {
    const std::string flash = temp_path("kept.bin");
    struct Ending {
        int exit_status;
        // False lets the tool end its process while the part is still busy with the byte. The
        // drive keeps its power when a program ends, so the byte must be in the file all the same.
        bool wait_for_the_chip;
    };
    for (const Ending ending : {Ending{0, true}, Ending{255 - 8, true}, Ending{255 - 8, false}}) {
        const int exit_status = ending.exit_status;
        const auto* model = odflash::sim::find_chip_model("SST39SF010");
        ASSERT_NE(model, nullptr);
        std::vector<std::uint8_t> start = odflash::sim::make_factory_firmware(*model);
        start[0x1'2345] = 0xFF;  // an erased byte, in the second 64 KiB
        // Written anew for each ending, so that no pass finds the byte already programmed by the
        // one before.
        write_file(flash, start);
        const HarnessRun result =
            run({"--flash", flash, "--fault", "drive-entry-byte=0x5a", "--", "FW"},
                [ending](Machine& machine, RunHandover&, int, char**) {
                    SecondaryMasterHost host(machine);
                    // A failed ASSERT leaves only this lambda. run() then ends the tool with
                    // status 0, and the checks on the status and the file below are still made.
                    ASSERT_TRUE(host.enter_download_mode(0x5A));
                    ASSERT_TRUE(host.program_byte(0x1'2345, 0x3C, ending.wait_for_the_chip));
                    machine.exit_process(ending.exit_status);
                });
        EXPECT_EQ(result.status, exit_status) << result.err;
        // The whole image is compared, not just the one byte, so a write that went astray anywhere
        // in the part shows up too.
        std::vector<std::uint8_t> expected = start;
        expected[0x1'2345] = 0x3C;
        EXPECT_EQ(read_file(flash), expected) << exit_status << " " << ending.wait_for_the_chip;
    }
}

TEST(HarnessFlashFile, EachRunStartsFromWhatTheLastOneLeft) {
    const std::string flash = temp_path("runs.bin");
    const auto* model = odflash::sim::find_chip_model("SST39SF010");
    ASSERT_NE(model, nullptr);
    std::vector<std::uint8_t> expected = odflash::sim::make_factory_firmware(*model);
    // Erased bytes of the factory image, one programmed per run.
    const std::uint32_t addresses[] = {0x1'8000, 0x1'8001, 0x0'F000};
    for (std::uint32_t address : addresses) {
        ASSERT_EQ(expected[address], 0xFF) << address;
        // The low byte of the address with some bits turned over: 5Ah for 18000h, 5Bh for 18001h,
        // 5Ah for F000h. The two neighbours thus get different data, and one written in the
        // other's place would be noticed.
        const auto data = static_cast<std::uint8_t>(address ^ 0x5A);
        const HarnessRun result =
            run({"--flash", flash, "--fault", "drive-entry-byte=0x5a", "--", "FW"},
                [address, data](Machine& machine, RunHandover&, int, char**) {
                    SecondaryMasterHost host(machine);
                    ASSERT_TRUE(host.enter_download_mode(0x5A));
                    ASSERT_TRUE(host.program_byte(address, data, true));
                });
        EXPECT_EQ(result.status, 0) << result.err;
        // The expectation grows with the runs and is never reset: after the third run the file has
        // to hold all three bytes, which it can only do if each run loaded what the last one
        // saved.
        expected[address] = data;
        EXPECT_EQ(read_file(flash), expected) << address;
    }
}

TEST(HarnessFlashFile, SwitchingThePcOffMidRunKeepsTheFlashAsItWasThen) {
    const std::string flash = temp_path("power_cut.bin");
    // The type a signal handler may set. The harness is given its address in HarnessIo and looks
    // at it during the run; run() has no place for it, so harness_main is called directly here.
    volatile std::sig_atomic_t power_off = 0;
    const std::string flash_option = "--flash=" + flash;
    const char* argv[] = {
        "odflash-sim", "--quiet", flash_option.c_str(), "--fault", "drive-entry-byte=0x5a",
        "--",          "FW"};
    CapturedStream err;
    bool went_on = false;
    const int status = harness_main(
        static_cast<int>(std::size(argv)), argv,
        [&](Machine& machine, RunHandover&, int, char**) {
            SecondaryMasterHost host(machine);
            ASSERT_TRUE(host.enter_download_mode(0x5A));
            ASSERT_TRUE(host.program_byte(0x1'8000, 0x11, true));
            power_off = 1;  // as the signal handler does
            // Gives the harness ample occasions to see the flag: the run has to be stopped at one
            // of these accesses. If the loop ever came to its end, went_on and the second byte
            // would show it.
            for (int i = 0; i < 100'000; ++i) machine.port_in8(0x177);
            went_on = true;
            host.program_byte(0x1'8001, 0x22, true);
            machine.exit_process(0);
        },
        HarnessIo{stdout, err.get(), -1, &power_off});
    // The shell's way of reporting a program stopped by Ctrl+C, 128 plus signal number 2, in place
    // of the tool's 0.
    EXPECT_EQ(status, 130);
    EXPECT_FALSE(went_on);
    // The figures follow from the address: 18000h is in the 64 KiB bank 1, at offset 8000h, and in
    // blocks of 128 bytes that is number 256. There was no file before the run, so the comparison
    // is with the new drive's firmware.
    EXPECT_EQ(err.text(),
              "odflash-sim: interrupted: the PC was switched off mid-run; the drive's flash "
              "is kept as the power cut left it\n"
              "odflash-sim: the power cut left the drive's flash partly written: bank 1, block 256 "
              "(address 18000h) is the first that differs from what it held before the run; the "
              "firmware may not start: run the update again with the same image or the backup, "
              "naming the drive's position\n");
    const auto kept = read_file(flash);
    ASSERT_EQ(kept.size(), 128u * 1024);
    // The byte programmed before the cut is kept; the one that was to follow it is still erased.
    EXPECT_EQ(kept[0x1'8000], 0x11);
    EXPECT_EQ(kept[0x1'8001], 0xFF);
}

// The run watched on a terminal (a pseudo-terminal here): what is typed during the run is read
// in raw mode and thrown away, so none of it reaches the shell afterwards and the terminal is as
// it was; Ctrl+C switches the PC off as the power-off signal does.
struct KeyboardCase {
    // Becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char* what;
    std::string typed;
    // 0 also means that the tool ran to its end; with any other status it must have been stopped
    // on the way.
    int status;
};

class HarnessKeyboard : public ::testing::TestWithParam<KeyboardCase> {};

TEST_P(HarnessKeyboard, KeysAreThrownAwayAndCtrlCCutsThePower) {
    // The master side plays the person at the keyboard, the slave side is the terminal the harness
    // is given. Both stay open till the end, so that the terminal can be inspected after the run.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);

    const char* argv[] = {"odflash-sim", "--quiet", "--", "FW"};
    CapturedStream err;
    termios during{};
    bool went_on = false;
    HarnessIo io{stdout, err.get(), -1, nullptr};
    io.keyboard_fd = slave;
    const int status = harness_main(
        static_cast<int>(std::size(argv)), argv,
        [&](Machine& machine, RunHandover&, int, char**) {
            ::tcgetattr(slave, &during);
            // Typed while the tool works.
            const std::string& typed = GetParam().typed;
            ASSERT_EQ(::write(master, typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
            // A console change lets the harness look at the keyboard, as a run's screen does.
            machine.console_clear();
            // More points at which the harness can act on what it has read. In the Ctrl+C case the
            // run has to end before went_on is set.
            for (int i = 0; i < 10; ++i) machine.delay_ms(10);
            went_on = true;
            machine.exit_process(0);
        },
        io);
    EXPECT_EQ(status, GetParam().status) << err.text();
    EXPECT_EQ(went_on, GetParam().status == 0);
    // Without ICANON keys arrive at once and not line by line, without ECHO they do not disturb
    // the screen, and without ISIG Ctrl+C comes as the byte 03h and not as a signal. The last also
    // explains the quit and suspend case: 1Ch and 1Ah are then ordinary keys that are dropped, and
    // the run goes on.
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while the tool runs";

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    // The settings must be back after a power cut as well as after a normal end, so this holds for
    // each of the cases.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // A timeout of 0 makes poll look once and return; a result of 0 means that nothing is waiting
    // to be read.
    pollfd waiting{slave, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "nothing typed is left for the shell";
    ::close(slave);
    ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Typed, HarnessKeyboard,
                         ::testing::Values(KeyboardCase{"letters_and_enter", "xyz\r", 0},
                                           KeyboardCase{"quit_and_suspend_keys", "\x1c\x1a", 0},
                                           KeyboardCase{"ctrl_c", "a\x03", 130}),
                         [](const ::testing::TestParamInfo<KeyboardCase>& case_info) {
                             return std::string(case_info.param.what);
                         });

TEST(HarnessFlashFile, AFileOfTheWrongSizeIsABadOptionAndStaysAsItWas) {
    const std::string flash = temp_path("short.bin");
    const std::vector<std::uint8_t> bytes(1000, 0xAB);
    write_file(flash, bytes);
    const HarnessRun result = run({"--flash", flash, "--", "FW"});
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(result.tool_started);
    // No --chip was given, so the size is measured against the default part, SST39SF010, with 128
    // KiB.
    EXPECT_EQ(result.err, "odflash-sim: " + flash +
                              ": the flash image holds 1000 bytes; the SST39SF010 holds 131072\n");
    EXPECT_EQ(read_file(flash), bytes);
}

// What stands at the name of the drive's flash or of a screen file and is not a regular file is
// refused before the tool starts, and left as it was; a FIFO is never opened to wait on.
struct NotAFileCase {
    const char* what;
    // How the message is to describe the thing; make puts it at the path, whose name is free when
    // it is called.
    std::string words;
    void (*make)(const std::string& at);
};

void make_fifo_at(const std::string& at) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
}
void make_folder_at(const std::string& at) {
    std::filesystem::create_directory(at);
}
// The link holds only the target's file name and is resolved in its own folder: F points to F-file
// beside it. The target is a good regular file, which shows that it is the link that is refused
// and not what it leads to.
void make_link_to_a_file_at(const std::string& at) {
    write_file(at + "-file", {1, 2, 3});
    std::filesystem::create_symlink(std::filesystem::path(at + "-file").filename(), at);
}
// Opening such a link would wait for the other end of the FIFO just as opening the FIFO would, so
// the check must come before anything is opened here too.
void make_link_to_a_fifo_at(const std::string& at) {
    make_fifo_at(at + "-fifo");
    std::filesystem::create_symlink(std::filesystem::path(at + "-fifo").filename(), at);
}

TEST(HarnessFlashFile, NothingButARegularFileIsTakenForTheFlashOrAScreen) {
    const std::vector<NotAFileCase> cases = {
        {"fifo", "a FIFO", make_fifo_at},
        {"folder", "a folder", make_folder_at},
        {"link to a file", "a symbolic link to a regular file", make_link_to_a_file_at},
        {"link to a fifo", "a symbolic link to a FIFO", make_link_to_a_fifo_at},
    };
    for (const NotAFileCase& c : cases) {
        for (const std::string option : {"--flash", "--screen", "--screen-bin"}) {
            SCOPED_TRACE(std::string(c.what) + " " + option);
            const std::string folder = temp_path("not_a_file");
            std::filesystem::remove_all(folder);
            std::filesystem::create_directory(folder);
            const std::string at = folder + "/F";
            c.make(at);
            // symlink_status looks at the name itself and does not follow a link. The same type
            // after the run shows that a link was not replaced by a regular file.
            const auto kind = std::filesystem::symlink_status(at).type();
            const HarnessRun result = run({option, at, "--", "FW"});
            EXPECT_EQ(result.status, 2);
            EXPECT_FALSE(result.tool_started);
            // The two kinds of option have messages of their own, but both name the path and use
            // the same words for what stands there.
            const std::string expected =
                option == "--flash"
                    ? "odflash-sim: the flash file " + at + " is " + c.words +
                          ", not a regular file: refused (the drive's flash is kept only in a "
                          "regular file)\n"
                    : "odflash-sim: cannot write " + at + ": it is " + c.words +
                          ", not a regular file, and only a regular file is ever replaced (- "
                          "writes to standard output)\n";
            EXPECT_EQ(result.err, expected);
            EXPECT_EQ(std::filesystem::symlink_status(at).type(), kind);
            std::filesystem::remove_all(folder);
        }
    }
}

// Two runs on one drive would each keep their own flash, the later rename winning: a run holds
// its flash file until it has kept what the drive holds, and a second run is refused meanwhile.
TEST(HarnessFlashFile, ASecondRunOnAHeldFlashFileIsRefused) {
    const std::string flash = temp_path("held.bin");
    HarnessRun second;
    const HarnessRun first = run({"--flash", flash, "--fault", "drive-entry-byte=0x5a", "--", "FW"},
                                 [&](Machine& machine, RunHandover&, int, char**) {
                                     // A new drive's file stands at the name, empty, from the start
                                     // of the run.
                                     EXPECT_TRUE(std::filesystem::is_regular_file(flash));
                                     // The name is taken with an empty file at the start, and the
                                     // contents come only when the run ends. A run that finds a
                                     // file of no length must therefore treat it as a new drive,
                                     // which the end of this test checks.
                                     EXPECT_EQ(std::filesystem::file_size(flash), 0u);
                                     // Started from within the first run's tool, so the first is
                                     // certain to hold the file, with no timing involved. Both are
                                     // in one process: a lock that shuts out only other processes
                                     // would let this second run through.
                                     second = run({"--flash", flash, "--", "FW"});
                                     SecondaryMasterHost host(machine);
                                     ASSERT_TRUE(host.enter_download_mode(0x5A));
                                     ASSERT_TRUE(host.program_byte(0x1'8000, 0x11, true));
                                 });
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 2);
    EXPECT_FALSE(second.tool_started);
    EXPECT_EQ(second.err, "odflash-sim: the flash file " + flash +
                              " is in use by another odflash-sim run, and two runs on one drive "
                              "would each keep a flash of their own; wait until it has ended, "
                              "then run again\n");
    // The refused run must not have disturbed the first one's file. at() throws if the file is too
    // short to hold the address.
    EXPECT_EQ(read_file(flash).at(0x1'8000), 0x11);
    // Once the first has ended the file is free again, and an empty file is a new drive.
    EXPECT_EQ(run({"--flash", flash, "--", "FW"}).status, 0);
    write_file(flash, {});
    EXPECT_EQ(run({"--flash", flash, "--", "FW"}).status, 0);
    const auto* model = odflash::sim::find_chip_model("SST39SF010");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(read_file(flash), odflash::sim::make_factory_firmware(*model));
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order; sorted, the names can be compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// A disk that fills up while the flash is kept: the run is a harness failure, the file keeps the
// flash of before and no temporary is left beside it.
TEST(HarnessFlashFile, AFullDiskKeepsTheFileAsItWasAndLeavesNoTemporary) {
    const std::string folder = temp_path("full_disk");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string flash = folder + "/F.BIN";
    const auto* model = odflash::sim::find_chip_model("SST39SF010");
    ASSERT_NE(model, nullptr);
    const std::vector<std::uint8_t> before = odflash::sim::make_factory_firmware(*model);
    write_file(flash, before);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // A write beyond RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error, which is how a full disk appears to the harness.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    const HarnessRun result =
        run({"--flash", flash, "--fault", "drive-entry-byte=0x5a", "--", "FW"},
            [&](Machine& machine, RunHandover&, int, char**) {
                SecondaryMasterHost host(machine);
                ASSERT_TRUE(host.enter_download_mode(0x5A));
                ASSERT_TRUE(host.program_byte(0x1'8000, 0x11, true));
                // Only the soft limit is lowered, so it may be raised again afterwards without
                // privileges. It is set as the tool's last act: 4096 bytes are far too few for the
                // 131072 of the flash, and the failure falls on the saving at the end of the run.
                rlimit small = limit;
                small.rlim_cur = 4096;
                ::setrlimit(RLIMIT_FSIZE, &small);
            });
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    // The tool itself ended with 0; a flash that could not be kept outweighs that.
    EXPECT_EQ(result.status, 70);
    // The reason behind "cannot write: " is the system's wording and is left out of the
    // comparison.
    EXPECT_NE(result.err.find("odflash-sim: cannot keep the drive's flash: " + flash +
                              ": cannot write: "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"F.BIN"});
    EXPECT_EQ(read_file(flash), before);
    std::filesystem::remove_all(folder);
}

// After a cut the state line comes from the flash as it was kept, and so do the figures.
TEST(HarnessFlashFile, AfterACutTheStatsCarryTheFlashAsKept) {
    volatile std::sig_atomic_t power_off = 0;
    // No --flash here: the flash is judged by what the drive holds, and a file is not needed for
    // it.
    const char* argv[] = {"odflash-sim", "--quiet", "--stats", "--", "FW"};
    CapturedStream err;
    const int status = harness_main(
        static_cast<int>(std::size(argv)), argv,
        [&](Machine& machine, RunHandover&, int, char**) {
            power_off = 1;
            // These are reads of the status register, which program nothing, so "untouched" is the
            // right verdict after the cut.
            for (int i = 0; i < 100'000; ++i) machine.port_in8(0x177);
            machine.exit_process(0);
        },
        HarnessIo{stdout, err.get(), -1, &power_off});
    EXPECT_EQ(status, 130);
    const std::string text = err.text();
    EXPECT_NE(text.find("odflash-sim: the power cut left the drive's flash untouched: it holds "
                        "what it held before the run\n"),
              std::string::npos)
        << text;
    // The stats carry the harness's status for the cut, not the 0 the tool would have ended with.
    EXPECT_NE(text.find("\"exit_status\":130,"), std::string::npos) << text;
    EXPECT_NE(text.find(",\"flash\":\"untouched\",\"download_mode\":false}"), std::string::npos)
        << text;
}

struct CutCase {
    const char* what;
    std::vector<std::uint8_t> after;
    // False hands judge_power_cut no image. It can then compare only with the flash before the run
    // and cannot call any change a finished update.
    bool image_known;
    odflash::FlashOutcome flash;
    std::string line;
};

TEST(HarnessPowerCut, TheStateLineSaysWhatTheFlashHolds) {
    constexpr std::size_t SIZE = 0x20000;
    const std::vector<std::uint8_t> before(SIZE, 0xAA);
    odflash::sim::UpdateImage image{"FW.HEX", std::vector<std::uint8_t>(0x20000, 0x55)};
    std::vector<std::uint8_t> written = before;
    std::fill(written.begin(), written.begin() + 0x20000, 0x55);
    std::vector<std::uint8_t> partly = written;
    // 10081h is offset 81h in bank 1, and 81h (129) divided by 128 gives block 1. FFh is neither
    // the image's 55h nor the AAh of before, so the byte is wrong by either measure.
    partly[0x1'0081] = 0xFF;  // bank 1, block 1
    std::vector<std::uint8_t> changed = before;
    // 105h is 261, and divided by 128 that gives block 2 of bank 0.
    changed[0x0'0105] = 0x00;  // bank 0, block 2
    const std::string cut = "odflash-sim: the power cut left the drive's flash ";
    const std::string advice =
        "; the firmware may not start: run the update again with the same image or the backup, "
        "naming the drive's position";
    const std::vector<CutCase> cases = {
        {"untouched", before, true, odflash::FlashOutcome::Untouched,
         cut + "untouched: it holds what it held before the run"},
        {"written", written, true, odflash::FlashOutcome::Written,
         cut + "written: it holds all of FW.HEX"},
        {"partly", partly, true, odflash::FlashOutcome::PartlyWritten,
         cut +
             "partly written: bank 1, block 1 (address 10081h) is the first that differs from "
             "FW.HEX" +
             advice},
        {"changed, no image", changed, false, odflash::FlashOutcome::PartlyWritten,
         cut +
             "partly written: bank 0, block 2 (address 00105h) is the first that differs from "
             "what it held before the run" +
             advice},
    };
    // The verdict rests on the bytes alone. Download mode is reported as false in each case,
    // whatever the flash holds.
    for (const CutCase& c : cases) {
        const odflash::ExitReport report = odflash::sim::judge_power_cut(
            before, c.after, c.image_known ? std::optional(image) : std::nullopt);
        EXPECT_EQ(report.flash, c.flash) << c.what;
        EXPECT_FALSE(report.download_mode) << c.what;
        EXPECT_EQ(report.line, c.line) << c.what;
    }
}

TEST(HarnessFlashFile, APcWithoutTheDriveLeavesTheFileAlone) {
    const std::string flash = temp_path("absent.bin");
    const HarnessRun result = run({"--flash", flash, "--drive-at", "0", "--", "FW"});
    EXPECT_EQ(result.status, 0);
    // Not even an empty file may be there: with the drive at position 0 there is no flash to keep,
    // and the name is not taken as it is for a new drive.
    EXPECT_FALSE(std::ifstream(flash).good());
}

}  // namespace
