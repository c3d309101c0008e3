// The Secret Service backend (freedesktop.org Secret Service API through libsecret).
#include <libsecret/secret.h>

#include "platform/credentials/CredentialStore.h"

namespace lumora::credentials {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"lumora.LumoraClient.SavedPassword",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"keypath", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Takes ownership of the error.
Outcome failed(GError* error, const char* what) {
    Outcome o{Status::Unavailable, what};
    if (error) {
        o.error += ": ";
        o.error += error->message;
        g_error_free(error);
    }
    return o;
}

class SecretServiceStore final : public CredentialStore {
  public:
    explicit SecretServiceStore(std::string application) : app_(std::move(application)) {}

    Outcome store(const std::string& name, const std::string& secret) override {
        GError* error = nullptr;
        const gboolean ok = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, name.c_str(), secret.c_str(), nullptr, &error,
            "application", app_.c_str(), "keypath", name.c_str(), nullptr);
        if (!ok || error)
            return failed(error, "storing a secret failed");
        return {};
    }

    Outcome lookup(const std::string& name, std::string& secret) override {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                                   app_.c_str(), "keypath", name.c_str(), nullptr);
        if (error) {
            if (value)
                secret_password_free(value);
            return failed(error, "looking a secret up failed");
        }
        if (!value)
            return {Status::NotFound, {}};
        secret.assign(value);
        secret_password_free(value);  // wipes the copy libsecret made
        return {};
    }

    Outcome remove(const std::string& name) override {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "application", app_.c_str(),
                                   "keypath", name.c_str(), nullptr);
        if (error)
            return failed(error, "removing a secret failed");
        return {};
    }

    Outcome list(std::vector<std::string>& names) override {
        names.clear();
        GError* error = nullptr;
        GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error,
                                                   "application", app_.c_str(), nullptr);
        if (error) {
            g_list_free_full(items, g_object_unref);
            return failed(error, "listing secrets failed");
        }
        for (GList* l = items; l; l = l->next) {
            GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
            if (!attributes)
                continue;
            const auto* keypath =
                static_cast<const gchar*>(g_hash_table_lookup(attributes, "keypath"));
            if (keypath)
                names.emplace_back(keypath);
            g_hash_table_unref(attributes);
        }
        g_list_free_full(items, g_object_unref);
        return {};
    }

  private:
    std::string app_;
};

}  // namespace

std::shared_ptr<CredentialStore> makeSecretServiceStore(const std::string& application) {
    return std::make_shared<SecretServiceStore>(application);
}

}  // namespace lumora::credentials
