// odflash-all: the five programs in one executable. The last part of the name it is started by
// (argv[0], a link such as /bin/odflash-backup) picks the program, which then runs exactly as the
// program of that name would. `odflash-all NAME [arguments]` runs one of them by name too.

#include <cstdio>
#include <string_view>

int odflash_update_main(int argc, char** argv);
int odflash_probe_main(int argc, char** argv);
int odflash_backup_main(int argc, char** argv);
int odflash_verify_main(int argc, char** argv);
int odflash_image_main(int argc, char** argv);

namespace {

struct Entry {
    std::string_view name;
    int (*main)(int, char**);
};

constexpr Entry PROGRAMS[] = {
    {"odflash", odflash_update_main},        {"odflash-probe", odflash_probe_main},
    {"odflash-backup", odflash_backup_main}, {"odflash-verify", odflash_verify_main},
    {"odflash-image", odflash_image_main},
};

constexpr int EXIT_UNKNOWN_NAME = 2;

std::string_view last_part(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const Entry* program_named(std::string_view name) {
    for (const Entry& entry : PROGRAMS) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0) {
        if (const Entry* entry = program_named(last_part(argv[0]))) {
            return entry->main(argc, argv);
        }
    }
    if (argc > 1) {
        if (const Entry* entry = program_named(argv[1])) {
            return entry->main(argc - 1, argv + 1);
        }
    }
    std::fputs(
        "usage: odflash-all NAME [arguments], or a link named NAME to odflash-all\n"
        "NAME: odflash, odflash-probe, odflash-backup, odflash-verify, odflash-image\n",
        stderr);
    return EXIT_UNKNOWN_NAME;
}
