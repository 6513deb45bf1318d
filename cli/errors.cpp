#include "errors.h"

namespace corvane::cli {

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
