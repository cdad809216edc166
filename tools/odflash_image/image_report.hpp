#pragma once
// What odflash-image prints: the lines of info and check for people, and the same for scripts
// as JSON.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_files.hpp"
#include "image_survey.hpp"

namespace odflash::image_tool {

// The problem the update would stop at, as FILE:LINE:COLUMN: message, and the code and
// message it would end with.
std::string problem_text(const ImageFile& file);
// The rows of the tool's chip table a name answers to, without regard to case: the name as
// the probe prints it ("SST(SST39SF010)"), one of the parts a row names ("SST39SF010",
// "W29EE512"), or the id the probe shows ("B5BFh", "B5BF", "0xB5BF").
std::vector<const FlashChipEntry*> parts_named(std::string_view name);
// Whether odflash writes the sound image rather than refusing it before any erase: no
// refusal of its own, and its banks fit `part`, or any part the tool knows when none is given.
bool update_writes(const ImageFile& file, const FlashChipEntry* part);
// check's line for a sound image, judged for `part` when one is given.
std::string check_text(const ImageFile& file, const FlashChipEntry* part);
std::string info_text(const ImageFile& file, const ImageSurvey& survey);

// One file's object: "file", "verdict" ("takes" or "refuses"), "problem" (or null), and for
// info on a sound image "banks", "identity", "checksum", "parts" and "warnings".
// For check, "writes" says whether odflash writes it (on `part` when one is given).
nlohmann::json file_json(const ImageFile& file, const ImageSurvey* survey,
                         const FlashChipEntry* part = nullptr);

// A text as the screen would show its bytes: printable ASCII as it is, anything else \xNN.
std::string quoted(const std::string& text);

}  // namespace odflash::image_tool
