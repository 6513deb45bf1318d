// What the machine can do to a call: a full disk, a file system filled on
// purpose, inputs that change while they are read, inputs the caller may not
// read, and paths that name a folder, a pipe or a device. Each must give the
// documented result without a crash or a hang.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/merge_result.h"
#include "corvane_ext.h"
#include "export_fixtures.h"
#include "generators/generators.h"
#include "merge/merge.h"
#include "merge_helpers.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kRate = 1000000;
constexpr int32_t kMs = 100;              // 100000 samples, 400000 bytes per generated file
constexpr int64_t kFileBytes = 400000;
constexpr int64_t kInputSamples = 25000;  // 100000 bytes: the least a merge at 1 MHz takes
const int64_t kCentres[3] = {-1500000, 0, 1500000};

void writeInputs(const TempDir& dir, int64_t samples = kInputSamples) {
    for (int k = 1; k <= 3; ++k)
        writeIq(dir.file("in" + std::to_string(k) + ".iq"), tones(samples, 100000, {{3000.0 * k, 1111 * k}}));
}

// One call of every export that writes, outputs named by `out(k)` (k from 0)
// and inputs in1.iq .. in3.iq of `dir`. Merges at 1 MHz into 4 MHz (5 MHz
// for mergeSignalsEx_MN); the grid merge at 612500 into 3062500.
struct Call {
    std::string name;
    int outputs;
    std::function<int32_t(const TempDir& dir, const std::function<std::string(int)>& out)> run;
};

std::vector<Call> everyWriter() {
    static const double offsets[4] = {100, -200, 50, -50};
    std::vector<Call> calls = {
        {"genNoizes", 1, [](auto&, auto& o) { return genNoizes(o(0).c_str(), kRate, kMs, 1000), -1; }},
        {"genSatSignal", 2,
         [](auto&, auto& o) {
             double d;
             genSatSignal(kSat1, kSat2, kStation1, kStation2, kEmitter, kRate, kMs, o(0).c_str(), o(1).c_str(), &d);
             return -1;
         }},
        {"genSatSignals", 3,
         [](auto&, auto& o) {
             double d[2];
             genSatSignals(kSat1, kSat2, kSat3, kStation1, kStation2, kStation3, kEmitter, kRate, kMs, 10, offsets,
                           o(0).c_str(), o(1).c_str(), o(2).c_str(), d);
             return -1;
         }},
        {"genSatSignalsWithRef", 6,
         [](auto&, auto& o) {
             double d[4];
             genSatSignalsWithRef(kSat1, kSat2, kSat3, kStation1, kStation2, kStation3, kEmitter, kRefEmitter, kRate,
                                  kRate, kMs, 10, offsets, o(0).c_str(), o(1).c_str(), o(2).c_str(), o(3).c_str(),
                                  o(4).c_str(), o(5).c_str(), d);
             return -1;
         }},
        {"genSignalsWithDtDf", 2,
         [](auto&, auto& o) {
             genSignalsWithDtDf(o(0).c_str(), o(1).c_str(), kRate, kMs, 1e-5, 300, 10, 10);
             return -1;
         }},
        {"genSignalWithDtDf", 1,
         [](auto& dir, auto& o) {
             genSignalWithDtDf(dir.file("in1.iq").c_str(), o(0).c_str(), kRate, 1e-5, 300);
             return -1;
         }},
    };
    for (Export e : {Export::Two, Export::Ex, Export::MN, Export::M})
        calls.push_back({exportName(e), 1, [e](auto& dir, auto& o) {
                             const std::string a = dir.file("in1.iq"), b = dir.file("in2.iq"), c = dir.file("in3.iq");
                             const char* in[3] = {a.c_str(), b.c_str(), c.c_str()};
                             if (e == Export::M) {
                                 const int64_t centres[3] = {-1000000, 0, 1000000};
                                 return callExport(e, 612500, in, centres, 3062500, o(0).c_str());
                             }
                             return callExport(e, kRate, in, kCentres, e == Export::MN ? 5000000 : 4000000,
                                               o(0).c_str());
                         }});
    return calls;
}

