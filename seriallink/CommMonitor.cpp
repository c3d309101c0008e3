#include "seriallink/CommMonitor.h"

#include <algorithm>
#include <boost/thread/locks.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "seriallink/Console.h"

namespace vserial {
namespace {

std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

uint64_t WallMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     lumora::Clock::current().wallNow().time_since_epoch())
                                     .count());
}

}  // namespace

int32_t EndCharOf(const char* szEnd) {
    if (szEnd[0] == '\0')
        return 0;
    if (std::strcmp(szEnd, "\\r") == 0)
        return 13;
    return static_cast<int32_t>(std::atoi(szEnd));
}

CRecvQThread::CRecvQThread(CGEvent& wake, CommMonitor& monitor)
    : CThread("serial receive"), wake_(wake), monitor_(monitor) {}

CRecvQThread::~CRecvQThread() {
    Stop();
}

bool CRecvQThread::PreStart() {
    return CThread::PreStart();
}

void CRecvQThread::Go() {
    try {
        while (Running()) {
            wake_.waitForSignal(1000);
            if (!Running())
                break;
            while (Running() && !CRecvDataQ_.IsEmpty()) {
                ProcessRecvQ();
                boost::this_thread::yield();
            }
        }
    } catch (...) {
        // An exception from a callback ends the receive thread; commands then end by their
        // time-out.
    }
    consoleLine(" [LumoraClient] [VeltranaSerial] CRecvQThread::Go() Exited!");
}

void CRecvQThread::ProcessRecvQ() {
    if (auto chunk = CRecvDataQ_.TryPop())
        monitor_.OnRecv(*chunk);
}

void CRecvQThread::PushQ(RecvChunk chunk) {
    CRecvDataQ_.Push(std::move(chunk));
}

void CRecvQThread::Raise() {
    wake_.Raise();
}

void CRecvQThread::ClearQ() {
    CRecvDataQ_.Clear();
}

void CRecvQThread::Stop() {
    PreStop();
    wake_.Raise();
    WaitForComplete(-1);
}

CommMonitor::CommMonitor(IXmlInterface* xml, IATReply* reply, SerialSystem& sys)
    : CThread("serial send"), recvThread_(wake_, *this), port_(sys), xml_(xml), reply_(reply) {
    port_.SetRecvQThreadHandle(&recvThread_);
}

CommMonitor::~CommMonitor() {
    StopMonitoring();
    WaitForComplete(-1);
}

bool CommMonitor::PreStart() {
    return CThread::PreStart();
}

bool CommMonitor::InitPort(const char* port, long speed) {
    if (port == nullptr)
        return false;
    portName_ = port;
    speed_ = speed;
    return OpenCOM();
}

bool CommMonitor::OpenCOM() {
    // A write waiting for room on the old port gives up before the lock is taken.
    port_.RequestStop();
    boost::lock_guard<boost::mutex> g(lock_);
    if (event_ && !event_->IsCompleted())
        event_->Abort(AbortReason::PortClosed);
    port_.CloseComModelPort();
    consoleLine(" [LumoraClient] [VeltranaSerial] try to open comm:%s baud:%ld", portName_.c_str(),
                speed_);
    const bool open = port_.InitComInterface(portName_.c_str(), speed_);
    consoleLine(" [LumoraClient] [VeltranaSerial] open comm:%s", portName_.c_str());
    return open;
}

bool CommMonitor::StartMonitoring() {
    stopping_ = false;
    Start();
    if (!recvThread_.IsRunning()) {
        {
            boost::lock_guard<boost::mutex> g(lock_);
            lines_.Reset();
        }
        recvThread_.Start();
    }
    return recvThread_.IsRunning();
}

void CommMonitor::StopMonitoring() {
    stopping_ = true;
    PreStop();
    CSendDataQ_.Event().Raise();
    // Before any lock: the send thread may be waiting for room to write.
    port_.RequestStop();
    {
        boost::lock_guard<boost::mutex> g(lock_);
        if (event_)
            event_->Abort(AbortReason::Stopped);
    }
    WaitForComplete(-1);  // returns at once when called from the reply callback
    recvThread_.Stop();
    port_.CloseComModelPort();
    CSendDataQ_.Clear();
    recvThread_.ClearQ();
}

