#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvex::platform {

// What users know the platform's credential store as, for texts they read.
inline constexpr std::string_view kCredentialStoreName = "Secret Service";

// Secrets of one kind in the desktop's credential store (the Secret Service, through libsecret):
// one secret per account name, filed under a schema that says which program keeps it and a
// service name. Secrets are text; they never leave this object except as the read's answer.
//
// The calls wait for the store, on the calling thread. A locked keyring asks the desktop to
// unlock it; when it stays locked, the calls fail with "the keyring is locked". Every other
// failure is the store's own text.
class CredentialStore {
 public:
  CredentialStore(std::string schema, std::string service);
  ~CredentialStore();
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  // Whether the store answers at all (a session without a keyring daemon has none).
  Status check_available() const;
  // The account's secret, or none when nothing is stored for it.
  Result<std::optional<std::string>> read(const std::string& account) const;
  // Stores the secret, replacing the account's earlier one.
  Status write(const std::string& account, const std::string& secret) const;
  // Removes the account's secret; answers whether there was one. A secret that stays (its
  // keyring locked) is a failure, never a silent success.
  Result<bool> remove(const std::string& account) const;

 private:
  Result<bool> any_left(const std::string& account) const;

  struct Schema;
  std::string schema_name_;
  std::string service_;
  Schema* schema_;
};

}  // namespace quorvex::platform
