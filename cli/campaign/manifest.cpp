#include "campaign/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "campaign/sha256.h"
#include "errors.h"
#include "json_read.h"
#include "progress.h"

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

// The job of a line, if it is one of ours and whole; a line that fails a
// check is passed over with a warning, and its job is made again.
std::optional<uint64_t> jobOf(const std::string& text, const std::string& path, uint64_t lineNumber) {
    if (text.empty()) return std::nullopt;
    std::string problem;
    const std::optional<json> line = parseJson(text, &problem);
    if (line && (!line->is_object() || !line->contains("job") || !(*line)["job"].is_number_unsigned()))
        problem = "no job number";
    else if (line)
        return (*line)["job"].get<uint64_t>();
    std::fprintf(stderr, "corvane: warning: %s line %llu ignored: %s\n", path.c_str(),
                 static_cast<unsigned long long>(lineNumber), problem.c_str());
    return std::nullopt;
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
    const KeepFilesTidy whole;  // a signal waits for the line to be written
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) throw JobFailure("cannot lock the manifest '" + path_ + "': " + std::strerror(errno));
    const bool ok = endTornLine(fd_) && writeAll(fd_, text.data(), text.size()) && ::fsync(fd_) == 0;
    const int e = errno;
    ::flock(fd_, LOCK_UN);
    if (!ok) throw JobFailure("cannot write the manifest '" + path_ + "': " + std::strerror(e));
}

void ManifestIndex::add(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    const auto file = static_cast<uint32_t>(files_.size());
    files_.push_back(path);
    std::string text;
    uint64_t number = 0;
    for (uint64_t offset = 0; std::getline(in, text); offset += text.size() + 1)
        if (const auto job = jobOf(text, path, ++number)) lines_[*job].push_back({file, offset});
}

ManifestIndex ManifestIndex::read(const std::string& folder, const std::string& extra) {
    ManifestIndex index;
    std::error_code ec;
    bool extraRead = extra.empty();
    std::vector<fs::path> manifests;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("manifest", 0) == 0 && e.path().extension() == ".jsonl") manifests.push_back(e.path());
    }
    std::sort(manifests.begin(), manifests.end());
    for (const fs::path& p : manifests) {
        index.add(p.string());
        if (!extraRead && fs::equivalent(p, extra, ec)) extraRead = true;
    }
    if (!extraRead && fs::exists(extra, ec)) index.add(extra);
    return index;
}

std::vector<json> ManifestIndex::lines(uint64_t job) const {
    std::vector<json> out;
    const auto it = lines_.find(job);
    if (it == lines_.end()) return out;
    for (const Place& place : it->second) {
        std::ifstream in(files_[place.file], std::ios::binary);
        in.seekg(static_cast<std::streamoff>(place.offset));
        std::string text;
        if (!std::getline(in, text)) continue;
        std::optional<json> line = parseJson(text, nullptr);
        if (line && line->is_object() && line->value("job", json()) == json(job)) out.push_back(std::move(*line));
    }
    return out;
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
