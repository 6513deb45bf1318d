// What an internal job reports: a kind a caller can act on and a sentence a
// person can read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace corvane {

class Status {
public:
    enum class Code {
        Ok,
        InvalidArgument,  // the request itself cannot be carried out
        FileError,        // a file could not be opened, read, written or closed
        ResourceError,    // memory or a transform plan is unavailable
        Interrupted,      // the caller's progress callback asked to stop
        Internal,         // an unexpected failure caught at a boundary
    };

    Status() = default;
    static Status ok() { return {}; }
    // `rule`: which of the job's own rules the request broke, for callers
    // that answer each differently; the job's layer numbers them, 0 when it
    // does not tell them apart.
    static Status invalid(std::string m, int32_t rule = 0) { return {Code::InvalidArgument, std::move(m), rule}; }
    static Status file(std::string m) { return {Code::FileError, std::move(m)}; }
    static Status resource(std::string m) { return {Code::ResourceError, std::move(m)}; }
    static Status interrupted() { return {Code::Interrupted, "interrupted"}; }
    static Status internal(std::string m) { return {Code::Internal, std::move(m)}; }

    bool isOk() const { return code_ == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return code_; }
    const std::string& message() const { return message_; }
    int32_t rule() const { return rule_; }

private:
    Status(Code c, std::string m, int32_t rule = 0) : code_(c), message_(std::move(m)), rule_(rule) {}
    Code code_ = Code::Ok;
    std::string message_;
    int32_t rule_ = 0;
};

}  // namespace corvane
