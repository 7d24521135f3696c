#pragma once
// Switching resource packs and shader packs on and off in the game's option files: the
// "resourcePacks" and "incompatibleResourcePacks" lists of options.txt, and the "shaderPack" and
// "enableShaders" keys of config/iris.properties.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "play/options.h"

namespace kav::content {

std::filesystem::path iris_properties_path(std::string_view mc);

// The value of `key` in options.txt lines as a JSON array of texts; anything else is empty.
std::vector<std::string> read_options_list(const play::OptionLines& lines, std::string_view key);
// The enabled packs of the instance, as "file/<name>" entries and others.
std::vector<std::string> read_enabled_resource_packs(std::string_view mc);
// The chosen shader pack while shaders are on.
std::optional<std::string> read_active_shader_pack(std::string_view mc);

std::expected<void, std::string> set_resource_pack_enabled(std::string_view mc, std::string_view name, bool enable);
// With a name: that pack, shaders on. Without: shaders off, the pack line kept.
std::expected<void, std::string> set_shader_pack(std::string_view mc, std::optional<std::string_view> name);

// The iris.properties form of a pack name (backslash doubled, non-ASCII as \uXXXX) and back.
std::string escape_shader_pack(std::string_view name);
std::string unescape_shader_pack(std::string_view value);

}  // namespace kav::content
