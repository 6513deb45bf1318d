/*
 * Exercises sample files on disk from both sides: OutputSet writes blocks of samples to a group of
 * files, while IqReader and the path probes look at what is stored. An output set is opened with
 * all its paths at once, takes blocks by output index and must be closed for its data to stay. The
 * group stands or falls together, so one bad path or failed write affects the other outputs as
 * well. Failures come back as a Status, and the tests then check the files themselves for lost or
 * leftover data.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "samples/iq_file.h"
#include "support/iq_io.h"
#include "support/temp_dir.h"

using namespace corvane;
using corvane::test::TempDir;
namespace fs = std::filesystem;

TEST(IqFile, StoredBytesAreLittleEndianPairs) {
    TempDir dir;
    const std::string p = dir.file("a.iq");
    OutputSet out;
    const std::array<const char*, 1> paths{p.c_str()};
    ASSERT_TRUE(out.open(paths));
    short2 s{1, -2};
    ASSERT_TRUE(out.append(0, &s, 1));
    ASSERT_TRUE(out.close());
    // -2 is fffe in two's complement, stored low byte first. The length 4 is needed because the
    // literal contains a zero byte, where a plain C string would end.
    EXPECT_EQ(test::readBytes(p), std::string("\x01\x00\xfe\xff", 4));
}

TEST(IqFile, BlocksAppendInOrderAndEmptyBlocksWriteNothing) {
    TempDir dir;
    const std::string p = dir.file("a.iq");
    OutputSet out;
    const std::array<const char*, 1> paths{p.c_str()};
    ASSERT_TRUE(out.open(paths));
    short2 five[5], three[3];
    for (int i = 0; i < 5; ++i) five[i] = {int16_t(i), int16_t(-i)};
    // Carries on from the first block, so x runs from 0 to 7 over the file and a lost, repeated or
    // swapped block shows up.
    for (int i = 0; i < 3; ++i) three[i] = {int16_t(5 + i), int16_t(-5 - i)};
    ASSERT_TRUE(out.append(0, five, 5));
    // The pointer is valid and only the count is zero. Had anything been written, the file would
    // hold more than 8 samples.
    ASSERT_TRUE(out.append(0, three, 0));
    ASSERT_TRUE(out.append(0, three, 3));
    ASSERT_TRUE(out.close());
    auto back = test::readIq(p);
    ASSERT_EQ(back.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(back[i].x, i);
}

TEST(IqFile, TrailingBytesAreNotASample) {
    TempDir dir;
    const std::string p = dir.file("odd.iq");
    // 23 bytes are five 4-byte samples and 3 bytes over.
    test::writeBytes(p, std::string(4 * 5 + 3, '\x07'));
    EXPECT_EQ(sampleCountOfPath(p.c_str()), 5);
    IqReader r;
    ASSERT_TRUE(r.open(p.c_str()));
    short2 buf[16];
    // Starts at a value no read delivers, so the count must come from the call.
    int64_t got = -1;
    ASSERT_TRUE(r.read(buf, 16, got));
    EXPECT_EQ(got, 5);
    // The end of the file is a success with zero samples, not an error.
    ASSERT_TRUE(r.read(buf, 16, got));
    EXPECT_EQ(got, 0);
    // A file too short for one sample has a count of 0, while a missing file has no count at all.
    test::writeBytes(p, "abc");
    EXPECT_EQ(sampleCountOfPath(p.c_str()), 0);
    EXPECT_FALSE(sampleCountOfPath(dir.file("missing").c_str()).has_value());
}

TEST(IqFile, ProbesTellRegularFilesFromTheRest) {
    TempDir dir;
    test::writeBytes(dir.file("f"), "1234");
    EXPECT_TRUE(isRegularFile(dir.file("f").c_str()));
    EXPECT_FALSE(isRegularFile(dir.path().c_str()));
    EXPECT_FALSE(isRegularFile("/dev/null"));
    EXPECT_FALSE(isRegularFile(dir.file("missing").c_str()));
    EXPECT_FALSE(isRegularFile(nullptr));
}

TEST(IqFile, FullDiskStopsAndLeavesEveryOutputEmpty) {
    TempDir dir;
    const std::string good = dir.file("good.iq");
    OutputSet out;
    // On Linux /dev/full opens normally and fails each write for lack of space, so the error
    // arises in append and not in open.
    const std::array<const char*, 2> paths{good.c_str(), "/dev/full"};
    ASSERT_TRUE(out.open(paths));
    std::vector<short2> block(1000, short2{3, 4});
    ASSERT_TRUE(out.append(0, block.data(), 1000));
    Status s = out.append(1, block.data(), 1000);
    EXPECT_EQ(s.code(), Status::Code::FileError);
    EXPECT_NE(s.message().find("/dev/full"), std::string::npos);
    // The failure was on output 1, yet output 0 refuses data too.
    EXPECT_FALSE(out.append(0, block.data(), 1000));  // stopped
    EXPECT_FALSE(out.close());
    EXPECT_EQ(test::sizeOf(good), 0);
}

TEST(IqFile, UnopenableOutputLeavesNoFileAndExistingFilesUntouched) {
    TempDir dir;
    const std::string fresh = dir.file("fresh.iq"), existing = dir.file("existing.iq");
    test::writeBytes(existing, "keep me!");
    const std::string bad = dir.file("no/such/dir/x.iq");
    OutputSet out;
    // The bad path comes last, so the set has already dealt with the other two when it fails: the
    // new file must be gone and the existing one must not have been truncated.
    const std::array<const char*, 3> paths{fresh.c_str(), existing.c_str(), bad.c_str()};
    Status s = out.open(paths);
    EXPECT_EQ(s.code(), Status::Code::FileError);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(test::readBytes(existing), "keep me!");
}

TEST(IqFile, AliasedOutputsAreRefused) {
    TempDir dir;
    const std::string a = dir.file("a.iq"), link = dir.file("b.iq"), fresh = dir.file("new.iq");
    test::writeBytes(a, "data");
    // A hard link gives one file two names with nothing in common, so comparing paths as text
    // would miss it.
    ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);
    // Joining with "." is not normalised, so this is a second spelling of a file that does not
    // exist before open.
    const std::string dotted = (dir.path() / "." / "new.iq").string();
    struct Case {
        std::vector<const char*> paths;
    } cases[] = {{{a.c_str(), link.c_str()}}, {{fresh.c_str(), dotted.c_str()}}, {{a.c_str(), a.c_str()}}};
    for (auto& c : cases) {
        OutputSet out;
        EXPECT_EQ(out.open(c.paths).code(), Status::Code::FileError);
        EXPECT_EQ(test::readBytes(a), "data");
        EXPECT_FALSE(fs::exists(fresh));
    }
}

TEST(IqFile, OutputNamingAnInputIsRefused) {
    TempDir dir;
    const std::string in = dir.file("in.iq");
    test::writeBytes(in, "samples!");
    IqReader r;
    ASSERT_TRUE(r.open(in.c_str()));
    // Taken from the open reader, the identity stands for the file itself, which is why the
    // different spelling below is still recognised.
    const FileIdentity ids[] = {r.identity()};
    const std::string spelled = (dir.path() / "." / "in.iq").string();
    OutputSet out;
    const std::array<const char*, 1> paths{spelled.c_str()};
    EXPECT_EQ(out.open(paths, ids).code(), Status::Code::FileError);
    EXPECT_EQ(test::readBytes(in), "samples!");
}

TEST(IqFile, DirectoryAndFifoWithoutReaderFailInsteadOfHanging) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    // A plain open of a FIFO for writing blocks until someone opens it for reading, and here
    // nobody does.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {dir.path().string(), fifo}) {
        OutputSet out;
        const std::array<const char*, 1> paths{p.c_str()};
        EXPECT_EQ(out.open(paths).code(), Status::Code::FileError) << p;
    }
    IqReader r;
    // The system allows a directory to be opened read-only, so a reader relying on that call alone
    // would accept it.
    EXPECT_FALSE(r.open(dir.path().c_str()));
}

TEST(IqFile, AbandonedOutputsAreEmpty) {
    TempDir dir;
    const std::string p = dir.file("a.iq");
    {
        OutputSet out;
        const std::array<const char*, 1> paths{p.c_str()};
        ASSERT_TRUE(out.open(paths));
        short2 s{1, 1};
        ASSERT_TRUE(out.append(0, &s, 1));
    }  // destroyed without close
    // The append succeeded, but without close the destructor discards the sample, so a partial
    // result cannot pass for a finished one.
    EXPECT_EQ(test::sizeOf(p), 0);
}
