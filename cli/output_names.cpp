/*
 * Judges an output name by its text alone, without looking at the disk: problemOf returns the
 * first problem as the end of a sentence, or an empty string for a good name, and checkOutputName
 * puts the name in front of it and throws.
 */
#include "output_names.h"

#include <string_view>

#include "errors.h"

namespace corvane::cli {

namespace {

constexpr size_t kMaxPart = 200;   // within NAME_MAX (255) with room for the metadata's and temporaries' suffixes
constexpr size_t kMaxName = 1024;  // leaves room below PATH_MAX for --out-dir and the job folder

std::string problemOf(std::string_view name) {
    if (name.empty() || name.back() == '/') return "is no file name";
    if (name.front() == '/') return "is absolute";
    const std::string_view last = name.substr(name.rfind('/') + 1);
    if (last == "." || last == "..") return "is no file name";
    if (name.size() > kMaxName) return "is longer than " + std::to_string(kMaxName) + " bytes";
    // The cast keeps bytes of UTF-8 names, which are negative where char is signed, from counting
    // as below 0x20.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "holds a control character or NUL";
    // The last part ends the loop by moving start past the size: "a/bc" gives "a" (start 0), "bc"
    // (start 2), then start 5.
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty()) return "has an empty part ('//')";
        if (part == "." || part == "..") return "has a '" + std::string(part) + "' part";
        if (part.size() > kMaxPart) return "has a part longer than " + std::to_string(kMaxPart) + " bytes";
        start = end + 1;
    }
    return "";
}

}  // namespace

void checkOutputName(const std::string& name, const std::string& where) {
    const std::string problem = problemOf(name);
    if (!problem.empty())
        throw UsageError(where, "'" + excerpt(name) + "' " + problem +
                                    ": outputs are names inside --out-dir (a campaign's, inside each job's folder)");
}

}  // namespace corvane::cli
