// The Secret Service backend (freedesktop.org Secret Service API through libsecret).
// The listing goes through the object-path calls of libsecret's lower API: the item objects
// that secret_password_search_sync() builds leak a little of their construction data in
// libsecret 0.20, and listing needs the attributes only.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <optional>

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
        if (!value) {
            // A locked item reads as none when its collection could not be unlocked (no
            // prompter, or the prompt dismissed): the secret is there but out of reach.
            bool locked = false;
            Outcome searched = search(name.c_str(), nullptr, &locked);
            if (!searched.ok())
                return searched;
            if (locked)
                return {Status::Unavailable, "looking a secret up failed: the keyring is locked"};
            return {Status::NotFound, {}};
        }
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
        return search(nullptr, &names, nullptr);
    }

  private:
    // The items of this application (of `keyPath` only, when given), without unlocking any:
    // their key paths into `names`, and into `anyLocked` whether one of them is locked.
    Outcome search(const char* keyPath, std::vector<std::string>* names, bool* anyLocked) {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service)
            return failed(error, "searching secrets failed");
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("application"),
                            const_cast<char*>(app_.c_str()));
        if (keyPath)
            g_hash_table_insert(attributes, const_cast<char*>("keypath"),
                                const_cast<char*>(keyPath));
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        const gboolean found = secret_service_search_for_dbus_paths_sync(
            service, schema(), attributes, nullptr, &unlocked, &locked, &error);
        g_hash_table_unref(attributes);
        Outcome outcome;
        if (!found || error) {
            outcome = failed(error, "searching secrets failed");
        } else {
            if (anyLocked)
                *anyLocked = locked && *locked;
            GDBusProxy* proxy = G_DBUS_PROXY(service);
            for (gchar** list : {unlocked, locked}) {
                for (gchar** path = list; names && path && *path; ++path) {
                    if (auto name = keyPathOf(proxy, *path))
                        names->push_back(std::move(*name));
                }
            }
        }
        g_strfreev(unlocked);
        g_strfreev(locked);
        g_object_unref(service);
        return outcome;
    }

    // The "keypath" attribute of the item at `path` (attributes are readable while locked).
    static std::optional<std::string> keyPathOf(GDBusProxy* service, const gchar* path) {
        GVariant* reply = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(service), g_dbus_proxy_get_name(service), path,
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply)
            return std::nullopt;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::optional<std::string> out;
        const gchar* keypath = nullptr;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}")) &&
            g_variant_lookup(value, "keypath", "&s", &keypath))
            out = keypath;
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }

    std::string app_;
};

}  // namespace

std::shared_ptr<CredentialStore> makeSecretServiceStore(const std::string& application) {
    return std::make_shared<SecretServiceStore>(application);
}

}  // namespace lumora::credentials