bool CommMonitor::BeActiveCmd(const tagAT_CMD& command) {
    if (command.uiCount == 0 || command.uiCount > tagAT_CMD::kMaxItems)
        return false;
    QueuedCmd q{command, lumora::Clock::current().now()};
    for (uint32_t i = 0; i < q.cmd.uiCount; ++i) {
        tagAT_CMD_ITEM& item = q.cmd.stItem[i];
        item.pRes = nullptr;  // never the link's to free
        item.uiResLen = 0;
        item.uiTextLen = std::min<uint32_t>(item.uiTextLen, sizeof item.szText);
        item.szGuid[sizeof item.szGuid - 1] = '\0';
        item.szEnd[sizeof item.szEnd - 1] = '\0';
        item.szReturn[sizeof item.szReturn - 1] = '\0';
        item.szFailure[sizeof item.szFailure - 1] = '\0';
        item.szWaitForEvent[sizeof item.szWaitForEvent - 1] = '\0';
        item.szName[sizeof item.szName - 1] = '\0';
    }
    if (q.cmd.stItem[0].iPriority == 0) {
        CSendDataQ_.PushFront(q);
    } else {
        CSendDataQ_.Push(q);
    }
    return true;
}

void CommMonitor::Go() {
    while (Running()) {
        if (CSendDataQ_.IsEmpty()) {
            CSendDataQ_.Event().waitForSignal(3000);
            continue;
        }
        try {
            OnSend();
        } catch (...) {
            consoleLine(" [LumoraClient] [VeltranaSerial] CommMonitor::OnSend() exception!");
        }
    }
    CSendDataQ_.Clear();
    consoleLine(" [LumoraClient] [VeltranaSerial] CommMonitor::Go() Exited!");
}

void UpdateCmdEvent(const tagAT_CMD_ITEM& item, CCmdEvent& event) {
    event.SetCommandText(std::string(item.szText, item.uiTextLen));
    event.SetEndChar(EndCharOf(item.szEnd));
    event.SetTimeOut(ClampTimeoutMs(item.iTimeout));
    event.SetPriority(item.iPriority);
    // Keyed by text: when two of the three texts are equal the later code wins.
    std::map<std::string, int32_t> texts;
    texts[FieldText(item.szWaitForEvent, sizeof item.szWaitForEvent)] = CCmdEvent::kIntermediate;
    const std::string ret = FieldText(item.szReturn, sizeof item.szReturn);
    texts[ret.empty() ? "OK" : ret] = CCmdEvent::kSuccess;
    const std::string fail = FieldText(item.szFailure, sizeof item.szFailure);
    texts[fail.empty() ? "ERROR" : fail] = CCmdEvent::kFailure;
    for (const auto& [text, code] : texts) {
        for (const auto& piece : SplitTokens(text)) {
            event.PushEvent(std::string(TrimSpaces(piece)), code);
        }
    }
}

void CommMonitor::FinishItem(tagAT_CMD_ITEM& item) const {
    item.bDone = true;
    const uint64_t now = WallMilliseconds();
    item.ulElapsed = item.ulStart == 0 ? 0 : now - std::min(now, item.ulStart * 1000);
}

void CommMonitor::OnSend() {
    if (CSendDataQ_.IsEmpty())
        return;
    boost::unique_lock<boost::mutex> lk(lock_);
    if (busy_)
        return;
    std::optional<QueuedCmd> next = CSendDataQ_.TryPop();
    if (!next)
        return;
    {
        boost::lock_guard<boost::mutex> g(cmdMutex_);
        inFlight_ = next->cmd;
    }
    event_.reset();
    busy_ = true;

    // Whatever ends the command, in-flight state is cleared and the report is made once,
    // after the lock is released.
    Report report;
    try {
        SendItems(lk, next->handedOver, report);
    } catch (...) {
        if (!lk.owns_lock())
            lk.lock();
        ClearInFlight();
        throw;
    }
    ClearInFlight();
    lk.unlock();

    if (report.due && reply_ != nullptr) {
        reply_->UniqueFunction(report.guid.c_str(), report.data.c_str(),
                               static_cast<int>(report.data.size()), report.status,
                               report.message.c_str());
    }
}

