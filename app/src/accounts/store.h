#pragma once
// The account store: the signed-in Microsoft account(s) in "accounts.dat" in the launcher home,
// protected for the current user. Every user loads the list anew and takes its first entry.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kav::accounts {

struct Account {
  std::string uuid;  // 32 hexadecimal digits, as the profile service sends it
  std::string name;
  std::string xuid;
  std::string ms_refresh;
  std::string mc_token;
  std::uint64_t mc_expires = 0;  // Unix seconds
  std::optional<std::string> skin_url;

  bool operator==(const Account&) const = default;
};

struct AccountInfo {
  std::string uuid;
  std::string name;
  std::optional<std::string> skin_url;
};

// The label bound to the protected store; a file is readable only with the same label.
inline constexpr std::string_view store_label = "kavelnor-konten-schutzsiegel";

std::filesystem::path accounts_path();

// The stored list; empty when the file is missing, cannot be unprotected, or any record in it
// is invalid. Never fails.
std::vector<Account> load_accounts();
// Writes exactly `accounts` (compact JSON, protected); an empty list deletes the file.
std::expected<void, std::string> save_accounts(const std::vector<Account>& accounts);
// Files the fresh tokens of `account`, got after the stored list was read, into the list as it is
// now: the stored account with its id takes them; one signed out meanwhile stays out.
std::expected<void, std::string> save_refreshed_account(const Account& account);

AccountInfo account_info(const Account& account);
// {uuid, name, skin_url}; skin_url null when none.
OrderedJson account_info_json(const AccountInfo& info);

// The store's plain text: a compact JSON array of account objects in field order.
std::string accounts_to_text(const std::vector<Account>& accounts);
// Reads that text strictly; each element is an object or an array of exactly seven values.
std::expected<std::vector<Account>, std::string> accounts_from_text(std::string_view text);

// Command logout: forgets the stored account. Answers null; never fails.
std::expected<Json, std::string> logout_command();

}  // namespace kav::accounts
