// The /init of the test boot image. It mounts what odflash reads (/proc, /sys, /dev), loads the
// kernel modules named in odflash_boot_modules (colon-separated paths; the kernel hands unknown
// name=value words of its command line to init as environment variables), and runs
// "/odflash ARGS..." with the arguments the kernel passed after "--":
// - as an ordinary user, which must be refused before anything is drawn or any port touched;
// - as root. When odflash_boot_follow_advice=1 and odflash refused because a driver holds an
//   IDE channel, the init then does what the refusal said (the `echo DEVICE > .../unbind` in
//   it) and runs odflash as root once more.
// Of every run it reports on the serial console what an operator would see and the shell would
// get: the bytes odflash wrote on standard output (a pipe here, so a run writes its final screen
// once as text), its standard error lines, the time it took and its exit status. Then it powers
// the machine off, which ends QEMU.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uid_t ORDINARY_USER = 1000;
constexpr int CHANNEL_OWNED_STATUS = 5;

void say(const std::string& line) {
    const std::string text = "odflash-boot: " + line + "\n";
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
}

void mount_or_say(const char* type, const char* target) {
    if (mount(type, target, type, 0, nullptr) != 0 && errno != EBUSY) {
        say(std::string("cannot mount ") + type + " on " + target + ": " + std::strerror(errno));
    }
}

void load_modules(const char* list) {
    std::string paths = list ? list : "";
    for (std::size_t start = 0; start < paths.size();) {
        std::size_t end = paths.find(':', start);
        end = end == std::string::npos ? paths.size() : end;
        const std::string path = paths.substr(start, end - start);
        start = end + 1;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || syscall(SYS_finit_module, fd, "", 0) != 0) {
            say("cannot load " + path + ": " + std::strerror(errno));
        } else {
            say("loaded " + path);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
}

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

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

struct RunResult {
    int status = 0;
    std::string standard_error;
};

// One run of odflash, its standard output and standard error each into a pipe. Standard error
// is read after standard output has ended: odflash writes at most a line there, far less than
// a pipe holds.
RunResult run_odflash(const std::string& tag, std::vector<char*>& arguments, bool ordinary_user) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        say(tag + ": pipe: " + std::strerror(errno));
        return {};
    }
    const long long start_ms = monotonic_ms();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        if (ordinary_user && (setgid(ORDINARY_USER) != 0 || setuid(ORDINARY_USER) != 0)) {
            _exit(126);
        }
        execv("/odflash", arguments.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    const std::string out = read_all(out_pipe[0]);
    RunResult result{0, read_all(err_pipe[0])};
    close(out_pipe[0]);
    close(err_pipe[0]);
    while (waitpid(child, &result.status, 0) < 0 && errno == EINTR) {
    }
    const long long took_ms = monotonic_ms() - start_ms;

    say(tag + ": standard output " + std::to_string(out.size()) + " bytes");
    say(tag + ": screen begin");
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, out.data(), out.size());
    say(tag + ": screen end");
    std::string err = result.standard_error;
    const auto lines = std::count(err.begin(), err.end(), '\n');
    if (!err.empty() && err.back() == '\n') {
        err.pop_back();
    }
    say(tag + ": standard error " + std::to_string(lines) + " lines: " + err);
    say(tag + ": run took " + std::to_string(took_ms) + " ms");
    if (WIFEXITED(result.status)) {
        say(tag + ": exit status " + std::to_string(WEXITSTATUS(result.status)));
    } else if (WIFSIGNALED(result.status)) {
        say(tag + ": killed by signal " + std::to_string(WTERMSIG(result.status)));
    }
    return result;
}

// Does the `echo DEVICE > PATH` that a refusal names, as an operator would type it.
bool follow_advice(const std::string& refusal) {
    const std::size_t echo = refusal.find("`echo ");
    const std::size_t into = refusal.find(" > ", echo);
    const std::size_t end = refusal.find_first_of("`;", into);
    if (echo == std::string::npos || into == std::string::npos || end == std::string::npos) {
        say("no unbind command in the refusal");
        return false;
    }
    const std::string device = refusal.substr(echo + 6, into - echo - 6);
    const std::string path = refusal.substr(into + 3, end - into - 3);
    const int fd = open(path.c_str(), O_WRONLY);
    const bool done =
        fd >= 0 && write(fd, device.data(), device.size()) == static_cast<ssize_t>(device.size());
    say("followed the advice: echo " + device + " > " + path + (done ? "" : ": failed"));
    if (fd >= 0) {
        close(fd);
    }
    return done;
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
    // Where the programs keep the lock that keeps two of them off the drive's bus.
    if (mkdir("/run", 0755) != 0 && errno != EEXIST) {
        say(std::string("cannot make /run: ") + std::strerror(errno));
    }
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {  // no initial console in the image
        const int console = open("/dev/console", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(console, fd);
        }
    }
    load_modules(std::getenv("odflash_boot_modules"));

    std::vector<char*> arguments = {const_cast<char*>("odflash")};
    std::string command = "odflash";
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(argv[i]);
        command += std::string(" ") + argv[i];
    }
    arguments.push_back(nullptr);
    say("command: " + command);

    run_odflash("user run", arguments, true);
    const RunResult root = run_odflash("root run", arguments, false);
    const char* follow = std::getenv("odflash_boot_follow_advice");
    if (follow && std::string(follow) == "1" && WIFEXITED(root.status) &&
        WEXITSTATUS(root.status) == CHANNEL_OWNED_STATUS && follow_advice(root.standard_error)) {
        run_odflash("root run after the advice", arguments, false);
    }
    power_off();
}
