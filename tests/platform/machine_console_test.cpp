#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/machine.hpp"
#include "platform/text_screen.hpp"

namespace odflash {
namespace {

// A base class rather than a member, because bases are built before members: listed ahead of
// Machine, it has the screen ready when Machine's constructor receives it.
struct ScreenHolder {
    TextScreen held_screen;
};

// A machine with nothing behind its ports: only the console counts here, and every repaint it
// asks its back end for is noted with the cursor at that moment.
class ConsoleOnlyMachine final : private ScreenHolder, public Machine {
  public:
    ConsoleOnlyMachine() : Machine(held_screen) {}

    std::uint8_t port_in8(std::uint16_t) override { return 0xFF; }
    std::uint16_t port_in16(std::uint16_t) override { return 0xFFFF; }
    std::uint32_t port_in32(std::uint16_t) override { return 0xFFFFFFFF; }
    void port_out8(std::uint16_t, std::uint8_t) override {}
    void port_out16(std::uint16_t, std::uint16_t) override {}
    void port_out32(std::uint16_t, std::uint32_t) override {}
    void interrupts_off() override {}
    void interrupts_on() override {}
    void delay_ms(std::uint16_t) override {}
    bool key_pressed() override { return false; }
    int read_key() override { return 0; }
    PciFindResult pcibios_find_device(std::uint16_t, std::uint16_t, std::uint16_t) override {
        return {};
    }
    FileSystem& files() override { return no_files_; }
    [[noreturn]] void exit_process(int code) override {
        throw std::runtime_error("exit " + std::to_string(code));
    }

    std::vector<std::pair<int, int>> repaints;

  protected:
    std::uint8_t* take_block() override { return nullptr; }
    void give_back_block(std::uint8_t*) override {}

  private:
    // A disk on which nothing is found and nothing can be made.
    class NoFiles final : public FileSystem {
      public:
        TextFileHandle open_text_file(const std::string&) override { return nullptr; }
        std::string explain_missing_file(const std::string&) override { return {}; }
        bool file_exists(const std::string&) override { return false; }
        OutputFileHandle create_output_file(const std::string&) override { return nullptr; }
        std::string explain_uncreatable_file(const std::string&) override { return {}; }
        bool rename_file(const std::string&, const std::string&) override { return false; }
        bool remove_file(const std::string&) override { return false; }
        OutputFileHandle open_append_file(const std::string&) override { return nullptr; }
    };

    NoFiles no_files_;
    void console_changed() override {
        repaints.emplace_back(screen().cursor_column(), screen().cursor_row());
    }
};

TEST(MachineConsoleTest, OperationsReachTheScreenAndAskForARepaint) {
    ConsoleOnlyMachine machine;
    machine.console_clear();
    machine.console_set_bg(13);
    machine.console_set_fg(15);
    machine.console_goto(20, 5);
    machine.console_put_char('A');
    machine.console_print("[ %04X ]   Finished!", 0x00FE);
    machine.console_set_cursor_shape(CURSOR_HIDDEN);

    const TextScreen& screen = machine.screen();
    // Background 13 keeps its low three bits, 13 & 7 = 5, above foreground 15, giving 5Fh.
    EXPECT_EQ(screen.cell(20, 5), (ScreenCell{'A', 0x5F}));
    // Printed characters keep the colours of the cells they cover: cleared grey on black.
    EXPECT_EQ(screen.cell(21, 5), (ScreenCell{'[', 0x07}));
    EXPECT_EQ(screen.cell(23, 5).glyph, '0');
    EXPECT_EQ(screen.cell(26, 5).glyph, 'E');
    // The printed text is 20 characters long and starts at column 21, so the cursor ends at 41.
    EXPECT_EQ(screen.cursor_column(), 41);
    EXPECT_EQ(screen.cursor_shape(), CURSOR_HIDDEN);

    // Colour changes show nothing by themselves; everything else is seen at once.
    const std::vector<std::pair<int, int>> expected{{1, 1}, {20, 5}, {21, 5}, {41, 5}, {41, 5}};
    // The print asks for a single repaint after its last character, not one per character.
    EXPECT_EQ(machine.repaints, expected);
}

TEST(MachineConsoleTest, EndProcessPassesTheCodeOn) {
    ConsoleOnlyMachine machine;
    EXPECT_THROW(
        {
            try {
                end_process(machine, -13);
            } catch (const std::runtime_error& exit) {
                EXPECT_STREQ(exit.what(), "exit -13");
                // Thrown again so that the outer check sees it; if end_process returned, nothing
                // would be thrown and the test would fail.
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace odflash
