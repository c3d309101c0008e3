// The address-book synchronisation's journal under single edits, on real store files:
//   10  200 edits of one contact each, saved by the contacts store as the contacts window saves
//       a change (and so journalled, the journal file replaced whole and atomically), with
//       5,000 contacts in the journal against the same 200 edits with 500. Every edit is of the
//       contact whose entry is the journal's oldest, so that it moves to the end and every
//       entry after it moves up. The journal's size should cost little beside the store's own
//       save of the edit.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <string>

#include "LMDataMgr/ContactRecords.h"
#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/sync/Sync.h"
#include "bench/figures/Figures.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

constexpr int kEdits = 200;
constexpr int kRounds = 5;

// One account's stores in a folder of their own, with a bound synchronisation object and
// `count` contacts, every one of them in the journal.
struct Book {
    QTemporaryDir dir;
    lumora::NotificationCenter center;
    DataMgr base{dir.path(), center};
    LMContactDataMgr contacts{base, center};
    LMSmsDataMgr sms{base, &contacts, center};
    LMMessageDataMgr messages{base, sms, center};
    std::deque<std::shared_ptr<Contact>> byAge;  // in journal order, the oldest entry first
    int round = 0;

    explicit Book(int count) {
        base.setCurrentUid(QStringLiteral("bench"));
        contacts.setSync(std::make_unique<Sync>(
            Sync::Services{&center, [this] { return &messages; }, [] { return QString(); }}));
        contacts.initSync();
        for (int i = 0; i < count; ++i) {
            auto c = LMContactDataMgr::newContact(contacts);
            c->setContactName(QStringLiteral("联系人%1").arg(i));
            c->setMobile(QStringLiteral("138%1").arg(i, 8, 10, QChar(u'0')));
            c->setEmail(QStringLiteral("user%1@example.cn").arg(i));
            c->setCompany(QStringLiteral("某某科技有限公司"));
            c->setHomeAddress(QStringLiteral("上海市浦东新区世纪大道%1号").arg(i % 500));
            byAge.push_back(c);
        }
        contacts.saveOper();
    }
    ~Book() { contacts.setSync(nullptr); }

    // 200 single edits, each saved on its own.
    double edits() {
        ++round;
        return benchfig::timed([&] {
            for (int i = 0; i < kEdits; ++i) {
                auto c = byAge.front();
                byAge.pop_front();
                c->setContactNickName(QStringLiteral("第%1轮").arg(round));
                contacts.saveOper();
                byAge.push_back(c);
            }
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchfig::quiet();
    Book large(5000);
    Book small(500);
    const auto m = benchfig::alternate(
        kRounds, [&] { return large.edits(); }, [&] { return small.edits(); });
    benchfig::report({"10", "200 single contact edits journalled, 5,000 contacts in the journal",
                      m.ours, "500 in the journal", m.peer, benchfig::Goal::RatioAtMost, 2.0,
                      "each edit saved by the store, the journal replaced atomically"});
    return benchfig::exitStatus();
}
