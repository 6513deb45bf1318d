// The block pipeline every writer runs on: each block through every step
// once and in step order, steps taken in stream order seeing the blocks in
// order, no two blocks in one slot, retirements reported in order on the
// calling thread, and the first failure ending the run with no later block
// started beyond the slots in flight; a stop from the progress.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/block_pipeline.h"

using namespace corvane;
using Order = BlockPipeline::Order;

namespace {

// Runs BlockPipeline over a table of thread, slot and step-order combinations and checks what its
// steps observed. Each test builds a Trace sized for its case and passes run() the steps made by
// tracedSteps, which write into that trace from whichever thread runs them. The progress callback
// sees each retired block and decides whether the run goes on. Once run() has returned, the test
// reads the trace without locking and compares it with the order, slot and stop rules. The last
// test covers a run of zero blocks with a step of its own.
struct Case {
    int threads, slots;
    std::vector<Order> orders;
    int64_t blocks;
};

// What the steps saw, recorded under one lock.
struct Trace {
    std::mutex mutex;
    std::vector<std::vector<size_t>> stepsOfBlock;   // by block: the steps in the order they ran
    std::vector<std::vector<int64_t>> blocksOfStep;  // by step: the blocks in the order they ran
    std::vector<std::atomic<int64_t>> slotHolder;    // by slot: the block a step runs on, -1 none
    std::vector<char> finished;                      // by block: its last step returned
    // Stays -1 until some block begins a step; the failure test bounds it to show how far the run
    // got.
    int64_t highestStarted = -1;
    bool slotClash = false, wrongSlot = false, tooMany = false;

