#include "errors.h"

#include <algorithm>
#include <cstdio>

namespace corvane::cli {

// Control characters shown as \xNN, so that a message stays one line and
// cannot drive the terminal.
std::string excerpt(std::string_view text) {
    constexpr size_t kMax = 80;
    size_t n = std::min(text.size(), kMax);
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;  // not inside a UTF-8 character
    std::string out;
    for (const char c : text.substr(0, n)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return n < text.size() ? out + "..." : out;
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
