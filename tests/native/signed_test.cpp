#include "core/signed.h"

#include <gtest/gtest.h>

#include "fakes/minisign.h"

namespace kav::core {
namespace {

using test::SigningKey;

constexpr std::uint64_t kNow = 1'800'000'000;
const std::string kDoc = R"([{"mc":"1.21.11","version":"2.2.4"}])";

TEST(SignedVerify, CommentVariantsAndTheirMessages) {
  SigningKey key;
  struct Case {
    std::string comment;
    std::string expected;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"file=versions.json seq=7 expires=1900000000", ""},
      {"expires=1900000000 seq=7 file=versions.json", ""},
      {"seq=7   file=versions.json\t\texpires=1900000000", ""},
      {"file=versions.json seq=+5 expires=1900000000", ""},
      {"file=versions.json seq=-1 expires=1900000000", "Signatur von versions.json hat einen unlesbaren Kommentar"},
      {"file=versions.json seq= expires=1900000000", "Signatur von versions.json hat einen unlesbaren Kommentar"},
      {"file=versions.json seq=123456789012345678901 expires=1900000000",
       "Signatur von versions.json hat einen unlesbaren Kommentar"},
      {"file=versions.json seq=1 seq=2 expires=1900000000",
       "Signatur von versions.json hat einen doppelten Eintrag"},
      {"file=versions.json seq=1 note=hi expires=1900000000",
       "Signatur von versions.json hat einen unbekannten Kommentar"},
      {"file=versions.json seq=1 loose expires=1900000000",
       "Signatur von versions.json hat einen unbekannten Kommentar"},
      {"File=versions.json seq=1 expires=1900000000", "Signatur von versions.json hat einen unbekannten Kommentar"},
      {"file=versions.json seq=1", "Signatur von versions.json ist unvollständig"},
      {"seq=3 expires=1900000000", "Signatur von versions.json ist unvollständig"},
      {"file=news.json seq=1 expires=1900000000", "Signatur gehört nicht zu versions.json"},
      {"file=versions.json seq=1 expires=" + std::to_string(kNow), "versions.json ist abgelaufen"},
      {"file=versions.json seq=3 expires=" + std::to_string(kNow + 1), ""},
      {"file=versions.json seq=2 expires=1900000000", "versions.json ist älter als der zuletzt geprüfte Stand"},
      {"file=versions.json seq=3 expires=1900000000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto result = verify_signature(kDoc, key.sign(kDoc, c.comment), "versions.json", {key.public_key()}, kNow, 3);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(SignedVerify, AnswersSeqAndExpiry) {
  SigningKey key;
  auto result = verify_signature(kDoc, key.sign_document(kDoc, "news.json", 12, 1900000000), "news.json",
                                 {key.public_key()}, kNow, 12);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->seq, 12u);
  EXPECT_EQ(result->expires, 1900000000u);
}

TEST(SignedVerify, KeysSignaturesAndDocumentsThatMustFail) {
  SigningKey key, other;
  const std::string good = key.sign_document(kDoc, "versions.json", 1);
  struct Case {
    std::string name;
    std::string document;
    std::string signature;
    std::vector<std::string> keys;
    std::string expected;
  };
  std::string altered_comment = good;
  altered_comment.replace(altered_comment.find("seq=1"), 5, "seq=9");
  std::string crlf = good;
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
  const std::vector<Case> cases = {
      {"no keys", kDoc, good, {}, "Im Launcher ist kein Signaturschlüssel hinterlegt"},
      {"undecodable key", kDoc, good, {"not base64!"}, "Im Launcher ist kein Signaturschlüssel hinterlegt"},
      {"garbage signature", kDoc, "hello", {key.public_key()}, "Signatur von versions.json unlesbar"},
      {"three lines", kDoc, good.substr(0, good.rfind('\n', good.size() - 2)), {key.public_key()},
       "Signatur von versions.json unlesbar"},
      {"other key", kDoc, good, {other.public_key()}, "Signatur von versions.json ist ungültig"},
      {"altered document", kDoc + " ", good, {key.public_key()}, "Signatur von versions.json ist ungültig"},
      {"altered comment", kDoc, altered_comment, {key.public_key()}, "Signatur von versions.json ist ungültig"},
      {"legacy signature", kDoc, key.sign(kDoc, "file=versions.json seq=1 expires=4102444800", true),
       {key.public_key()}, "Signatur von versions.json ist ungültig"},
      {"second key passes", kDoc, good, {other.public_key(), key.public_key()}, ""},
      {"broken first key skipped", kDoc, good, {"RWQ", key.public_key()}, ""},
      {"CRLF line ends", kDoc, crlf, {key.public_key()}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = verify_signature(c.document, c.signature, "versions.json", c.keys, kNow, 0);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(SignedVerify, StrictBase64) {
  EXPECT_EQ(base64_decode_strict("aGk=").value(), "hi");
  EXPECT_EQ(base64_decode_strict("aGVsbG8h").value(), "hello!");
  EXPECT_EQ(base64_decode_strict("").value(), "");
  for (std::string_view bad : {"aGk", "aG=k", "aGl=", "aGk=\n", " aGk=", "aGk==", "a===", "aGk*"}) {
    EXPECT_FALSE(base64_decode_strict(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kav::core
