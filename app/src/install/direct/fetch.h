#pragma once
// Fetching a Mojang document into a record, with its cached copy as the fallback, and checked
// against the digest and length that the document pointing to it gives.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kav::install {

// What a referring document says about the one it points to; either part may be missing.
struct DocumentCheck {
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

// Reads a body: nothing when it was taken, else the reader's message.
using DocumentReader = std::function<std::optional<std::string>(std::string_view bytes)>;

// The size and digest test of `check` on `bytes`: "Download unvollständig: {file}" or
// "Prüfsumme falsch: {file}" with the URL's file name, translated.
std::optional<std::string> check_document(const DocumentCheck& check, std::string_view bytes, std::string_view url);

// GET `url`; a good answer must pass `check` and `read`, and is then kept in `cache_path`. When
// the server cannot be reached or answers with a bad status, a cached copy that passes both
// stands in; otherwise the network message is the result.
std::expected<void, std::string> get_document_cached(std::string_view url, const std::filesystem::path& cache_path,
                                                     const DocumentCheck& check, const DocumentReader& read);

// GET `url` without a cache copy; the body must pass `check` and `read`.
std::expected<void, std::string> get_document(std::string_view url, const DocumentCheck& check,
                                              const DocumentReader& read);

// The typed forms: `read` is one of the document readers (text -> record or message).
template <class T, class Read>
std::expected<T, std::string> get_json_cached_as(std::string_view url, const std::filesystem::path& cache_path,
                                                 const DocumentCheck& check, Read read) {
  std::optional<T> out;
  auto done = get_document_cached(url, cache_path, check, [&](std::string_view bytes) -> std::optional<std::string> {
    auto value = read(bytes);
    if (!value) return std::move(value.error());
    out = std::move(*value);
    return std::nullopt;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*out);
}

template <class T, class Read>
std::expected<T, std::string> get_json_as(std::string_view url, const DocumentCheck& check, Read read) {
  std::optional<T> out;
  auto done = get_document(url, check, [&](std::string_view bytes) -> std::optional<std::string> {
    auto value = read(bytes);
    if (!value) return std::move(value.error());
    out = std::move(*value);
    return std::nullopt;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*out);
}

}  // namespace kav::install
