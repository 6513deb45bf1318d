// The files one command writes, and the promise that a command that does not
// finish leaves none of them behind looking complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::cli {

class OutputPlan {
public:
    explicit OutputPlan(bool withSigmf) : withSigmf_(withSigmf) {}
    ~OutputPlan();  // not committed: undoes what this run added
    OutputPlan(const OutputPlan&) = delete;
    OutputPlan& operator=(const OutputPlan&) = delete;

    // A data file; `argument` names it in messages. Returns its index.
    size_t add(const std::string& dataPath, const std::string& argument);

    // begin() then creates the folders the outputs go into.
    void createFolders() { createFolders_ = true; }

    // Refuses, before anything is written, outputs that name one file twice,
    // metadata files that would collide, and outputs that name an input.
    void check(const std::vector<std::string>& inputs = {}) const;

    // Records what exists now, then creates the folders if asked.
    void begin();

    const std::string& path(size_t i) const { return files_[i].data; }
    const char* cpath(size_t i) const { return files_[i].data.c_str(); }
    size_t size() const { return files_.size(); }
    bool withSigmf() const { return withSigmf_; }

    // The record written beside output i on commit (ignored with --no-sigmf).
    void setRecord(size_t i, nlohmann::json record) { files_[i].record = std::move(record); }
    const nlohmann::json& record(size_t i) const { return files_[i].record; }

    // Writes the metadata; from then on the outputs stay.
    void commit();

private:
    struct File {
        std::string data;
        std::string meta;
        std::string argument;
        std::optional<int64_t> dataSizeBefore;  // nullopt: did not exist
        bool metaExisted = false;
        bool metaWritten = false;
        nlohmann::json record;
    };
    void undo() noexcept;

    bool withSigmf_;
    bool begun_ = false;
    bool committed_ = false;
    bool createFolders_ = false;
    std::vector<std::string> createdFolders_;  // outermost first
    std::vector<File> files_;
};

}  // namespace corvane::cli
