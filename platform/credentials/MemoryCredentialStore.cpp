/*
 * Keeps secrets in a map, with one mutex guarding the map, the reachable switch and the call
 * counter. The four store operations count themselves before testing the switch, so refused calls
 * count too; the inspection methods leave the counter alone.
 */
#include "platform/credentials/CredentialStore.h"

namespace lumora::credentials {

// Runs with the caller's lock held and must not take the mutex again, as it is not recursive.
Outcome MemoryCredentialStore::refused() {
    return {Status::Unavailable, "the credential store is not reachable"};
}

Outcome MemoryCredentialStore::store(const std::string& name, const std::string& secret) {
    std::lock_guard g(m_);
    ++calls_;
    if (!reachable_)
        return refused();
    items_[name] = secret;
    return {};
}

Outcome MemoryCredentialStore::lookup(const std::string& name, std::string& secret) {
    std::lock_guard g(m_);
    ++calls_;
    if (!reachable_)
        return refused();
    const auto it = items_.find(name);
    // On a miss or a refusal the caller's string is left as it was.
    if (it == items_.end())
        return {Status::NotFound, {}};
    secret = it->second;
    return {};
}

Outcome MemoryCredentialStore::remove(const std::string& name) {
    std::lock_guard g(m_);
    ++calls_;
    if (!reachable_)
        return refused();
    items_.erase(name);
    return {};
}

Outcome MemoryCredentialStore::list(std::vector<std::string>& names) {
    std::lock_guard g(m_);
    ++calls_;
    // Cleared before the switch is tested, so a refused call leaves no stale names behind.
    names.clear();
    if (!reachable_)
        return refused();
    for (const auto& [name, secret] : items_)
        names.push_back(name);
    return {};
}

void MemoryCredentialStore::setReachable(bool reachable) {
    std::lock_guard g(m_);
    reachable_ = reachable;
}

std::map<std::string, std::string> MemoryCredentialStore::items() const {
    std::lock_guard g(m_);
    return items_;
}

int MemoryCredentialStore::calls() const {
    std::lock_guard g(m_);
    return calls_;
}

}  // namespace lumora::credentials
