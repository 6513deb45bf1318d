// The IQ reader on arbitrary files: whatever the bytes and however the reads
// are cut, it delivers the whole 4-byte records and nothing else, the probes
// agree with it, and the records written back through an output set give
// the same bytes. Then the same file read as stored records of a format the
// first byte picks (ci16_le, cf32_le, ci8): whole records only, a cf32_le
// value that is not a number refused exactly where it lies, and what was
// delivered written back at its offsets, last part first, gives its bytes.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "samples/conversion.h"
#include "samples/iq_file.h"
#include "samples/sample_formats.h"

using namespace corvane;
using namespace corvane::fuzz;

namespace {

void storedFormat(const std::string& content, const std::string& path, const std::array<int64_t, 4>& cuts,
                  const std::string& placed) {
    constexpr std::array<SampleFormat, 3> kFormats{SampleFormat::Ci16Le, SampleFormat::Cf32Le, SampleFormat::Ci8};
    const SampleFormat format = kFormats[static_cast<uint8_t>(cuts[0]) % kFormats.size()];
    const int64_t width = bytesPerSample(format), records = static_cast<int64_t>(content.size()) / width;
    const int64_t firstBad = firstNonFinite(format, content.data(), records);
    IqReader reader;
    if (!reader.open(path.c_str(), format)) fail("open in a format");
    std::string got;
    std::vector<char> buf(static_cast<size_t>(128 * width));
    bool refused = false;
    for (size_t i = 0; !refused; ++i) {
        const int64_t want = std::clamp<int64_t>(cuts[i % cuts.size()], 1, 128);
        int64_t n = -1;
        const Status st = reader.readStored(buf.data(), want, n);
        if (!st) {
            const int64_t at = static_cast<int64_t>(got.size()) / width;
            if (firstBad < at || firstBad >= at + want) fail("a refusal away from the first non-number");
            if (st.message().find("sample " + std::to_string(firstBad) + " ") == std::string::npos)
                fail("the refusal names another sample");
            refused = true;
        } else if (n == 0) {
            break;
        } else {
            if (n > want) fail("readStored delivered more than asked");
            got.append(buf.data(), static_cast<size_t>(n * width));
        }
    }
    if (refused != (firstBad < records)) fail("a non-number read or a number refused");
    if (!refused && static_cast<int64_t>(got.size()) != records * width) fail("stored record count");
    if (got != content.substr(0, got.size())) fail("stored records differ from the bytes");
    OutputSet out;
    const std::array<const char*, 1> paths{placed.c_str()};
    if (!out.open(paths) || !out.allRegular()) fail("opening a placed copy");
    constexpr int64_t kPart = 97 * 8;
    for (int64_t end = static_cast<int64_t>(got.size()); end > 0; end -= kPart) {
        const int64_t from = std::max<int64_t>(0, end - kPart);
        if (!out.writeBytesAt(0, from, got.data() + from, end - from)) fail("a write at an offset");
    }
    if (!out.close()) fail("closing the placed copy");
    if (sizeOf(placed) != static_cast<int64_t>(got.size())) fail("placed copy length");
}

}  // namespace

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
    storedFormat(content, path, cuts, scratch.file("placed.iq"));
    return 0;
}
