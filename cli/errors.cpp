#include "errors.h"

namespace corvane::cli {

std::string excerpt(std::string_view text) {
    constexpr size_t kMax = 80;
    if (text.size() <= kMax) return std::string(text);
    size_t n = kMax;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // not inside a UTF-8 character
    return std::string(text.substr(0, n)) + "...";
}

void throwIfFailed(const Status& status) {
    switch (status.code()) {
        case Status::Code::Ok:
            return;
        case Status::Code::InvalidArgument:
            throw UsageError("", status.message());
        case Status::Code::Interrupted:
            throw Interrupted();
        case Status::Code::FileError:
        case Status::Code::ResourceError:
        case Status::Code::Internal:
            break;
    }
    throw JobFailure(status.message());
}

}  // namespace corvane::cli
