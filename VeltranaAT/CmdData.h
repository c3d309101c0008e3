#pragma once
// The waiting side of one command call, and the process-wide list of commands in progress.
//
// A command call creates a CAtCmdData, builds the command into it (CCmdInfo::BuildCmd, which
// also queues it under the identifier of its last item), hands the command to the link
// (CCmdExecutor::Execute) and waits (WaitEvent). The link's completion report, on the link's
// send thread, finds the entry in the queue by identifier and completes it (SetResData, then
// SetWaitEvent). The caller's CCmdInfo removes the entry when it goes, so a report that comes
// after the caller gave up finds nothing.
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "include/ATComm.h"
#include "platform/core/BoostClockWait.h"
#include "platform/core/Clock.h"

namespace vat {

class CAtCmdData {
  public:
    static constexpr int kWaitTimeout = 258;

    CAtCmdData();
    virtual ~CAtCmdData();
    CAtCmdData(const CAtCmdData&) = delete;
    CAtCmdData& operator=(const CAtCmdData&) = delete;

    // The command's last item. Filled by BuildCmd before the command is queued and not
    // changed afterwards, except for the reply (pRes, uiResLen), which only the completion
    // writes, under the entry's lock: read it through GetReply.
    tagAT_CMD_ITEM& Item() { return item_; }
    const tagAT_CMD_ITEM& Item() const { return item_; }

    // Keeps a copy of the reply (and a NUL after it) and the link's status. Ignored once the
    // command completed or its caller stopped waiting. Any thread.
    void SetResData(const char* data, unsigned length, int status = AT_STATUS_OK);
    bool IsCmdGuid(const char* guid) const;
    // Counts a completion and wakes the waiter. Any thread.
    void SetWaitEvent();
    // The moment the command was handed to the link: its time-out runs from here, as the
    // link's does. Without it, a wait measures from its own start.
    void MarkHandedOver();
    // Waits, on the clock seam, until the command completes or the item's iTimeout
    // milliseconds have passed since the hand-over. 0 when it completed; kWaitTimeout when the
    // time passed, when the link itself reported a time-out (status 3), or when the wait was
    // cancelled. A completion that came before the wait returns at once.
    int WaitEvent();
    // Ends a wait at once as a time-out (the link was released under it). Any thread.
    void Cancel();
    // The reply and the link's status; false when the command has not completed.
    bool GetReply(std::string& reply, int& status) const;

  private:
    mutable boost::mutex m_;
    lumora::BoostClockCondition cv_{m_};
    tagAT_CMD_ITEM item_{};
    int count_ = 0;
    int status_ = -1;
    bool cancelled_ = false;
    bool gaveUp_ = false;
    std::optional<lumora::Clock::TimePoint> handedOver_;
};

using CAtCmdDataPtr = std::shared_ptr<CAtCmdData>;

class CCmdQueue {
  public:
    // Created on first use; lives until the process ends.
    static CCmdQueue* GetInstance();

    // False (nothing queued) while the queue is not accepting.
    bool AddToQueue(const CAtCmdDataPtr& data);
    bool Remove(const char* guid);
    CAtCmdDataPtr GetCmdData(const char* guid) const;
    // Removes every entry; their waits end at once as time-outs.
    void Clear();
    void SetAccepting(bool accepting);
    bool IsAccepting() const;
    std::size_t Size() const;

  private:
    CCmdQueue() = default;
    mutable boost::mutex m_;
    std::list<CAtCmdDataPtr> list_;
    bool accepting_ = true;
};

}  // namespace vat
