#include "platform/credentials.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>

namespace quorvex::platform {
namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "username";
constexpr const char* kLockedText = "the keyring is locked";

struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() { g_clear_error(&error); }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

}  // namespace

struct CredentialStore::Schema {
  SecretSchema secret{};
};

CredentialStore::CredentialStore(std::string schema, std::string service)
    : schema_name_(std::move(schema)), service_(std::move(service)), schema_(new Schema) {
  schema_->secret.name = schema_name_.c_str();
  schema_->secret.flags = SECRET_SCHEMA_NONE;
  schema_->secret.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema_->secret.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema_->secret.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

CredentialStore::~CredentialStore() { delete schema_; }

Status CredentialStore::check_available() const {
  ErrorText error;
  // Opening a session is the first call that needs the daemon; getting the proxy alone
  // succeeds on a bus where nobody provides the service.
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
  if (!service) return fail(error.text());
  g_object_unref(service);
  return {};
}

// A locked keyring whose unlock prompt was dismissed (or could not be shown) answers lookups
// and removals as if nothing were stored. Items still listed afterwards tell the difference.
Result<bool> CredentialStore::any_left(const std::string& account) const {
  ErrorText error;
  GList* items = secret_password_search_sync(&schema_->secret, SECRET_SEARCH_ALL, nullptr,
                                             &error.error, kServiceAttribute, service_.c_str(),
                                             kAccountAttribute, account.c_str(), nullptr);
  if (error.error) return fail(error.text());
  const bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return found;
}

Result<std::optional<std::string>> CredentialStore::read(const std::string& account) const {
  ErrorText error;
  gchar* secret =
      secret_password_lookup_sync(&schema_->secret, nullptr, &error.error, kServiceAttribute,
                                  service_.c_str(), kAccountAttribute, account.c_str(), nullptr);
  if (error.error) return fail(error.text());
  if (!secret) {
    auto left = any_left(account);
    if (!left) return left.failure();
    if (left.value()) return fail(kLockedText);
    return std::optional<std::string>();
  }
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

Status CredentialStore::write(const std::string& account, const std::string& secret) const {
  ErrorText error;
  // The label is what keyring managers list; it names the account the way the store does.
  const std::string label = account + "." + service_;
  const gboolean stored =
      secret_password_store_sync(&schema_->secret, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 secret.c_str(), nullptr, &error.error, kServiceAttribute,
                                 service_.c_str(), kAccountAttribute, account.c_str(), nullptr);
  if (!stored) return fail(error.text());
  return {};
}

Result<bool> CredentialStore::remove(const std::string& account) const {
  ErrorText error;
  const gboolean removed =
      secret_password_clear_sync(&schema_->secret, nullptr, &error.error, kServiceAttribute,
                                 service_.c_str(), kAccountAttribute, account.c_str(), nullptr);
  if (error.error) return fail(error.text());
  auto left = any_left(account);
  if (!left) return left.failure();
  if (left.value()) return fail(kLockedText);
  return removed == TRUE;
}

}  // namespace quorvex::platform
