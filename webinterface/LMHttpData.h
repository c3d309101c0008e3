#pragma once
// One request to the operator's web interfaces and its answer, queued with
// LMWebInterfaceCenter::httpAccessWithHttpData().
//
// Ownership: records live in std::shared_ptr (the queue keeps one while the record is pending or
// in progress); make them with create() or initWithTarget().
//
// Thread contract: every accessor may be called from any thread (each field is read and written
// under the record's lock). result(), stateCode() and response() are written by the sender only;
// read them in the completion.
//
// The completion is called once per sending, with the record, on the queue's worker thread (on
// the stopping thread when the queue is stopped while the record is in progress). It may queue
// records, call resetRecv() on this or any record, and hand work to the main thread; it must not
// wait for another queued request (that request waits behind it). An exception it throws is
// dropped.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"

namespace lumora {
class Completion;
}

class LMHttpData : public std::enable_shared_from_this<LMHttpData> {
  public:
    using Completion = std::function<void(const std::shared_ptr<LMHttpData>&)>;

    // A record with method "GET", time-out 30 s and no completion.
    static std::shared_ptr<LMHttpData> create();
    // The same with a completion (the target's method bound to its target).
    static std::shared_ptr<LMHttpData> initWithTarget(Completion completion);
    template <class T>
    static std::shared_ptr<LMHttpData> initWithTarget(
        T* target, void (T::*selector)(const std::shared_ptr<LMHttpData>&)) {
        return initWithTarget(
            [target, selector](const std::shared_ptr<LMHttpData>& d) { (target->*selector)(d); });
    }

    ~LMHttpData();
    LMHttpData(const LMHttpData&) = delete;
    LMHttpData& operator=(const LMHttpData&) = delete;

    QString url() const;
    void setUrl(const QString& v);
    QString header() const;  // kept for callers; not sent
    void setHeader(const QString& v);
    QString body() const;  // sent as UTF-8 for methods other than "GET"
    void setBody(const QString& v);
    QString method() const;
    void setMethod(const QString& v);
    QByteArray response() const;  // body of the final answer
    void setResponse(const QByteArray& v);
    bool result() const;  // an answer was received to its end
    void setResult(bool v);
    // HTTP status of the last answer, a negative transfer error (platform/http/Http.h), or -1
    // when the request was not sent.
    qint64 stateCode() const;
    void setStateCode(qint64 v);
    double timeOut() const;  // seconds, for each transfer hop
    void setTimeOut(double v);

    // Forgets the completion so it is never called again. When a completion is running on
    // another thread, returns only after it has returned (so the caller may be destroyed right
    // after); on the main thread that wait runs a nested event loop. Called from inside the
    // completion itself it returns at once.
    void resetRecv();

    // Wakes the threads in waitForResponse(), then calls the completion (if set) with this
    // record. Called by the queue.
    void signal();

    // Waits (Clock::current(), at most 30 s) for the next signal(); true when it came.
    bool waitForResponse();

  private:
    explicit LMHttpData(Completion completion);

    struct Running {
        std::thread::id thread;
        std::shared_ptr<lumora::Completion> done;
    };

    mutable std::mutex m_;
    lumora::ClockCondition condition_{m_};
    quint64 signals_ = 0;
    QString url_;
    QString header_;
    QString body_;
    QString method_ = QStringLiteral("GET");
    QByteArray response_;
    bool result_ = false;
    qint64 stateCode_ = 0;
    double timeOut_ = 30.0;
    Completion completion_;
    std::vector<Running> running_;
};
