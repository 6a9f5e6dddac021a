// The PIN vault against the real Secret Service (gnome-keyring in a private D-Bus
// session, see with_keyring.sh), and against no Secret Service at all.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "pin/pin_accounts.hpp"
#include "pin/pin_vault.hpp"
#include "temp_dir.hpp"

namespace {

using namespace qova;
using namespace qova::pin;
namespace fs = std::filesystem;

// 43 ASCII characters, a length the blob size check below relies on.
const std::string SECRET = "AAAAaaaa0000____----bbbbBBBB1111cccc2222ddd";
const std::string NOT_FOUND = "PIN untuk akun ini tidak ditemukan di komputer ini. Masuk dengan Google.";
const std::string LOCKED =
    "Keyring di komputer ini terkunci atau tidak bisa dibuka. Buka kunci keyring lalu coba lagi, atau masuk dengan "
    "Google.";

// Member order matters: dir refers into temp, and vault is built from *store and temp's resolver,
// so both must be constructed first and destroyed last. Every test gets a new folder for the
// account list, but the keyring is shared by the tests of a run, so entries stay until they are
// forgotten.
class VaultFixture : public ::testing::Test {
protected:
    test_support::TempDir temp;
    const fs::path& dir = temp.path();
    std::unique_ptr<platform::CredentialStore> store = platform::make_credential_store();
    PinVault vault{*store, temp.resolver()};
};

using Keyring = VaultFixture;
using NoKeyring = VaultFixture;

// What the keyring holds for a target, read without the shell's code.
struct StoredItem {
    std::map<std::string, std::string> attributes;
    std::vector<std::uint8_t> blob;
};

// Searches by the target attribute alone and copies out each match. It asks for locked items to be
// unlocked, so on a locked keyring the call can itself raise a prompt.
std::vector<StoredItem> items_for(const std::string& target) {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    // Created without destroy functions, so the table only borrows its key and value; target has
    // to stay alive until the search is done.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
    // SECRET_SEARCH_ALL is what lets the size checks notice duplicates; without it libsecret
    // returns at most one match.
    GList* found = secret_service_search_sync(
        service, nullptr, query,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK), nullptr,
        nullptr);
    std::vector<StoredItem> items;
    for (GList* node = found; node; node = node->next) {
        StoredItem item;
        GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(node->data));
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, attributes);
        while (g_hash_table_iter_next(&iter, &key, &value)) {
            item.attributes[static_cast<char*>(key)] = static_cast<char*>(value);
        }
        g_hash_table_unref(attributes);
        // Null when the secret could not be loaded, as with a locked item. The item is still
        // returned, with an empty blob.
        if (SecretValue* secret = secret_item_get_secret(SECRET_ITEM(node->data))) {
            gsize length = 0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(secret, &length));
            // Copied by length, because UTF-16LE text holds a zero byte after each ASCII character
            // and would be cut short as a C string.
            item.blob.assign(bytes, bytes + length);
            secret_value_unref(secret);
        }
        items.push_back(std::move(item));
    }
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(query);
    g_object_unref(service);
    return items;
}

// Takes the bus name with_keyring.sh gives the daemon for its unlock prompts, counts
// the prompts begun, and lets each fail: a cashier who closes the unlock dialog.
class DismissingPrompter {
public:
    // Opens a connection of its own instead of the shared session one, so that closing it later
    // does not disturb libsecret's. When a step fails the constructor returns early with m_owner
    // still false, which the test checks through owns_the_name().
    DismissingPrompter() {
        const char* name = std::getenv("GNOME_KEYRING_TEST_PROMPTER");
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!name || !m_connection) return;
        // Runs on GDBus's own thread, so it counts while the test waits in a keyring call.
        // A call nobody serves is answered with an error, which ends the prompt.
        m_filter = g_dbus_connection_add_filter(m_connection, &DismissingPrompter::note, nullptr, nullptr);
        // Requested after the filter is in place, so no call sent to this name goes uncounted.
        // With the do-not-queue flag, a name already taken gives an outcome other than 1 instead
        // of a place in the queue.
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply) return;
        guint32 outcome = 0;
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
        m_owner = outcome == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    }
    ~DismissingPrompter() {
        if (!m_connection) return;
        if (m_filter) g_dbus_connection_remove_filter(m_connection, m_filter);
        // Closing the connection also gives up the bus name.
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
    // A copy would close and release the same connection a second time.
    DismissingPrompter(const DismissingPrompter&) = delete;
    DismissingPrompter& operator=(const DismissingPrompter&) = delete;

    bool owns_the_name() const { return m_owner; }
    static int prompts() { return s_prompts.load(); }

private:
    // GDBus shows a filter both directions, hence the incoming test. Returning the message lets it
    // continue to normal handling, where the error reply arises; returning null would drop it.
    static GDBusMessage* note(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_member(message), "BeginPrompting") == 0) {
            ++s_prompts;
        }
        return message;
    }

    // Atomic because the filter increments it on GDBus's thread while the test thread reads it.
    // Being static, it counts for the whole process and is not reset by a new prompter.
    static inline std::atomic<int> s_prompts = 0;
    GDBusConnection* m_connection = nullptr;
    guint m_filter = 0;
    bool m_owner = false;
};

