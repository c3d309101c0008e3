// The Secret Service backend against a real gnome-keyring (run under scripts/with-keyring).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/credentials/CredentialStore.h"

using namespace lumora::credentials;

namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(SecretServiceStore, StoresReplacesListsAndRemovesPerApplication) {
    auto store = makeSecretServiceStore("lumora-credentials-test");
    auto other = makeSecretServiceStore("lumora-credentials-other");

    ASSERT_TRUE(store->store("NetworkProfile.ADSL.Password", "adsl-密码-1").ok());
    ASSERT_TRUE(store->store("PassportProfile.Password.0", "first").ok());
    ASSERT_TRUE(
        store->store("PassportProfile.Password.1", "").ok());  // an empty secret is a secret
    ASSERT_TRUE(other->store("NetworkProfile.ADSL.Password", "other application").ok());

    std::string secret;
    ASSERT_TRUE(store->lookup("NetworkProfile.ADSL.Password", secret).ok());
    EXPECT_EQ(secret, "adsl-密码-1");
    ASSERT_TRUE(store->lookup("PassportProfile.Password.1", secret).ok());
    EXPECT_EQ(secret, "");

    // Storing under the same name replaces the item instead of adding a second one.
    ASSERT_TRUE(store->store("NetworkProfile.ADSL.Password", "adsl-2").ok());
    ASSERT_TRUE(store->lookup("NetworkProfile.ADSL.Password", secret).ok());
    EXPECT_EQ(secret, "adsl-2");

    std::vector<std::string> names;
    ASSERT_TRUE(store->list(names).ok());
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"NetworkProfile.ADSL.Password",
                                                       "PassportProfile.Password.0",
                                                       "PassportProfile.Password.1"}));

    ASSERT_TRUE(store->remove("PassportProfile.Password.0").ok());
    ASSERT_TRUE(store->remove("PassportProfile.Password.0").ok());  // nothing left: still ok
    EXPECT_EQ(store->lookup("PassportProfile.Password.0", secret).status, Status::NotFound);
    EXPECT_EQ(store->lookup("never stored", secret).status, Status::NotFound);

    // The other application's item with the same name is its own.
    ASSERT_TRUE(other->lookup("NetworkProfile.ADSL.Password", secret).ok());
    EXPECT_EQ(secret, "other application");
    ASSERT_TRUE(other->list(names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"NetworkProfile.ADSL.Password"});
}
