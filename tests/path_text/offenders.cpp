// What scripts/check-path-text must find (the marked lines) and must let pass (the rest).
// Never compiled.
namespace fs = std::filesystem;

void text_from_paths(const fs::path& p) {
  std::string a = p.string();  // offender
  std::string b = p.filename().u8string();  // offender
  auto c = p.generic_string();  // offender
  std::string d = platform::path_text(p);
  auto e = p.native();
}

void paths_from_text(const std::string& name, const wchar_t* wide) {
  auto b = fs::path(name);  // offender
  auto c = std::filesystem::path{name + ".json"};  // offender
  fs::path d{std::string(name)};  // offender
  auto e = fs::path("literal");
  auto f = fs::path(L"wide literal");
  auto g = std::filesystem::path(std::wstring(wide));
  auto h = fs::path();
  auto i = platform::path_from_text(name);
  // fs::path(name) in a comment is no offender
  std::FILE* j = std::fopen(name.c_str(), "rb");  // offender
}