    Trace(int64_t blocks, size_t steps, int slots)
        : stepsOfBlock(size_t(blocks)), blocksOfStep(steps), slotHolder(size_t(slots)), finished(size_t(blocks), 0) {
        // Atomics can't be copied, so the vector is built by count alone and each slot is marked
        // free here.
        for (auto& h : slotHolder) h = -1;
    }
};

// The steps keep a reference to trace, so it must outlive the run. With the default failAt of -1
// no block matches and no step fails.
std::vector<BlockPipeline::Step> tracedSteps(const std::vector<Order>& orders, Trace& trace, int slots,
                                             int64_t failAt = -1, size_t failStep = 0, bool throws = false) {
    std::vector<BlockPipeline::Step> steps;
    for (size_t s = 0; s < orders.size(); ++s)
        steps.push_back({orders[s], [&trace, s, slots, failAt, failStep, throws](int slot, int64_t k) -> Status {
                             {
                                 // The lock covers the bookkeeping only. Held for the whole step
                                 // it would run the steps one at a time, and a slot clash could
                                 // never show.
                                 std::lock_guard<std::mutex> lock(trace.mutex);
                                 trace.stepsOfBlock[size_t(k)].push_back(s);
                                 trace.blocksOfStep[s].push_back(k);
                                 trace.highestStarted = std::max(trace.highestStarted, k);
                                 // Block k belongs in slot k % slots: with 3 slots, block 7 must
                                 // run in slot 1 at every step.
                                 trace.wrongSlot = trace.wrongSlot || slot != int(k % slots);
                                 // At most `slots` blocks begun and not done.
                                 if (s == 0 && k >= slots) trace.tooMany = trace.tooMany || !trace.finished[size_t(k - slots)];
                             }
                             // A failed exchange overwrites its expected value, so each call
                             // starts from a fresh -1.
                             int64_t none = -1;
                             if (!trace.slotHolder[size_t(slot)].compare_exchange_strong(none, k))
                                 trace.slotClash = true;
                             std::this_thread::yield();  // a chance for others to clash
                             trace.slotHolder[size_t(slot)] = -1;
                             // Only the last step marks the block finished, and does so after
                             // giving up the slot.
                             if (s + 1 == trace.blocksOfStep.size()) {
                                 std::lock_guard<std::mutex> lock(trace.mutex);
                                 trace.finished[size_t(k)] = 1;
                             }
                             // The failure comes after all the recording, so the failing block
                             // still counts as started and run.
                             if (k == failAt && s == failStep) {
                                 if (throws) throw std::runtime_error("step threw");
                                 return Status::file("step failed");
                             }
                             return Status::ok();
                         }});
    return steps;
}

// The table includes a single slot, fewer slots than threads (8 threads on 3) and more slots than
// blocks (6 for 1).
const Case kCases[] = {
    {1, 1, {Order::Stream}, 7},
    {1, 3, {Order::Any, Order::Stream}, 9},
    {2, 2, {Order::Stream, Order::Any, Order::Stream}, 20},
    {3, 5, {Order::Any, Order::Stream, Order::Any, Order::Stream}, 40},
    {8, 10, {Order::Stream, Order::Any, Order::Stream, Order::Any, Order::Stream}, 100},
    {8, 3, {Order::Any}, 50},
    {4, 6, {Order::Stream, Order::Stream}, 1},
};

class Pipeline : public testing::TestWithParam<Case> {};

TEST_P(Pipeline, EveryBlockThroughEveryStepInOrder) {
    const Case& c = GetParam();
    Trace trace(c.blocks, c.orders.size(), c.slots);
    BlockPipeline pipeline(c.threads, c.slots);
    std::vector<int64_t> retired;
    const std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    const Status s = pipeline.run(c.blocks, tracedSteps(c.orders, trace, c.slots), [&](int64_t k) {
        otherThread = otherThread || std::this_thread::get_id() != caller;
        // Retired means every step done.
        std::lock_guard<std::mutex> lock(trace.mutex);
        EXPECT_EQ(trace.stepsOfBlock[size_t(k)].size(), c.orders.size()) << "block " << k;
        retired.push_back(k);
        return true;
    });
    ASSERT_TRUE(s) << s.message();
    EXPECT_FALSE(otherThread);
    EXPECT_FALSE(trace.slotClash);
    EXPECT_FALSE(trace.wrongSlot);
    EXPECT_FALSE(trace.tooMany);
    // An assertion, since the loop below indexes retired by block.
    ASSERT_EQ(int64_t(retired.size()), c.blocks);
    for (int64_t k = 0; k < c.blocks; ++k) {
        EXPECT_EQ(retired[size_t(k)], k);
        // The expected list is 0, 1, 2 and so on, so a step skipped, repeated or out of turn
        // breaks the match.
        std::vector<size_t> all(c.orders.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        EXPECT_EQ(trace.stepsOfBlock[size_t(k)], all) << "block " << k;
    }
    for (size_t st = 0; st < c.orders.size(); ++st) {
        ASSERT_EQ(int64_t(trace.blocksOfStep[st].size()), c.blocks);
        // Steps of Order::Any may take blocks in any order, so only their count is checked.
        if (c.orders[st] != Order::Stream) continue;
        for (int64_t k = 0; k < c.blocks; ++k) EXPECT_EQ(trace.blocksOfStep[st][size_t(k)], k) << "step " << st;
    }
}

TEST_P(Pipeline, FirstFailureEndsTheRun) {
    const Case& c = GetParam();
    if (c.blocks < 2) GTEST_SKIP() << "one block";
    for (const bool throws : {false, true}) {
        const int64_t failAt = c.blocks / 2;
        // Failing in the last step keeps the failing block from retiring, so its slot is never
        // passed on.
        const size_t failStep = c.orders.size() - 1;
        Trace trace(c.blocks, c.orders.size(), c.slots);
        BlockPipeline pipeline(c.threads, c.slots);
        int64_t lastRetired = -1;
        const Status s = pipeline.run(c.blocks, tracedSteps(c.orders, trace, c.slots, failAt, failStep, throws),
                                      [&](int64_t k) {
                                          lastRetired = k;
                                          return true;
                                      });
        // An exception thrown in a step must come back from run() as an Internal status, while a
        // returned status keeps its own code.
        EXPECT_EQ(s.code(), throws ? Status::Code::Internal : Status::Code::FileError);
        EXPECT_LT(lastRetired, failAt);
        // Nothing begins beyond the blocks that could be in flight.
        EXPECT_LT(trace.highestStarted, failAt + c.slots);
    }
}

TEST_P(Pipeline, AStopFromTheProgressIsAnInterruption) {
    const Case& c = GetParam();
    // 7 blocks give stopAt 2: blocks 0 and 1 continue, block 2 stops, three calls in all. A single
    // block gives 0, so even a stop at the final block must report Interrupted.
    const int64_t stopAt = c.blocks / 3;
    Trace trace(c.blocks, c.orders.size(), c.slots);
    BlockPipeline pipeline(c.threads, c.slots);
    int64_t calls = 0;
    const Status s = pipeline.run(c.blocks, tracedSteps(c.orders, trace, c.slots), [&](int64_t k) {
        ++calls;
        return k < stopAt;
    });
    EXPECT_EQ(s.code(), Status::Code::Interrupted);
    EXPECT_EQ(calls, stopAt + 1);
}

// Builds names such as threads1_slots3_steps2_blocks9; they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Pipeline, testing::ValuesIn(kCases), [](const auto& info) {
    const Case& c = info.param;
    return "threads" + std::to_string(c.threads) + "_slots" + std::to_string(c.slots) + "_steps" +
           std::to_string(c.orders.size()) + "_blocks" + std::to_string(c.blocks);
});

TEST(Pipeline, NoBlocksRunsNothing) {
    BlockPipeline pipeline(3, 2);
    bool ran = false;
    const Status s = pipeline.run(0, {{Order::Any, [&](int, int64_t) {
                                          ran = true;
                                          return Status::ok();
                                      }}},
                                  [](int64_t) { return true; });
    // Having no blocks counts as success, not as an invalid argument.
    EXPECT_TRUE(s);
    EXPECT_FALSE(ran);
}

}  // namespace
