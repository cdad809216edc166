// The /init of the test boot image: mounts what odflash reads (/proc, /sys, /dev) and runs
// "/odflash ARGS..." with the arguments the kernel passed after "--", twice:
// - as an ordinary user, which must be refused before anything is drawn or any port touched;
//   its exit status, what it wrote on standard output (nothing) and its standard error line are
//   reported;
// - as root, reporting what an operator would see and the shell would get: the final screen
//   (odflash's standard output is a pipe here, so it writes that screen once as text), the time
//   the run took and its exit status.
// Then it powers the machine off, which ends QEMU.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) {
    const std::string text = "odflash-boot: " + line + "\n";
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
}

void mount_or_say(const char* type, const char* target) {
    if (mount(type, target, type, 0, nullptr) != 0 && errno != EBUSY) {
        say(std::string("cannot mount ") + type + " on " + target + ": " + std::strerror(errno));
    }
}

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

constexpr uid_t ORDINARY_USER = 1000;

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void say_status(const std::string& run, int status) {
    if (WIFEXITED(status)) {
        say(run + "exit status " + std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        say(run + "killed by signal " + std::to_string(WTERMSIG(status)));
    }
}

void run_as_ordinary_user(std::vector<char*>& arguments) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        say(std::string("pipe: ") + std::strerror(errno));
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        if (setgid(ORDINARY_USER) != 0 || setuid(ORDINARY_USER) != 0) {
            _exit(126);
        }
        execv("/odflash", arguments.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The refusal is one short line, well within a pipe's buffer: read one pipe after the other.
    const std::string out = read_all(out_pipe[0]);
    std::string err = read_all(err_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    const int status = wait_for(child);
    say("user run: standard output " + std::to_string(out.size()) + " bytes");
    const std::size_t lines = static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n'));
    if (!err.empty() && err.back() == '\n') {
        err.pop_back();
    }
    say("user run: standard error " + std::to_string(lines) + " lines: " + err);
    say_status("user run: ", status);
}

[[noreturn]] void power_off() {
    sync();
    reboot(RB_POWER_OFF);
    _exit(1);  // only when the kernel refused; panic=-1 then reboots and -no-reboot ends QEMU
}

}  // namespace

int main(int argc, char** argv) {
    mount_or_say("proc", "/proc");
    mount_or_say("sysfs", "/sys");
    mount_or_say("devtmpfs", "/dev");
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {  // no initial console in the image
        const int console = open("/dev/console", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(console, fd);
        }
    }

    std::vector<char*> arguments = {const_cast<char*>("odflash")};
    std::string command = "odflash";
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(argv[i]);
        command += std::string(" ") + argv[i];
    }
    arguments.push_back(nullptr);

    say("user run: " + command);
    run_as_ordinary_user(arguments);

    int screen_pipe[2];
    if (pipe(screen_pipe) != 0) {
        say(std::string("pipe: ") + std::strerror(errno));
        power_off();
    }
    say("run: " + command);
    const long long start_ms = monotonic_ms();
    const pid_t child = fork();
    if (child == 0) {
        dup2(screen_pipe[1], STDOUT_FILENO);
        close(screen_pipe[0]);
        close(screen_pipe[1]);
        execv("/odflash", arguments.data());
        _exit(127);
    }
    close(screen_pipe[1]);
    const std::string screen = read_all(screen_pipe[0]);
    const int status = wait_for(child);
    const long long took_ms = monotonic_ms() - start_ms;
    say("screen begin");
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, screen.data(), screen.size());
    say("screen end");
    say("run took " + std::to_string(took_ms) + " ms");
    say_status("", status);
    power_off();
}
