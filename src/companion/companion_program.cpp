/*
 * Turns a program name into its kind and runs the job for that kind. The kind selects the texts,
 * and the texts in turn decide the command's shape and the job; the entry then drives the job
 * through its DriveJob interface.
 */
#include "companion/companion_program.hpp"

namespace odflash {

namespace {

std::unique_ptr<DriveJob> make_job(CompanionParts& parts) {
    switch (parts.texts.kind) {
        case CompanionKind::Probe:
            return std::make_unique<ProbeRun>(parts);
        case CompanionKind::Backup:
            return std::make_unique<BackupRun>(parts);
        case CompanionKind::Verify:
            return std::make_unique<VerifyRun>(parts);
    }
    // Reached only by a value outside the enumeration.
    return nullptr;
}

}  // namespace

std::optional<CompanionKind> companion_named(std::string_view program_name) {
    for (const CompanionTexts& texts : COMPANIONS) {
        if (texts.program.name == program_name) {
            return texts.kind;
        }
    }
    return std::nullopt;
}

// Members are built in declaration order: the job refers to parts, and the entry to all three
// before it.
CompanionProgram::CompanionProgram(Machine& machine, RunHandover& handover, CompanionKind kind)
    : parts(machine, handover, companion_texts(kind)),
      command_line(parts.texts.shape),
      job(make_job(parts)),
      entry(machine, parts.screen, parts.task_file, command_line, parts.slots, *job,
            parts.texts.usage, &parts.run_record) {}

// The log is started first because entry.run() does not come back.
void CompanionProgram::run(int argc, char** argv) {
    parts.run_logger.start(parts.texts.program.name, argc, argv, entry.image_name());
    entry.run(argc, argv);
}

}  // namespace odflash
