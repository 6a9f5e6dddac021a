// The credential store on Linux: the Secret Service (gnome-keyring, KWallet) through
// libsecret. Each entry carries its target name, service and user name as attributes;
// the blob is stored and read as bytes, never as a C string, so it may hold NULs.

#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_store.hpp"

namespace qova::platform {

namespace {

constexpr const char* SERVICE = "com.qovashop.pos.desktop.pin";

const SecretSchema* schema() {
    static const SecretSchema pin_schema = {SERVICE,
                                            SECRET_SCHEMA_DONT_MATCH_NAME,
                                            {
                                                {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
    return &pin_schema;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ServiceUnref {
    void operator()(SecretService* service) const { g_object_unref(service); }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceUnref>;

CredentialError no_access(const GError* error) {
    return {CredentialFailure::NoAccess, no_access_text(error ? error->message : "unknown error")};
}

CredentialError locked() { return {CredentialFailure::NoAccess, no_access_text("the keyring is locked")}; }

CredentialError classify(const GError* error) {
    // Failing to reach the service at all (no session bus, no daemon) is an access
    // problem, and so is a locked collection; anything else the service refuses is a
    // store failure.
    if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) return no_access(error);
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return locked();
    return {CredentialFailure::Other, other_failure_text(error ? error->message : "unknown error")};
}

CredentialResult<ServicePtr> connect() {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) return tl::unexpected(no_access(error.get()));
    return service;
}

GHashTable* attributes_for(std::string_view target) {
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(attributes, const_cast<char*>("target"), g_strndup(target.data(), target.size()));
    g_hash_table_insert(attributes, const_cast<char*>("service"), g_strdup(SERVICE));
    return attributes;
}

// A login keyring stays locked after an automatic login, and a locked keyring hides
// its secrets and refuses new ones. The service is asked to unlock it, which shows the
// system's unlock prompt and waits for the user's answer; a dismissed prompt leaves it
// locked.
CredentialResult<void> unlock_default_collection(SecretService* service) {
    GError* raw = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return tl::unexpected(classify(error.get()));
    if (!collection) return {};  // none yet: the first store creates it
    CredentialResult<void> result;
    if (secret_collection_get_locked(collection)) {
        GList* objects = g_list_append(nullptr, collection);
        const gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &raw);
        error.reset(raw);
        g_list_free(objects);
        if (error) {
            result = tl::unexpected(classify(error.get()));
        } else if (unlocked == 0) {
            result = tl::unexpected(locked());
        }
    }
    g_object_unref(collection);
    return result;
}

class SecretServiceStore final : public CredentialStore {
public:
    CredentialResult<void> write(std::string_view target, std::string_view user_name,
                                 const std::vector<std::uint8_t>& blob) override {
        auto service = connect();
        if (!service) return tl::unexpected(service.error());
        if (auto open = unlock_default_collection(service->get()); !open) return open;
        GHashTable* attributes = attributes_for(target);
        g_hash_table_insert(attributes, const_cast<char*>("username"), g_strndup(user_name.data(), user_name.size()));
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(blob.data()),
                                              static_cast<gssize>(blob.size()), "application/octet-stream");
        const std::string label = "QOVA POS PIN " + std::string(user_name);
        GError* raw = nullptr;
        const gboolean stored = secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                                   label.c_str(), value, nullptr, &raw);
        ErrorPtr error(raw);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        if (!stored) return tl::unexpected(classify(error.get()));
        return {};
    }

    CredentialResult<std::vector<std::uint8_t>> read(std::string_view target) override {
        auto service = connect();
        if (!service) return tl::unexpected(service.error());
        if (auto open = unlock_default_collection(service->get()); !open) return tl::unexpected(open.error());
        GHashTable* attributes = attributes_for(target);
        GError* raw = nullptr;
        // An entry in another locked collection asks for that one to be unlocked too.
        GList* items = secret_service_search_sync(
            service->get(), schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &raw);
        ErrorPtr error(raw);
        g_hash_table_unref(attributes);
        if (error) {
            g_list_free_full(items, g_object_unref);
            return tl::unexpected(classify(error.get()));
        }
        CredentialResult<std::vector<std::uint8_t>> result =
            tl::unexpected(CredentialError{CredentialFailure::NotFound, std::string(NOT_FOUND_TEXT)});
        for (GList* node = items; node; node = node->next) {
            // Only an item that stayed locked comes without its secret.
            SecretValue* value = secret_item_get_secret(SECRET_ITEM(node->data));
            if (!value) {
                result = tl::unexpected(locked());
                continue;
            }
            gsize length = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
            result = std::vector<std::uint8_t>(bytes, bytes + length);
            secret_value_unref(value);
            break;
        }
        g_list_free_full(items, g_object_unref);
        return result;
    }

    CredentialResult<void> remove(std::string_view target) override {
        auto service = connect();
        if (!service) return tl::unexpected(service.error());
        // Locked entries cannot be deleted, and would otherwise read as already gone.
        if (auto open = unlock_default_collection(service->get()); !open) return open;
        GHashTable* attributes = attributes_for(target);
        GError* raw = nullptr;
        const gboolean removed = secret_password_clearv_sync(schema(), attributes, nullptr, &raw);
        ErrorPtr error(raw);
        g_hash_table_unref(attributes);
        if (error) return tl::unexpected(classify(error.get()));
        if (!removed) return tl::unexpected(CredentialError{CredentialFailure::NotFound, std::string(NOT_FOUND_TEXT)});
        return {};
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace qova::platform
