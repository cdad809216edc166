#include "image_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/flash_banks.hpp"
#include "platform/host_text_file.hpp"
#include "platform/linux/output_target.hpp"

namespace odflash::image_tool {

namespace {

constexpr std::uint8_t DOS_END_OF_FILE_MARK = 0x1A;

std::string reason() {
    return std::strerror(errno);
}

std::optional<std::filesystem::path> find_input(const std::string& name) {
    if (std::optional<std::filesystem::path> found = find_host_file(name)) return found;
    // As odflash NAME looks for NAME.HEX.
    const std::size_t last_separator = name.find_last_of("\\/");
    const std::size_t component = last_separator == std::string::npos ? 0 : last_separator + 1;
    if (name.find('.', component) == std::string::npos && component < name.size()) {
        return find_host_file(name + ".HEX");
    }
    return std::nullopt;
}

std::optional<ImageFile> read_file(const std::string& name, FileProblem& problem) {
    const std::optional<std::filesystem::path> path = find_input(name);
    if (!path) {
        // The update's words for a name it finds nothing under: a folder, twins in case, ...
        std::string why = explain_missing_host_file(name);
        if (why.rfind("there is no file ", 0) == 0 &&
            name.find('.', name.find_last_of("\\/") + 1) == std::string::npos) {
            why = explain_missing_host_file(name + ".HEX");  // the name looked for last
        }
        problem.message = why.empty() ? name + ": no such file" : why;
        return std::nullopt;
    }
    std::FILE* stream = std::fopen(path->c_str(), "rb");
    if (stream == nullptr) {
        problem.message = name + ": " + reason();
        return std::nullopt;
    }
    ImageFile file;
    file.name = name;
    file.path = *path;
    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::file_size(*path, size_error);
    if (!size_error) file.raw.reserve(static_cast<std::size_t>(size));
    std::uint8_t buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        file.raw.insert(file.raw.end(), buffer, buffer + got);
    }
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) {
        problem.message = name + ": read error";
        return std::nullopt;
    }
    return file;
}

void read_as_banked_hex(ImageFile& file) {
    file.form = ImageForm::BankedHex;
    // The update's own text-mode reading: carriage returns dropped, 1Ah ends the file.
    file.text = text_mode_bytes(file.raw);
    file.ends_at_dos_mark =
        std::find(file.raw.begin(), file.raw.end(), DOS_END_OF_FILE_MARK) != file.raw.end();
    file.image = read_banked_image(file.text);
}

bool whole_banks(const ImageFile& file, FileProblem& problem) {
    if (!file.raw.empty() && file.raw.size() % BANK_BYTES == 0) return true;
    problem.message = file.name + ": " + std::to_string(file.raw.size()) +
                      " bytes, not a whole number of 64 KiB banks";
    return false;
}

}  // namespace

std::optional<ImageFile> read_banked_file(const std::string& name, FileProblem& problem) {
    std::optional<ImageFile> file = read_file(name, problem);
    if (file) read_as_banked_hex(*file);
    return file;
}

std::optional<ImageFile> read_raw_file(const std::string& name, FileProblem& problem) {
    std::optional<ImageFile> file = read_file(name, problem);
    if (!file) return std::nullopt;
    if (!whole_banks(*file, problem)) return std::nullopt;
    file->form = ImageForm::RawBytes;
    file->image.bytes = file->raw;
    return file;
}

std::optional<ImageFile> read_any_image_file(const std::string& name, FileProblem& problem) {
    std::optional<ImageFile> file = read_file(name, problem);
    if (!file) return std::nullopt;
    read_as_banked_hex(*file);
    if (is_banked_hex_file(file->raw, file->image)) return file;
    if (!whole_banks(*file, problem)) {
        problem.message += ", nor a banked image";
        return std::nullopt;
    }
    file->form = ImageForm::RawBytes;
    file->text.clear();
    file->image = BankedImage{};
    file->image.bytes = file->raw;
    return file;
}

bool write_output_file(const std::string& name, std::span<const std::uint8_t> bytes, bool force,
                       FileProblem& problem) {
    OutputRules rules;
    rules.replace_existing = force;
    rules.keep_hint = "(--force replaces it)";
    rules.dash_is_standard_output = true;
    // An existing output is the file the same lookup as inputs finds, whatever the case of its
    // name; anything else at the name is judged as given.
    const std::filesystem::path target =
        name == "-" ? std::filesystem::path(name) : find_host_file(name).value_or(name);
    OutputProblem trouble;
    if (write_output(target, bytes, rules, trouble)) return true;
    // The message names the output as it was given.
    const std::string given = target.string();
    problem.message = trouble.message.starts_with(given)
                          ? name + trouble.message.substr(given.size())
                          : trouble.message;
    return false;
}

}  // namespace odflash::image_tool
