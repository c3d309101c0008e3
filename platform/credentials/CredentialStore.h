#pragma once
// The platform's secure credential store: secrets of one application kept under names (the
// configuration table uses key paths such as "NetworkProfile.ADSL.Password").
//
// Backends: the Secret Service (libsecret; gnome-keyring, KWallet, ...) for the real client,
// and an in-memory store for tests and the demo.
//
// Contract: every call is synchronous and may block for a D-Bus round trip (the Secret
// Service) or, when the service must ask the user to unlock, for as long as the prompt takes;
// never call it on the main thread while holding a lock other threads wait for. Calls may come
// from any thread. A secret never appears in an Outcome's error text. Standard C++ interface.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::credentials {

enum class Status {
    Ok,
    NotFound,     // lookup only: no item of that name
    Unavailable,  // no store reachable, locked and not unlocked, or the store refused
};

struct Outcome {
    Status status = Status::Ok;
    std::string error;  // why, for logs; empty when ok
    bool ok() const { return status == Status::Ok; }
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Stores the secret of `name`, replacing an earlier one.
    virtual Outcome store(const std::string& name, const std::string& secret) = 0;
    // The secret of `name` into `secret`; NotFound when there is no item.
    virtual Outcome lookup(const std::string& name, std::string& secret) = 0;
    // Removes the item of `name`; Ok also when there was none.
    virtual Outcome remove(const std::string& name) = 0;
    // The names of every item of this application (no secrets are read).
    virtual Outcome list(std::vector<std::string>& names) = 0;
};

// Items of the Secret Service's default collection, labelled with their name and carrying the
// attributes "application" (= `application`) and "keypath" (= the name).
std::shared_ptr<CredentialStore> makeSecretServiceStore(const std::string& application);

// Secrets in a map of this process. setReachable(false) makes every call answer Unavailable,
// as a machine without a Secret Service does.
class MemoryCredentialStore final : public CredentialStore {
  public:
    Outcome store(const std::string& name, const std::string& secret) override;
    Outcome lookup(const std::string& name, std::string& secret) override;
    Outcome remove(const std::string& name) override;
    Outcome list(std::vector<std::string>& names) override;

    void setReachable(bool reachable);
    std::map<std::string, std::string> items() const;
    int calls() const;  // every call so far, reachable or not

  private:
    Outcome refused();
    mutable std::mutex m_;
    std::map<std::string, std::string> items_;
    bool reachable_ = true;
    int calls_ = 0;
};

}  // namespace lumora::credentials
