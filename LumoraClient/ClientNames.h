#pragma once
// Small helpers the client's files share for notifications: one definition, so that files
// compiled together in a unity batch do not define them twice.
#include <QString>

#include "platform/foundation/NotificationCenter.h"

namespace lumora::client {

inline QString name(const char* text) {
    return QString::fromLatin1(text);
}

inline lumora::NotificationCenter& center() {
    return lumora::NotificationCenter::defaultCenter();
}

// Posted by the network manager whenever a connection's state changes.
inline const QString kNetEvent = QStringLiteral("NetEventNotifycationName");

}  // namespace lumora::client
