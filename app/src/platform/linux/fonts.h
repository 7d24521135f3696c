#pragma once
// The web engine asks fontconfig for each family of a font stack in turn, once for every size and
// weight the page uses. For a family that the machine does not have, fontconfig still fills in
// the whole list of fallback families (a hundred and more), and the engine weighs every one of
// them before it refuses the match and goes on to the next family of the stack: most of the
// page's first layout. A rule that lets such a query name only its own family makes the answer the
// same (no such font: on to the next family) at a fraction of the cost.
#include <string>
#include <vector>

typedef struct _FcConfig FcConfig;

namespace kav::platform::linux_fonts {

// Of `families`, those that `config` neither has a font of nor binds to another family by a rule
// of its own (a user's alias stays in force).
std::vector<std::string> missing_families(FcConfig* config, const std::vector<std::string>& families);

// A configuration that is `base` (a configuration file) and, for each of `missing`, a rule that
// leaves a query whose first family it is with that family alone.
std::string config_text(const std::string& base, const std::vector<std::string>& missing);

// Before the engine starts: where some of `families` are missing, writes that configuration to
// `dir` and points FONTCONFIG_FILE at it for this process and the engine's. Nothing happens when
// none is missing or a step fails.
void cut_short_missing(const std::vector<std::string>& families, const std::string& dir);

}  // namespace kav::platform::linux_fonts
