#pragma once
// Records the posts of "ConnectNotificationName" (any thread), for the connection tests.
#include <QString>
#include <QVariantMap>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "include/LMNetConn.h"
#include "platform/foundation/NotificationCenter.h"

namespace lmnet::test {

struct Post {
    const void* object = nullptr;
    std::int32_t type = 0, state = 0, code = 0;
    bool hasText = false;
    QString text;
    std::thread::id thread;
    bool operator==(const Post& o) const {
        return state == o.state && code == o.code && hasText == o.hasText && text == o.text;
    }
};

// (state, code, text) as the tables write them; text null: no "Description".
inline Post P(std::int32_t state, std::int32_t code, const QString& text) {
    Post p;
    p.state = state;
    p.code = code;
    p.hasText = !text.isNull();
    p.text = text;
    return p;
}

inline void PrintTo(const Post& p, std::ostream* os) {
    *os << "(" << p.state << ", " << p.code << ", "
        << (p.hasText ? "\"" + p.text.toStdString() + "\"" : std::string("no text")) << ")";
}

class PostRecorder {
  public:
    PostRecorder() {
        lumora::NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(kConnectNotificationName), {},
            [this](const lumora::Notification& n) {
                Post p;
                p.object = n.object.pointer();
                p.type = n.userInfo.value(QString::fromLatin1(kNetTypeKey)).toInt();
                p.state = n.userInfo.value(QString::fromLatin1(kNetStateKey)).toInt();
                p.code = n.userInfo.value(QString::fromLatin1(kCodeKey)).toInt();
                p.hasText = n.userInfo.contains(QString::fromLatin1(kDescriptionKey));
                p.text = n.userInfo.value(QString::fromLatin1(kDescriptionKey)).toString();
                p.thread = std::this_thread::get_id();
                if (onPost)
                    onPost(p);
                std::lock_guard g(m_);
                posts_.push_back(p);
                cv_.notify_all();
            });
    }
    ~PostRecorder() { lumora::NotificationCenter::defaultCenter().removeObserver(this); }
    PostRecorder(const PostRecorder&) = delete;
    PostRecorder& operator=(const PostRecorder&) = delete;

    std::vector<Post> posts() const {
        std::lock_guard g(m_);
        return posts_;
    }
    std::size_t size() const {
        std::lock_guard g(m_);
        return posts_.size();
    }
    void clear() {
        std::lock_guard g(m_);
        posts_.clear();
    }
    // True once a post of `state` was recorded (since index `from`).
    bool has(std::int32_t state, std::size_t from = 0) const {
        std::lock_guard g(m_);
        for (std::size_t i = from; i < posts_.size(); ++i)
            if (posts_[i].state == state)
                return true;
        return false;
    }
    int count(std::int32_t state) const {
        std::lock_guard g(m_);
        int n = 0;
        for (const auto& p : posts_)
            n += p.state == state;
        return n;
    }
    // The posts without the progress posts of state 1 whose code is a PPP/system status
    // (texts not from the connection's table): the steps a table lists.
    std::vector<Post> steps(const std::function<bool(const Post&)>& keep) const {
        std::vector<Post> out;
        for (const auto& p : posts())
            if (keep(p))
                out.push_back(p);
        return out;
    }

    // Runs on the posting thread before the post is recorded.
    std::function<void(const Post&)> onPost;

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Post> posts_;
};

}  // namespace lmnet::test
