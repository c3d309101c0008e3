#include "LMDataMgr/MessageRecords.h"

using lumora::store::Entity;
using lumora::store::Type;

namespace {

// "%@" of a value that may be missing.
QString shown(const QVariant& v) {
    return v.isValid() ? v.toString() : QStringLiteral("(null)");
}

QString lengthOf(const QVariant& v) {
    return v.isValid() ? QStringLiteral("<%1 characters>").arg(v.toString().size())
                       : QStringLiteral("(null)");
}

}  // namespace

const Entity& LMSms::entity() {
    static const Entity e = Entity::of<LMSms>(QStringLiteral("LMSms"),
                                              {{QStringLiteral("readStatus"), Type::Integer},
                                               {QStringLiteral("smsGUID"), Type::Text},
                                               {QStringLiteral("smsContent"), Type::Text},
                                               {QStringLiteral("senderPhoneNumber"), Type::Text},
                                               {QStringLiteral("recieverPhoneNumber"), Type::Text},
                                               {QStringLiteral("sendTime"), Type::Date},
                                               {QStringLiteral("smsType"), Type::Integer},
                                               {QStringLiteral("smsId"), Type::Text},
                                               {QStringLiteral("recieverName"), Type::Text},
                                               {QStringLiteral("senderName"), Type::Text}});
    return e;
}

LMSms::LMSms() : Record(entity()) {}

const Entity& LMRecentContact::entity() {
    static const Entity e = Entity::of<LMRecentContact>(
        QStringLiteral("LMRecentContact"), {{QStringLiteral("lastSessionTime"), Type::Date},
                                            {QStringLiteral("contactName"), Type::Text},
                                            {QStringLiteral("contactPhoneNumber"), Type::Text},
                                            {QStringLiteral("logId"), Type::Text}});
    return e;
}

LMRecentContact::LMRecentContact() : Record(entity()) {}

const Entity& LMSystemMessage::entity() {
    static const Entity e = Entity::of<LMSystemMessage>(
        QStringLiteral("LMSystemMessage"), {{QStringLiteral("msgType"), Type::Integer},
                                            {QStringLiteral("recieveTime"), Type::Date},
                                            {QStringLiteral("textLink"), Type::Text},
                                            {QStringLiteral("picLink"), Type::Text},
                                            {QStringLiteral("msgTitle"), Type::Text},
                                            {QStringLiteral("isPic"), Type::Integer},
                                            {QStringLiteral("msgId"), Type::Integer},
                                            {QStringLiteral("msgContent"), Type::Text},
                                            {QStringLiteral("showType"), Type::Integer}});
    return e;
}

LMSystemMessage::LMSystemMessage() : Record(entity()) {}

QString LMSystemMessage::description() const {
    return QStringLiteral("msgId = %1,msgContent = %2")
        .arg(shown(value(Attr::msgId)), lengthOf(value(Attr::msgContent)));
}

const Entity& LMPakageMessage::entity() {
    static const Entity e = Entity::of<LMPakageMessage>(
        QStringLiteral("LMPakageMessage"), {{QStringLiteral("msgId"), Type::Integer},
                                            {QStringLiteral("msgTitle"), Type::Text},
                                            {QStringLiteral("senderNumber"), Type::Text},
                                            {QStringLiteral("recieveTime"), Type::Date},
                                            {QStringLiteral("msgContent"), Type::Text}});
    return e;
}

LMPakageMessage::LMPakageMessage() : Record(entity()) {}

QString LMPakageMessage::description() const {
    return QStringLiteral("{msgId = %1,msgTitle = %2,msgContent = %3")
        .arg(shown(value(Attr::msgId)), shown(value(Attr::msgTitle)),
             lengthOf(value(Attr::msgContent)));
}

const lumora::store::Schema& smsSchema() {
    // An index on a column also holds the record id, so "ORDER BY sendTime, pk" walks it.
    static const lumora::store::Schema s{
        1,
        {&LMSms::entity(), &LMRecentContact::entity()},
        {QStringLiteral("CREATE INDEX LMSms_sendTime ON LMSms(sendTime)"),
         QStringLiteral("CREATE INDEX LMSms_sender ON LMSms(senderPhoneNumber, sendTime)"),
         QStringLiteral("CREATE INDEX LMSms_reciever ON LMSms(recieverPhoneNumber, sendTime)"),
         QStringLiteral("CREATE INDEX LMSms_readStatus ON LMSms(readStatus, sendTime)"),
         QStringLiteral("CREATE INDEX LMSms_smsId ON LMSms(smsId)"),
         QStringLiteral(
             "CREATE INDEX LMRecentContact_number ON LMRecentContact(contactPhoneNumber)"),
         QStringLiteral("CREATE INDEX LMRecentContact_time ON LMRecentContact(lastSessionTime)")}};
    return s;
}

const lumora::store::Schema& messagesSchema() {
    static const lumora::store::Schema s{
        1,
        {&LMSystemMessage::entity(), &LMPakageMessage::entity()},
        {QStringLiteral("CREATE INDEX LMSystemMessage_time ON LMSystemMessage(recieveTime)"),
         QStringLiteral("CREATE INDEX LMPakageMessage_time ON LMPakageMessage(recieveTime)")}};
    return s;
}
