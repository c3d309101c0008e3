#pragma once
// Notifications between the deliverables of the suite: a name, an object (the sender's
// address, a text or a number) and a dictionary of user info.
#include <QString>
#include <QVariantMap>
#include <type_traits>
#include <variant>

namespace lumora {

// The object of a notification, also used as an observer's filter. Texts and numbers compare
// by value, pointers by identity; the null object is "none" (as a filter: any object).
class NotificationObject {
public:
    NotificationObject() = default;
    NotificationObject(const QString& text) : v_(text) {}
    NotificationObject(const char* text) : v_(QString::fromUtf8(text)) {}
    template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
    NotificationObject(T number) : v_(static_cast<double>(number)) {}
    template <class T, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>, int> = 0>
    NotificationObject(const T* sender) : v_(static_cast<const void*>(sender)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isText() const { return std::holds_alternative<QString>(v_); }
    bool isNumber() const { return std::holds_alternative<double>(v_); }
    bool isPointer() const { return std::holds_alternative<const void*>(v_); }
    QString text() const { return isText() ? std::get<QString>(v_) : QString(); }
    double number() const { return isNumber() ? std::get<double>(v_) : 0.0; }
    qint64 integer() const { return static_cast<qint64>(number()); }
    const void* pointer() const { return isPointer() ? std::get<const void*>(v_) : nullptr; }

    bool operator==(const NotificationObject& o) const { return v_ == o.v_; }

private:
    std::variant<std::monostate, QString, double, const void*> v_;
};

struct Notification {
    QString name;
    NotificationObject object;
    QVariantMap userInfo;
};

}  // namespace lumora
