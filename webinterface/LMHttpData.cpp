/*
 * Holds one request with its answer under a single lock, and runs the completion so that another
 * thread can withdraw it and know when it is over. signal() copies the callback, notes the call in
 * running_ and makes it with the lock released; resetRecv() clears the callback and waits for the
 * calls noted by other threads.
 */
#include "webinterface/LMHttpData.h"

#include <algorithm>

#include "platform/foundation/MainThread.h"

std::shared_ptr<LMHttpData> LMHttpData::create() {
    return initWithTarget(nullptr);
}

std::shared_ptr<LMHttpData> LMHttpData::initWithTarget(Completion completion) {
    // The constructor is private, so std::make_shared can't be used; signal() needs the shared
    // ownership for shared_from_this().
    return std::shared_ptr<LMHttpData>(new LMHttpData(std::move(completion)));
}

LMHttpData::LMHttpData(Completion completion) : completion_(std::move(completion)) {}
LMHttpData::~LMHttpData() = default;

// Each accessor locks for itself, so reading several fields in a row is not one consistent
// snapshot if another thread writes in between.
#define LMHTTPDATA_PROPERTY(Type, get, set, field) \
    Type LMHttpData::get() const {                 \
        std::lock_guard g(m_);                     \
        return field;                              \
    }                                              \
    void LMHttpData::set(const Type& v) {          \
        std::lock_guard g(m_);                     \
        field = v;                                 \
    }

LMHTTPDATA_PROPERTY(QString, url, setUrl, url_)
LMHTTPDATA_PROPERTY(QString, header, setHeader, header_)
LMHTTPDATA_PROPERTY(QString, body, setBody, body_)
LMHTTPDATA_PROPERTY(QString, method, setMethod, method_)
LMHTTPDATA_PROPERTY(QByteArray, response, setResponse, response_)
#undef LMHTTPDATA_PROPERTY

bool LMHttpData::result() const {
    std::lock_guard g(m_);
    return result_;
}
void LMHttpData::setResult(bool v) {
    std::lock_guard g(m_);
    result_ = v;
}
qint64 LMHttpData::stateCode() const {
    std::lock_guard g(m_);
    return stateCode_;
}
void LMHttpData::setStateCode(qint64 v) {
    std::lock_guard g(m_);
    stateCode_ = v;
}
double LMHttpData::timeOut() const {
    std::lock_guard g(m_);
    return timeOut_;
}
void LMHttpData::setTimeOut(double v) {
    std::lock_guard g(m_);
    timeOut_ = v;
}

void LMHttpData::resetRecv() {
    const auto me = std::this_thread::get_id();
    // Waits for one call at a time and searches again, since running_ can change while the lock is
    // released.
    for (;;) {
        std::shared_ptr<lumora::Completion> done;
        {
            std::lock_guard g(m_);
            completion_ = nullptr;
            // Entries of the calling thread are passed over: waiting inside a completion for that
            // same completion would never end.
            const auto it = std::find_if(running_.begin(), running_.end(),
                                         [&](const Running& r) { return r.thread != me; });
            if (it == running_.end())
                return;
            done = it->done;
        }
        done->wait();
    }
}

void LMHttpData::signal() {
    Completion completion;
    std::shared_ptr<lumora::Completion> done;
    const auto me = std::this_thread::get_id();
    {
        std::lock_guard g(m_);
        ++signals_;
        condition_.notify_all();
        if (!completion_)
            return;
        // A copy, so resetRecv() on another thread can clear the member while this call runs;
        // it then waits for `done`.
        completion = completion_;
        done = std::make_shared<lumora::Completion>();
        // Noted in the same locked step as the copy, so resetRecv() either clears the callback
        // before it is copied or finds this entry to wait for.
        running_.push_back({me, done});
    }
    try {
        completion(shared_from_this());
    } catch (...) {
        // A failing completion must not take the worker thread down with it.
    }
    {
        std::lock_guard g(m_);
        const auto it = std::find_if(running_.begin(), running_.end(),
                                     [&](const Running& r) { return r.done == done; });
        if (it != running_.end())
            running_.erase(it);
    }
    // Reached after an exception too. The entry is already gone, so a woken resetRecv() doesn't
    // find this call again.
    done->set();
}

bool LMHttpData::waitForResponse() {
    std::unique_lock lk(m_);
    // Counts from the moment of the call: if signals_ is 3 on entry, only a fourth signal ends the
    // wait with true. A signal that came earlier is not noticed.
    const quint64 seen = signals_;
    return condition_.waitFor(lk, std::chrono::seconds(30), [&] { return signals_ != seen; });
}
