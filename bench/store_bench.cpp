// The SMS store over 100,000 SMS in a real file, against the sqlite3 command-line tool running
// the same SQL on the same file:
//   4a  bulk insert of 100,000 SMS in one save (records made from prepared values, then the
//       save), against the tool inserting the same rows in one transaction into a fresh file
//       of the same schema;
//   4b  the newest page of 20 for one number, 4c the keyword search, 4d the count of one
//       number's SMS (what its page numbers come from);
//   7a  peak resident memory of the keyword search, in a process of its own;
//   4e  the address book's journal: saving a change of every contact while all of them are
//       still in the journal (each entry is replaced), 20,000 against 10,000 contacts;
//   4f  applying an address-book server's reply of new contacts, 20,000 against 10,000.
//   4e and 4f have no peer: they show that the work grows in proportion to the contacts.
//
// How the tool is timed: one session runs the statement N times; a session with no statement
// is timed in the same round and subtracted (the tool's start-up and file opening), and the
// rest is divided by N. Both sessions begin with the store connection's own setting (mapped
// reads), so both sides read the file alike; the tool's output goes to /dev/null.
//
// `store_bench --sync` runs 4e and 4f alone.
// `store_bench --parts` runs the finer Google Benchmark parts instead (pages at offsets, the
// global newest page, keywords with 1,000, 10 and no matches).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/sync/Sync.h"
#include "bench/figures/Figures.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/NotificationCenter.h"

using benchfig::Figure;
using benchfig::Goal;

