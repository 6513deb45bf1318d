#include "outputs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "json_read.h"
#include "sigmf.h"

namespace corvane::cli {

namespace fs = std::filesystem;

struct OutputPlan::Folder {
    int fd = -1;
    std::string key;    // the folder as given, to open each once
    std::string shown;  // for messages
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
    // A name in this folder as a path the library can open: through the
    // descriptor, so that nothing swapped in meanwhile is followed.
    std::string pathOf(const std::string& name) const {
        static const bool viaProc = ::access("/proc/self/fd", X_OK) == 0;
        if (viaProc) return "/proc/self/fd/" + std::to_string(fd) + "/" + name;
        return (fs::path(shown) / name).string();
    }
};

namespace {

thread_local const OutputPlan* gActive = nullptr;  // jobs side by side run on threads of their own

// What tells whether two paths name one file: the path made absolute and
// normal, and the file's identity when it exists. Taken once per path, since
// a plan of n outputs compares about n^2 pairs.
struct PathKey {
    std::string normal;
    std::optional<std::pair<dev_t, ino_t>> identity;
};

PathKey keyOf(const std::string& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    PathKey k{(ec ? fs::path(p) : abs).lexically_normal().string(), std::nullopt};
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) k.identity = std::make_pair(st.st_dev, st.st_ino);
    return k;
}

// Same file: one path, or two that the file system says are one.
bool sameFile(const PathKey& a, const PathKey& b) {
    return a.normal == b.normal || (a.identity && a.identity == b.identity);
}

bool isSpecial(mode_t m) { return S_ISFIFO(m) || S_ISCHR(m) || S_ISBLK(m) || S_ISSOCK(m); }

std::string randomHex() {
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw JobFailure(std::string("no random bytes for a temporary name: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (const unsigned char b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

std::string temporaryPrefix(const std::string& name) { return "." + name.substr(0, 100) + "."; }
constexpr const char* kTemporarySuffix = ".part";
// Left by earlier versions, which copied inputs of other formats beside an output.
constexpr const char* kScratchSuffix = ".scratch.part";

// A new, empty file with an unpredictable hidden name beside `name`, locked
// while this process lives (cleanStale tells a dead run's by that). Made
// unnamed and linked in when the file system allows, so that no other run
// sees it unlocked.
int createTemporary(int dirFd, const std::string& name, std::string& tempName, const std::string& shown) {
    int unnamed = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) ::flock(unnamed, LOCK_EX);
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = temporaryPrefix(name) + randomHex() + kTemporarySuffix;
        if (unnamed >= 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
            if (::linkat(AT_FDCWD, self.c_str(), dirFd, tempName.c_str(), AT_SYMLINK_FOLLOW) == 0) return unnamed;
            if (errno != EEXIST) {  // no /proc, say: a named file instead
                ::close(unnamed);
                unnamed = -1;
                --attempt;
                continue;
            }
        } else {
            const int fd = ::openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::flock(fd, LOCK_EX);
                return fd;
            }
        }
        if (errno != EEXIST) {
            const int e = errno;
            if (unnamed >= 0) ::close(unnamed);
            throw JobFailure("cannot create a temporary file beside '" + shown + "': " + std::strerror(e));
        }
    }
    if (unnamed >= 0) ::close(unnamed);
    throw JobFailure("cannot create a temporary file beside '" + shown + "': every name tried exists");
}

bool isTemporaryOf(const std::string& entry, const std::string& name) {
    const std::string prefix = temporaryPrefix(name);
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (const char* suffix : {kTemporarySuffix, kScratchSuffix}) {
        const size_t n = std::strlen(suffix);
        if (entry.size() == prefix.size() + 16 + n && entry.compare(entry.size() - n, n, suffix) == 0)
            return entry.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16;
    }
    return false;
}

// The temporaries of `name` that a run killed before its end left: those
// no living process holds locked.
void cleanStale(int dirFd, const std::string& name) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
        if (!isTemporaryOf(e->d_name, name)) continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            stale.push_back(e->d_name);
        ::close(fd);
    }
    ::closedir(dir);
    for (const std::string& n : stale) ::unlinkat(dirFd, n.c_str(), 0);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Whether `name` in the folder is a SigMF record this command wrote: only
