// What an internal job reports: a kind a caller can act on and a sentence a
// person can read.
#pragma once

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
    static Status invalid(std::string m) { return {Code::InvalidArgument, std::move(m)}; }
    static Status file(std::string m) { return {Code::FileError, std::move(m)}; }
    static Status resource(std::string m) { return {Code::ResourceError, std::move(m)}; }
    static Status interrupted() { return {Code::Interrupted, "interrupted"}; }
    static Status internal(std::string m) { return {Code::Internal, std::move(m)}; }

    bool isOk() const { return code_ == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    Status(Code c, std::string m) : code_(c), message_(std::move(m)) {}
    Code code_ = Code::Ok;
    std::string message_;
};

}  // namespace corvane
