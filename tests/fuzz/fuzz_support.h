// What the fuzz targets share: a reader of little-endian values off the
// front of the input (zeros once it runs out), pickers that mix the values
// most likely to break a call (limits, non-numbers, signs) with arbitrary
// ones, and a private folder that every run starts from empty.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace corvane::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    template <class T>
    T raw() {
        uint8_t b[sizeof(T)] = {};
        for (auto& v : b) v = byte();
        T t;
        std::memcpy(&t, b, sizeof t);
        return t;
    }
    // Up to `most` of the remaining bytes, taking a length from the input.
    std::string bytes(size_t most) {
        const size_t want = std::min<size_t>(raw<uint16_t>(), most);
        const size_t n = std::min(want, size_ - std::min(pos_, size_));
        std::string s(reinterpret_cast<const char*>(data_ + std::min(pos_, size_)), n);
        pos_ += n;
        return s;
    }

    // One of `specials` when the selector byte lands on it, otherwise an
    // arbitrary value of the type.
    template <class T, size_t N>
    T pick(const T (&specials)[N]) {
        const uint8_t s = byte();
        return s < N ? specials[s] : raw<T>();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
inline constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();

// A finding: printed, then a crash libFuzzer keeps the input of.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

// A folder of this process, emptied before every run and removed at exit.
class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    void clear() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline int64_t sizeOf(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return -1;
    return static_cast<int64_t>(std::filesystem::file_size(path, ec));
}

}  // namespace corvane::fuzz
