// The usage screen's "Ver 1.04" and the title's "Revision 1.04" are the tool's own texts, kept
// character for character, while --version, the manual pages and the packages take the version
// from the project. A new version must change both: this fails until the screen says it too.

#include <gtest/gtest.h>

#include <string>

#include "app/entry.hpp"
#include "odflash/version.hpp"
#include "screen/main_screen.hpp"

namespace odflash {
namespace {

TEST(VersionText, TheScreenNamesTheProjectVersion) {
    const std::string version(PROJECT_VERSION);
    EXPECT_EQ(VERSION_TEXT, "Ver " + version);
    const std::string title(main_screen_text::TITLE.view());
    EXPECT_NE(title.find(" Revision " + version + " "), std::string::npos) << title;
}

}  // namespace
}  // namespace odflash
