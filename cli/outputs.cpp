#include "outputs.h"

#include <filesystem>

#include "errors.h"
#include "sigmf.h"

namespace corvane::cli {

namespace fs = std::filesystem;

namespace {

std::string normal(const std::string& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? fs::path(p) : abs).lexically_normal().string();
}

// Same file: one path, or two that the file system says are one.
bool sameFile(const std::string& a, const std::string& b) {
    if (normal(a) == normal(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

std::optional<int64_t> sizeOf(const std::string& p) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    const auto n = fs::is_regular_file(p, ec) ? fs::file_size(p, ec) : 0;
    return ec ? 0 : static_cast<int64_t>(n);
}

}  // namespace

OutputPlan::~OutputPlan() {
    if (begun_ && !committed_) undo();
}

size_t OutputPlan::add(const std::string& dataPath, const std::string& argument) {
    files_.push_back({dataPath, metaPathFor(dataPath), argument, std::nullopt, false, false, {}});
    return files_.size() - 1;
}

void OutputPlan::check(const std::vector<std::string>& inputs) const {
    for (size_t i = 0; i < files_.size(); ++i) {
        const File& f = files_[i];
        if (f.data.empty()) throw UsageError(f.argument, "an output file name is needed");
        std::error_code ec;
        if (fs::is_directory(f.data, ec)) throw UsageError(f.argument, "'" + f.data + "' is a folder");
        for (const std::string& in : inputs)
            if (sameFile(f.data, in)) throw UsageError(f.argument, "'" + f.data + "' is also an input");
        for (size_t j = 0; j < i; ++j)
            if (sameFile(f.data, files_[j].data))
                throw UsageError(f.argument, "'" + f.data + "' is given as " + files_[j].argument + " too");
        if (!withSigmf_) continue;
        if (f.meta == f.data)
            throw UsageError(f.argument, "'" + f.data + "' has the metadata extension; name the data file otherwise");
        for (const std::string& in : inputs)
            if (sameFile(f.meta, in)) throw UsageError(f.argument, "its metadata '" + f.meta + "' is an input");
        for (size_t j = 0; j < files_.size(); ++j) {
            if (j == i) continue;
            if (sameFile(f.meta, files_[j].data) || (j < i && sameFile(f.meta, files_[j].meta)))
                throw UsageError(f.argument, "its metadata '" + f.meta + "' collides with " + files_[j].argument +
                                                 " (use distinct names or --no-sigmf)");
        }
    }
}

void OutputPlan::begin() {
    for (File& f : files_) {
        f.dataSizeBefore = sizeOf(f.data);
        std::error_code ec;
        f.metaExisted = fs::exists(f.meta, ec);
    }
    begun_ = true;
    if (!createFolders_) return;
    for (const File& f : files_) {
        std::vector<fs::path> missing;  // innermost first
        std::error_code ec;
        for (fs::path p = fs::path(f.data).parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path())
            missing.push_back(p);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!fs::create_directory(*it, ec) && ec)
                throw JobFailure("cannot create the folder '" + it->string() + "': " + ec.message());
            createdFolders_.push_back(it->string());
        }
    }
}

void OutputPlan::commit() {
    if (withSigmf_) {
        for (File& f : files_) {
            writeSigmf(f.meta, f.record);
            f.metaWritten = true;
        }
    }
    committed_ = true;
}

// A data file this run created goes; an older one the job truncated stays
// empty. Metadata goes when this run wrote it, or when the data it described
// has changed under it.
void OutputPlan::undo() noexcept {
    for (File& f : files_) {
        std::error_code ec;
        const std::optional<int64_t> now = sizeOf(f.data);
        if (!f.dataSizeBefore) fs::remove(f.data, ec);
        const bool dataChanged = !f.dataSizeBefore || now != f.dataSizeBefore;
        if (f.metaWritten || (f.metaExisted && dataChanged && withSigmf_)) fs::remove(f.meta, ec);
        fs::remove(f.meta + ".part", ec);
    }
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);  // only while empty
    }
}

}  // namespace corvane::cli
