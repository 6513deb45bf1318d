// What the tests that drive every C export share: a scenario whose
// positions give a real delay, and a view of everything a folder holds.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace corvane::test {

// Satellites 0.05 rad apart on the geostationary ring, stations apart on the
// ground: every link differs, so every delay is real and not zero.
inline const double kSat1[3] = {42164000.0, 0.0, 0.0};
inline const double kSat2[3] = {42111306.0, 2107322.0, 0.0};
inline const double kSat3[3] = {42111306.0, -2107322.0, 0.0};
inline const double kStation1[3] = {0.0, 0.0, 0.0};
inline const double kStation2[3] = {1.0, 0.5, 100.0};
inline const double kStation3[3] = {-1.0, -0.5, 200.0};
inline const double kEmitter[3] = {0.5, 0.2, 0.0};
inline const double kRefEmitter[3] = {0.4, 0.1, 0.0};

// Every entry below dir by relative path: the size of a regular file, -1
// for anything else (folders, pipes, links). Symlinks are not followed.
inline std::map<std::string, int64_t> listing(const std::filesystem::path& dir) {
    std::map<std::string, int64_t> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st;
        const bool regular = ::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
        out[std::filesystem::relative(e.path(), dir).string()] = regular ? int64_t(st.st_size) : -1;
    }
    return out;
}

}  // namespace corvane::test
