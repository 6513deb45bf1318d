// The campaign's record: one JSON line per finished job. A line is written
// only after the job's files are complete and in place, so a line vouches
// for its files; a job without a line is unfinished, whatever files exist.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::cli {

// Appends lines to one manifest. Each line is a single write() to a file
// opened for appending, under an exclusive lock and followed by fsync, so
// processes sharing a manifest never interleave and a line that is there
// survives a crash. A line cut short by a kill is ended before the next.
class ManifestWriter {
public:
    explicit ManifestWriter(const std::string& path);  // throws JobFailure
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    void append(const nlohmann::json& line);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// Where the lines of every manifest*.jsonl in `folder` (and of `extra`,
// when it lies elsewhere) are, by job number. A job made again after its
// files changed has several lines, perhaps in different manifests; the one
// its files match is the one that holds. Lines that do not parse, as a
// write cut short leaves, are passed over.
// Only the places are kept, so a campaign of a million jobs costs a few
// tens of megabytes to resume.
class ManifestIndex {
public:
    static ManifestIndex read(const std::string& folder, const std::string& extra);

    // The lines of `job`, read again from their manifests, latest last.
    std::vector<nlohmann::json> lines(uint64_t job) const;
    size_t size() const { return lines_.size(); }

private:
    struct Place {
        uint32_t file;
        uint64_t offset;
    };
    void add(const std::string& path);

    std::vector<std::string> files_;
    std::unordered_map<uint64_t, std::vector<Place>> lines_;
};

// True when every output the line names exists in `folder` with its size
// and, unless `sizesOnly`, its SHA-256.
bool outputsMatch(const nlohmann::json& line, const std::string& folder, bool sizesOnly);

}  // namespace corvane::cli
