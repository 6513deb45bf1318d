// Reading JSON the command did not write: a nesting limit, so that a hostile
// file cannot exhaust the stack of whoever walks the result, and no
// duplicate keys, which would otherwise keep the last silently.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::cli {

inline constexpr int kMaxJsonDepth = 64;

// The text as JSON; nullopt with `problem` set ("not valid JSON", "nested
// deeper than 64 at a.b[3]", "the key 'seed' is given twice at sweeps[0]").
std::optional<nlohmann::json> parseJson(std::string_view text, std::string* problem);

// The file `path` as JSON; throws UsageError naming the file and the key path.
// `what` names it in messages ("scenario file").
nlohmann::json readJsonFile(const std::string& path, const std::string& what);

// A value as a message quotes it: at most 80 characters of its JSON.
std::string jsonExcerpt(const nlohmann::json& v);

}  // namespace corvane::cli
