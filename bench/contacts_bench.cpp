// Contact import and export in each of the four layouts, on real store files with the
// synchronisation journal bound (as in the client), against the Python peers of
// bench/peers/contact_peer.py (timed inside the interpreter, start-up not counted):
//   5   import of 10,000 and of 20,000 contacts from each layout into an empty address book,
//       against the same work in Python: vobject (vCard) or csv reading the same file and
//       inserting the same fields into a SQLite table in one transaction; and 20,000 against
//       10,000 (linear). The peer's reading alone is shown as well, without a goal;
//   6   export of 10,000 contacts in each layout against csv writing the same rows (for the
//       vCard file: the rows of the generic CSV file of the same contacts) into a file flushed
//       to the disk;
//   7b  peak resident memory of importing the 20,000-contact vCard and generic CSV files, each
//       in a process of its own.
//
// The import runs into an empty address book each time, so every row is a new contact: one
// look-up by number per row, one save, one journal write, and the recent-contact renames of the
// journal hook.
//
// `contacts_bench --parts` runs the finer Google Benchmark parts instead (against writing the
// same bytes, and reading the rows without a store).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/contactfiles/ContactLayouts.h"
#include "LMDataMgr/contactfiles/ContactsFileManager.h"
#include "LMDataMgr/contactfiles/Utf16Text.h"
#include "LMDataMgr/sync/Sync.h"
#include "bench/figures/Figures.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/NotificationCenter.h"

using namespace lumora::contactfiles;

namespace {

constexpr int kContacts = 10000;
constexpr int kLargeContacts = 20000;
constexpr int kImportRounds = 3;
constexpr int kExportRounds = 7;

const char* kFileNames[] = {"contacts.csv", "foxmail.csv", "outlook.csv", "contacts.vcf"};
const char* kLayoutNames[] = {"generic CSV", "Foxmail CSV", "Outlook CSV", "vCard"};

// One account's stores in a folder of their own, with a bound synchronisation object.
struct Account {
    QTemporaryDir dir;
    lumora::NotificationCenter center;
    std::unique_ptr<DataMgr> base;
    std::unique_ptr<LMContactDataMgr> contacts;
    std::unique_ptr<LMSmsDataMgr> sms;
    std::unique_ptr<LMMessageDataMgr> messages;

    Account() {
        base = std::make_unique<DataMgr>(dir.path(), center);
        base->setCurrentUid(QStringLiteral("bench"));
        contacts = std::make_unique<LMContactDataMgr>(*base, center);
        sms = std::make_unique<LMSmsDataMgr>(*base, contacts.get(), center);
        messages = std::make_unique<LMMessageDataMgr>(*base, *sms, center);
        contacts->setSync(std::make_unique<Sync>(
            Sync::Services{&center, [this] { return messages.get(); }, [] { return QString(); }}));
        contacts->initSync();
    }
    ~Account() { contacts->setSync(nullptr); }
    ContactsFileManager manager() {
        return ContactsFileManager(*contacts, [] { return QStringLiteral("bench"); });
    }
};

// The source address book and the four exported files of its first 10,000 contacts (and, with
// `large`, of all 20,000), made once.
struct Source {
    Account account;
    std::vector<std::shared_ptr<lumora::store::Record>> list;  // the first 10,000
    QString files[4];
    QString largeFiles[4];

    explicit Source(bool large = false) {
        const int count = large ? kLargeContacts : kContacts;
        {
            auto ctx = account.contacts->managedObjectContext();
            for (int i = 0; i < count; ++i) {
                auto c = LMContactDataMgr::newContact(*account.contacts);
                c->setContactName(QStringLiteral("联系人%1").arg(i));
                c->setMobile(QStringLiteral("138%1").arg(i, 8, 10, QChar(u'0')));
                c->setMobile2(QStringLiteral("139%1").arg(i, 8, 10, QChar(u'0')));
                c->setEmail(QStringLiteral("user%1@example.cn").arg(i));
                c->setPhoneNumber(QStringLiteral("010-6%1").arg(i, 7, 10, QChar(u'0')));
                c->setCompany(QStringLiteral("某某科技有限公司"));
                c->setCompanyAddress(QStringLiteral("北京市海淀区中关村大街%1号").arg(i % 300));
                c->setHomeAddress(QStringLiteral("上海市浦东新区, 世纪大道%1号").arg(i % 500));
                c->setGender(i % 2 ? QStringLiteral("男") : QStringLiteral("女"));
                c->setBirthday(QStringLiteral("1990-01-01"));
                c->setQQ_ID(QString::number(100000 + i));
            }
        }
        account.contacts->saveOper();
        const auto all = account.contacts->getAllContacts();
        std::vector<std::shared_ptr<lumora::store::Record>> everyone(all->begin(), all->end());
        list.assign(everyone.begin(),
                    everyone.begin() + std::min<std::size_t>(everyone.size(), kContacts));
        auto m = account.manager();
        for (int t = 0; t < 4; ++t) {
            files[t] = account.dir.path() + u'/' + QLatin1String(kFileNames[t]);
            if (!m.exportContactPerson(list, files[t], 1100 + t))
                benchfig::failed(std::string("export ") + kFileNames[t]);
            if (large) {
                largeFiles[t] = account.dir.path() + QStringLiteral("/large-") + kFileNames[t];
                if (!m.exportContactPerson(everyone, largeFiles[t], 1100 + t))
                    benchfig::failed(std::string("export of 20,000 ") + kFileNames[t]);
            }
        }
    }
};

// Made on first use, removed (with its folder) at the end of main.
std::unique_ptr<Source> g_source;
Source& source() {
    if (!g_source)
        g_source = std::make_unique<Source>();
    return *g_source;
}

void BM_Export(benchmark::State& state) {
    Source& s = source();
    const int type = 1100 + int(state.range(0));
    auto m = s.account.manager();
    const QString out = s.account.dir.path() + QStringLiteral("/out-") + kFileNames[state.range(0)];
    for (auto _ : state) {
        if (!m.exportContactPerson(s.list, out, type))
            state.SkipWithError("export failed");
    }
    state.SetLabel(kFileNames[state.range(0)]);
    state.counters["bytes"] = double(QFile(out).size());
}

void BM_Import(benchmark::State& state) {
    Source& s = source();
    const QString file = s.files[state.range(0)];
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Account>();
        auto m = target->manager();
        state.ResumeTiming();
        const qint64 r = m.importContactPersonFromFile(file, QString());
        state.PauseTiming();
        if (r != 0)
            state.SkipWithError("import did not take every contact");
        target.reset();
        state.ResumeTiming();
    }
    state.SetLabel(kFileNames[state.range(0)]);
}

