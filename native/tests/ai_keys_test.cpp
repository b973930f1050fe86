/*
 * Tests the AI key store's has, save and remove calls against a real Secret Service daemon on a
 * private session bus, and reads the stored items back through libsecret with the same schema.
 * `Keyring::ensure` starts that daemon once, on first use, and every test that needs a keyring
 * asserts on it. Test order matters: the first runs before any daemon owns the secrets name, and
 * the last locks the keyring for the rest of the process.
 */
#include "commands/ai_keys.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <thread>

#include "commands/command_table.h"
#include "desktop_env.h"
#include "host_fake_app.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;

// A real gnome-keyring-daemon on this process's private session bus, with a login keyring in a
// private folder, unlocked with a password given on its standard input.
class Keyring {
 public:
  // The function-local static builds the daemon on the first call only; later calls return the
  // same readiness, so a failed start is never retried.
  static bool ensure() {
    static Keyring keyring;
    return keyring.ready_;
  }

 private:
  Keyring() {
    testing::ensure_private_session_bus();
    // Set before the daemon starts, so its keyring files and runtime socket land inside the
    // temporary tree.
    g_setenv("XDG_DATA_HOME", tree_.path("data").c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", tree_.root().c_str(), TRUE);
    // If the daemon fails to start, `ready_` stays false and every test asserting `ensure` fails.
    if (!daemon_.start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       -1, G_SUBPROCESS_FLAGS_STDIN_PIPE)) {
      return;
    }
    testing::HelperServers::stop_at_end([this] { daemon_.stop(); });
    GOutputStream* in = g_subprocess_get_stdin_pipe(daemon_.process());
    // 13 is the byte length of "test-password"; `--unlock` takes the login password from standard
    // input, and closing the pipe ends that input.
    g_output_stream_write_all(in, "test-password", 13, nullptr, nullptr, nullptr);
    g_output_stream_close(in, nullptr, nullptr);
    GDBusConnection* bus = testing::open_peer_connection();
    // Polls the bus until some process owns org.freedesktop.secrets, giving up after 20 s; each
    // `NameHasOwner` call waits at most 1000 ms.
    ready_ = testing::run_until(
        [&] {
          GVariant* reply = g_dbus_connection_call_sync(
              bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
          gboolean owned = FALSE;
          // A failed or timed-out call leaves `owned` FALSE, so the poll simply tries again.
          if (reply) g_variant_get(reply, "(b)", &owned);
          if (reply) g_variant_unref(reply);
          return owned == TRUE;
        },
        std::chrono::seconds(20));
    g_object_unref(bus);
  }

  testing::TempTree tree_;
  testing::HelperServer daemon_;
  bool ready_ = false;
};

// Returns an empty string when `times` is zero or negative.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The schema as the host files keys, written out here so the test reads them independently.
const SecretSchema& ai_key_schema() {
  // Built once; the value-initialised `built{}` leaves every later attribute entry with a null
  // name, which ends libsecret's attribute list.
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "com.tivon.quorvex.AiKey";
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return schema;
}

// How many items the keyring holds for a profile, read past the code under test.
int items_for(const std::string& profile_id) {
  // `SECRET_SEARCH_ALL` returns every match rather than the first, so a duplicate item for one
  // profile shows up as a count above 1.
  GList* items = secret_password_search_sync(
      &ai_key_schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
      nullptr, nullptr, "service", "Quorvex AI", "username", profile_id.c_str(), nullptr);
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

std::string stored_key(const std::string& profile_id) {
  gchar* secret =
      secret_password_lookup_sync(&ai_key_schema(), nullptr, nullptr, "service", "Quorvex AI",
                                  "username", profile_id.c_str(), nullptr);
  // A lookup that finds nothing yields an empty string, which no test stores as a real key.
  std::string value = secret ? secret : "";
  secret_password_free(secret);
  return value;
}

// Before any keyring runs on this process's bus: declared first so that it also holds when the
// whole suite runs in one process.
TEST(AiKeys, ASessionWithoutKeyringSaysTheStoreIsUnavailable) {
  testing::ensure_private_session_bus();
  const std::string prefix = "Secret Service is unavailable: ";
  auto has = has_ai_api_key("p1");
  ASSERT_FALSE(has.ok());
  EXPECT_EQ(has.error().substr(0, prefix.size()), prefix) << has.error();
  EXPECT_EQ(save_ai_api_key("p1", "sk-1").error().substr(0, prefix.size()), prefix);
  EXPECT_EQ(remove_ai_api_key("p1").error().substr(0, prefix.size()), prefix);
  EXPECT_EQ(save_ai_api_key("p1", " ").error(), "API key is empty");
}

TEST(AiKeys, SavesChecksAndRemovesOneKeyPerProfile) {
  ASSERT_TRUE(Keyring::ensure());
  const std::string id = "3f0c6b1e-5d7a-4c1b-9a41-2f7e8d9c0a11";
  EXPECT_EQ(has_ai_api_key(id).value(), false);
  ASSERT_TRUE(save_ai_api_key(id, "sk-first").ok());
  EXPECT_EQ(has_ai_api_key(id).value(), true);
  // The second save must replace the first item rather than add another, and its multi-byte text
  // must come back byte for byte.
  ASSERT_TRUE(save_ai_api_key(id, "sk-second \xF0\x9F\x94\x91").ok());
  EXPECT_EQ(items_for(id), 1);
  EXPECT_EQ(stored_key(id), "sk-second \xF0\x9F\x94\x91");

  ASSERT_TRUE(remove_ai_api_key(id).ok());
  EXPECT_EQ(has_ai_api_key(id).value(), false);
  EXPECT_EQ(items_for(id), 0);
  EXPECT_TRUE(remove_ai_api_key(id).ok()) << "removing what is not there";
  EXPECT_TRUE(remove_ai_api_key("never-had-a-key").ok());
}

TEST(AiKeys, TakesIdsAsTheyAreWithinTheirLimit) {
  ASSERT_TRUE(Keyring::ensure());
  struct Row {
    std::string id;
    bool accepted;
  };
  // The 160-character id with 240 bytes is refused while 160 ASCII bytes pass. Ids made only of
  // blanks, including the ideographic space, are refused, yet a leading blank is kept.
  const Row rows[] = {
      {std::string(160, 'a'), true},
      {std::string(80, 'a') + repeat("\xC3\xA9", 80), false},  // 160 characters, 240 bytes
      {std::string(161, 'a'), false},
      {"   ", false},
      {"\t\u3000", false},
      {"", false},
      {" spaced", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    auto saved = save_ai_api_key(row.id, "sk-1");
    if (row.accepted) {
      EXPECT_TRUE(saved.ok()) << saved.error();
      EXPECT_EQ(has_ai_api_key(row.id).value(), true);
    } else {
      EXPECT_EQ(saved.error(), "Invalid AI profile identifier");
      EXPECT_EQ(has_ai_api_key(row.id).error(), "Invalid AI profile identifier");
      EXPECT_EQ(remove_ai_api_key(row.id).error(), "Invalid AI profile identifier");
    }
  }
  // The blank before the id is part of the account: it is another profile than the bare id.
  EXPECT_EQ(has_ai_api_key("spaced").value(), false);
  EXPECT_EQ(items_for(" spaced"), 1);
  // The 200-byte id is invalid, yet the error names the empty key, so the key is checked before
  // the id.
  EXPECT_EQ(save_ai_api_key(std::string(200, 'a'), " \n").error(), "API key is empty");
}

TEST(AiKeys, RefusesKeysLongerThanTheStoreTakes) {
  ASSERT_TRUE(Keyring::ensure());
  const std::string id = "long-keys";
  const std::string emoji = repeat("\xF0\x9F\x94\x91", 640);  // two UTF-16 units each
  // The bound is counted in UTF-16 units: 640 four-byte characters make 1280 units, or 2560 bytes,
  // and are accepted; one more "k" makes 1281 units.
  ASSERT_TRUE(save_ai_api_key(id, std::string(1280, 'k')).ok());
  ASSERT_TRUE(save_ai_api_key(id, emoji).ok());
  EXPECT_EQ(stored_key(id), emoji);
  for (const std::string& key : {std::string(1281, 'k'), emoji + "k"}) {
    auto saved = save_ai_api_key(id, key);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              "Could not save API key securely: the key is longer than 1280 characters");
    // Index 40 is past the 'k' of the message's own "key", so any later 'k' could only come from
    // the refused key.
    EXPECT_EQ(saved.error().find('k', 40), std::string::npos) << "the key is never in a text";
  }
  EXPECT_EQ(stored_key(id), emoji);
}

TEST(AiKeys, RefusesAKeyHoldingANulCharacter) {
  // The keyring takes a C string: a key cut at its NUL would be stored and reported as saved.
  ASSERT_TRUE(Keyring::ensure());
  const std::string id = "nul-key";
  ASSERT_TRUE(save_ai_api_key(id, "sk-kept").ok());
  // The explicit length 10 keeps the bytes after the embedded NUL, which a bare literal would
  // drop.
  auto saved = save_ai_api_key(id, std::string("sk-abc\0def", 10));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Could not save API key securely: the key contains a NUL character");
  EXPECT_EQ(stored_key(id), "sk-kept");
}

TEST(AiKeys, AnswerThroughTheCommandTable) {
  ASSERT_TRUE(Keyring::ensure());
  testing::HostFakeApp app;
  // `value()` requires the handler to answer before `invoke_handler` returns; an answer that never
  // came would throw `bad_optional_access` here.
  auto call = [&](const std::string& command, json args) {
    std::optional<Result<json>> answer;
    invoke_handler(app, Call{command, std::move(args),
                             [&](Result<json> result) { answer = std::move(result); }});
    return std::move(answer).value();
  };
  // Save and remove answer JSON null on success, while has answers a boolean.
  EXPECT_EQ(call("save_ai_api_key", {{"profileId", "table"}, {"apiKey", "sk"}}).value(), nullptr);
  EXPECT_EQ(call("has_ai_api_key", {{"profileId", "table"}}).value(), true);
  EXPECT_EQ(call("remove_ai_api_key", {{"profileId", "table"}}).value(), nullptr);
  EXPECT_EQ(call("has_ai_api_key", {{"profileId", "table"}}).value(), false);
}

// Declared last: it leaves the keyring locked for the rest of the process.
TEST(AiKeys, ALockedKeyringIsReportedNeverTakenForNoKey) {
  ASSERT_TRUE(Keyring::ensure());
  ASSERT_TRUE(save_ai_api_key("locked", "sk-kept").ok());
  GError* error = nullptr;
  // The test opens its own service connection and locks every collection, going around the code
  // under test.
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << error->message;
  GList* collections = secret_service_get_collections(service);
  // The lock call returns how many objects it locked, so a value above zero means at least one
  // collection is now locked.
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  // The daemon cannot show its unlock prompt here, as when the user dismisses it.
  EXPECT_EQ(has_ai_api_key("locked").error(),
            "Could not check secure API key: the keyring is locked");
  EXPECT_EQ(remove_ai_api_key("locked").error(),
            "Could not remove secure API key: the keyring is locked");
  // Only the prefix is checked, because the detail after it is not pinned down for a failed save.
  EXPECT_EQ(save_ai_api_key("another", "sk").error().rfind("Could not save API key securely: ", 0),
            0u);
  EXPECT_EQ(items_for("locked"), 1) << "the key is still there, as the failure says";
}

}  // namespace
}  // namespace quorvex
