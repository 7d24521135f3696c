#include "install/instance.h"

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "platform/native_path.h"

namespace kav::core::strict {
template <>
struct Record<install::Installed> {
  static const Table<install::Installed>& table() {
    using install::Installed;
    static const Table<Installed> t{"Installed",
                                    {
                                        required("mc", &Installed::mc),
                                        required("kavelnor", &Installed::kavelnor),
                                        required("kavelnor_file", &Installed::kavelnor_file),
                                        required("fabric_loader", &Installed::fabric_loader),
                                        required("fabric_api", &Installed::fabric_api),
                                        required("fabric_api_file", &Installed::fabric_api_file),
                                        optional("java", &Installed::java),
                                    }};
    return t;
  }
};
}  // namespace kav::core::strict

namespace kav::install {
namespace {

namespace fs = std::filesystem;

// A jar named by the record counts only as a plain file right inside the mods folder.
bool jar_present(std::string_view mc, const std::string& name) {
  if (!core::is_safe_file_name(name)) return false;
  std::error_code ec;
  return fs::is_regular_file(core::mods_dir(mc) / platform::path_from_text(name), ec);
}

}  // namespace

bool check_version_id(std::string_view mc) {
  if (mc.empty() || mc.size() > 24) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(mc.front())) return false;
  if (mc.find("..") != std::string_view::npos) return false;
  return std::all_of(mc.begin(), mc.end(), [&](char c) { return alnum(c) || c == '-' || c == '.'; });
}

std::expected<void, std::string> check_version_arg(std::string_view mc) {
  if (!check_version_id(mc)) return std::unexpected(core::tr("Ungültige Version"));
  return {};
}

std::optional<Installed> read_installed(std::string_view mc) {
  // An unreadable record counts as no record: the instance is simply not installed.
  auto bytes = core::read_file(core::instance_dir(mc) / platform::path_from_text(instance_record_name), core::small_record_limit);
  if (!bytes) return std::nullopt;
  auto record = core::strict::read_text<Installed>(*bytes);
  if (!record || record->mc != mc) return std::nullopt;
  if (!jar_present(mc, record->kavelnor_file) || !jar_present(mc, record->fabric_api_file)) return std::nullopt;
  return std::move(*record);
}

OrderedJson installed_to_json(const Installed& record) {
  OrderedJson j = OrderedJson::object();
  j["mc"] = record.mc;
  j["kavelnor"] = record.kavelnor;
  j["kavelnor_file"] = record.kavelnor_file;
  j["fabric_loader"] = record.fabric_loader;
  j["fabric_api"] = record.fabric_api;
  j["fabric_api_file"] = record.fabric_api_file;
  j["java"] = record.java;
  return j;
}

std::string installed_compact_text(const Installed& record) { return to_text(installed_to_json(record)); }
std::string installed_file_text(const Installed& record) { return to_text(installed_to_json(record), 2); }

std::vector<Installed> list_installed() {
  std::vector<Installed> out;
  std::error_code ec;
  fs::directory_iterator it(core::instances_dir(), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto record = read_installed(platform::path_text(it->path().filename()))) out.push_back(std::move(*record));
  }
  std::stable_sort(out.begin(), out.end(), [](const Installed& a, const Installed& b) { return a.mc > b.mc; });
  return out;
}

std::expected<OrderedJson, std::string> list_instances_command() {
  OrderedJson list = OrderedJson::array();
  for (const Installed& record : list_installed()) list.push_back(OrderedJson::parse(installed_compact_text(record)));
  return list;
}

std::expected<Installed, std::string> installed_from_text(std::string_view text) {
  return core::strict::read_text<Installed>(text);
}

}  // namespace kav::install