void CommMonitor::ClearInFlight() {
    event_.reset();
    currentName_.clear();
    {
        boost::lock_guard<boost::mutex> g(cmdMutex_);
        inFlight_.Clear();
    }
    busy_ = false;
}

void CommMonitor::SendItems(boost::unique_lock<boost::mutex>& lk,
                            lumora::Clock::TimePoint handedOver, Report& report) {
    const uint32_t count = inFlight_.uiCount;
    const tagAT_CMD_ITEM& last = inFlight_.stItem[count - 1];
    report.guid = FieldText(last.szGuid, sizeof last.szGuid);
    // The engine waits the last item's time-out from the hand-over; so does the link.
    const auto deadline = handedOver + std::chrono::milliseconds(ClampTimeoutMs(last.iTimeout));
    const auto end = [&](int status, std::string data, std::string message, tagAT_CMD_ITEM& item) {
        FinishItem(item);
        report.due = true;
        report.status = status;
        report.data = std::move(data);
        report.message = std::move(message);
    };

    for (uint32_t i = 0; i < count; ++i) {
        if (stopping_)
            break;
        tagAT_CMD_ITEM& item = inFlight_.stItem[i];
        if (lumora::Clock::current().now() >= deadline) {
            // Its caller has been told "time-out" already: not written.
            end(AT_STATUS_TIMEOUT, {}, {}, item);
            break;
        }
        // The item's own time-out runs from its write, within the command's.
        const auto itemDeadline = lumora::Clock::current().now() +
                                  std::chrono::milliseconds(ClampTimeoutMs(item.iTimeout));
        event_ = std::make_unique<CCmdEvent>();
        UpdateCmdEvent(item, *event_);
        event_->SetDeadline(std::min(itemDeadline, deadline));
        if (item.ulStart == 0)
            item.ulStart = WallMilliseconds() / 1000;
        item.bSent = true;

        std::string out(item.szText, item.uiTextLen);
        const int32_t endChar = event_->EndChar();
        if (endChar != 0 && (out.empty() || static_cast<unsigned char>(out.back()) !=
                                                static_cast<unsigned>(endChar))) {
            out.push_back(static_cast<char>(endChar));
        }
        // The write below is the port's next: what is read from its start on may answer it.
        event_->SetWriteMark(port_.WriteCount() + 1);
        currentName_ = item.szName;

        // The write runs without the lock, so the receive side keeps dispatching (reports, the
        // echo, even the reply) while the port has no room, and a stop or reopen is never held
        // up behind it.
        lk.unlock();
        const WriteResult written = port_.WriteComModelData(
            out.data(), static_cast<long>(out.size()), std::min(itemDeadline, deadline));
        if (written == WriteResult::Written) {
            consoleLine(" [LumoraClient] [VeltranaSerial] [CommModule]write data:%s, len:%zu",
                        item.szName, out.size());
            event_->Wait();
        }
        lk.lock();

        const AbortReason aborted = event_->Aborted();
        if (aborted == AbortReason::Stopped || stopping_)
            break;  // not reported
        if (aborted == AbortReason::PortClosed || written == WriteResult::Stopped) {
            // Closed under the command (a reopen, or the card went while the write waited).
            end(AT_STATUS_WRITE_FAILED, {}, "Port closed", item);
            break;
        }
        if (written == WriteResult::TimedOut) {
            end(AT_STATUS_TIMEOUT, {}, {}, item);
            break;
        }
        if (written == WriteResult::Failed) {
            consoleLine("[LumoraClient] [VeltranaSerial] CommMonitor::OnSend:Send failure, data:%s",
                        item.szName);
            ++item.uiRetries;
            if (item.uiRetries < 3) {
                // Sent again from its first item when its turn comes.
                QueuedCmd again;
                {
                    boost::lock_guard<boost::mutex> g(cmdMutex_);
                    again.cmd = inFlight_;
                }
                again.handedOver = handedOver;
                CSendDataQ_.Push(again);
            } else {
                end(AT_STATUS_WRITE_FAILED, {}, "Execute failure 3 times!", item);
            }
            break;
        }
        if (event_->IsTimeout()) {
            end(AT_STATUS_TIMEOUT, {}, {}, item);
            break;
        }
        if (event_->IsException()) {
            end(AT_STATUS_FAILURE, event_->ReplyText(), {}, item);
            break;
        }
        if (i == count - 1)
            end(AT_STATUS_OK, event_->ReplyText(), {}, item);
        event_.reset();
    }
}

