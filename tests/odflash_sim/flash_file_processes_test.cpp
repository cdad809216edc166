// odflash-sim started as a process, as a shell or a script starts it, on one flash file: stop
// signals in quick succession (as `timeout` sends them) still keep the power cut, a second run
// on a file in use is refused while the first goes on, and a FIFO given as the flash file is
// refused at once instead of waiting for a writer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.hpp"

namespace {

namespace fs = std::filesystem;
using odflash::test::read_text;
using Clock = std::chrono::steady_clock;

class FlashFileProcesses : public testing::Test {
  protected:
    FlashFileProcesses() {
        folder_ = fs::temp_directory_path() /
                  ("odflash-sim-processes-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::copy_file(ODFLASH_SAMPLE_IMAGE_PATH, folder_ / "QMX105.HEX");
    }
    ~FlashFileProcesses() override { fs::remove_all(folder_); }

    // Starts odflash-sim in the folder with its output in NAME.out and NAME.err.
    pid_t start(const std::string& name, const std::vector<std::string>& arguments) const {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(folder_.c_str()) != 0) ::_exit(126);
            const int out = ::open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(ODFLASH_SIM_PATH)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(ODFLASH_SIM_PATH, argv.data());
            ::_exit(127);
        }
        return child;
    }
    // The wait status; the child is killed after a limit so that a hang fails the test.
    static int finish(pid_t child, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = Clock::now() + limit;
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ADD_FAILURE() << "odflash-sim did not end";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status;
    }
    int run(const std::string& name, const std::vector<std::string>& arguments) const {
        return finish(start(name, arguments));
    }
    std::string err(const std::string& name) const { return read_text(folder_ / (name + ".err")); }
    fs::path at(const std::string& name) const { return folder_ / name; }

  private:
    fs::path folder_;
};

// The signal after the first one used to end the process before the cut was saved: the flash
// file kept what it held before the run. However many follow, the cut is kept.
TEST_F(FlashFileProcesses, StopSignalsInQuickSuccessionStillKeepThePowerCut) {
    ASSERT_EQ(run("new", {"--quiet", "--flash", "F.BIN", "--program", "odflash-probe"}), 0);
    const std::string before = read_text(at("F.BIN"));
    // Some 12 s of virtual time at four times the wall clock.
    const pid_t update =
        start("cut", {"--quiet", "--realtime=4", "--flash", "F.BIN", "--", "QMX105"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(update, &status, WNOHANG) == 0 && Clock::now() < until) {
        ::kill(update, SIGTERM);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (Clock::now() >= until) {
        ::kill(update, SIGKILL);
        ::waitpid(update, &status, 0);
        FAIL() << "odflash-sim did not end";
    }
    // Ended by the harness (130) or, once it had said all it says, by a later signal.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 130) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
        << status;
    const std::string after = read_text(at("F.BIN"));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after, before) << "the power cut was lost";
    // The run's end is the harness's, the signals after the first held off till then.
    EXPECT_NE(err("cut").find("the power cut left the drive's flash partly written: bank 0"),
              std::string::npos)
        << err("cut");
    // Nothing but the run's own files is left in the folder.
    for (const auto& entry : fs::directory_iterator(at(""))) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "F.BIN" || name == "QMX105.HEX" || name == "ODFLASH.LOG" ||
                    name.ends_with(".out") || name.ends_with(".err"))
            << name;
    }
}

// A probe started on the flash file of an update that is running is refused at once; the update
// goes on and its image is what the file keeps.
TEST_F(FlashFileProcesses, ASecondRunOnTheFileOfARunningUpdateIsRefused) {
    const pid_t update =
        start("update", {"--quiet", "--realtime=8", "--flash", "F.BIN", "--", "QMX105"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int probe = run("probe", {"--quiet", "--flash", "F.BIN", "--program", "odflash-probe"});
    EXPECT_TRUE(WIFEXITED(probe) && WEXITSTATUS(probe) == 2) << probe;
    EXPECT_EQ(err("probe"),
              "odflash-sim: the flash file F.BIN is in use by another odflash-sim "
              "run, and two runs on one drive would each keep a flash of their "
              "own; wait until it has ended, then run again\n");
    const int updated = finish(update);
    EXPECT_TRUE(WIFEXITED(updated) && WEXITSTATUS(updated) == 0) << err("update");
    const int verify = run(
        "verify", {"--quiet", "--flash", "F.BIN", "--program", "odflash-verify", "--", "QMX105"});
    EXPECT_TRUE(WIFEXITED(verify) && WEXITSTATUS(verify) == 0) << err("verify");
}

TEST_F(FlashFileProcesses, AFifoGivenAsTheFlashIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(at("F.BIN").c_str(), 0644), 0);
    const int status = finish(start("fifo", {"--quiet", "--flash", "F.BIN", "--", "QMX105"}),
                              std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(err("fifo"),
              "odflash-sim: the flash file F.BIN is a FIFO, not a regular file: "
              "refused (the drive's flash is kept only in a regular file)\n");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(at("F.BIN"))));
}

}  // namespace
