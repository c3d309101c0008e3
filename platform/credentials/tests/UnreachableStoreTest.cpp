// The Secret Service backend with no session bus to reach (the test runs with
// DBUS_SESSION_BUS_ADDRESS naming a socket that does not exist).
#include <gtest/gtest.h>

#include "platform/credentials/CredentialStore.h"

using namespace lumora::credentials;

TEST(SecretServiceStore, NoBusMeansUnavailableAndNoSecretInTheError) {
    auto store = makeSecretServiceStore("lumora-credentials-test");
    const std::string secret = "do-not-print-this-secret";
    const Outcome stored = store->store("NetworkProfile.ADSL.Password", secret);
    EXPECT_EQ(stored.status, Status::Unavailable);
    EXPECT_FALSE(stored.error.empty());
    // The error has to explain the failure without quoting the value that was passed in.
    EXPECT_EQ(stored.error.find(secret), std::string::npos);

    std::string out = "unchanged";
    EXPECT_EQ(store->lookup("NetworkProfile.ADSL.Password", out).status, Status::Unavailable);
    // A failed lookup leaves the caller's string as it was, so the old value must not be taken for
    // a result.
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(store->remove("NetworkProfile.ADSL.Password").status, Status::Unavailable);
    // Starts non-empty so that the check below proves list() clears its output even when it fails,
    // unlike lookup().
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(store->list(names).status, Status::Unavailable);
    EXPECT_TRUE(names.empty());
}

TEST(MemoryCredentialStore, UnreachableRefusesEverything) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.store("a", "1").ok());
    store.setReachable(false);
    std::string s;
    EXPECT_EQ(store.lookup("a", s).status, Status::Unavailable);
    EXPECT_EQ(store.store("b", "2").status, Status::Unavailable);
    EXPECT_EQ(store.remove("a").status, Status::Unavailable);
    store.setReachable(true);
    // The refused store left no "b" and the refused remove kept "a".
    EXPECT_EQ(store.items(), (std::map<std::string, std::string>{{"a", "1"}}));
    // Refused calls count too: one store before the cut, then lookup, store and remove during it.
    EXPECT_EQ(store.calls(), 4);
}
