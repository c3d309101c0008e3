// Dotted key paths and the shared dictionary's lock.
#include <gtest/gtest.h>

#include <QVariantMap>
#include <atomic>
#include <thread>
#include <vector>

#include "LMDataMgr/config/KeyPath.h"
#include "LMDataMgr/config/SharedMap.h"
#include "platform/testing/Eventually.h"

using namespace lumora;

namespace {

QVariantMap sampleConfig() {
    return QVariantMap{
        {"NetworkProfile",
         QVariantMap{{"AutomaticConnection",
                      QVariantMap{{"NetworkConnectionPriority", QVariantList{21, 32, 31}}}},
                     {"ADSL", QVariantMap{{"UserName", "adsl-user"}, {"Password", "pw"}}}}},
        {"Prefermence", QVariantMap{{"AutoStart", true}}},
        {"Flat", 7},
    };
}

}  // namespace

TEST(KeyPath, ReadsWalkDictionariesOnly) {
    const QVariantMap m = sampleConfig();
    struct Row {
        const char* path;
        QVariant expected;
    };
    const Row rows[] = {
        {"Flat", 7},
        {"NetworkProfile.ADSL.UserName", "adsl-user"},
        {"NetworkProfile.AutomaticConnection.NetworkConnectionPriority", QVariantList{21, 32, 31}},
        {"NetworkProfile.Missing", QVariant()},
        {"Flat.Deeper", QVariant()},  // a number has no keys
        {"NetworkProfile.AutomaticConnection.NetworkConnectionPriority.0",
         QVariant()},  // nor a list
        {"", QVariant(m)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(valueForKeyPath(m, QString::fromUtf8(r.path)), r.expected);
    }
}

TEST(KeyPath, ChangesInPlaceThroughLivePointers) {
    QVariantMap m = sampleConfig();
    const QVariantMap before = m;

    QVariantMap* adsl = mapForKeyPath(m, u"NetworkProfile.ADSL");
    ASSERT_NE(adsl, nullptr);
    (*adsl)["Password"] = "new";
    EXPECT_EQ(valueForKeyPath(m, u"NetworkProfile.ADSL.Password"), "new");
    EXPECT_EQ(valueForKeyPath(before, u"NetworkProfile.ADSL.Password"), "pw");  // copies unaffected

    QVariantList* priority =
        listForKeyPath(m, u"NetworkProfile.AutomaticConnection.NetworkConnectionPriority");
    ASSERT_NE(priority, nullptr);
    priority->removeAt(1);
    EXPECT_EQ(valueForKeyPath(m, u"NetworkProfile.AutomaticConnection.NetworkConnectionPriority"),
              (QVariantList{21, 31}));

    EXPECT_EQ(mapForKeyPath(m, u"Flat"), nullptr);
    EXPECT_EQ(listForKeyPath(m, u"NetworkProfile"), nullptr);

    // set creates missing dictionaries, refuses to replace a non-dictionary on the way.
    EXPECT_TRUE(setValueForKeyPath(m, u"NetworkProfile.VPDN.KeepPassword", 1));
    EXPECT_EQ(valueForKeyPath(m, u"NetworkProfile.VPDN.KeepPassword"), 1);
    const QVariantMap beforeRefusal = m;
    EXPECT_FALSE(setValueForKeyPath(m, u"Flat.Deeper.X", 1));
    EXPECT_FALSE(setValueForKeyPath(m, u"", 1));
    EXPECT_EQ(m, beforeRefusal);

    EXPECT_TRUE(removeValueForKeyPath(m, u"NetworkProfile.ADSL.UserName"));
    EXPECT_FALSE(removeValueForKeyPath(m, u"NetworkProfile.ADSL.UserName"));
    EXPECT_FALSE(valueForKeyPath(m, u"NetworkProfile.ADSL.UserName").isValid());
}

// Threads increment a nested counter in place under the accessor while others read through
// the one-call forms; no update is lost.
TEST(SharedMap, AccessorSerialisesReadModifyWrite) {
    SharedMap shared;
    shared.setValue(u"Stats.Count", 0);
    constexpr int kThreads = 6, kRounds = 2000;
    std::vector<std::thread> threads;
    std::atomic<bool> sawBadValue{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                {
                    auto m = shared.lock();
                    QVariantMap* stats = m.map(u"Stats");
                    (*stats)["Count"] = stats->value("Count").toInt() + 1;
                }
                const QVariant v = shared.value(u"Stats.Count");
                if (!v.isValid() || v.toInt() < 1)
                    sawBadValue = true;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(shared.value(u"Stats.Count").toInt(), kThreads * kRounds);
    EXPECT_FALSE(sawBadValue);
}

// Two maps sharing one lock (the data centre's): a thread holding both accessors in one order
// and another in the other order cannot deadlock, and the lock is recursive.
TEST(SharedMap, SharedRecursiveLockNests) {
    auto lock = std::make_shared<SharedMap::Mutex>();
    SharedMap config(lock), memory(lock);
    std::thread other([&] {
        for (int i = 0; i < 500; ++i) {
            auto m = memory.lock();
            auto c = config.lock();
            (*m)["n"] = i;
            (*c)["n"] = i;
        }
    });
    for (int i = 0; i < 500; ++i) {
        auto c = config.lock();
        auto m = memory.lock();
        EXPECT_EQ(config.value(u"n"), memory.value(u"n"));  // one-call forms inside the scope
    }
    other.join();
    const int n = config.with([](QVariantMap& m) { return m.value("n").toInt(); });
    EXPECT_EQ(n, 499);

    // A moved-from accessor holds nothing; the lock is free after the new owner's scope.
    {
        auto a = config.lock();
        auto b = std::move(a);
        (*b)["moved"] = true;
    }
    test::Signal free;
    std::thread([&] {
        auto c = config.lock();
        free.set();
    }).join();
    EXPECT_TRUE(free.isSet());
}