// such a record is removed beside a file replaced with --no-sigmf.
bool isOurRecord(int dirFd, const std::string& name) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 24)) {
        text.resize(static_cast<size_t>(st.st_size));
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(fd);
    const std::optional<nlohmann::json> j = parseJson(text, nullptr);
    if (!j || !j->is_object() || !j->contains("global") || !(*j)["global"].is_object()) return false;
    const nlohmann::json& recorder = (*j)["global"].value("core:recorder", nlohmann::json());
    return recorder.is_string() && recorder.get<std::string>().rfind("corvane ", 0) == 0;
}

void syncFolder(const std::string& shown, int fd) {
    if (::fsync(fd) != 0) throw JobFailure("cannot sync the folder '" + shown + "': " + std::strerror(errno));
}

}  // namespace

OutputPlan::~OutputPlan() {
    if (begun_ && !committed_) undo();
    if (gActive == this) gActive = nullptr;
}

const OutputPlan* OutputPlan::active() { return gActive; }

size_t OutputPlan::add(const std::string& dataPath, const std::string& argument) {
    File f;
    f.shown = root_.empty() ? dataPath : (fs::path(root_) / dataPath).string();
    f.argument = argument;
    f.name = dataPath;  // split into folder and name by begin()
    files_.push_back(std::move(f));
    return files_.size() - 1;
}

void OutputPlan::check(const std::vector<std::string>& inputs) const {
    std::vector<PathKey> in, data, meta;
    for (const std::string& p : inputs) in.push_back(keyOf(p));
    for (const File& f : files_) {
        data.push_back(keyOf(f.shown));
        meta.push_back(keyOf(metaPathFor(f.shown)));
    }
    const auto isInput = [&](const PathKey& k) {
        return std::any_of(in.begin(), in.end(), [&](const PathKey& i) { return sameFile(k, i); });
    };
    for (size_t i = 0; i < files_.size(); ++i) {
        const File& f = files_[i];
        if (f.name.empty()) throw UsageError(f.argument, "an output file name is needed");
        const std::string last = fs::path(f.shown).filename().string();
        std::error_code ec;
        if (last.empty() || last == "." || last == ".." || fs::is_directory(f.shown, ec))
            throw UsageError(f.argument, "'" + f.shown + "' is a folder");
        if (isInput(data[i])) throw UsageError(f.argument, "'" + f.shown + "' is also an input");
        for (size_t j = 0; j < i; ++j)
            if (sameFile(data[i], data[j]))
                throw UsageError(f.argument, "'" + f.shown + "' is given as " + files_[j].argument + " too");
        if (!withSigmf_) continue;
        const std::string metaPath = metaPathFor(f.shown);
        if (metaPath == f.shown)
            throw UsageError(f.argument, "'" + f.shown + "' has the metadata extension; name the data file otherwise");
        if (isInput(meta[i])) throw UsageError(f.argument, "its metadata '" + metaPath + "' is an input");
        for (size_t j = 0; j < files_.size(); ++j) {
            if (j == i) continue;
            if (sameFile(meta[i], data[j]) || (j < i && sameFile(meta[i], meta[j])))
                throw UsageError(f.argument, "its metadata '" + metaPath + "' collides with " + files_[j].argument +
                                                 " (use distinct names or --no-sigmf)");
        }
    }
}

