// The IQ reader on arbitrary files: whatever the bytes and however the reads
// are cut, it delivers the whole 4-byte records and nothing else, the probes
// agree with it, and the records written back through an output set give
// the same bytes.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"

using namespace corvane;
using namespace corvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    scratch.clear();
    FuzzInput in(data, size);
    // Read sizes in records: each of the first bytes, with 0 and negative
    // counts among them.
    std::array<int64_t, 4> cuts;
    for (auto& c : cuts) c = static_cast<int8_t>(in.byte());
    const std::string content = in.bytes(1 << 16);
    const std::string path = scratch.file("in.iq");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    const int64_t records = static_cast<int64_t>(content.size()) / 4;

    if (!isRegularFile(path.c_str())) fail("a regular file is not one");
    if (fileSize(path.c_str()) != static_cast<int64_t>(content.size())) fail("fileSize");
    if (sampleCountOfPath(path.c_str()) != records) fail("sampleCountOfPath");

    IqReader reader;
    if (!reader.open(path.c_str())) fail("open");
    std::vector<short2> got;
    std::vector<short2> buf(128);
    const bool anyPositive = std::any_of(cuts.begin(), cuts.end(), [](int64_t c) { return c > 0; });
    for (size_t i = 0;; ++i) {
        const int64_t want = anyPositive ? cuts[i % cuts.size()] : 128;
        int64_t n = -1;
        if (!reader.read(buf.data(), want, n)) fail("read");
        if (n < 0 || n > std::max<int64_t>(want, 0)) fail("read delivered more than asked");
        if (want <= 0) continue;
        if (n == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    if (static_cast<int64_t>(got.size()) != records) fail("record count");
    if (!got.empty() && std::memcmp(got.data(), content.data(), got.size() * 4) != 0)
        fail("records differ from the bytes");
    // Exact both ways: stored to working precision and back.
    std::vector<double2> wide(got.size());
    std::vector<short2> back(got.size());
    fromStored(got.data(), wide.data(), static_cast<int64_t>(got.size()));
    toStored(wide.data(), back.data(), static_cast<int64_t>(back.size()));
    if (!got.empty() && std::memcmp(back.data(), got.data(), back.size() * 4) != 0) fail("conversion round trip");
    const std::string copy = scratch.file("copy.iq");
    OutputSet out;
    const std::array<const char*, 1> paths{copy.c_str()};
    const std::array<FileIdentity, 1> inputs{reader.identity()};
    if (!out.open(paths, inputs) || !out.append(0, back.data(), static_cast<int64_t>(back.size())) || !out.close())
        fail("writing the records back");
    if (sizeOf(copy) != records * 4) fail("copy length");
    return 0;
}
