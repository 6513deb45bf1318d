#include "campaign/manifest.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "campaign/sha256.h"
#include "errors.h"

namespace corvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Ends a line that a killed writer left without its newline.
bool endTornLine(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0) return size == 0;
    char last = '\n';
    if (::pread(fd, &last, 1, size - 1) != 1) return false;
    return last == '\n' || writeAll(fd, "\n", 1);
}

void readInto(const fs::path& path, std::map<uint64_t, json>& jobs) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        const json line = json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object() || !line.contains("job") || !line["job"].is_number_unsigned())
            continue;
        jobs[line["job"].get<uint64_t>()] = line;
    }
}

}  // namespace

ManifestWriter::ManifestWriter(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw JobFailure("cannot open the manifest '" + path + "': " + std::strerror(errno));
}

ManifestWriter::~ManifestWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void ManifestWriter::append(const json& line) {
    const std::string text = line.dump() + "\n";
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) throw JobFailure("cannot lock the manifest '" + path_ + "': " + std::strerror(errno));
    const bool ok = endTornLine(fd_) && writeAll(fd_, text.data(), text.size()) && ::fsync(fd_) == 0;
    const int e = errno;
    ::flock(fd_, LOCK_UN);
    if (!ok) throw JobFailure("cannot write the manifest '" + path_ + "': " + std::strerror(e));
}

std::map<uint64_t, json> readManifests(const std::string& folder, const std::string& extra) {
    std::map<uint64_t, json> jobs;
    std::error_code ec;
    bool extraRead = extra.empty();
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("manifest", 0) != 0 || e.path().extension() != ".jsonl") continue;
        readInto(e.path(), jobs);
        if (!extraRead && fs::equivalent(e.path(), extra, ec)) extraRead = true;
    }
    if (!extraRead && fs::exists(extra, ec)) readInto(extra, jobs);
    return jobs;
}

bool outputsMatch(const json& line, const std::string& folder, bool sizesOnly) {
    if (!line.contains("outputs") || !line["outputs"].is_array() || line["outputs"].empty()) return false;
    for (const json& o : line["outputs"]) {
        if (!o.is_object() || !o.contains("file") || !o["file"].is_string() || !o.contains("bytes") ||
            !o["bytes"].is_number_unsigned() || !o.contains("sha256") || !o["sha256"].is_string())
            return false;
        const fs::path p = fs::path(folder) / o["file"].get<std::string>();
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) return false;
        const uint64_t bytes = fs::file_size(p, ec);
        if (ec || bytes != o["bytes"].get<uint64_t>()) return false;
        if (sizesOnly) continue;
        try {
            if (digestFile(p.string()).sha256 != o["sha256"].get<std::string>()) return false;
        } catch (const JobFailure&) {
            return false;
        }
    }
    return true;
}

}  // namespace corvane::cli
