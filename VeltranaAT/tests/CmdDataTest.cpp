// Waiting for a command on the clock seam: the description's time-out in milliseconds from the
// hand-over, completions before the wait, the link's own time-out and cancelled waits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "VeltranaAT/CmdData.h"
#include "platform/core/Clock.h"
#include "platform/testing/Eventually.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

std::shared_ptr<vat::CAtCmdData> Data(int64_t timeoutMs) {
    auto d = std::make_shared<vat::CAtCmdData>();
    d->Item().iTimeout = timeoutMs;
    std::strcpy(d->Item().szGuid, "guid-1");
    return d;
}

// Runs WaitEvent on a thread; the result when it returned.
class Waiter {
  public:
    explicit Waiter(std::shared_ptr<vat::CAtCmdData> d)
        : thread_([this, d] {
              result_ = d->WaitEvent();
              done_.set();
          }) {}
    ~Waiter() { thread_.join(); }
    bool finished() const { return done_.isSet(); }
    int get() {
        EXPECT_TRUE(done_.wait());
        return result_;
    }

  private:
    int result_ = -1;
    lumora::test::Signal done_;
    std::thread thread_;
};

}  // namespace

TEST(CmdData, TheWaitEndsAtTheTimeOutInMillisecondsFromTheHandOver) {
    lumora::FakeClock clock;
    lumora::ScopedClock use(clock);
    auto d = Data(500);  // half a second, not zero
    d->MarkHandedOver();
    clock.advance(200ms);  // the caller reaches its wait a little after the hand-over
    Waiter w(d);
    clock.advance(299ms);
    EXPECT_FALSE(w.finished());
    clock.advance(1ms);
    EXPECT_EQ(w.get(), vat::CAtCmdData::kWaitTimeout);
    // A completion after the caller gave up is not kept.
    d->SetResData("\r\nOK", 4, AT_STATUS_OK);
    d->SetWaitEvent();
    std::string reply;
    int status = 0;
    EXPECT_FALSE(d->GetReply(reply, status));
}

TEST(CmdData, ACompletionBeforeOrDuringTheWait) {
    lumora::FakeClock clock;
    lumora::ScopedClock use(clock);
    auto early = Data(2000);
    early->SetResData("\r\n+CSQ: 1,99\r\n\r\nOK", 18, AT_STATUS_OK);
    early->SetWaitEvent();
    EXPECT_EQ(early->WaitEvent(), 0);
    std::string reply;
    int status = -1;
    ASSERT_TRUE(early->GetReply(reply, status));
    EXPECT_EQ(reply, "\r\n+CSQ: 1,99\r\n\r\nOK");
    EXPECT_EQ(status, AT_STATUS_OK);

    auto later = Data(2000);
    Waiter w(later);
    later->SetResData("\r\nOK\0x"s.data(), 6, AT_STATUS_OK);  // NUL bytes kept
    later->SetWaitEvent();
    EXPECT_EQ(w.get(), 0);
    ASSERT_TRUE(later->GetReply(reply, status));
    EXPECT_EQ(reply.size(), 6u);
    // One completion only: a second does not replace the first reply.
    later->SetResData("other", 5, AT_STATUS_FAILURE);
    later->GetReply(reply, status);
    EXPECT_EQ(reply.size(), 6u);
}

TEST(CmdData, TheLinksTimeOutAndACancelEndTheWaitAsATimeOut) {
    lumora::FakeClock clock;
    lumora::ScopedClock use(clock);
    auto linkTimedOut = Data(2000);
    Waiter w1(linkTimedOut);
    linkTimedOut->SetResData(nullptr, 0, AT_STATUS_TIMEOUT);
    linkTimedOut->SetWaitEvent();
    EXPECT_EQ(w1.get(), vat::CAtCmdData::kWaitTimeout);

    auto cancelled = Data(20000);
    Waiter w2(cancelled);
    vat::CCmdQueue* queue = vat::CCmdQueue::GetInstance();
    ASSERT_TRUE(queue->AddToQueue(cancelled));
    queue->Clear();  // the link was released under the command
    EXPECT_EQ(w2.get(), vat::CAtCmdData::kWaitTimeout);
    EXPECT_EQ(queue->GetCmdData("guid-1"), nullptr);
}

TEST(CmdQueue, FindsRemovesAndRefuses) {
    vat::CCmdQueue* queue = vat::CCmdQueue::GetInstance();
    auto a = Data(1);
    auto b = Data(1);
    std::strcpy(b->Item().szGuid, "guid-2");
    ASSERT_TRUE(queue->AddToQueue(a));
    ASSERT_TRUE(queue->AddToQueue(b));
    EXPECT_EQ(queue->GetCmdData("guid-2"), b);
    EXPECT_TRUE(queue->Remove("guid-1"));
    EXPECT_FALSE(queue->Remove("guid-1"));
    EXPECT_EQ(queue->GetCmdData("guid-1"), nullptr);
    queue->SetAccepting(false);
    EXPECT_FALSE(queue->AddToQueue(a));
    queue->SetAccepting(true);
    queue->Clear();
    EXPECT_EQ(queue->Size(), 0u);
}
