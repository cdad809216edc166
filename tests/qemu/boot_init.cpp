// The /init of the test boot image: mounts what odflash reads (/proc, /sys, /dev), runs
// "/odflash ARGS..." with the arguments the kernel passed after "--", and reports on the serial
// console what an operator would see and the shell would get: the final screen (odflash's
// standard output is a pipe here, so it writes that screen once as text), the time the run took
// and its exit status. Then it powers the machine off, which ends QEMU.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
    say("screen begin");
    char buffer[4096];
    for (ssize_t got; (got = read(screen_pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        [[maybe_unused]] const ssize_t written =
            write(STDOUT_FILENO, buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const long long took_ms = monotonic_ms() - start_ms;
    say("screen end");
    say("run took " + std::to_string(took_ms) + " ms");
    if (WIFEXITED(status)) {
        say("exit status " + std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        say("killed by signal " + std::to_string(WTERMSIG(status)));
    }
    power_off();
}