// The folder that holds `dataPath`, opened once per plan; `name` becomes
// the last part.
std::shared_ptr<OutputPlan::Folder> OutputPlan::folderOf(const std::string& dataPath, std::string& name) {
    const fs::path p(dataPath);
    name = p.filename().string();
    const std::string parent = p.parent_path().string();
    const std::string key = (root_.empty() ? "path:" : "root:") + parent;
    for (const auto& f : folders_)
        if (f->key == key) return f;

    auto folder = std::make_shared<Folder>();
    folder->key = key;
    if (root_.empty()) {
        folder->shown = parent.empty() ? "." : parent;
        folder->fd = ::open(folder->shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder->fd < 0)
            throw JobFailure("cannot open the folder of '" + dataPath + "': " + std::strerror(errno));
        folders_.push_back(folder);
        return folder;
    }
    // The root as the person named it, links and all; below it, no link.
    std::error_code ec;
    std::vector<fs::path> missing;  // innermost first
    for (fs::path r = fs::path(root_); !r.empty() && !fs::exists(r, ec); r = r.parent_path()) missing.push_back(r);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
            throw JobFailure("cannot create the folder '" + it->string() + "': " + std::strerror(errno));
        made_.push_back({nullptr, it->string()});
    }
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw JobFailure("cannot open the folder '" + root_ + "': " + std::strerror(errno));
    fs::path shown(root_);
    auto holder = std::make_shared<Folder>();  // the folder `fd` is, while walking down
    holder->fd = fd;
    holder->shown = root_;
    for (const fs::path& part : fs::path(parent)) {
        shown /= part;
        int next = ::openat(holder->fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(holder->fd, part.c_str(), 0777) != 0 && errno != EEXIST)
                throw JobFailure("cannot create the folder '" + shown.string() + "': " + std::strerror(errno));
            made_.push_back({holder, part.string()});
            next = ::openat(holder->fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            struct stat st;
            if (::fstatat(holder->fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                throw JobFailure("'" + shown.string() + "' is a symbolic link: folders below '" + root_ +
                                 "' are not followed");
            throw JobFailure("cannot open the folder '" + shown.string() + "': " + std::strerror(errno));
        }
        auto below = std::make_shared<Folder>();
        below->fd = next;
        below->shown = shown.string();
        holder = below;
    }
    holder->key = key;
    folders_.push_back(holder);
    return holder;
}

void OutputPlan::prepare(File& f) {
    const std::string given = f.name;
    f.folder = folderOf(given, f.name);
    f.metaName = fs::path(metaPathFor(f.name)).filename().string();
    struct stat st;
    // Below a root nothing is followed; a path the person typed is.
    const int follow = root_.empty() ? 0 : AT_SYMLINK_NOFOLLOW;
    const bool exists = ::fstatat(f.folder->fd, f.name.c_str(), &st, follow) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw JobFailure("'" + f.shown + "' is a folder");
    if (exists && isSpecial(st.st_mode)) {
        f.special = true;
        f.target = root_.empty() ? f.shown : f.folder->pathOf(f.name);
        return;
    }
    cleanStale(f.folder->fd, f.name);
    if (withSigmf_) cleanStale(f.folder->fd, f.metaName);
    f.tempFd = createTemporary(f.folder->fd, f.name, f.tempName, f.shown);
    if (exists && S_ISREG(st.st_mode)) f.mode = st.st_mode & 07777;
    f.target = f.folder->pathOf(f.tempName);
}

void OutputPlan::begin() {
    tidy_ = std::make_unique<KeepFilesTidy>();
    setOutputsInPlace(false);
    begun_ = true;
    gActive = this;
    for (File& f : files_) prepare(f);
}

void OutputPlan::writeMetaTemp(File& f) {
    const int fd = createTemporary(f.folder->fd, f.metaName, f.metaTemp, metaPathFor(f.shown));
    const bool ok = writeAll(fd, f.record.dump(2) + "\n") && ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (!ok) throw JobFailure("cannot write '" + metaPathFor(f.shown) + "': " + std::strerror(e));
}

void OutputPlan::startWriteback() const {
#ifdef SYNC_FILE_RANGE_WRITE
    // Errors are the commit's fsync's to report.
    for (const File& f : files_)
        if (f.tempFd >= 0) ::sync_file_range(f.tempFd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void OutputPlan::makeDurable(File& f) {
    if (f.special) return;
    // A replaced file keeps its permissions; only now, since the job opened the temporary by name.
    if (f.mode) ::fchmod(f.tempFd, *f.mode);
    if (::fsync(f.tempFd) != 0) throw JobFailure("cannot write '" + f.shown + "': " + std::strerror(errno));
    if (withSigmf_) writeMetaTemp(f);
}

// Each file on a thread of its own (a few at most): every sync waits on the
// disk, and side by side the waits overlap (16 outputs: 27 ms in a row, a
// few ms side by side). A thread the system refuses leaves its files to the
// others. The first failure in the order of the outputs is the one reported.
void OutputPlan::makeAllDurable() {
    constexpr size_t kMaxThreads = 16;
    std::vector<std::string> failures(files_.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < files_.size();) try {
                makeDurable(files_[i]);
            } catch (const std::exception& e) {  // nothing may leave a thread
                failures[i] = e.what();
            }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min(files_.size(), kMaxThreads) - 1;
    for (size_t h = 0; h < wanted; ++h) try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    work();
    for (std::thread& t : helpers) t.join();
    for (const std::string& m : failures)
        if (!m.empty()) throw JobFailure(m);
}

void OutputPlan::commit() {
    // The new files whole on the disk before any old one goes.
    if (!files_.empty()) makeAllDurable();
    // 1. No old record is left to describe the new data.
    for (File& f : files_) {
        if (f.special || f.metaName == f.name) continue;
        if (!withSigmf_ && !isOurRecord(f.folder->fd, f.metaName)) continue;
        if (::unlinkat(f.folder->fd, f.metaName.c_str(), 0) != 0 && errno != ENOENT)
            throw JobFailure("cannot remove the old '" + metaPathFor(f.shown) + "': " + std::strerror(errno));
    }
    // 2. The data.
    for (File& f : files_) {
        if (f.special) continue;
        if (::renameat(f.folder->fd, f.tempName.c_str(), f.folder->fd, f.name.c_str()) != 0)
            throw JobFailure("cannot put '" + f.shown + "' in place: " + std::strerror(errno));
        f.tempName.clear();
    }
    // 3. The renames durable before any record vouches for them.
    for (const auto& folder : folders_) syncFolder(folder->shown, folder->fd);
    // 4. The records.
    for (File& f : files_) {
        if (f.metaTemp.empty()) continue;
        if (::renameat(f.folder->fd, f.metaTemp.c_str(), f.folder->fd, f.metaName.c_str()) != 0)
            throw JobFailure("cannot put '" + metaPathFor(f.shown) + "' in place: " + std::strerror(errno));
        f.metaTemp.clear();
    }
    for (const auto& folder : folders_) syncFolder(folder->shown, folder->fd);
    for (File& f : files_) {
        if (f.tempFd >= 0) ::close(f.tempFd);
        f.tempFd = -1;
    }
    committed_ = true;
    setOutputsInPlace(true);
    tidy_->release();
}

std::string OutputPlan::withFinalNames(std::string message) const {
    for (const File& f : files_) {
        if (f.target.empty() || f.target == f.shown) continue;
        for (size_t at = message.find(f.target); at != std::string::npos; at = message.find(f.target, at))
            message.replace(at, f.target.size(), f.shown);
    }
    return message;
}

// Only what this run made goes: its temporaries, then its empty folders.
void OutputPlan::undo() noexcept {
    for (File& f : files_) {
        if (f.tempFd >= 0) ::close(f.tempFd);
        f.tempFd = -1;
        if (!f.folder) continue;
        if (!f.tempName.empty()) ::unlinkat(f.folder->fd, f.tempName.c_str(), 0);
        if (!f.metaTemp.empty()) ::unlinkat(f.folder->fd, f.metaTemp.c_str(), 0);
    }
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        if (it->first)
            ::unlinkat(it->first->fd, it->second.c_str(), AT_REMOVEDIR);  // only while empty
        else
            ::rmdir(it->second.c_str());
    }
}

}  // namespace corvane::cli
