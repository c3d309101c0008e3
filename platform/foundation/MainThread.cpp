#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace lumora {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void runOnMain(const QObject* context, std::function<void()> fn) {
    if (!context)
        return;
    // The weak pointer is taken now, while the caller keeps the context alive, and read on the
    // main thread, where the context dies.
    QPointer<QObject> guard(const_cast<QObject*>(context));
    runOnMain([guard = std::move(guard), fn = std::move(fn)] {
        if (guard)
            fn();
    });
}

void runOnMainBlocking(std::function<void()> fn) {
    if (isMainThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    Completion done;
    runOnMain([&] {
        fn();
        done.set();
    });
    done.wait();
}

struct Completion::State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QPointer<QEventLoop> loop;
};

Completion::Completion() : s_(std::make_shared<State>()) {}
Completion::~Completion() = default;

void Completion::set() {
    std::lock_guard g(s_->m);
    s_->done = true;
    s_->cv.notify_all();
    if (s_->loop) QMetaObject::invokeMethod(s_->loop.data(), &QEventLoop::quit, Qt::QueuedConnection);
}

bool Completion::isSet() const {
    std::lock_guard g(s_->m);
    return s_->done;
}

void Completion::wait() {
    if (!isMainThread()) {
        std::unique_lock lk(s_->m);
        s_->cv.wait(lk, [&] { return s_->done; });
        return;
    }
    QEventLoop loop;
    {
        std::lock_guard g(s_->m);
        if (s_->done) return;
        s_->loop = &loop;
    }
    for (;;) {
        loop.exec();
        std::lock_guard g(s_->m);
        if (s_->done) {
            s_->loop = nullptr;
            return;
        }
    }
}

}  // namespace lumora
