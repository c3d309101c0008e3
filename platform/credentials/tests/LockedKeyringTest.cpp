// The Secret Service backend against a real gnome-keyring that is locked with nothing to unlock
// it (run under scripts/with-keyring without a display, so the keyring's prompt cannot open), as
// after a log-in that did not unlock it: a saved secret is out of reach, never missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/credentials/CredentialStore.h"
#include "platform/testing/Keyring.h"

using namespace lumora::credentials;

TEST(SecretServiceStore, ALockedKeyringIsUnavailableNeverEmpty) {
    auto store = makeSecretServiceStore("lumora-credentials-locked");
    ASSERT_TRUE(store->store("NetworkProfile.ADSL.Password", "kept-secret").ok());
    std::string why;
    ASSERT_TRUE(lumora::test::lockDefaultKeyring(why)) << why;

    std::string secret = "unchanged";
    const Outcome looked = store->lookup("NetworkProfile.ADSL.Password", secret);
    EXPECT_EQ(looked.status, Status::Unavailable) << looked.error;
    EXPECT_EQ(secret, "unchanged");
    EXPECT_EQ(looked.error.find("kept-secret"), std::string::npos);
    // That no item has a name is still known.
    EXPECT_EQ(store->lookup("never stored", secret).status, Status::NotFound);
    EXPECT_EQ(store->store("PassportProfile.Password.0", "new").status, Status::Unavailable);
    std::vector<std::string> names;
    ASSERT_TRUE(store->list(names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"NetworkProfile.ADSL.Password"});
}