// Floor of the export: the same bytes written through the same atomic file write.
void BM_FloorWriteBytes(benchmark::State& state) {
    Source& s = source();
    QFile f(s.files[state.range(0)]);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    const std::string out = (s.account.dir.path() + QStringLiteral("/floor")).toStdString();
    for (auto _ : state)
        lumora::writeFileAtomically(out, std::string_view(bytes.constData(), bytes.size()));
    state.SetLabel(kFileNames[state.range(0)]);
}

// Floor of the import: the file read, decoded and cut into rows, without a store.
void BM_FloorReadRows(benchmark::State& state) {
    Source& s = source();
    const int t = int(state.range(0));
    for (auto _ : state) {
        QFile f(s.files[t]);
        f.open(QIODevice::ReadOnly);
        const auto text = decodeUtf16(f.readAll());
        int rows = 0;
        if (t == 3) {
            QString cards = *text;
            for (const QStringView card : QStringView(cards).split(u"END:VCARD\n")) {
                if (!card.isEmpty() && readVCard(card)[1].size() == 11)
                    ++rows;
            }
        } else {
            const auto header = findCsvHeader(*text);
            const Layout& l = layout(header->type);
            for (const auto& r : splitCsvRecords(QStringView(*text).mid(header->bodyStart)))
                rows += readCsvRow(l, r).has_value();
        }
        if (rows != kContacts)
            state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(rows);
    }
    state.SetLabel(kFileNames[t]);
}

BENCHMARK(BM_Export)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FloorWriteBytes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Import)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorReadRows)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- figures ----

std::string path(const QString& p) {
    return QFile::encodeName(p).toStdString();
}

const std::string kPeer = LUMORA_BENCH_PEERS_DIR "/contact_peer.py";

// The peer's "<rows> <seconds>"; the seconds, 0 (and a failure) when it did not run or its rows
// are not `rows`.
double peerSeconds(const std::vector<std::string>& args, long rows) {
    std::vector<std::string> argv{"/usr/bin/python3", kPeer};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = benchfig::runChild(argv, {}, true);
    long n = -1;
    double s = 0;
    if (!r.ok || std::sscanf(r.output.c_str(), "%ld %lf", &n, &s) != 2 || n != rows) {
        benchfig::failed("the Python peer " + args[0] + " on " + args[1] + " gave \"" + r.output +
                         "\"");
        return 0;
    }
    return s;
}

// One import of `file` into an empty address book, timed; the account is made and removed
// outside the timing.
double importSeconds(const QString& file) {
    auto target = std::make_unique<Account>();
    auto m = target->manager();
    qint64 result = -1;
    const double s = benchfig::timed([&] { result = m.importContactPersonFromFile(file, {}); });
    if (result != 0)
        benchfig::failed("the import of " + path(file) + " did not take every contact");
    return s;
}

