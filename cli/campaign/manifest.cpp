/*
 * Appends JSON lines to campaign manifests, indexes them by job number and judges from them
 * whether a job still has to be made. The writer ends a torn line and appends its own under one
 * file lock. The index keeps only file and offset for each line that names a job, resumes each
 * file where its last scan stopped, and reads the text again on request. judgeJob() then checks
 * such lines against the expected fingerprint, output list and files on disk.
 */
#include "campaign/manifest.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "campaign/sha256.h"
#include "errors.h"
#include "json_read.h"
#include "progress.h"

namespace corvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// write() may take only part of the data, so the rest is sent from where it stopped. A zero return
// counts as failure, which keeps the loop from spinning.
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

// The job of a line, if it is one of ours and whole.
std::optional<uint64_t> jobOf(const std::string& text) {
    const json line = parseManifestLine(text);
    // The parser stores only non-negative integers as unsigned, so a job given as -1, 1.0 or a
    // string is refused.
    if (line.is_discarded() || !line.is_object() || !line.contains("job") || !line["job"].is_number_unsigned())
        return std::nullopt;
    return line["job"].get<uint64_t>();
}

// Order counts: the same files listed differently do not match. The type checks here let
// filesMatch() read file, bytes and sha256 without a type error.
bool sameOutputList(const json& line, const std::vector<std::string>& outputs) {
    if (!line.contains("outputs") || !line["outputs"].is_array() || line["outputs"].size() != outputs.size())
        return false;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const json& o = line["outputs"][i];
        if (!o.is_object() || o.value("file", json()) != json(outputs[i]) || !o.contains("bytes") ||
            !o["bytes"].is_number_unsigned() || !o.contains("sha256") || !o["sha256"].is_string())
            return false;
    }
    return true;
}

// Every output (already known to be the job's own) exists with its size
// and, unless `sizesOnly`, its SHA-256. Links are not followed: a job's
// files are regular files its own run put there.
bool filesMatch(const json& line, const std::string& folder, bool sizesOnly) {
    for (const json& o : line["outputs"]) {
        const std::string p = (fs::path(folder) / o["file"].get<std::string>()).string();
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        // The size is compared first because it needs no reading; a wrong one spares the hash.
        if (static_cast<uint64_t>(st.st_size) != o["bytes"].get<uint64_t>()) return false;
        if (sizesOnly) continue;
        try {
            if (digestFile(p).sha256 != o["sha256"].get<std::string>()) return false;
        } catch (const JobFailure&) {
            return false;
        }
    }
    return true;
}

}  // namespace

json parseManifestLine(const std::string& text) {
    std::optional<json> line = parseJson(text, nullptr);  // nesting limited, no key twice
    return line ? std::move(*line) : json(json::value_t::discarded);
}

ManifestWriter::~ManifestWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void ManifestWriter::append(const json& line) {
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw JobFailure("cannot open the manifest '" + path_ + "': " + std::strerror(errno));
    }
    // Invalid UTF-8 is replaced instead of throwing, and newlines inside strings are escaped, so
    // one record stays one line.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const KeepFilesTidy whole;  // a signal waits for the line to be written
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) throw JobFailure("cannot lock the manifest '" + path_ + "': " + std::strerror(errno));
    // The torn-line check has to happen under the lock: otherwise another writer's half-written
    // line could look torn.
    const bool ok = endTornLine(fd_) && writeAll(fd_, text.data(), text.size()) && ::fsync(fd_) == 0;
    const int e = errno;
    ::flock(fd_, LOCK_UN);
    if (!ok) throw JobFailure("cannot write the manifest '" + path_ + "': " + std::strerror(e));
}

ManifestIndex::ManifestIndex(std::string folder, std::string extra)
    : folder_(std::move(folder)), extra_(std::move(extra)) {
    list();
}

