#pragma once
// What the message manager works on: its notification centre, the message and contacts stores,
// the logged-in user and the message files. The plug-in's own entry object uses the process's
// singletons; tests give their own.
#include <QString>
#include <functional>
#include <memory>

class LMContactDataMgr;
class LMMessageDataMgr;
class MessageFileManager;

namespace lumora {
class NotificationCenter;
}

struct LMMMContext {
    // Null: the default notification centre, the message and contacts singletons.
    lumora::NotificationCenter* center = nullptr;
    LMMessageDataMgr* messages = nullptr;
    LMContactDataMgr* contacts = nullptr;
    // The logged-in user's id; empty: the memory dictionary's "PassportInfo" "UserID".
    std::function<QString()> currentUser;
    // A message-file object for one export or import; empty: MessageFileManager's default.
    std::function<std::unique_ptr<MessageFileManager>()> makeFileManager;

    lumora::NotificationCenter& notificationCenter() const;
    LMMessageDataMgr& messageStore() const;
    LMContactDataMgr& contactStore() const;
    // A null text when nobody is logged in.
    QString user() const;
    std::unique_ptr<MessageFileManager> fileManager() const;
    // Whether a contact with that number is in the address book and not marked deleted.
    bool isPresentContact(const QString& number) const;
};
