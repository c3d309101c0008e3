// Contact export and import of 10,000 contacts in each of the four layouts, on real store files
// with the synchronisation journal bound (as in the client), next to two floors: writing the
// same file's bytes, and reading the file without a store (decode, split, rows).
//
// The import runs into an empty address book each time, so every row is a new contact: one
// look-up by number per row, one save, one journal write, and the recent-contact renames of the
// journal hook. Console lines go to /dev/null while the benchmarks run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "LMDataMgr/DataMgr.h"
#include "LMDataMgr/LMContactDataMgr.h"
#include "LMDataMgr/LMMessageDataMgr.h"
#include "LMDataMgr/LMSmsDataMgr.h"
#include "LMDataMgr/contactfiles/ContactLayouts.h"
#include "LMDataMgr/contactfiles/ContactsFileManager.h"
#include "LMDataMgr/contactfiles/Utf16Text.h"
#include "LMDataMgr/sync/Sync.h"
#include "platform/core/AtomicFile.h"
#include "platform/foundation/NotificationCenter.h"

using namespace lumora::contactfiles;

namespace {

constexpr int kContacts = 10000;

const char* kFileNames[] = {"contacts.csv", "foxmail.csv", "outlook.csv", "contacts.vcf"};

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

// The source address book and the four exported files, made once.
struct Source {
    Account account;
    std::vector<std::shared_ptr<lumora::store::Record>> list;
    QString files[4];

    Source() {
        {
            auto ctx = account.contacts->managedObjectContext();
            for (int i = 0; i < kContacts; ++i) {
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
        list.assign(all->begin(), all->end());
        auto m = account.manager();
        for (int t = 0; t < 4; ++t) {
            files[t] = account.dir.path() + u'/' + QLatin1String(kFileNames[t]);
            if (!m.exportContactPerson(list, files[t], 1100 + t))
                std::fprintf(stdout, "export %d failed\n", 1100 + t);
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The stores and the vCard reader write console lines; keep them off the figures' terminal.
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