void ManifestIndex::add(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // a FIFO would hang the read
    const auto dev = static_cast<uint64_t>(st.st_dev);
    const auto ino = static_cast<uint64_t>(st.st_ino);
    // Identity is device and inode, not path, so a manifest reached under two names, as when the
    // extra one lies in the folder, is not indexed twice.
    for (uint32_t i = 0; i < files_.size(); ++i)
        if (files_[i].device == dev && files_[i].inode == ino) return scan(i);
    files_.push_back({path, dev, ino, 0});
    scan(static_cast<uint32_t>(files_.size() - 1));
}

void ManifestIndex::scan(uint32_t file) {
    File& f = files_[file];
    std::ifstream in(f.path, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(f.end));
    std::string text;
    uint64_t ignored = 0;
    // Only lines ended by a newline: one without is still being written,
    // or torn, and the next writer ends it.
    while (std::getline(in, text) && !in.eof()) {
        // The end offset still holds this line's start. A line of 120 characters at offset 0 then
        // moves it to 121, counting the newline; ignored lines move it as well, so a later scan
        // does not report them again.
        if (const auto job = jobOf(text)) lines_[*job].push_back({file, f.end});
        else if (!text.empty()) ++ignored;
        f.end += text.size() + 1;
    }
    if (ignored > 0)
        std::fprintf(stderr, "corvane: %s: %llu %s no manifest line (cut short by a kill, or not written here): "
                             "ignored, their jobs are made again\n",
                     f.path.c_str(), static_cast<unsigned long long>(ignored), ignored == 1 ? "line is" : "lines are");
}

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void ManifestIndex::refresh(bool relist) {
    // A listing that took 2 seconds is repeated only after more than 20, unless asked for; in
    // between just the extra manifest is read.
    if (relist || steadySeconds() - listedAt_ > 10.0 * listingCost_) list();  // every manifest, known or new
    else if (!extra_.empty()) add(extra_);
}

void ManifestIndex::list() {
    const double start = steadySeconds();
    std::error_code ec;
    std::vector<std::string> manifests;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("manifest", 0) == 0 && e.path().extension() == ".jsonl") manifests.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting gives manifests first read in the same listing a
    // fixed order, which decides whose line counts as latest.
    std::sort(manifests.begin(), manifests.end());
    for (const std::string& p : manifests) add(p);
    if (!extra_.empty()) add(extra_);
    listedAt_ = steadySeconds();
    listingCost_ = listedAt_ - start;
}

std::vector<json> ManifestIndex::lines(uint64_t job) const {
    std::vector<json> out;
    const auto it = lines_.find(job);
    if (it == lines_.end()) return out;
    for (const Place& place : it->second) {
        std::ifstream in(files_[place.file].path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(place.offset));
        std::string text;
        if (!std::getline(in, text)) continue;
        json line = parseManifestLine(text);
        // The manifest may have changed since it was indexed, so the line must still name this
        // job.
        if (!line.is_discarded() && line.is_object() && line.value("job", json()) == json(job))
            out.push_back(std::move(line));
    }
    return out;
}

JobStanding judgeJob(const std::vector<json>& lines, const std::string& fingerprint,
                     const std::vector<std::string>& outputs, const std::string& folder, bool sizesOnly) {
    JobStanding s;
    // Walks from the latest line back, and an older line can still complete the job: after a
    // success and then a failure with the same fingerprint, the job is Complete if the first run's
    // files still match. If no line matches, the latest one's standing is returned.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const bool same = line->value("fingerprint", json()) == json(fingerprint);
        const bool failed = line->contains("failed");
        // An empty output list never counts as complete.
        const bool whole = !failed && same && !outputs.empty() && sameOutputList(*line, outputs);
        if (whole && filesMatch(*line, folder, sizesOnly)) return {JobStanding::Kind::Complete, *line};
        if (s.kind != JobStanding::Kind::Absent) continue;  // the latest line tells why the job is made again
        s.line = *line;
        s.kind = whole            ? JobStanding::Kind::FilesChanged
                 : failed && same ? JobStanding::Kind::Failed
                                  : JobStanding::Kind::Changed;
    }
    return s;
}

}  // namespace corvane::cli
