// How the command writes files, for every subcommand and campaign job: a
// run that does not finish leaves every earlier file exactly as it was.
//
// Each output goes to a temporary created exclusively beside it (.NAME.<16
// random hex digits>.part, never following a link nor reusing an entry,
// locked while its run lives so that a later run removes those a killed one
// left), is synced, and is put in place by rename only when the whole job
// succeeded. The commit:
//   1. remove the old metadata of every output (with --no-sigmf, only an
//      old corvane record beside a replaced file),
//   2. rename every new data file into place,
//   3. sync the folders,
//   4. rename every new metadata file into place.
// So under any interruption a data file is the old one or the new one, and
// a metadata file beside it describes it, and the files its truth refers
// to, or is absent.
// A final name that is a FIFO, device or socket (following links, so
// /dev/stdout too) is written directly, with no temporary and no metadata;
// a symlink to a regular file, or a dangling one, is replaced by the file.
// Below a root (--out-dir, a campaign's folder) every folder is opened
// relative to the root's descriptor with O_NOFOLLOW, and links are never
// followed: a folder that is a symlink is refused, a final name that is one
// is replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "core/storage.h"
#include "progress.h"

namespace corvane::cli {

class OutputPlan {
public:
    explicit OutputPlan(bool withSigmf) : withSigmf_(withSigmf) {}
    ~OutputPlan();  // not committed: removes the temporaries and the folders it made
    OutputPlan(const OutputPlan&) = delete;
    OutputPlan& operator=(const OutputPlan&) = delete;

    // Outputs added after this are names below `root` (checked with
    // checkOutputName by whoever read them), their folders created as
    // needed; the root itself is created if missing, through links if the
    // user's path has them.
    void setRoot(const std::string& root) { root_ = root; }

    // A data file; `argument` names it in messages. Returns its index.
    size_t add(const std::string& dataPath, const std::string& argument);

    // Refuses, before anything is written, outputs that name one file twice,
    // metadata files that would collide, and outputs that name an input.
    void check(const std::vector<std::string>& inputs = {}) const;

    // Opens the folders (making what is missing), classifies each final name
    // and creates the temporaries. Throws JobFailure.
    void begin();

    // The name the person gave (under the root, if any), for messages.
    const std::string& path(size_t i) const { return files_[i].shown; }
    // Where the job writes output i: its temporary, or the final name of a
    // FIFO or device.
    const char* cpath(size_t i) const { return files_[i].target.c_str(); }
    size_t size() const { return files_.size(); }
    bool withSigmf() const { return withSigmf_; }
    // False for a FIFO, device or socket: written directly, no metadata.
    bool regular(size_t i) const { return !files_[i].special; }

    // How the jobs run under the plan store its outputs (plain ci16_le
    // unless set); runJob hands it to the library.
    void storeAs(const Storage& storage) { storage_ = storage; }
    const Storage& storage() const { return storage_; }

    // The record written beside output i on commit (ignored with --no-sigmf).
    void setRecord(size_t i, nlohmann::json record) { files_[i].record = std::move(record); }
    const nlohmann::json& record(size_t i) const { return files_[i].record; }

    // Has the disk start on what the job has written to the temporaries so
    // far, without waiting for it, so that the commit's sync finds little
    // left: the writing overlaps the job instead of following it.
    void startWriteback() const;

    // Puts the outputs in place (see above). Throws JobFailure; what it did
    // not finish then leaves the earlier files as described above.
    void commit();

    // A message of the job with each temporary's name replaced by its output's.
    std::string withFinalNames(std::string message) const;

    // The plan begun on this thread and not yet gone, if any: the job's messages name its
    // outputs through it.
    static const OutputPlan* active();

private:
    struct Folder;
    struct File {
        std::string shown;      // as given, for messages
        std::string argument;
        std::string name;       // the final name in its folder
        std::string metaName;   // its metadata's, in the same folder
        std::shared_ptr<Folder> folder;
        bool special = false;   // FIFO, device or socket
        std::string tempName;   // data temporary in the folder, "" once renamed
        std::string metaTemp;   // metadata temporary, "" once renamed
        int tempFd = -1;
        std::optional<mode_t> mode;  // of the file replaced
        std::string target;     // what the job opens
        nlohmann::json record;
    };
    std::shared_ptr<Folder> folderOf(const std::string& dataPath, std::string& name);
    void prepare(File& f);
    void writeMetaTemp(File& f);
    void makeDurable(File& f);
    void makeAllDurable();
    void undo() noexcept;

    bool withSigmf_;
    bool begun_ = false;
    bool committed_ = false;
    std::string root_;
    std::vector<File> files_;
    std::vector<std::shared_ptr<Folder>> folders_;  // in the order they were opened
    // Folders this run made: in the folder given (null: a path), in order.
    std::vector<std::pair<std::shared_ptr<Folder>, std::string>> made_;
    std::unique_ptr<KeepFilesTidy> tidy_;
    Storage storage_;
};

}  // namespace corvane::cli