void importFigures(Source& s) {
    QTemporaryDir peerDir;
    const std::string peerDb = path(peerDir.path() + QStringLiteral("/peer.sqlite"));
    for (int t : {3, 0, 1, 2}) {
        const bool vcard = t == 3;
        const char* importMode = vcard ? "import-vcf" : "import-csv";
        const char* parseMode = vcard ? "parse-vcf" : "parse-csv";
        const std::string label = std::string(kLayoutNames[t]);
        const std::string reader = vcard ? "python3-vobject" : "python3 csv";
        const double speedup = vcard ? 10 : 3;
        int k = 0;
        for (const QString& file : {s.files[t], s.largeFiles[t]}) {
            const int n = k == 0 ? kContacts : kLargeContacts;
            const std::string what = std::string(k ? "20,000" : "10,000") + " from " + label;
            const auto m = benchfig::alternate(
                kImportRounds, [&] { return importSeconds(file); },
                [&] {
                    std::remove(peerDb.c_str());
                    return peerSeconds({importMode, path(file), peerDb}, n);
                });
            benchfig::report({std::string("5") + char('a' + k) + "-" + kFileNames[t],
                              "contact import of " + what, m.ours,
                              reader + " + sqlite3, one transaction", m.peer,
                              benchfig::Goal::SpeedupAtLeast, speedup, ""});
            // The reader alone, for where the time goes; no goal, so one round (vobject keeping
            // every card of 20,000 takes the better part of a minute).
            const double parse = peerSeconds({parseMode, path(file)}, n);
            benchfig::report({std::string("5") + char('a' + k) + "p-" + kFileNames[t],
                              "contact import of " + what, m.ours, reader + " parse only", parse,
                              benchfig::Goal::NoGoal, 0, ""});
            ++k;
        }
        std::remove(peerDb.c_str());
        // The two sizes in alternating rounds of their own, so that a change in the machine's
        // load between the figures above does not show as growth.
        const auto scale = benchfig::alternate(
            kImportRounds, [&] { return importSeconds(s.largeFiles[t]); },
            [&] { return importSeconds(s.files[t]); });
        benchfig::report({std::string("5c-") + kFileNames[t],
                          "contact import from " + label + ": 20,000 against 10,000", scale.ours,
                          "10,000", scale.peer, benchfig::Goal::RatioAtMost, 2.2, ""});
    }
}

void exportFigures(Source& s) {
    QTemporaryDir work;
    auto m = s.account.manager();
    for (int t = 0; t < 4; ++t) {
        const QString out = work.path() + QStringLiteral("/out-") + kFileNames[t];
        const QString peerOut = work.path() + QStringLiteral("/peer-out.csv");
        // The peer writes the rows of the CSV layout; for the vCard, those of the generic one.
        const QString rows = s.files[t == 3 ? 0 : t];
        const auto r = benchfig::alternate(
            kExportRounds,
            [&] {
                bool ok = false;
                const double sec =
                    benchfig::timed([&] { ok = m.exportContactPerson(s.list, out, 1100 + t); });
                if (!ok)
                    benchfig::failed(std::string("export of ") + kFileNames[t]);
                return sec;
            },
            [&] {
                return peerSeconds({"write-csv", path(rows), path(peerOut)}, kContacts);
            });
        benchfig::report({std::string("6-") + kFileNames[t],
                          "contact export of 10,000 as " + std::string(kLayoutNames[t]), r.ours,
                          "python3 csv writer", r.peer, benchfig::Goal::RatioAtMost, 1.0,
                          t == 3 ? "the peer writes the generic CSV rows" : ""});
    }
}

void importMemory(Source& s) {
    const std::string self = benchfig::selfPath();
    for (int t : {3, 0}) {
        const auto r =
            benchfig::runChild({self, "--child-import", path(s.largeFiles[t])}, {}, true);
        long result = -1, kib = 0;
        if (!r.ok || std::sscanf(r.output.c_str(), "%ld %ld", &result, &kib) != 2 || result != 0)
            benchfig::failed(std::string("the import process of ") + kFileNames[t]);
        benchfig::report(
            {std::string("7b-") + kFileNames[t],
             "peak memory of the 20,000-contact import from " + std::string(kLayoutNames[t]),
             double(kib), "", 0, benchfig::Goal::BelowMiB, 64, ""});
    }
}

// A process of its own: imports `file` into an empty address book, prints the result and its
// peak resident set.
int childImport(const char* file) {
    Account target;
    const qint64 result =
        target.manager().importContactPersonFromFile(QString::fromLocal8Bit(file), {});
    benchfig::output(std::to_string(result) + ' ' + std::to_string(benchfig::selfPeakRssKiB()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child-import") == 0) {
        QCoreApplication app(argc, argv);
        benchfig::quiet();
        // The figure stream is the original standard output: the answer goes there.
        return childImport(argv[2]);
    }
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--parts") == 0) {
        argv[1] = argv[0];
        --argc;
        ++argv;
        benchmark::Initialize(&argc, argv);
        // The stores and the vCard reader write console lines; keep them off the terminal.
        std::fflush(stderr);
        const int savedStderr = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        benchmark::RunSpecifiedBenchmarks();
        g_source.reset();
        std::fflush(stderr);
        ::dup2(savedStderr, STDERR_FILENO);
        benchmark::Shutdown();
        return 0;
    }
    benchfig::quiet();
    {
        Source s(true);
        importFigures(s);
        exportFigures(s);
        importMemory(s);
    }
    return benchfig::exitStatus();
}
