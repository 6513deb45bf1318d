#include "parallel/block_relay.h"

namespace corvane {

void BlockRelay::startFirstRead() {
    if (!overlap_ || firstReadStarted_) return;
    firstReadStarted_ = true;
    reader_.start([this] { return steps_.read(0, nextGot_); });
}

Status BlockRelay::run() { return overlap_ ? runOverlapped() : runInRow(); }

Status BlockRelay::runInRow() {
    for (int64_t t = 0;;) {
        int64_t got = 0;
        if (Status s = steps_.read(0, got); !s) return s;
        if (got == 0) return Status::ok();
        steps_.compute(0, got, t);
        t += got;
        if (Status s = steps_.write(0, got); !s) return s;
        if (!steps_.progress(t)) return Status::interrupted();
    }
}

Status BlockRelay::runOverlapped() {
    // Block k lives in slot k % 3: while it is computed, block k + 1 is read
    // into the next slot and block k - 1 written from the one before. Each
    // step waits for the one that last used its slot; the writer is always
    // waited for before the loop ends.
    startFirstRead();
    BackgroundStep writer;
    if (Status s = reader_.wait(); !s) return s;
    int64_t t = 0;
    for (int64_t k = 0; nextGot_ > 0; ++k) {
        const int64_t n = nextGot_;
        const auto slot = static_cast<int>(k % 3);
        nextGot_ = 0;
        reader_.start([this, next = static_cast<int>((k + 1) % 3)] { return steps_.read(next, nextGot_); });
        steps_.compute(slot, n, t);
        if (Status s = writer.wait(); !s) {
            reader_.wait();
            return s;
        }
        if (k > 0 && !steps_.progress(t)) {
            reader_.wait();
            return Status::interrupted();
        }
        writer.start([this, slot, n] { return steps_.write(slot, n); });
        t += n;
        if (Status s = reader_.wait(); !s) {
            writer.wait();
            return s;
        }
    }
    if (Status s = writer.wait(); !s) return s;
    if (t > 0 && !steps_.progress(t)) return Status::interrupted();
    return Status::ok();
}

}  // namespace corvane
