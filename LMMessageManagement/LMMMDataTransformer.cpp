/*
 * Maps each kind of store record to the texts of a table row and builds whole listings from that
 * mapping. transMessages runs every record through transMessageToModel and keeps the record beside
 * its row, so a row can later be traced back to the store. messagesPackage fetches one kind of
 * message, uses the same path without a contacts lookup, and makes sure the listing has at least
 * one row. cachedLookup wraps a contacts lookup so that a long listing does not repeat the same
 * question.
 */
#include "LMMessageManagement/LMMMDataTransformer.h"

#include <QHash>

#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/MessageRecords.h"

namespace {

QString orMe(const QString& first, const QString& second) {
    if (!first.isEmpty())
        return first;
    if (!second.isEmpty())
        return second;
    return QStringLiteral("我");
}

QString titleOrUntitled(const QString& title) {
    return title.isEmpty() ? QStringLiteral("无标题") : title;
}

}  // namespace

QString LMMMDataTransformer::dateText(const QDateTime& date) {
    // An unset date shows as an empty cell.
    if (!date.isValid())
        return QString();
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

LMMMRow LMMMDataTransformer::placeholderRow() {
    LMMMRow row;
    row.message.messageContent = QStringLiteral("没有数据");
    row.placeholder = true;
    return row;
}

// An empty optional means that the record must not be listed, while a default model is a row with
// empty texts. A null record fails all the casts below and so gives such an empty row, not an
// empty optional.
std::optional<LMMMMessageModel> LMMMDataTransformer::transMessageToModel(
    const Record* record, const ContactLookup& lookup) {
    LMMMMessageModel m;
    if (const auto* sms = dynamic_cast<const LMSms*>(record)) {
        if (sms->smsType() == 0)
            return std::nullopt;
        const QString senderNumber = sms->senderPhoneNumber();
        const QString senderName = sms->senderName();
        // The stored name is shown only while the lookup confirms the number: name "Li" with
        // number "123" gives "Li" if 123 is a present contact, else "123". The lookup itself is
        // tested before the call because calling an empty std::function throws.
        if (!senderName.isEmpty() && lookup && lookup(senderNumber))
            m.messageSender = senderName;
        else
            m.messageSender = orMe(senderNumber, QString());
        m.messageReciever = orMe(sms->recieverName(), sms->recieverPhoneNumber());
        m.messageDate = dateText(sms->sendTime());
        m.messageContent = sms->smsContent();
    } else if (const auto* sys = dynamic_cast<const LMSystemMessage*>(record)) {
        m.messageTitle = titleOrUntitled(sys->msgTitle());
        m.messageSender = QStringLiteral("[系统消息]");
        m.messageReciever = QStringLiteral("我");
        m.messageDate = dateText(sys->recieveTime());
        m.messageContent = sys->msgContent();
    } else if (const auto* pkg = dynamic_cast<const LMPakageMessage*>(record)) {
        m.messageSender = pkg->senderNumber();
        m.messageReciever = QStringLiteral("我");
        m.messageDate = dateText(pkg->recieveTime());
        m.messageContent = pkg->msgContent();
        m.messageTitle = titleOrUntitled(pkg->msgTitle());
    }
    return m;
}

LMMMDataTransformer::ContactLookup LMMMDataTransformer::cachedLookup(ContactLookup lookup) {
    // Held by shared pointer because std::function copies its target: all copies of the returned
    // function then share one cache. It also lets the lambda, whose captures are const, insert
    // into it.
    auto cache = std::make_shared<QHash<QString, bool>>();
    return [cache, lookup = std::move(lookup)](const QString& number) {
        auto it = cache->constFind(number);
        if (it != cache->constEnd())
            return *it;
        // A negative answer is cached too, as is the false of an empty lookup. A contact added
        // later is therefore not noticed by this function; make a new one for each listing.
        const bool present = lookup ? lookup(number) : false;
        cache->insert(number, present);
        return present;
    };
}

std::vector<LMMMRow> LMMMDataTransformer::transMessages(const std::vector<RecordList>& lists,
                                                        const ContactLookup& lookup) {
    // An upper bound for the reservation, since records without a row are skipped below.
    std::size_t total = 0;
    for (const RecordList& list : lists)
        total += list.size();
    std::vector<LMMMRow> rows;
    rows.reserve(total);
    for (const RecordList& list : lists) {
        for (const auto& record : list) {
            if (auto m = transMessageToModel(record.get(), lookup))
                rows.push_back(LMMMRow{std::move(*m), record, false});
        }
    }
    return rows;
}

std::vector<LMMMRow> LMMMDataTransformer::messagesPackage(LMMessageDataMgr& store,
                                                          bool systemMessages,
                                                          RecordList* records) {
    RecordList listed;
    if (systemMessages) {
        // When the store returns no list, the records stay empty and the listing ends up as the
        // placeholder row.
        if (auto list = store.getSystemMsgListAscendByDate(false))
            listed.assign(list->begin(), list->end());
    } else {
        if (auto list = store.getPakageMsgListAscendByDate(false))
            listed.assign(list->begin(), list->end());
    }
    // Package and system messages name no contact.
    std::vector<LMMMRow> rows = transMessages({listed}, {});
    if (rows.empty())
        rows.push_back(placeholderRow());
    // Moved out only now, after the rows were built from a copy of the list. The placeholder has
    // no entry here: an empty store gives one row and zero records.
    if (records)
        *records = std::move(listed);
    return rows;
}
