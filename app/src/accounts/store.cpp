#include "accounts/store.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "platform/protect.h"

namespace kav::core::strict {

template <>
struct Record<accounts::Account> {
  static const Table<accounts::Account>& table() {
    using accounts::Account;
    static const Table<Account> t{"Account",
                                  {
                                      required("uuid", &Account::uuid),
                                      required("name", &Account::name),
                                      required("xuid", &Account::xuid),
                                      required("ms_refresh", &Account::ms_refresh),
                                      required("mc_token", &Account::mc_token),
                                      required("mc_expires", &Account::mc_expires),
                                      optional("skin_url", &Account::skin_url),
                                  }};
    return t;
  }
};

}  // namespace kav::core::strict

namespace kav::accounts {

namespace strict = core::strict;

std::filesystem::path accounts_path() { return core::launcher_home() / "accounts.dat"; }

std::string accounts_to_text(const std::vector<Account>& accounts) {
  OrderedJson list = OrderedJson::array();
  for (const Account& a : accounts) {
    OrderedJson j = OrderedJson::object();
    j["uuid"] = a.uuid;
    j["name"] = a.name;
    j["xuid"] = a.xuid;
    j["ms_refresh"] = a.ms_refresh;
    j["mc_token"] = a.mc_token;
    j["mc_expires"] = a.mc_expires;
    j["skin_url"] = a.skin_url ? OrderedJson(*a.skin_url) : OrderedJson(nullptr);
    list.push_back(std::move(j));
  }
  return to_text(list);
}

std::expected<std::vector<Account>, std::string> accounts_from_text(std::string_view text) {
  return strict::read_text<std::vector<Account>>(text, strict::list_of<Account>(strict::object_or_array<Account>()));
}

std::vector<Account> load_accounts() {
  auto bytes = core::read_file(accounts_path(), core::record_limit);
  if (!bytes) return {};
  auto plain = platform::unprotect_data(*bytes, store_label);
  if (!plain) return {};
  auto accounts = accounts_from_text(*plain);
  if (!accounts) return {};
  return std::move(*accounts);
}

std::expected<void, std::string> save_accounts(const std::vector<Account>& accounts) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  const auto path = accounts_path();
  if (accounts.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return {};
  }
  auto blob = platform::protect_data(accounts_to_text(accounts), store_label);
  if (!blob) return std::unexpected(core::tr("Konten konnten nicht verschlüsselt werden"));
  auto written = core::write_file_replace(path, *blob, {.owner_only = true});
  if (!written)
    return std::unexpected(core::fill_placeholder(core::tr("Konten nicht speicherbar: {error}"), "{error}",
                                                  core::os_error_text(written.error())));
  return {};
}

std::expected<void, std::string> save_refreshed_account(const Account& account) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<Account> accounts = load_accounts();
  auto stored = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.uuid == account.uuid; });
  if (stored == accounts.end() || *stored == account) return {};
  *stored = account;
  return save_accounts(accounts);
}

AccountInfo account_info(const Account& account) { return {account.uuid, account.name, account.skin_url}; }

OrderedJson account_info_json(const AccountInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["uuid"] = info.uuid;
  j["name"] = info.name;
  j["skin_url"] = info.skin_url ? OrderedJson(*info.skin_url) : OrderedJson(nullptr);
  return j;
}

std::expected<Json, std::string> logout_command() {
  if (auto saved = save_accounts({}); !saved) return std::unexpected(std::move(saved.error()));
  return Json(nullptr);
}

}  // namespace kav::accounts
