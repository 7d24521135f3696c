#include "platform/linux/fonts.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include "platform/file_io.h"
#include "platform/native_path.h"

namespace kav::platform::linux_fonts {

namespace {

const FcChar8* fc_text(const std::string& s) { return reinterpret_cast<const FcChar8*>(s.c_str()); }

std::string xml_escaped(const std::string& s) {
  gchar* escaped = g_markup_escape_text(s.c_str(), -1);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

bool has_font(FcConfig* config, const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, fc_text(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  const bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

// Whether a rule binds `family` to another family as firmly as to itself: then a query for it is
// answered with that family, and must go on as it does.
bool bound_elsewhere(FcConfig* config, const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, fc_text(family));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  bool bound = false;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    if (binding != FcValueBindingWeak && value.type == FcTypeString &&
        FcStrCmpIgnoreCase(value.u.s, fc_text(family)) != 0)
      bound = true;
  }
  FcPatternDestroy(pattern);
  return bound;
}

}  // namespace

std::vector<std::string> missing_families(FcConfig* config, const std::vector<std::string>& families) {
  std::vector<std::string> missing;
  for (const std::string& family : families)
    if (!has_font(config, family) && !bound_elsewhere(config, family)) missing.push_back(family);
  return missing;
}

std::string config_text(const std::string& base, const std::vector<std::string>& missing) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
      "  <include ignore_missing=\"no\">" + xml_escaped(base) + "</include>\n";
  // After every other rule, so that the fallback families they add are there to be dropped.
  for (const std::string& family : missing) {
    const std::string name = xml_escaped(family);
    text += "  <match target=\"pattern\">\n"
            "    <test qual=\"first\" name=\"family\" compare=\"eq\"><string>" + name + "</string></test>\n"
            "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>" + name +
            "</string></edit>\n"
            "  </match>\n";
  }
  return text + "</fontconfig>\n";
}

void cut_short_missing(const std::vector<std::string>& families, const std::string& dir) {
  if (families.empty()) return;
  // The configuration this process loads, which GTK goes on to use; the rule is for the engine's
  // processes, which start later and read FONTCONFIG_FILE then.
  FcConfig* config = FcConfigGetCurrent();
  FcChar8* base = FcConfigFilename(nullptr);
  if (!config || !base) {
    if (base) FcStrFree(base);
    return;
  }
  const std::string base_path(reinterpret_cast<const char*>(base));
  FcStrFree(base);
  const std::string path = dir + "/fonts.conf";
  // Started by a program that has it already (a restart): it includes the system's, and must not
  // include itself.
  if (base_path == path) return;
  const std::vector<std::string> missing = missing_families(config, families);
  if (missing.empty()) return;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return;
  const std::string text = config_text(base_path, missing);
  std::string old;
  const bool same = !read_whole_file(path_from_text(path), old, 64 * 1024) && old == text;
  // GLib writes beside it and renames: an engine that starts meanwhile reads the old or the new.
  // It also syncs the disk, which a start need not wait for when the file is as it should be.
  if (!same && !g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr)) return;
  g_setenv("FONTCONFIG_FILE", path.c_str(), TRUE);
}

}  // namespace kav::platform::linux_fonts