TEST_F(Keyring, SaveReadOverwriteForget) {
    ASSERT_TRUE(vault.save({"Kasir.Satu@Toko.ID", "Kasir Satu", std::nullopt}, SECRET).has_value());
    EXPECT_EQ(*vault.secret("kasir.satu@toko.id"), SECRET);
    EXPECT_EQ(*vault.secret("KASIR.SATU@TOKO.ID"), SECRET);

    // The target is the lowercased address, a dot and the service name, whatever letter case was
    // used when saving.
    const std::string target = "kasir.satu@toko.id.com.qovashop.pos.desktop.pin";
    auto items = items_for(target);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.at("target"), target);
    EXPECT_EQ(items[0].attributes.at("service"), "com.qovashop.pos.desktop.pin");
    EXPECT_EQ(items[0].attributes.at("username"), "kasir.satu@toko.id");
    EXPECT_EQ(items[0].blob, utf16le_blob(SECRET));
    // 43 characters at two bytes each, with no terminator or byte order mark stored.
    EXPECT_EQ(items[0].blob.size(), 86u);

    const std::string newer(43, 'Z');
    // Saved in another letter case than the first time. It has to replace both the keyring item
    // and the account row, so each count stays at one.
    ASSERT_TRUE(vault.save({"kasir.satu@toko.id", std::nullopt, std::nullopt}, newer).has_value());
    EXPECT_EQ(items_for(target).size(), 1u);
    EXPECT_EQ(*vault.secret("Kasir.Satu@Toko.ID"), newer);
    EXPECT_EQ(load_pin_accounts(temp.resolver()).size(), 1u);

    ASSERT_TRUE(vault.forget("KASIR.satu@toko.id").has_value());
    EXPECT_TRUE(items_for(target).empty());
    EXPECT_EQ(vault.secret("kasir.satu@toko.id").error(), NOT_FOUND);
    EXPECT_TRUE(vault.forget("kasir.satu@toko.id").has_value());  // twice is fine
}

TEST_F(Keyring, NonAsciiAddressesFoldLikeUnicode) {
    // C3 89 is a capital E with acute and C3 A9 the small one. Lowercasing only ASCII would leave
    // these bytes different, and the lookup below would find nothing.
    ASSERT_TRUE(vault.save({"\xC3\x89LISE@toko.id", std::nullopt, std::nullopt}, SECRET).has_value());
    EXPECT_EQ(*vault.secret("\xC3\xA9lise@TOKO.id"), SECRET);
    ASSERT_TRUE(vault.forget("\xC3\xA9LISE@toko.id").has_value());
}

// Locks the keyring for the rest of the run: the last of the Keyring tests.
TEST_F(Keyring, ALockedKeyringIsNotMistakenForAMissingEntry) {
    // Saved while the keyring is still open, so that the entry is known to exist when the later
    // reads fail.
    ASSERT_TRUE(vault.save({"kunci@toko.id", std::nullopt, std::nullopt}, SECRET).has_value());
    const std::string target = "kunci@toko.id.com.qovashop.pos.desktop.pin";
    DismissingPrompter prompter;
    // Without the name the unlock prompts would not reach this prompter, and the counts below
    // would mean nothing.
    ASSERT_TRUE(prompter.owns_the_name());
    // The flag loads the collections along with the service; without it the list fetched next
    // could be null.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    // The call returns how many objects it locked, which has to match the number of collections.
    ASSERT_EQ(secret_service_lock_sync(service, collections, nullptr, nullptr, nullptr),
              static_cast<gint>(g_list_length(collections)));
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    // Every operation asks for the keyring to be unlocked before it decides anything.
    const auto read = store->read(target);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, platform::CredentialFailure::NoAccess);
    EXPECT_EQ(read.error().text, "Couldn't access platform secure storage: the keyring is locked");
    // The count is a running total, so the checks for 1, 2, 3 and 4 show that read, secret, save
    // and forget each raise exactly one prompt.
    EXPECT_EQ(DismissingPrompter::prompts(), 1);
    // The vault turns the store's NoAccess into the locked message, not NOT_FOUND, which would
    // tell the cashier that the PIN is gone.
    EXPECT_EQ(vault.secret("kunci@toko.id").error(), LOCKED);
    EXPECT_EQ(DismissingPrompter::prompts(), 2);

    EXPECT_EQ(vault.save({"baru@toko.id", std::nullopt, std::nullopt}, SECRET).error(),
              "gagal menyimpan ke Keyring: Couldn't access platform secure storage: the keyring is locked");
    EXPECT_EQ(DismissingPrompter::prompts(), 3);
    // Forgetting fails too, and leaves both the entry and the list row.
    EXPECT_EQ(vault.forget("kunci@toko.id").error(), "Couldn't access platform secure storage: the keyring is locked");
    EXPECT_EQ(DismissingPrompter::prompts(), 4);
    // Placed after the last count check, because this search may prompt as well.
    EXPECT_EQ(items_for(target).size(), 1u);
    EXPECT_EQ(load_pin_accounts(temp.resolver()).size(), 1u);
}

TEST_F(NoKeyring, EveryCommandSaysTheStoreCannotBeReached) {
    const auto saved = vault.save({"a@toko.id", std::nullopt, std::nullopt}, SECRET);
    ASSERT_FALSE(saved.has_value());
    // rfind with position 0 tests for a prefix. The rest of the text depends on how the service
    // could not be reached, so it is not compared.
    EXPECT_EQ(saved.error().rfind("gagal menyimpan ke Keyring: Couldn't access platform secure storage: ", 0), 0u)
        << saved.error();
    // A failed store write must not leave an account list behind, or it would offer an account
    // that has no secret.
    EXPECT_FALSE(fs::exists(dir / "pin-accounts.json"));
    // An unreachable store reads the same to the cashier as a locked one.
    EXPECT_EQ(vault.secret("a@toko.id").error(), LOCKED);
    const auto forgotten = vault.forget("a@toko.id");
    ASSERT_FALSE(forgotten.has_value());
    EXPECT_EQ(forgotten.error().rfind("Couldn't access platform secure storage: ", 0), 0u) << forgotten.error();
    EXPECT_EQ(forgotten.error().find(SECRET), std::string::npos);
}

}  // namespace
