#pragma once
// The three programs that read the drive back and never write its flash: what each is called,
// its usage text and the texts of its frame that differ from the update's.

#include <array>
#include <cstdint>
#include <string_view>

#include "app/command_line.hpp"
#include "app/entry.hpp"
#include "app/run_record.hpp"
#include "screen/progress_display.hpp"
#include "screen/screen.hpp"

namespace odflash {

enum class CompanionKind : std::uint8_t {
    Probe,   // odflash-probe [position]: the drive and its flash part
    Backup,  // odflash-backup NAME [position]: every byte of the part into NAME.HEX
    Verify,  // odflash-verify NAME [position]: the flash compared with NAME.HEX
};

// The revision the drive's boot code reports when its flash holds no firmware to start.
inline constexpr std::string_view BOOT_REVISION = "BOOT";

struct CompanionTexts {
    CompanionKind kind;
    RecordedProgram program;  // its name, and whether it takes a NAME
    CommandShape shape;
    std::string_view arguments;  // as a line of help shows them
    UsageLines usage;
    BannerTexts banner;         // 22 characters each
    std::string_view job_line;  // row 19 while a bank is read or compared
};

// clang-format off
inline constexpr std::array<CompanionTexts, 3> COMPANIONS{{
    {CompanionKind::Probe, {"odflash-probe", false, false}, CommandShape::PositionOnly, "[position]",
     {{"\nE-IDE/ATAPI KV DVD-ROM Drive FLASH Program, %s\n",
       "\nUsage: odflash-probe [IDE port]\n\n",
       " Shows the drive and its flash part, changes nothing\n",
       "  IDE port: Option, Forced Download\n",
       "            1 - 1st IDE, master\n",
       "            2 - 1st IDE, slave\n",
       "            3 - 2nd IDE, master\n",
       "            4 - 2nd IDE, slave\n"}},
     {".....Now, Probing.....", "....Fail to Probe....."}, ""},
    {CompanionKind::Backup, {"odflash-backup", true, false}, CommandShape::NameAndPosition, "NAME [position]",
     {{"\nE-IDE/ATAPI KV DVD-ROM Drive FLASH Program, %s\n",
       "\nUsage: odflash-backup <FILENAME> [IDE port]\n\n",
       " <FILENAME> : WITH NO EXTENSION, A NEW FILE\n",
       "  IDE port: Option, Forced Download\n",
       "            1 - 1st IDE, master\n",
       "            2 - 1st IDE, slave\n",
       "            3 - 2nd IDE, master\n",
       "            4 - 2nd IDE, slave\n"}},
     {".....Now, Reading.....", "....Fail to Backup...."}, READING_LINE.view()},
    {CompanionKind::Verify, {"odflash-verify", true, false}, CommandShape::NameAndPosition, "NAME [position]",
     {{"\nE-IDE/ATAPI KV DVD-ROM Drive FLASH Program, %s\n",
       "\nUsage: odflash-verify <FILENAME> [IDE port]\n\n",
       " <FILENAME> : WITH NO EXTENSION\n",
       "  IDE port: Option, Forced Download\n",
       "            1 - 1st IDE, master\n",
       "            2 - 1st IDE, slave\n",
       "            3 - 2nd IDE, master\n",
       "            4 - 2nd IDE, slave\n"}},
     {"....Now, Comparing....", "....Fail to Verify...."}, VERIFYING_LINE.view()},
}};
// clang-format on

constexpr const CompanionTexts& companion_texts(CompanionKind kind) {
    return COMPANIONS[static_cast<std::size_t>(kind)];
}

static_assert([] {
    for (std::size_t index = 0; index < COMPANIONS.size(); ++index) {
        const CompanionTexts& texts = COMPANIONS[index];
        if (static_cast<std::size_t>(texts.kind) != index || texts.banner.waiting.size() != 22 ||
            texts.banner.failed.size() != 22) {
            return false;
        }
    }
    return true;
}());

}  // namespace odflash