namespace {

constexpr int kSms = 100000;
constexpr int kPeers = 200;  // about 500 SMS each
constexpr int kInsertRounds = 5;
constexpr int kQueryRounds = 7;
const QString kPeer = QStringLiteral("13900000007");
const QString kKeyword = QStringLiteral("流量");  // in 1,000 of the texts
// The store connection's setting (LMSmsDataMgr::prepareConnection), for the tool's sessions.
const char* kConnectionSettings = "PRAGMA mmap_size = 268435456;\n";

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

// One SMS's values, made before any timing.
struct SmsValues {
    QString sender, receiver, text, smsId, guid;
    QDateTime time;
    qint64 timeMs = 0;
    int read = 0;
};

std::vector<SmsValues> makeValues() {
    std::vector<SmsValues> out(kSms);
    std::mt19937 rng(7);
    const qint64 start = 1356969600000;  // 2013-01-01
    for (int i = 0; i < kSms; ++i) {
        SmsValues& v = out[static_cast<std::size_t>(i)];
        const QString peer = QStringLiteral("139000000%1").arg(i % kPeers, 2, 10, QChar(u'0'));
        const bool received = (i / kPeers) % 2 == 0;
        v.sender = received ? peer : QStringLiteral("13312345678");
        v.receiver = received ? QStringLiteral("13312345678") : peer;
        // Five SMS share each time: pages must cut through equal times.
        v.timeMs = start + qint64(i / 5) * 300000;
        v.time = QDateTime::fromMSecsSinceEpoch(v.timeMs);
        v.read = i % 3 == 0 ? 0 : 1;
        v.smsId = QString::number(i);
        v.text = textFor(i, rng);
        v.guid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    return out;
}

std::string sqlText(const QString& s) {
    QString q = s;
    q.replace(u'\'', QStringLiteral("''"));
    return '\'' + q.toStdString() + '\'';
}

// The tool's script of the same rows: the statement the store prepares, with the values as
// literals, in one transaction.
std::string insertScript(const std::vector<SmsValues>& values) {
    std::string sql = "BEGIN;\n";
    sql.reserve(values.size() * 300);
    for (const SmsValues& v : values) {
        sql +=
            "INSERT INTO \"LMSms\" (\"readStatus\",\"smsGUID\",\"smsContent\","
            "\"senderPhoneNumber\",\"recieverPhoneNumber\",\"sendTime\",\"smsType\",\"smsId\","
            "\"recieverName\",\"senderName\") VALUES (";
        sql += std::to_string(v.read) + ',' + sqlText(v.guid) + ',' + sqlText(v.text) + ',' +
               sqlText(v.sender) + ',' + sqlText(v.receiver) + ',' + std::to_string(v.timeMs) +
               ",1," + sqlText(v.smsId) + ",NULL,NULL);\n";
    }
    sql += "COMMIT;\n";
    return sql;
}

// An SMS store of the account "bench" in `folder` (a temporary one when empty).
struct Store {
    std::unique_ptr<QTemporaryDir> temp;
    QString folder;
    lumora::NotificationCenter center;
    std::unique_ptr<DataMgr> base;
    std::unique_ptr<LMSmsDataMgr> sms;
    QString file;

    explicit Store(QString in = {}) : folder(std::move(in)) {
        if (folder.isEmpty()) {
            temp = std::make_unique<QTemporaryDir>();
            folder = temp->path();
        }
        base = std::make_unique<DataMgr>(folder, center);
        base->setCurrentUid(QStringLiteral("bench"));
        sms = std::make_unique<LMSmsDataMgr>(*base, nullptr, center);
        file = folder + QStringLiteral("/UserData/bench/sms");
        (void)sms->managedObjectContext();  // opens (and creates) the file
    }

    // The bulk insert: every record made under one hold of the store's lock, one save.
    bool fill(const std::vector<SmsValues>& values) {
        auto ctx = sms->managedObjectContext();
        for (const SmsValues& v : values) {
            auto s = LMSmsDataMgr::newSms(*sms);
            s->setSenderPhoneNumber(v.sender);
            s->setRecieverPhoneNumber(v.receiver);
            s->setSendTime(v.time);
            s->setSmsType(1);
            s->setReadStatus(v.read);
            s->setSmsId(v.smsId);
            s->setSmsContent(v.text);
        }
        return ctx && ctx->save();
    }
};

bool writeFile(const QString& path, const std::string& bytes) {
    return static_cast<bool>(
        lumora::writeFileAtomically(QFile::encodeName(path).toStdString(), bytes));
}

std::string readFile(const QString& path) {
    std::string bytes;
    (void)lumora::readWholeFile(QFile::encodeName(path).toStdString(), bytes);
    return bytes;
}

// The tool's seconds for a script minus those for an empty one, both on `db`.
struct ToolScripts {
    QString withStatements, empty;
};

double toolSeconds(const QString& db, const ToolScripts& scripts, int statements) {
    const std::string file = QFile::encodeName(db).toStdString();
    const auto run = benchfig::runChild({"sqlite3", "-batch", file},
                                        QFile::encodeName(scripts.withStatements).toStdString());
    const auto base = benchfig::runChild({"sqlite3", "-batch", file},
                                         QFile::encodeName(scripts.empty).toStdString());
    if (!run.ok || !base.ok) {
        benchfig::failed("the sqlite3 tool did not run");
        return 0;
    }
    return std::max(0.0, run.seconds - base.seconds) / statements;
}

// A number the tool prints for one statement.
long toolNumber(const QString& db, const QString& folder, const std::string& sql) {
    const QString script = folder + QStringLiteral("/check.sql");
    writeFile(script, sql + "\n");
    const auto r = benchfig::runChild({"sqlite3", "-batch", QFile::encodeName(db).toStdString()},
                                      QFile::encodeName(script).toStdString(), true);
    return r.ok ? std::strtol(r.output.c_str(), nullptr, 10) : -1;
}

// ---- figures ----

void bulkInsert(const std::vector<SmsValues>& values, std::unique_ptr<Store>& kept) {
    QTemporaryDir work;
    // An empty store file: the tool inserts into a copy of it each round.
    std::string emptyFile;
    {
        Store empty;
        emptyFile = readFile(empty.file);
    }
    const QString script = work.path() + QStringLiteral("/insert.sql");
    const QString emptyScript = work.path() + QStringLiteral("/insert-none.sql");
    writeFile(script, insertScript(values));
    writeFile(emptyScript, "BEGIN;\nCOMMIT;\n");

    int round = 0;
    const auto m = benchfig::alternate(
        kInsertRounds,
        [&] {
            auto store = std::make_unique<Store>();
            bool saved = false;
            const double s = benchfig::timed([&] { saved = store->fill(values); });
            if (!saved)
                benchfig::failed("the store did not save the SMS");
            kept = std::move(store);  // the last round's store serves the queries
            return s;
        },
        [&] {
            const QString db = work.path() + QStringLiteral("/tool-%1.db").arg(++round);
            const QString dbEmpty = work.path() + QStringLiteral("/tool-empty-%1.db").arg(round);
            writeFile(db, emptyFile);
            writeFile(dbEmpty, emptyFile);
            const std::string f = QFile::encodeName(db).toStdString();
            const auto run = benchfig::runChild({"sqlite3", "-batch", f},
                                                QFile::encodeName(script).toStdString());
            const auto base =
                benchfig::runChild({"sqlite3", "-batch", QFile::encodeName(dbEmpty).toStdString()},
                                   QFile::encodeName(emptyScript).toStdString());
            if (!run.ok || !base.ok)
                benchfig::failed("the sqlite3 tool did not insert the rows");
            QFile::remove(db);
            QFile::remove(dbEmpty);
            return std::max(0.0, run.seconds - base.seconds);
        });
    benchfig::report({"4a", "SMS store: bulk insert of 100,000 SMS in one save", m.ours,
                      "sqlite3 CLI (one transaction)", m.peer, Goal::RatioAtMost, 2.0, ""});
}

struct QueryFigure {
    const char* id;
    const char* name;
    std::function<std::size_t()> ours;  // the call; the rows or the count it gives
    std::string sql;                    // what the store runs, values as literals
    bool isCount;                       // sql is a count (else: rows, counted by the check)
    int perSession;                     // statements per tool session and calls per round
};

void queries(Store& store) {
    const std::string peer = sqlText(kPeer);
    const std::string columns =
        "\"pk\",\"readStatus\",\"smsGUID\",\"smsContent\",\"senderPhoneNumber\","
        "\"recieverPhoneNumber\",\"sendTime\",\"smsType\",\"smsId\",\"recieverName\","
        "\"senderName\"";
    const std::string ofNumber = "((senderPhoneNumber = " + peer +
                                 " OR recieverPhoneNumber = " + peer + ") AND smsType IS NOT 0)";
    LMSmsDataMgr& sms = *store.sms;
    const QueryFigure figures[] = {
        {"4b", "SMS store: newest page of 20 for one number",
         [&] { return sms.getSmsRecordsByMobile(kPeer, 20, 0, 99, true)->size(); },
         "SELECT " + columns + " FROM \"LMSms\" WHERE " + ofNumber +
             " ORDER BY sendTime DESC, pk DESC LIMIT 20 OFFSET 0;",
         false, 300},
        {"4c", "SMS store: keyword search of 100,000 texts (1,000 found)",
         [&] { return sms.searchMsgFromDate(QDateTime(), kKeyword, false)->size(); },
         "SELECT " + columns + " FROM \"LMSms\" WHERE (instr(smsContent, " + sqlText(kKeyword) +
             ") > 0) ORDER BY +sendTime DESC, +pk DESC;",
         false, 10},
        {"4d", "SMS store: count of one number's SMS",
         [&] { return std::size_t(sms.getSmsRecordsCountByMobile(kPeer, 99)); },
         "SELECT count(*) FROM \"LMSms\" WHERE " + ofNumber + ";", true, 300},
    };
    const QString folder = store.temp->path();
    for (const QueryFigure& q : figures) {
        // Same answer on both sides, first.
        std::string check = q.sql;
        if (!q.isCount) {
            check.pop_back();  // ";"
            check = "SELECT count(*) FROM (" + check + ");";
        }
        const std::size_t ours = q.ours();
        const long tool = toolNumber(store.file, folder, check);
        if (tool < 0 || std::size_t(tool) != ours)
            benchfig::failed(std::string(q.id) + ": the store answered " + std::to_string(ours) +
                             ", the tool " + std::to_string(tool));

        ToolScripts scripts{folder + QStringLiteral("/q-%1.sql").arg(q.id),
                            folder + QStringLiteral("/q-%1-none.sql").arg(q.id)};
        std::string script = kConnectionSettings;
        for (int i = 0; i < q.perSession; ++i)
            script += q.sql + '\n';
        writeFile(scripts.withStatements, script);
        writeFile(scripts.empty, kConnectionSettings);
        const auto m = benchfig::alternate(
            kQueryRounds,
            [&] {
                std::size_t n = 0;
                const double s = benchfig::timed([&] {
                    for (int i = 0; i < q.perSession; ++i)
                        n += q.ours();
                });
                benchmark::DoNotOptimize(n);
                return s / q.perSession;
            },
            [&] { return toolSeconds(store.file, scripts, q.perSession); });
        benchfig::report(
            {q.id, q.name, m.ours, "sqlite3 CLI", m.peer, Goal::RatioAtMost, 1.5,
             std::to_string(q.perSession) + " calls a round; answer " + std::to_string(ours)});
    }
    benchfig::note(
        "the CLI: one session of N statements minus an empty session timed in the same round, "
        "divided by N; both begin with the store's PRAGMA mmap_size");
}

void searchMemory(const Store& store) {
    const std::string self = benchfig::selfPath();
    const std::string folder = QFile::encodeName(store.folder).toStdString();
    const auto search = benchfig::runChild({self, "--child-search", folder}, {}, true);
    const auto open = benchfig::runChild({self, "--child-open", folder}, {}, true);
    // Each child prints its answer and its own peak resident set.
    long found = 0, searchKiB = 0, openKiB = 0;
    if (!search.ok || !open.ok ||
        std::sscanf(search.output.c_str(), "%ld %ld", &found, &searchKiB) != 2 ||
        std::sscanf(open.output.c_str(), "%*s %ld", &openKiB) != 1 || found != 1000)
        benchfig::failed("the search process did not find the 1,000 SMS");
    benchfig::report({"7a", "SMS store: peak memory of the keyword search (100,000 SMS)",
                      double(searchKiB), "a process that only counts one number's SMS",
                      double(openKiB), Goal::BelowMiB, 64, ""});
}

// ---- the address book's synchronisation (4e, 4f) ----

constexpr int kSyncRounds = 7;

// An address book of the account "bench" with its synchronisation bound; no server.
struct Book {
    QTemporaryDir temp;
    lumora::NotificationCenter center;
    std::unique_ptr<DataMgr> base;
    std::unique_ptr<LMContactDataMgr> contacts;
    Sync* sync = nullptr;

    Book() {
        base = std::make_unique<DataMgr>(temp.path(), center);
        base->setCurrentUid(QStringLiteral("bench"));
        base->setCurrentUtk(QStringLiteral("token"));
        contacts = std::make_unique<LMContactDataMgr>(*base, center);
        auto s = std::make_unique<Sync>(Sync::Services{
            &center, []() -> LMMessageDataMgr* { return nullptr; }, [] { return QString(); }});
        sync = s.get();
        contacts->setSync(std::move(s));
        contacts->initSync();
    }
    QString file(const char* name) const {
        return temp.path() + QStringLiteral("/UserData/bench/") + QLatin1String(name);
    }
};

// Seconds to save a change of each of `n` contacts that are all in the journal already.
double journalOverwrite(int n) {
    Book book;
    std::vector<std::shared_ptr<Contact>> all;
    {
        auto ctx = book.contacts->managedObjectContext();
        for (int i = 0; i < n; ++i) {
            auto c = LMContactDataMgr::newContact(*book.contacts);
            c->setContactName(QStringLiteral("联系人%1").arg(i));
            c->setMobile(QStringLiteral("139%1").arg(i, 8, 10, QChar(u'0')));
            all.push_back(c);
        }
    }
    book.contacts->saveOper();  // every contact enters the journal
    for (auto& c : all)
        c->setContactName(c->ContactName() + QStringLiteral("二"));
    const double s = benchfig::timed([&] { book.contacts->saveOper(); });
    const auto journal = book.sync->getSyncLocalTempXmlDoc();
    if (!journal || journal->contacts().size() != std::size_t(n))
        benchfig::failed("4e: the journal does not hold one entry per contact");
    return s;
}

// Seconds to apply a reply that brings `n` new contacts.
double replyApply(int n) {
    Book book;
    std::string reply =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Result><ErrCode>0</ErrCode>"
        "<TimeStamp>1</TimeStamp><ContactList>";
    for (int i = 0; i < n; ++i)
        reply += "<Contact><ContactID>C" + std::to_string(i) +
                 "</ContactID><Status>1</Status>"
                 "<ContactName>联系人" +
                 std::to_string(i) + "</ContactName><Mobile>139" + std::to_string(10000000 + i) +
                 "</Mobile><Email>c" + std::to_string(i) + "@example.com</Email></Contact>";
    reply += "</ContactList></Result>";
    (void)book.contacts->managedObjectContext();  // the account folder and the store file
    writeFile(book.file("syncServerTemp.xml"), reply);
    bool applied = false;
    const double s = benchfig::timed([&] { applied = book.sync->parseSyncResult(); });
    const auto contacts = book.contacts->getAllContacts();
    if (!applied || !contacts || contacts->size() != std::size_t(n))
        benchfig::failed("4f: the reply's contacts were not all stored");
    return s;
}

void syncScaling() {
    struct Scaling {
        const char* id;
        const char* name;
        double (*measure)(int);
    };
    const Scaling figures[] = {
        {"4e", "contacts journal: saving a change of every contact still in the journal",
         journalOverwrite},
        {"4f", "contacts sync: applying a server reply of new contacts", replyApply},
    };
    for (const Scaling& f : figures) {
        // Alternating rounds: the machine's drifting load hits both sizes alike.
        const auto m = benchfig::alternate(
            kSyncRounds, [&] { return f.measure(20000); }, [&] { return f.measure(10000); });
        benchfig::report({f.id, std::string(f.name) + ": 20,000 against 10,000", m.ours, "10,000",
                          m.peer, Goal::RatioAtMost, 2.2, std::to_string(kSyncRounds) + " rounds"});
    }
}

// ---- child processes (for the peak memory) ----

int child(const char* mode, const char* folder) {
    Store store(QString::fromLocal8Bit(folder));
    if (std::strcmp(mode, "--child-search") == 0) {
        const auto found = store.sms->searchMsgFromDate(QDateTime(), kKeyword, false);
        benchfig::output(std::to_string(found ? found->size() : 0) + ' ' +
                         std::to_string(benchfig::selfPeakRssKiB()));
    } else {
        benchfig::output(std::to_string(store.sms->getSmsRecordsCountByMobile(kPeer, 99)) + ' ' +
                         std::to_string(benchfig::selfPeakRssKiB()));
    }
    return 0;
}

// ---- parts (Google Benchmark, `--parts`) ----

std::unique_ptr<Store> g_store;

Store& store() {
    if (!g_store) {
        g_store = std::make_unique<Store>();
        g_store->fill(makeValues());
    }
    return *g_store;
}

void BM_NewestPage(benchmark::State& state) {
    auto& sms = *store().sms;
    for (auto _ : state)
        benchmark::DoNotOptimize(sms.getSmsRecordsByMobile(QString(), 20, 0, 99, true));
}
BENCHMARK(BM_NewestPage)->Unit(benchmark::kMicrosecond);

void BM_PageAtOffset(benchmark::State& state) {
    auto& sms = *store().sms;
    const auto offset = static_cast<unsigned>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(sms.getSmsRecordsByMobile(QString(), 20, offset, 99, true));
}
BENCHMARK(BM_PageAtOffset)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_NewestPageOfOneNumber(benchmark::State& state) {
    auto& sms = *store().sms;
    for (auto _ : state)
        benchmark::DoNotOptimize(sms.getSmsRecordsByMobile(kPeer, 20, 0, 99, true));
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
    static const QString keywords[] = {kKeyword, QStringLiteral("needle"),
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strncmp(argv[1], "--child-", 8) == 0) {
        QCoreApplication app(argc, argv);
        benchfig::quiet();
        return child(argv[1], argv[2]);
    }
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--parts") == 0) {
        argv[1] = argv[0];
        --argc;
        ++argv;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_store.reset();
        return 0;
    }
    benchfig::quiet();
    if (argc > 1 && std::strcmp(argv[1], "--sync") == 0) {
        syncScaling();
        return benchfig::exitStatus();
    }
    // First, on a fresh heap: the 100,000 SMS of the other figures leave the allocator with
    // a different history at each size.
    syncScaling();
    const auto values = makeValues();
    std::unique_ptr<Store> store;
    bulkInsert(values, store);
    if (store) {
        queries(*store);
        searchMemory(*store);
    }
    return benchfig::exitStatus();
}