void CommMonitor::OnRecv(const RecvChunk& chunk) {
    if (chunk.portDown) {
        boost::lock_guard<boost::mutex> g(lock_);
        lines_.Reset();
        // Only a command written before the port went down; a later one is on a new port.
        if (event_ && !event_->IsCompleted() && chunk.writeMark >= event_->WriteMark()) {
            event_->Abort(AbortReason::PortClosed);
        }
        return;
    }
    std::string_view bytes = chunk.data.View();
    if (!bytes.empty())
        bytes.remove_suffix(1);  // the NUL that ends every chunk
    {
        boost::lock_guard<boost::mutex> g(lock_);
        lines_.Append(bytes, chunk.writeMark);
    }
    for (;;) {
        // The lock is taken per line, so the send thread can move on between lines.
        boost::lock_guard<boost::mutex> g(lock_);
        if (event_ && !event_->EchoRemoved() && !event_->IsCompleted() &&
            lines_.RemoveEcho(event_->CommandText(), event_->WriteMark())) {
            event_->SetEchoRemoved();
        }
        const std::optional<RecvLine> line = lines_.Next();
        if (!line)
            break;
        Dispatch(*line);
    }
}

void CommMonitor::Dispatch(const RecvLine& line) {
    // A line belongs to the item in flight only when it was read after the item was written
    // and before a token ended the item: a late reply to a command that timed out, or a stray
    // final line, never completes the next one.
    const bool forItem = event_ && !event_->IsCompleted() && line.mark >= event_->WriteMark();
    // Only names of the item's own tokens are shown: any other name may be reply text.
    const bool token = forItem && event_->IsToken(line.name);
    consoleLine(" [LumoraClient] [VeltranaSerial] CommMonitor::OnRecv: name:%s, line:%zu, cmd:%s",
                token ? line.name.c_str() : "", line.text.size(),
                forItem ? currentName_.c_str() : "");

    const auto isUrc = [&] {
        if (xml_ == nullptr)
            return false;
        const std::string copy(line.text);
        return xml_->IsURC(copy.c_str(), static_cast<unsigned>(copy.size()));
    };
    const auto toEngine = [&] {
        if (reply_ != nullptr) {
            reply_->UndefinedResponseOrURC(line.text.data(), static_cast<int>(line.text.size()));
        }
    };

    if (!forItem) {
        if (isUrc())
            toEngine();
        return;
    }
    if (event_->IsAction(line.name)) {
        if (event_->IsRaiseAction(line.name)) {
            event_->PushBuffer(line.text);
            event_->SetCompleted();
            if (event_->IsRaiseActionFailure(line.name)) {
                event_->RaiseException();
            } else {
                event_->Raise();
            }
        } else if (event_->IsActionAll() && isUrc()) {
            toEngine();
        } else {
            event_->PushBuffer(line.text);
        }
        return;
    }
    if (isUrc()) {
        toEngine();
    } else {
        event_->PushBuffer(line.text);
    }
}

}  // namespace vserial
