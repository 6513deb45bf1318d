// The campaign's record: one JSON line per job made or failed. A line is
// written only after the job's files are complete and in place, so a line
// vouches for its files; a job without a line that still matches is
// unfinished, whatever files exist.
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
// The file is created by the first line: a run that records nothing leaves
// no manifest.
class ManifestWriter {
public:
    explicit ManifestWriter(std::string path) : path_(std::move(path)) {}
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    void append(const nlohmann::json& line);  // throws JobFailure
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// A manifest line as JSON, or a discarded value when it is not one (torn,
// not JSON, nested beyond reason). Every manifest reader goes through here.
nlohmann::json parseManifestLine(const std::string& text);

// Where the lines of every manifest*.jsonl in `folder` (and of `extra`,
// when it lies elsewhere) are, by job number. A job made again has several
// lines, perhaps in different manifests. Lines that do not parse, as a
// write cut short leaves, are passed over. Only the places are kept, so a
// campaign of a million jobs costs a few tens of megabytes to resume.
class ManifestIndex {
public:
    ManifestIndex(std::string folder, std::string extra);

    // Takes in the lines appended since to `extra` (this run's manifest,
    // which claiming workers and processes on one shard share), as other
    // processes finish jobs. Every manifest of the folder, new ones
    // included, is read again when `relist`, and otherwise at most so often
    // that doing so (a folder of a million jobs, a thousand shard
    // manifests) costs a tenth of the run.
    void refresh(bool relist);

    // The lines of `job`, read again from their manifests, latest last
    // (within one manifest; manifests in name order).
    std::vector<nlohmann::json> lines(uint64_t job) const;

private:
    struct Place {
        uint32_t file;
        uint64_t offset;
    };
    struct File {
        std::string path;
        uint64_t device, inode;
        uint64_t end = 0;  // just after the last whole line taken in
    };
    void add(const std::string& path);
    void scan(uint32_t file);

    void list();

    std::string folder_, extra_;
    std::vector<File> files_;
    double listedAt_ = 0.0, listingCost_ = 0.0;  // seconds, steady clock
    std::unordered_map<uint64_t, std::vector<Place>> lines_;
};

// Where a job stands by its lines.
struct JobStanding {
    enum class Kind {
        Absent,        // no line
        Complete,      // `line` has this fingerprint, exactly these outputs, and they match
        Changed,       // the latest line was made from another scenario, seed or output list
        FilesChanged,  // the latest line fits the job but its files no longer match
        Failed,        // the latest line records a failure of this very job
    } kind = Kind::Absent;
    nlohmann::json line;  // the complete one, or the latest
};

// `outputs` are the job's files relative to `folder`, in the order its lines
// list them; `sizesOnly` skips the hashes.
JobStanding judgeJob(const std::vector<nlohmann::json>& lines, const std::string& fingerprint,
                     const std::vector<std::string>& outputs, const std::string& folder, bool sizesOnly);

}  // namespace corvane::cli
