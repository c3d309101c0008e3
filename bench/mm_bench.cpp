// The message manager's search over 100,000 SMS of 200 partners, each a named contact of the
// address book, in real store files:
//   8a  the search form's search of every SMS (kind "all", any date, no keyword) as the
//       window runs it: the store's search, the rows built (dates in local time, senders named
//       from the address book) and loaded into the row model; against the store's search
//       alone, in alternating rounds of the same run;
//   8b  (context) rows of 10,000 of them built with a contacts lookup per SMS against one per
//       number within the listing, once each.
#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMMessageManagement/LMMMContext.h"
#include "LMMessageManagement/LMMMDataTransformer.h"
#include "LMMessageManagement/LMMMMessageTableModel.h"
#include "LMMessageManagement/LMMMSearchManager.h"
#include "bench/figures/Figures.h"
#include "platform/foundation/NotificationCenter.h"

using benchfig::Goal;

namespace {

constexpr int kSms = 100000;
constexpr int kPartners = 200;
constexpr int kRounds = 5;
const QString kOwn = QStringLiteral("13312345678");

QString partner(int i) {
    return QStringLiteral("139000002%1").arg(i, 2, 10, QChar(u'0'));
}

struct Stores {
    QTemporaryDir dir;
    lumora::NotificationCenter center;
    DataMgr base{dir.path(), center};
    LMContactDataMgr contacts{base, center};
    LMSmsDataMgr sms{base, &contacts, center};
    LMMessageDataMgr messages{base, sms, center};

    Stores() { base.setCurrentUid(QStringLiteral("bench")); }

    bool fill() {
        {
            auto ctx = contacts.managedObjectContext();
            for (int i = 0; i < kPartners; ++i) {
                auto c = LMContactDataMgr::newContact(contacts);
                c->setContactName(QStringLiteral("联系人%1").arg(i));
                c->setMobile(partner(i));
            }
            if (!ctx || !ctx->save())
                return false;
        }
        static const QString words[] = {"您好", "明天", "见面", "会议", "改到", "下午",
                                        "三点", "OK",   "余额", "提醒", "充值", "谢谢"};
        std::mt19937 rng(8);
        const qint64 start = 1356969600000;  // 2013-01-01
        auto ctx = sms.managedObjectContext();
        for (int i = 0; i < kSms; ++i) {
            const int p = i % kPartners;
            const bool received = (i / kPartners) % 2 == 0;
            auto s = LMSmsDataMgr::newSms(sms);
            s->setSenderPhoneNumber(received ? partner(p) : kOwn);
            s->setSenderName(received ? QStringLiteral("联系人%1").arg(p) : QString());
            s->setRecieverPhoneNumber(received ? kOwn : partner(p));
            s->setSendTime(QDateTime::fromMSecsSinceEpoch(start + qint64(i) * 60000));
            s->setSmsType(received ? 2 : 1);
            s->setReadStatus(1);
            s->setSmsId(QString::number(i));
            QString t;
            while (t.size() < 50)
                t += words[rng() % std::size(words)] + u' ';
            s->setSmsContent(t);
        }
        return ctx && ctx->save();
    }
};

std::size_t storeSearch(LMMessageDataMgr& messages) {
    std::size_t n = 0;
    if (auto found = messages.searchMsgWithType(0, 0, QString(), true))
        for (const auto& list : *found)
            n += list.size();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchfig::quiet();
    Stores stores;
    if (!stores.fill()) {
        benchfig::failed("the stores did not save the SMS and contacts");
        return benchfig::exitStatus();
    }

    LMMMContext context;
    context.center = &stores.center;
    context.messages = &stores.messages;
    context.contacts = &stores.contacts;
    context.currentUser = [] { return QStringLiteral("bench"); };
    auto shared = std::make_shared<const LMMMContext>(context);
    // The search form's companion without its widgets: the form's defaults are kind "all",
    // any date and no keyword.
    LMMMSearchManager search(shared, {}, nullptr);

    if (storeSearch(stores.messages) != std::size_t(kSms))
        benchfig::failed("the store's search did not find every SMS");
    search.beginSearch();
    const auto& rows = search.resultModel().rows();
    if (rows.size() != std::size_t(kSms) || rows.front().message.messageSender.isEmpty() ||
        rows.front().message.messageSender == rows.front().message.messageDate)
        benchfig::failed("the window's search did not list every SMS");
    // The first SMS is received from a named contact.
    if (rows.front().message.messageSender != QStringLiteral("联系人0"))
        benchfig::failed("senders are not named from the address book");

    const auto m = benchfig::alternate(
        kRounds, [&] { return benchfig::timed([&] { search.beginSearch(); }); },
        [&] {
            std::size_t n = 0;
            const double s = benchfig::timed([&] { n = storeSearch(stores.messages); });
            if (n != std::size_t(kSms))
                benchfig::failed("the store's search lost rows");
            return s;
        });
    benchfig::report({"8a",
                      "message manager: search of 100,000 SMS, rows built and loaded into the "
                      "model (200 named contacts)",
                      m.ours, "the store's search alone", m.peer, Goal::RatioAtMost, 2.0,
                      "contacts looked up once per number within the listing"});

    // What the listing costs when every SMS asks the address book (the first 10,000 SMS).
    std::vector<LMMMDataTransformer::RecordList> lists(1);
    if (auto found = stores.messages.searchMsgWithType(1, 0, QString(), true);
        found && !found->empty())
        lists[0].assign(
            found->front().begin(),
            found->front().begin() + std::min<std::size_t>(10000, found->front().size()));
    const auto lookup = [&](const QString& number) { return shared->isPresentContact(number); };
    const double uncached = benchfig::timed([&] {
        LMMMMessageTableModel model;
        model.setRows(LMMMDataTransformer::transMessages(lists, lookup));
    });
    const double cached = benchfig::timed([&] {
        LMMMMessageTableModel model;
        model.setRows(
            LMMMDataTransformer::transMessages(lists, LMMMDataTransformer::cachedLookup(lookup)));
    });
    benchfig::report({"8b", "message manager: rows of 10,000 SMS, a contacts lookup per SMS",
                      uncached, "one lookup per number within the listing", cached, Goal::NoGoal, 0,
                      "once each"});
    return benchfig::exitStatus();
}
