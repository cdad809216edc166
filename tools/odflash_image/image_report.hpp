#pragma once
// What odflash-image prints: the lines of info and check for people, and the same for scripts
// as JSON.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "image_files.hpp"
#include "image_survey.hpp"

namespace odflash::image_tool {

// The problem the update would stop at, as FILE:LINE:COLUMN: message, and the code and
// message it would end with.
std::string problem_text(const ImageFile& file);
// check's line for a sound image.
std::string check_text(const ImageFile& file);
std::string info_text(const ImageFile& file, const ImageSurvey& survey);

// One file's object: "file", "verdict" ("takes" or "refuses"), "problem" (or null), and for
// info on a sound image "banks", "identity", "checksum", "parts" and "warnings".
nlohmann::json file_json(const ImageFile& file, const ImageSurvey* survey);

// A text as the screen would show its bytes: printable ASCII as it is, anything else \xNN.
std::string quoted(const std::string& text);

}  // namespace odflash::image_tool
