/*
 * Carries one command from queueing to completion across threads. A CAtCmdData keeps the item,
 * reply and wait state under its own mutex; CCmdQueue holds shared pointers under a separate one,
 * so whoever looked an entry up keeps it alive after its removal. The first completion, the
 * time-out or a cancel settles an entry, and replies that come later are dropped.
 */
#include "VeltranaAT/CmdData.h"

#include <boost/thread/locks.hpp>
#include <chrono>
#include <cstring>

namespace vat {

CAtCmdData::CAtCmdData() = default;

CAtCmdData::~CAtCmdData() {
    delete[] item_.pRes;
}

void CAtCmdData::SetResData(const char* data, unsigned length, int status) {
    boost::lock_guard<boost::mutex> g(m_);
    // The first reply stays: a second report for the same command neither replaces the buffer nor
    // changes the status.
    if (count_ > 0 || gaveUp_ || cancelled_)
        return;
    delete[] item_.pRes;
    item_.pRes = nullptr;
    item_.uiResLen = 0;
    status_ = status;
    if (data != nullptr && length != 0) {
        item_.pRes = new char[length + 1];
        std::memcpy(item_.pRes, data, length);
        item_.pRes[length] = '\0';
        item_.uiResLen = length;
    }
}

bool CAtCmdData::IsCmdGuid(const char* guid) const {
    return guid != nullptr && std::strncmp(item_.szGuid, guid, sizeof item_.szGuid) == 0;
}

void CAtCmdData::SetWaitEvent() {
    boost::lock_guard<boost::mutex> g(m_);
    if (gaveUp_ || cancelled_)
        return;
    ++count_;
    cv_.notify_one();
}

void CAtCmdData::MarkHandedOver() {
    boost::lock_guard<boost::mutex> g(m_);
    handedOver_ = lumora::Clock::current().now();
}

int CAtCmdData::WaitEvent() {
    boost::unique_lock<boost::mutex> lk(m_);
    // The deadline counts from the hand-over: with iTimeout 5000 and a wait that starts 1200 ms
    // after it, 3800 ms remain. A zero or negative iTimeout puts the deadline at the start itself.
    const auto start = handedOver_ ? *handedOver_ : lumora::Clock::current().now();
    const auto timeout = std::chrono::milliseconds(item_.iTimeout > 0 ? item_.iTimeout : 0);
    cv_.waitUntil(lk, start + timeout, [&] { return count_ > 0 || cancelled_; });
    if (count_ > 0 && !cancelled_ && status_ != AT_STATUS_TIMEOUT)
        return 0;
    // Set under the lock that completions take, so a late SetResData or SetWaitEvent changes
    // nothing once the caller was told of a time-out.
    gaveUp_ = true;
    return kWaitTimeout;
}

void CAtCmdData::Cancel() {
    boost::lock_guard<boost::mutex> g(m_);
    cancelled_ = true;
    cv_.notify_all();
}

bool CAtCmdData::GetReply(std::string& reply, int& status) const {
    boost::lock_guard<boost::mutex> g(m_);
    if (count_ == 0) {
        reply.clear();
        status = -1;
        return false;
    }
    reply.assign(item_.pRes ? item_.pRes : "", item_.uiResLen);
    status = status_;
    return true;
}

CCmdQueue* CCmdQueue::GetInstance() {
    static CCmdQueue queue;
    return &queue;
}

bool CCmdQueue::AddToQueue(const CAtCmdDataPtr& data) {
    if (!data)
        return false;
    boost::lock_guard<boost::mutex> g(m_);
    if (!accepting_)
        return false;
    list_.push_back(data);
    return true;
}

bool CCmdQueue::Remove(const char* guid) {
    boost::lock_guard<boost::mutex> g(m_);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
        if ((*it)->IsCmdGuid(guid)) {
            list_.erase(it);
            return true;
        }
    }
    return false;
}

CAtCmdDataPtr CCmdQueue::GetCmdData(const char* guid) const {
    boost::lock_guard<boost::mutex> g(m_);
    for (const auto& d : list_) {
        if (d->IsCmdGuid(guid))
            return d;
    }
    return nullptr;
}

void CCmdQueue::Clear() {
    // Swapped out so that Cancel takes each entry's lock without the queue's lock held; the local
    // list keeps the entries alive meanwhile.
    std::list<CAtCmdDataPtr> gone;
    {
        boost::lock_guard<boost::mutex> g(m_);
        gone.swap(list_);
    }
    for (const auto& d : gone)
        d->Cancel();
}

void CCmdQueue::SetAccepting(bool accepting) {
    boost::lock_guard<boost::mutex> g(m_);
    accepting_ = accepting;
}

bool CCmdQueue::IsAccepting() const {
    boost::lock_guard<boost::mutex> g(m_);
    return accepting_;
}

std::size_t CCmdQueue::Size() const {
    boost::lock_guard<boost::mutex> g(m_);
    return list_.size();
}

}  // namespace vat
