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

CredentialError no_access(const GError* error) {
    return {CredentialFailure::NoAccess, no_access_text(error ? error->message : "unknown error")};
}

CredentialError classify(const GError* error) {
    // Failing to reach the service at all (no session bus, no daemon) is an access
    // problem; anything the service itself refuses is a store failure.
    if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) return no_access(error);
    return {CredentialFailure::Other, other_failure_text(error ? error->message : "unknown error")};
}

GHashTable* attributes_for(std::string_view target) {
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(attributes, const_cast<char*>("target"), g_strndup(target.data(), target.size()));
    g_hash_table_insert(attributes, const_cast<char*>("service"), g_strdup(SERVICE));
    return attributes;
}

bool default_collection_locked(SecretService* service) {
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    if (!collection) return false;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked;
}

class SecretServiceStore final : public CredentialStore {
public:
    CredentialResult<void> write(std::string_view target, std::string_view user_name,
                                 const std::vector<std::uint8_t>& blob) override {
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
        GError* raw = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
        ErrorPtr error(raw);
        if (!service) return tl::unexpected(no_access(error.get()));
        GHashTable* attributes = attributes_for(target);
        GList* items = secret_service_search_sync(
            service, schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw);
        error.reset(raw);
        g_hash_table_unref(attributes);
        if (error) {
            g_list_free_full(items, g_object_unref);
            g_object_unref(service);
            return tl::unexpected(classify(error.get()));
        }
        CredentialResult<std::vector<std::uint8_t>> result =
            tl::unexpected(CredentialError{CredentialFailure::NotFound, std::string(NOT_FOUND_TEXT)});
        for (GList* node = items; node; node = node->next) {
            auto* item = SECRET_ITEM(node->data);
            SecretValue* value = secret_item_get_secret(item);
            if (!value) {
                if (secret_item_get_locked(item)) {
                    result = tl::unexpected(
                        CredentialError{CredentialFailure::NoAccess, no_access_text("the keyring is locked")});
                }
                continue;
            }
            gsize length = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
            result = std::vector<std::uint8_t>(bytes, bytes + length);
            secret_value_unref(value);
            break;
        }
        g_list_free_full(items, g_object_unref);
        // A locked keyring hides its entries; that is not the same as having none.
        if (!result && result.error().kind == CredentialFailure::NotFound && default_collection_locked(service)) {
            result =
                tl::unexpected(CredentialError{CredentialFailure::NoAccess, no_access_text("the keyring is locked")});
        }
        g_object_unref(service);
        return result;
    }

    CredentialResult<void> remove(std::string_view target) override {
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
