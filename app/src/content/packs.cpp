#include "content/packs.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"

namespace kav::content {
namespace {

using play::options_get;
using play::options_read;
using play::options_set;
using play::options_write;

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_utf16(const std::vector<char16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      core::append_utf8(out, 0xFFFD);
    } else {
      core::append_utf8(out, u);
    }
  }
  return out;
}

// The text as UTF-16 code units; bytes that are no valid UTF-8 become U+FFFD.
std::vector<char16_t> to_utf16(std::string_view text) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = core::code_point_at(text, i);
    if (len == 1 && static_cast<unsigned char>(text[i]) >= 0x80) cp = 0xFFFD;
    i += len;
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  return units;
}

std::optional<std::uint16_t> read_hex_unit(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string compact_list(const std::vector<std::string>& list) { return to_text(Json(list)); }

}  // namespace

std::filesystem::path iris_properties_path(std::string_view mc) {
  return core::instance_dir(mc) / "config" / "iris.properties";
}

std::vector<std::string> read_options_list(const play::OptionLines& lines, std::string_view key) {
  const auto value = options_get(lines, key, ':');
  if (!value) return {};
  // Only blanks, tabs and line breaks may surround the array; the strict reader allows exactly
  // those, and refuses any further text.
  auto list = core::strict::read_text<std::vector<std::string>>(*value);
  if (!list) return {};
  return std::move(*list);
}

std::vector<std::string> read_enabled_resource_packs(std::string_view mc) {
  return read_options_list(options_read(play::options_path(mc)), "resourcePacks");
}

std::optional<std::string> read_active_shader_pack(std::string_view mc) {
  const auto lines = options_read(iris_properties_path(mc));
  if (auto enabled = options_get(lines, "enableShaders", '='); enabled && core::trim_white_space(*enabled) == "false")
    return std::nullopt;
  const auto pack = options_get(lines, "shaderPack", '=');
  if (!pack) return std::nullopt;
  std::string name = unescape_shader_pack(core::trim_white_space(*pack));
  if (name.empty()) return std::nullopt;
  return name;
}

std::expected<void, std::string> set_resource_pack_enabled(std::string_view mc, std::string_view name, bool enable) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  const auto path = play::options_path(mc);
  auto lines = options_read(path);
  const std::string entry = "file/" + std::string(name);
  auto packs = read_options_list(lines, "resourcePacks");
  if (packs.empty()) packs.push_back("vanilla");
  auto incompatible = read_options_list(lines, "incompatibleResourcePacks");
  std::erase(packs, entry);
  std::erase(incompatible, entry);
  if (enable) {
    packs.push_back(entry);
    incompatible.push_back(entry);
  }
  options_set(lines, "resourcePacks", ':', compact_list(packs));
  options_set(lines, "incompatibleResourcePacks", ':', compact_list(incompatible));
  return options_write(path, lines);
}

std::expected<void, std::string> set_shader_pack(std::string_view mc, std::optional<std::string_view> name) {
  auto records = core::RecordsLock::take();
  if (!records) return std::unexpected(std::move(records.error()));
  const auto path = iris_properties_path(mc);
  auto lines = options_read(path);
  if (name) {
    options_set(lines, "shaderPack", '=', escape_shader_pack(*name));
    options_set(lines, "enableShaders", '=', "true");
  } else {
    options_set(lines, "enableShaders", '=', "false");
  }
  return options_write(path, lines);
}

std::string escape_shader_pack(std::string_view name) {
  std::string out;
  for (const char16_t unit : to_utf16(name)) {
    if (unit == '\\') {
      out += "\\\\";
    } else if (unit > 0x7F) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      out += escape;
    } else {
      out.push_back(static_cast<char>(unit));
    }
  }
  return out;
}

std::string unescape_shader_pack(std::string_view value) {
  const std::vector<char16_t> in = to_utf16(value);
  std::vector<char16_t> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 1 >= in.size()) break;  // a backslash at the very end is dropped
    const char16_t next = in[++i];
    if (next != 'u') {
      out.push_back(next);
      continue;
    }
    std::string digits;
    bool ascii = true;
    for (std::size_t k = 0; k < 4 && i + 1 < in.size(); ++k) {
      const char16_t c = in[++i];
      if (c > 0x7F) ascii = false;
      digits.push_back(static_cast<char>(c));
    }
    if (auto unit = ascii ? read_hex_unit(digits) : std::nullopt) out.push_back(*unit);
  }
  return from_utf16(out);
}

}  // namespace kav::content