using Files = std::map<std::string, int64_t>;

bool isMerge(const Call& c) { return c.name.rfind("merge", 0) == 0; }

std::string outName(int k) { return "out" + std::to_string(k) + ".iq"; }

// The inputs as written, and nothing else.
Files inputsOnly() {
    Files f;
    for (int k = 1; k <= 3; ++k) f["in" + std::to_string(k) + ".iq"] = 4 * kInputSamples;
    return f;
}

// What a call leaves when output `failed` fails its first write: outputs
// already opened stay, empty. genSatSignalsWithRef writes its reference set
// (outputs 3 to 5) first: a failure there leaves the measured set unopened,
// one in the measured set leaves the finished reference set.
Files afterFailedWrite(const Call& c, int failed) {
    Files f;
    for (int k = 0; k < c.outputs; ++k) {
        if (k == failed) continue;
        if (c.outputs == 6 && failed >= 3 && k < 3) continue;
        f[outName(k)] = c.outputs == 6 && failed < 3 && k >= 3 ? kFileBytes : 0;
    }
    return f;
}

Files merged(Files a, const Files& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// ---- full disks

// /dev/full takes the open and fails the first write: the call stops, every
// output it opened is left empty, a merge reports MergeFileError.
TEST(Faults, DevFullFailsEveryWriter) {
    for (const Call& c : everyWriter())
        for (int failed = 0; failed < c.outputs; ++failed) {
            SCOPED_TRACE(c.name + " with output " + std::to_string(failed + 1) + " on /dev/full");
            TempDir dir;
            writeInputs(dir);
            const int32_t r = c.run(dir, [&](int k) { return k == failed ? std::string("/dev/full") : dir.file(outName(k)); });
            EXPECT_EQ(r, isMerge(c) ? MergeFileError : -1);
            EXPECT_EQ(listing(dir.path()), merged(inputsOnly(), afterFailedWrite(c, failed)));
        }
}

// A tmpfs mounted in this process's own mount namespace: nothing outside the
// test sees it, and it goes with the process even if the test dies.
class SmallFileSystem {
public:
    // Empty when mounted; otherwise why not.
    std::optional<std::string> mount(const std::string& where, const std::string& size) {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("cannot unshare the mount namespace: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make mounts private: ") + std::strerror(errno);
        if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0)
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        where_ = where;
        return std::nullopt;
    }
    ~SmallFileSystem() {
        if (!where_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
    }
    static int64_t freeBytes(const std::string& where) {
        struct statvfs v;
        return ::statvfs(where.c_str(), &v) == 0 ? int64_t(v.f_bavail) * int64_t(v.f_frsize) : -1;
    }

private:
    std::string where_;
};

// A 1 MiB file system filled but for 64 KiB: every output is larger, so
// every writer fails partway. Its outputs are left empty and the space they
// took is free again; the filler is untouched.
TEST(Faults, FilledFileSystemLeavesEmptyOutputsAndFreesTheSpace) {
    TempDir dir;
    writeInputs(dir);
    const std::string small = dir.file("small");
    fs::create_directory(small);
    SmallFileSystem tmpfs;
    if (auto why = tmpfs.mount(small, "1m")) GTEST_SKIP() << *why << " (needs CAP_SYS_ADMIN)";

    const std::string filler = small + "/filler";
    writeBytes(filler, std::string(size_t(SmallFileSystem::freeBytes(small) - 65536), 'x'));
    const int64_t free = SmallFileSystem::freeBytes(small);
    ASSERT_GE(free, 65536);
    ASSERT_LT(free, 100000);
    const Files fillerOnly{{"filler", sizeOf(filler)}};

    for (const Call& c : everyWriter()) {
        SCOPED_TRACE(c.name);
        const int32_t r = c.run(dir, [&](int k) { return small + "/" + outName(k); });
        EXPECT_EQ(r, isMerge(c) ? MergeFileError : -1);
        // Every output opened is there and empty; the reference set fails
        // before the measured set is opened.
        Files expected = fillerOnly;
        for (int k = c.outputs == 6 ? 3 : 0; k < c.outputs; ++k) expected[outName(k)] = 0;
        EXPECT_EQ(listing(small), expected);
        EXPECT_EQ(SmallFileSystem::freeBytes(small), free);
        for (int k = 0; k < c.outputs; ++k) fs::remove(small + "/" + outName(k));
    }
    EXPECT_EQ(listing(dir.path()), merged(inputsOnly(), {{"small", -1}, {"small/filler", sizeOf(filler)}}));
}

// ---- inputs that change while they are read

constexpr int64_t kShiftBlock = int64_t{1} << 22;  // genSignalWithDtDf's block

// genSignalWithDtDf reads its input to the end as it is then: cut after the
// first block, the output ends where the input now ends; grown, the output
// takes the new samples too. Either way the output is whole samples of the
// input, delayed within its blocks: here zeros, since the input is sparse.
// On one thread each read follows the report of the block before; with
// threads the next block is read while this one is computed
// (test_overlapped_blocks).
TEST(Faults, RecordingShiftReadsTheInputAsItIsWhenRead) {
    const struct {
        const char* what;
        int64_t resizeTo;  // samples, after the first block
    } cases[] = {{"shrinks", kShiftBlock + kShiftBlock / 2}, {"grows", 3 * kShiftBlock + 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string in = dir.file("in.iq"), out = dir.file("out.iq");
        writeSparse(in, 4 * (2 * kShiftBlock + kShiftBlock / 2));
        JobOptions o;
        o.threads = 1;
        o.progress = [&](int64_t done, int64_t) {
            if (done == kShiftBlock) fs::resize_file(in, uintmax_t(4 * c.resizeTo));
            return true;
        };
        ASSERT_TRUE(shiftRecording(in.c_str(), out.c_str(), 8000, 0.000125, 100, o));
        EXPECT_EQ(sizeOf(out), 4 * c.resizeTo);
    }
}

// A merge takes the length it measured: an input growing during the merge
// adds nothing, and the output has the measured length.
TEST(Faults, MergeOfAGrowingInputTakesTheMeasuredLength) {
    TempDir dir;
    writeInputs(dir, 300000);  // three blocks of 100000 samples
    std::vector<MergeInput> inputs;
    std::vector<std::string> names;
    for (int k = 1; k <= 3; ++k) names.push_back(dir.file("in" + std::to_string(k) + ".iq"));
    for (int k = 0; k < 3; ++k) inputs.push_back({names[size_t(k)].c_str(), kCentres[k]});
    JobOptions o;
    o.progress = [&](int64_t done, int64_t) {
        if (done == 100000) fs::resize_file(names[1], 4 * 500000);
        return true;
    };
    const std::string out = dir.file("out.iq");
    EXPECT_EQ(mergeResultOf(mergeBands(MergeEngine::Dft, kRate, inputs, 5000000, out.c_str(), o)), MergeOk);
    EXPECT_EQ(sizeOf(out), 4 * 300000 * 5);
}

// Through the C interface, with a second thread cutting an input to a third
// of its length and restoring it as fast as it can while the call runs: the
// merge either completes (the input was whole whenever it was read) or
// reports MergeFileError with an empty output, never a short one.
TEST(Faults, InputCutAndRestoredByAnotherThreadDuringAMerge) {
    int completed = 0, refused = 0;
    for (int round = 0; round < 6; ++round) {
        TempDir dir;
        writeInputs(dir, 300000);
        const std::string in2 = dir.file("in2.iq"), out = dir.file("out.iq");
        std::atomic<bool> done{false};
        std::thread changer([&] {
            for (bool cut = true; !done; cut = !cut) {
                (void)::truncate(in2.c_str(), cut ? 4 * 100000 : 4 * 300000);
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (round + 1)));
            }
        });
        const std::string a = dir.file("in1.iq"), c = dir.file("in3.iq");
        const MergeResult r =
            mergeSignalsEx_MN(kRate, a.c_str(), kCentres[0], in2.c_str(), kCentres[1], c.c_str(), kCentres[2],
                              5000000, out.c_str());
        done = true;
        changer.join();
        if (r == MergeOk) {
            ++completed;
            // Measured while cut or whole: a third or all of the input.
            EXPECT_TRUE(sizeOf(out) == 4 * 100000 * 5 || sizeOf(out) == 4 * 300000 * 5) << sizeOf(out);
        } else {
            ++refused;
            EXPECT_EQ(r, MergeFileError);
            EXPECT_TRUE(sizeOf(out) <= 0) << sizeOf(out);
        }
    }
    std::cout << completed << " merges completed, " << refused << " refused\n";
}

