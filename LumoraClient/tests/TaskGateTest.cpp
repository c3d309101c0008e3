// The task queue's gate: only the first terminal post after a task's start ends it; posts while
// no task runs, and the second failure the campus wireless posts, are dropped. Also under
// ThreadSanitizer: connections post from their own threads, all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LumoraClient/LMTaskGate.h"

using lmclient::LMTaskGate;
using lmclient::TaskResult;

// States 2 and 8 both map to success, so the gate has two ways to succeed. The unlisted codes 18
// and -1 check that an unknown state gives no result instead of falling into a neighbouring case.
TEST(TaskGate, TerminalStatesAndTheirResults) {
    struct Row {
        int state;
        std::optional<TaskResult> result;
    };
    const Row rows[] = {
        {0, std::nullopt},
        {1, std::nullopt},
        {2, lmclient::kResultSucceeded},
        {3, std::nullopt},
        {4, lmclient::kResultFailed},
        {5, std::nullopt},
        {6, lmclient::kResultCancelled},
        {7, std::nullopt},
        {8, lmclient::kResultSucceeded},
        {18, std::nullopt},
        {-1, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(lmclient::resultForState(r.state), r.result) << "state " << r.state;
}

TEST(TaskGate, OnlyTheFirstTerminalPostAfterTheStartEndsTheTask) {
    LMTaskGate gate;
    EXPECT_FALSE(gate.offer(2)) << "no task runs yet";

    // The serial from begin() is what ties an outcome to its task; it has to differ for the next
    // task, as checked below.
    const auto first = gate.begin();
    EXPECT_FALSE(gate.offer(1));
    EXPECT_FALSE(gate.offer(5));
    const auto outcome = gate.offer(4);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->task, first);
    EXPECT_EQ(outcome->result, lmclient::kResultFailed);
    EXPECT_FALSE(outcome->succeeded());
    EXPECT_FALSE(gate.offer(4)) << "the campus wireless's second failure";
    EXPECT_FALSE(gate.offer(8)) << "a late post after the result";

    const auto second = gate.begin();
    EXPECT_NE(second, first);
    const auto next = gate.offer(8);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->task, second);
    EXPECT_TRUE(next->succeeded());

    // A third task is opened first, so the refusal of state 2 below can only come from close(),
    // not from an earlier result.
    gate.begin();
    gate.close();
    EXPECT_FALSE(gate.offer(2)) << "the queue finished";
}

TEST(TaskGate, PostersOnManyThreadsEndEachTaskOnce) {
    LMTaskGate gate;
    constexpr int kTasks = 300;
    constexpr int kPosters = 4;
    // All four states are terminal, so each of the 12 offers per task could end it and exactly one
    // must win.
    const int terminal[] = {2, 4, 6, 8};
    for (int task = 1; task <= kTasks; ++task) {
        const auto serial = gate.begin();
        std::atomic<int> outcomes{0};
        std::atomic<bool> wrongTask{false};
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                for (int k = 0; k < 3; ++k) {
                    // The index spreads the states over threads and rounds: in task 1, poster 0
                    // starts with index 1 (state 4) and poster 3 with index 0 (state 2).
                    if (auto o = gate.offer(terminal[(p + k + task) % 4])) {
                        ++outcomes;
                        if (o->task != serial)
                            wrongTask = true;
                    }
                }
            });
        }
        // Joining comes before the asserts and the next begin(): the lambdas refer to this round's
        // locals, and a straggler's post could otherwise end the following task.
        for (auto& t : posters)
            t.join();
        ASSERT_EQ(outcomes.load(), 1) << "task " << task;
        ASSERT_FALSE(wrongTask.load());
    }
}
