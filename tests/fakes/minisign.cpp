#include "fakes/minisign.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace kav::test {
namespace {

std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

SigningKey::SigningKey() {
  auto pub = dir_.path() / "key.pub";
  auto sec = dir_.path() / "key.sec";
  run("minisign -G -W -p " + quote(pub) + " -s " + quote(sec));
  std::string text = read_text(pub);
  auto first = text.find('\n');
  auto second = text.find('\n', first + 1);
  public_key_ = text.substr(first + 1, second - first - 1);
}

std::string SigningKey::sign(std::string_view document, std::string_view trusted_comment, bool legacy) const {
  static std::atomic<int> counter{0};
  auto doc = dir_.path() / ("doc-" + std::to_string(++counter));
  auto sig = doc;
  sig += ".minisig";
  write_text(doc, document);
  // The comment is passed through a file-free argument; single quotes inside are escaped for the shell.
  std::string comment;
  for (char c : trusted_comment) comment += c == '\'' ? std::string("'\\''") : std::string(1, c);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(dir_.path() / "key.sec") + " -m " +
      quote(doc) + " -x " + quote(sig) + " -t '" + comment + "'");
  return read_text(sig);
}

std::string SigningKey::sign_document(std::string_view document, std::string_view name, unsigned long long seq,
                                      unsigned long long expires) const {
  return sign(document, "file=" + std::string(name) + " seq=" + std::to_string(seq) +
                            " expires=" + std::to_string(expires));
}

}  // namespace kav::test
