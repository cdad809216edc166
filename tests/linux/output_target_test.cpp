// Outputs written through a temporary and a rename, in a folder of its own: what stood at the
// name is replaced only when it was a regular file and the rules allow it, a thing that comes
// to stand there meanwhile is respected, and no failure leaves a temporary behind.

#include "platform/linux/output_target.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_writing_rules.hpp"

namespace odflash {
namespace {

namespace fs = std::filesystem;

class OutputTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) /
                  ("odflash_target_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string contents(const std::string& name) const {
        return testing::read_host_file((folder_ / name).string()).value_or("<none>");
    }

    fs::path folder_;
};

TEST_F(OutputTargetTest, ARegularFileIsReplacedOrKeptAsTheRulesSay) {
    std::ofstream(folder_ / "OUT") << "old";
    OutputProblem problem;
    OutputRules keep;
    keep.replace_existing = false;
    keep.keep_hint = "(--force replaces it)";
    EXPECT_FALSE(write_output(folder_ / "OUT", testing::bytes_of("new"), keep, problem));
    EXPECT_EQ(problem.message, (folder_ / "OUT").string() + ": exists, kept (--force replaces it)");
    EXPECT_EQ(contents("OUT"), "old");
    EXPECT_TRUE(write_output(folder_ / "OUT", testing::bytes_of("new"), OutputRules{}, problem));
    EXPECT_EQ(contents("OUT"), "new");
    EXPECT_TRUE(write_output(folder_ / "NEW", testing::bytes_of("made"), keep, problem));
    EXPECT_EQ(contents("NEW"), "made");
    EXPECT_EQ(listing(), (std::vector<std::string>{"NEW", "OUT"}));
}

TEST_F(OutputTargetTest, WhatComesToStandThereMeanwhileIsRespected) {
    OutputProblem problem;
    // A file put at a free name while the output was written is not replaced.
    auto target = OutputTarget::open(folder_ / "OUT", OutputRules{}, problem);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->write("mine", problem));
    std::ofstream(folder_ / "OUT") << "theirs";
    EXPECT_FALSE(target->commit(problem));
    EXPECT_EQ(problem.message,
              (folder_ / "OUT").string() + ": a file appeared there meanwhile, kept");
    target.reset();
    EXPECT_EQ(contents("OUT"), "theirs");
    // A FIFO put in the place of a regular file meanwhile is not replaced either.
    target = OutputTarget::open(folder_ / "OUT", OutputRules{}, problem);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->write("mine", problem));
    fs::remove(folder_ / "OUT");
    ASSERT_EQ(::mkfifo((folder_ / "OUT").c_str(), 0644), 0);
    EXPECT_FALSE(target->commit(problem));
    EXPECT_NE(problem.message.find("a FIFO, not a regular file: refused"), std::string::npos)
        << problem.message;
    target.reset();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder_ / "OUT")));
    EXPECT_EQ(listing(), std::vector<std::string>{"OUT"});
}

TEST_F(OutputTargetTest, AnOutputGivenUpLeavesNoTemporary) {
    OutputProblem problem;
    {
        auto target = OutputTarget::open(folder_ / "OUT", OutputRules{}, problem);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->write("half", problem));
        EXPECT_EQ(listing().size(), 1u);  // the temporary
    }
    EXPECT_TRUE(listing().empty());
}

// A disk that fills up: the write fails with the kernel's reason, the temporary goes and the
// file that stood at the name is as it was.
TEST_F(OutputTargetTest, AFullDiskLeavesNoTemporaryAndTheOldFile) {
    std::ofstream(folder_ / "OUT") << "old";
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(65536, 'x');
    OutputProblem problem;
    const bool written =
        write_output(folder_ / "OUT", testing::bytes_of(big), OutputRules{}, problem);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_NE(problem.message.find(": cannot write: "), std::string::npos) << problem.message;
    EXPECT_EQ(listing(), std::vector<std::string>{"OUT"});
    EXPECT_EQ(contents("OUT"), "old");
}

TEST_F(OutputTargetTest, DashIsStandardOutputOnlyWhenAsked) {
    OutputProblem problem;
    OutputRules streaming;
    streaming.dash_is_standard_output = true;
    auto target = OutputTarget::open("-", streaming, problem);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->is_standard_output());
    const fs::path here = fs::current_path();
    fs::current_path(folder_);
    EXPECT_TRUE(write_output("-", testing::bytes_of("file"), OutputRules{}, problem));
    fs::current_path(here);
    EXPECT_EQ(contents("-"), "file");
}

}  // namespace
}  // namespace odflash
