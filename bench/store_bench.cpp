// The SMS store over 100,000 SMS in a real file: the newest page (the message manager's first
// view), a page of one conversation, the count behind its page numbers, and the keyword
// search (a literal substring test of every text). The store file is kept when
// LUMORA_KEEP_BENCH_STORE is set, so the same queries can be timed with the sqlite3 tool.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

constexpr int kSms = 100000;
constexpr int kPeers = 200;  // about 500 SMS each
const QString kPeer = QStringLiteral("13900000007");

// Texts of SMS-like length; one in 100 mentions "流量", one in 10,000 "needle".
QString textFor(int i, std::mt19937& rng) {
    static const QString words[] = {"您好", "明天",   "见面", "会议", "改到", "下午", "三点",
                                    "OK",   "thanks", "余额", "提醒", "充值", "成功", "谢谢"};
    QString t;
    while (t.size() < 60)
        t += words[rng() % std::size(words)] + u' ';
    if (i % 100 == 0)
        t += QStringLiteral("本月流量已用");
    if (i % 10000 == 0)
        t += QStringLiteral("needle");
    return t;
}

struct Store {
    QTemporaryDir dir;
    lumora::NotificationCenter center;
    std::unique_ptr<DataMgr> base;
    std::unique_ptr<LMSmsDataMgr> sms;
    QString file;

    Store() {
        if (std::getenv("LUMORA_KEEP_BENCH_STORE"))
            dir.setAutoRemove(false);
        base = std::make_unique<DataMgr>(dir.path(), center);
        base->setCurrentUid(QStringLiteral("bench"));
        sms = std::make_unique<LMSmsDataMgr>(*base, nullptr, center);
        file = dir.path() + QStringLiteral("/UserData/bench/sms");
    }

    // Bulk insert: every record made under one hold of the store's lock, one save.
    void fill() {
        std::mt19937 rng(7);
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1356969600);  // 2013-01-01
        auto ctx = sms->managedObjectContext();
        for (int i = 0; i < kSms; ++i) {
            auto s = LMSmsDataMgr::newSms(*sms);
            const QString peer = QStringLiteral("139000000%1").arg(i % kPeers, 2, 10, QChar(u'0'));
            const bool received = (i / kPeers) % 2 == 0;
            s->setSenderPhoneNumber(received ? peer : QStringLiteral("13312345678"));
            s->setRecieverPhoneNumber(received ? QStringLiteral("13312345678") : peer);
            // Five SMS a second apart share each time: pages must cut through equal times.
            s->setSendTime(start.addSecs(i / 5 * 300));
            s->setSmsType(1);
            s->setReadStatus(i % 3 == 0 ? 0 : 1);
            s->setSmsId(QString::number(i));
            s->setSmsContent(textFor(i, rng));
        }
        if (!ctx->save())
            std::fprintf(stderr, "saving the SMS failed\n");
    }
};

// Made on first use, removed (with its folder) at the end of main.
std::unique_ptr<Store> g_store;

Store& store() {
    if (!g_store) {
        g_store = std::make_unique<Store>();
        g_store->fill();
    }
    return *g_store;
}

void BM_BulkInsert100k(benchmark::State& state) {
    for (auto _ : state) {
        Store fresh;
        fresh.fill();
        benchmark::DoNotOptimize(fresh.sms->getSmsRecordsCountByMobile(QString(), 99));
    }
    state.SetItemsProcessed(state.iterations() * kSms);
}
BENCHMARK(BM_BulkInsert100k)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NewestPage(benchmark::State& state) {
    auto& sms = *store().sms;
    for (auto _ : state) {
        auto page = sms.getSmsRecordsByMobile(QString(), 20, 0, 99, true);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_NewestPage)->Unit(benchmark::kMicrosecond);

void BM_PageAtOffset(benchmark::State& state) {
    auto& sms = *store().sms;
    const auto offset = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        auto page = sms.getSmsRecordsByMobile(QString(), 20, offset, 99, true);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_PageAtOffset)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_NewestPageOfOneNumber(benchmark::State& state) {
    auto& sms = *store().sms;
    for (auto _ : state) {
        auto page = sms.getSmsRecordsByMobile(kPeer, 20, 0, 99, true);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_NewestPageOfOneNumber)->Unit(benchmark::kMicrosecond);

void BM_CountOfOneNumber(benchmark::State& state) {
    auto& sms = *store().sms;
    for (auto _ : state)
        benchmark::DoNotOptimize(sms.getSmsRecordsCountByMobile(kPeer, 99));
}
BENCHMARK(BM_CountOfOneNumber)->Unit(benchmark::kMicrosecond);

// Keywords with 1,000 matches, 10 matches and none (the scan alone).
void BM_KeywordSearch(benchmark::State& state) {
    static const QString keywords[] = {QStringLiteral("流量"), QStringLiteral("needle"),
                                       QStringLiteral("不存在的词")};
    auto& sms = *store().sms;
    const QString& keyword = keywords[state.range(0)];
    std::size_t found = 0;
    for (auto _ : state) {
        auto result = sms.searchMsgFromDate(QDateTime(), keyword, false);
        found = result ? result->size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_KeywordSearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// How SQLite runs the two queries that matter (printed once).
void printPlans() {
    SQLite::Database db(store().file.toStdString(), SQLite::OPEN_READONLY);
    const char* queries[] = {
        "SELECT * FROM LMSms ORDER BY sendTime DESC, pk DESC LIMIT 20",
        "SELECT * FROM LMSms WHERE (senderPhoneNumber = ?1 OR recieverPhoneNumber = ?1) AND "
        "smsType IS NOT 0 ORDER BY sendTime DESC, pk DESC LIMIT 20",
        "SELECT * FROM LMSms WHERE instr(smsContent, ?) > 0 ORDER BY +sendTime DESC, +pk DESC"};
    for (const char* q : queries) {
        std::fprintf(stderr, "plan of %s\n", q);
        SQLite::Statement plan(db, std::string("EXPLAIN QUERY PLAN ") + q);
        while (plan.executeStep())
            std::fprintf(stderr, "  %s\n", plan.getColumn(3).getText());
    }
    std::fprintf(stderr, "store file: %s\n", qPrintable(store().file));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    printPlans();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_store.reset();
    return 0;
}