// ---- permissions, as a user the permissions apply to

// Runs `body` as `nobody` in a child process (as root, permissions would be
// bypassed) and returns its exit code; nullopt when no such user can be
// taken on. Every failure inside the child is one bit of the code.
std::optional<int> asNobody(const std::function<int()>& body) {
    if (::geteuid() != 0) return body();
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return std::nullopt;
    return WEXITSTATUS(status);
}

// An input the caller may not read, a folder it may not write to, and an
// existing output it may not overwrite: nothing is written and nothing
// changes. The generators create nothing (a created sibling is removed);
// the merges report MergeFileError.
TEST(Faults, UnreadableInputsAndUnwritablePlaces) {
    TempDir dir;
    writeInputs(dir);
    const std::string locked = dir.file("locked.iq"), ro = dir.file("ro"), rw = dir.file("rw");
    const std::string keep = rw + "/keep.iq";
    writeIq(locked, tones(kInputSamples, 100000, {{1000, 5}}));
    fs::create_directory(ro);
    fs::create_directory(rw);
    writeBytes(keep, "precious");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::none);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(rw, fs::perms::all);
    fs::permissions(keep, fs::perms::owner_read | fs::perms::others_read);
    for (int k = 1; k <= 3; ++k) fs::permissions(dir.file("in" + std::to_string(k) + ".iq"), fs::perms::all);

    const auto code = asNobody([&] {
        int failures = 0;
        const std::string a = dir.file("in1.iq"), b = dir.file("in2.iq"), c = dir.file("in3.iq");
        if (::access(locked.c_str(), R_OK) == 0) return 254;  // permissions do not apply: nothing to test
        genSignalWithDtDf(locked.c_str(), (rw + "/shifted.iq").c_str(), kRate, 0, 0);
        if (mergeSignalsEx_MN(kRate, a.c_str(), kCentres[0], locked.c_str(), kCentres[1], c.c_str(), kCentres[2],
                              5000000, (rw + "/m1.iq").c_str()) != MergeFileError)
            failures |= 1;
        if (mergeSignals(kRate, locked.c_str(), kCentres[0], b.c_str(), kCentres[1], 4000000, (rw + "/m2.iq").c_str()) !=
            MergeFileError)
            failures |= 2;
        genNoizes((ro + "/noise.iq").c_str(), kRate, kMs, 100);
        genSignalsWithDtDf((rw + "/p1.iq").c_str(), (ro + "/p2.iq").c_str(), kRate, kMs, 0, 0, 10, 10);
        genSignalWithDtDf(a.c_str(), keep.c_str(), kRate, 0, 0);
        if (mergeSignalsEx(kRate, a.c_str(), kCentres[0], b.c_str(), kCentres[1], c.c_str(), kCentres[2], 4000000,
                           keep.c_str()) != MergeFileError)
            failures |= 4;
        return failures;
    });
    if (!code) GTEST_SKIP() << "cannot run as the user nobody";
    if (*code == 254) GTEST_SKIP() << "permissions do not apply to this user";
    EXPECT_EQ(*code, 0) << "failed checks (bits): " << *code;
    EXPECT_EQ(listing(rw), (Files{{"keep.iq", 8}}));
    EXPECT_EQ(readBytes(keep), "precious");
    EXPECT_TRUE(fs::is_empty(ro));
}

// ---- paths that name a folder, a pipe or a device

// As inputs they are not regular files: no output, MergeFileError, and a
// pipe without a writer does not hang the call.
TEST(Faults, FolderPipeOrDeviceAsInput) {
    TempDir dir;
    writeInputs(dir);
    const std::string folder = dir.file("folder"), pipe = dir.file("pipe"), link = dir.file("link");
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory_symlink(folder, link);
    const Files before = listing(dir.path());
    for (const std::string& bad : {folder, pipe, link, std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(bad);
        genSignalWithDtDf(bad.c_str(), dir.file("out.iq").c_str(), kRate, 0, 0);
        for (Export e : {Export::Two, Export::Ex, Export::MN})
            for (int k = 0; k < inputCount(e); ++k) {
                std::string names[3] = {dir.file("in1.iq"), dir.file("in2.iq"), dir.file("in3.iq")};
                names[k] = bad;
                const char* in[3] = {names[0].c_str(), names[1].c_str(), names[2].c_str()};
                EXPECT_EQ(callExport(e, kRate, in, kCentres, e == Export::MN ? 5000000 : 4000000,
                                     dir.file("out.iq").c_str()),
                          MergeFileError)
                    << exportName(e) << " input " << k + 1;
            }
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// As outputs a folder and a pipe without a reader cannot be opened: every
// writer writes nothing and removes the siblings it created.
TEST(Faults, FolderOrPipeWithoutReaderAsOutput) {
    TempDir dir;
    writeInputs(dir);
    const std::string folder = dir.file("folder"), pipe = dir.file("pipe");
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const Files before = listing(dir.path());
    for (const std::string& bad : {folder, pipe})
        for (const Call& c : everyWriter())
            for (int j = 0; j < c.outputs; ++j) {
                SCOPED_TRACE(c.name + " with output " + std::to_string(j + 1) + " " + bad);
                const int32_t r = c.run(dir, [&](int k) { return k == j ? bad : dir.file(outName(k)); });
                EXPECT_EQ(r, isMerge(c) ? MergeFileError : -1);
                // The reference set is written before a bad measured path is opened.
                Files expected = before;
                if (c.outputs == 6 && j < 3)
                    for (int k = 3; k < 6; ++k) expected[outName(k)] = kFileBytes;
                EXPECT_EQ(listing(dir.path()), expected);
                for (int k = 3; k < 6; ++k) fs::remove(dir.file(outName(k)));
            }
}

// A pipe with a reader and /dev/null are written like files: the reader
// receives exactly the bytes the same seeded call writes into a file, and
// /dev/null may take several outputs of one call.
TEST(Faults, PipeWithReaderAndDevNullAsOutputs) {
    TempDir dir;
    const std::string pipe = dir.file("pipe"), file1 = dir.file("p1.iq"), file2 = dir.file("p2.iq"),
                      twin = dir.file("twin.iq");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) received.append(buf, size_t(n));
        ::close(fd);
    });
    // The reader's open may come after the call's: retry until it is there.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        genSignalsWithDtDfSeeded(pipe.c_str(), file2.c_str(), kRate, kMs, 1e-5, 300, 10, 10, 42);
        if (sizeOf(file2) == kFileBytes) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.join();
    genSignalsWithDtDfSeeded(twin.c_str(), file1.c_str(), kRate, kMs, 1e-5, 300, 10, 10, 42);
    EXPECT_EQ(received.size(), size_t(kFileBytes));
    EXPECT_TRUE(received == readBytes(twin));
    EXPECT_TRUE(readBytes(file1) == readBytes(file2));

    const Files before = listing(dir.path());
    genSignalsWithDtDf("/dev/null", "/dev/null", kRate, kMs, 1e-5, 300, 10, 10);
    genNoizes("/dev/null", kRate, kMs, 100);
    writeInputs(dir);
    const std::string a = dir.file("in1.iq"), b = dir.file("in2.iq");
    EXPECT_EQ(mergeSignals(kRate, a.c_str(), kCentres[0], b.c_str(), kCentres[1], 4000000, "/dev/null"), MergeOk);
    EXPECT_EQ(listing(dir.path()), merged(before, inputsOnly()));
}

}  // namespace
