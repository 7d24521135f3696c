#include "accounts/signin.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <future>
#include <memory>
#include <mutex>

#include "accounts/store.h"
#include "accounts/token.h"
#include "core/encoding.h"
#include "core/i18n.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace kav::accounts {
namespace {

// The registrable domains that Microsoft's and Xbox's sign-in pages load from.
constexpr std::array<std::string_view, 8> allowed_domains = {
    "microsoftonline.com", "live.com", "microsoft.com", "msauth.net",
    "msftauth.net",        "xboxlive.com", "xbox.com", "microsoftonline-p.com",
};

std::optional<std::string> random_base64url(std::size_t bytes) {
  std::string buffer(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buffer.data()), static_cast<int>(bytes)) != 1) return std::nullopt;
  return core::base64url_encode(buffer);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One key or value of a form-encoded query.
std::string form_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return core::utf8_lossy(bytes);
}

// The outcome that the redirect address carries in its query.
SigninResult read_redirect(std::string_view address, std::string_view expected_state) {
  std::string_view query;
  if (auto mark = address.find('?'); mark != std::string_view::npos) {
    query = address.substr(mark + 1);
    query = query.substr(0, query.find('#'));
  }
  std::optional<std::string> code, state, error, description;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string key = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    if (key == "code") code = std::move(value);
    else if (key == "state") state = std::move(value);
    else if (key == "error_description") description = std::move(value);
    else if (key == "error" && !error) error = std::move(value);
  }
  const std::optional<std::string> error_text = description ? description : error;
  if (!code) {
    if (!error_text) return std::unexpected(core::tr("Microsoft hat keinen Code geschickt"));
    return std::unexpected("Microsoft: " + *error_text);
  }
  if (state != expected_state) return std::unexpected(core::tr("Anmeldung ungültig"));
  return *code;
}

// An address the sign-in window may load: https on the default port, no user part, and a host
// inside one of the allowed domains.
bool is_allowed_page(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  if (address.size() < scheme.size() || core::ascii_lower(address.substr(0, scheme.size())) != scheme) return false;
  std::string_view authority = address.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (authority.substr(colon + 1) != "443" && !authority.substr(colon + 1).empty()) return false;
    host = authority.substr(0, colon);
  }
  if (host.empty()) return false;
  const std::string lower = core::ascii_lower(host);
  for (std::string_view domain : allowed_domains) {
    if (lower == domain) return true;
    if (lower.size() > domain.size() && lower.ends_with(domain) && lower[lower.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

// The one-shot result of a sign-in attempt: whoever takes the sender first delivers.
struct ResultSlot {
  std::mutex mutex;
  std::optional<std::promise<SigninResult>> sender;

  void deliver(SigninResult result) {
    std::optional<std::promise<SigninResult>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(sender);
    }
    if (taken) taken->set_value(std::move(result));
  }
};

// Opens the window and waits for the code or the message that ends the attempt.
SigninResult wait_for_code(const std::string& url, const std::string& state) {
  auto slot = std::make_shared<ResultSlot>();
  std::future<SigninResult> result = slot->sender.emplace().get_future();

  platform::SigninWindowSpec spec;
  spec.label = "msauth" + std::to_string(platform::unix_seconds());
  spec.url = url;
  spec.title = core::tr("Mit Microsoft anmelden");
  spec.width = 520;
  spec.height = 700;
  spec.allow_navigation = [slot, state](std::string_view address) {
    Navigation navigation = signin_navigation(address, state);
    if (navigation.result) slot->deliver(std::move(*navigation.result));
    return navigation.allow;
  };
  spec.destroyed = [slot] { slot->deliver(std::unexpected(core::tr("Anmeldung abgebrochen"))); };
  const std::string label = spec.label;

  if (auto opened = platform::signin_windows().open(std::move(spec)); !opened)
    return std::unexpected(core::fill_placeholder(core::tr("Anmeldefenster: {error}"), "{error}", opened.error()));
  SigninResult outcome = std::unexpected(core::tr("Anmeldung abgebrochen"));
  try {
    outcome = result.get();
  } catch (const std::future_error&) {
    // The sender went away without a word: the attempt counts as cancelled.
  }
  platform::signin_windows().close(label);
  return outcome;
}

}  // namespace

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  return core::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string authorize_url(std::string_view client_id, std::string_view challenge, std::string_view state) {
  return std::string(authorize_endpoint) + "?client_id=" + std::string(client_id) +
         "&response_type=code&redirect_uri=" + core::percent_encode(redirect_address) +
         "&scope=" + core::percent_encode(oauth_scope) + "&prompt=select_account&code_challenge=" +
         std::string(challenge) + "&code_challenge_method=S256&state=" + std::string(state);
}

Navigation signin_navigation(std::string_view address, std::string_view state) {
  if (address.size() >= redirect_address.size() && address.starts_with(redirect_address))
    return {false, read_redirect(address, state)};
  if (address == "about:blank") return {true, std::nullopt};
  return {is_allowed_page(address), std::nullopt};
}

std::expected<OrderedJson, std::string> login_command() {
  const std::string client_id = ms_client_id();
  if (client_id.empty())
    return std::unexpected(core::tr("Die Microsoft-Anmeldung ist in diesem Build nicht eingerichtet."));

  auto verifier = random_base64url(32);
  if (!verifier) return std::unexpected(core::tr("Anmeldung abgebrochen"));
  const std::string challenge = code_challenge(*verifier);
  auto state = random_base64url(16);
  if (!state) return std::unexpected(core::tr("Anmeldung abgebrochen"));

  auto code = wait_for_code(authorize_url(client_id, challenge, *state), *state);
  if (!code) return std::unexpected(std::move(code.error()));

  auto tokens = ms_token_request({{"client_id", client_id},
                                  {"grant_type", "authorization_code"},
                                  {"code", *code},
                                  {"redirect_uri", std::string(redirect_address)},
                                  {"code_verifier", *verifier},
                                  {"scope", std::string(oauth_scope)}});
  if (!tokens) return std::unexpected(std::move(tokens.error()));

  auto account = xbox_minecraft_login(tokens->access_token, tokens->refresh_token.value_or(""));
  if (!account) return std::unexpected(std::move(account.error()));

  if (auto saved = save_accounts({*account}); !saved) return std::unexpected(std::move(saved.error()));
  return account_info_json(account_info(*account));
}

}  // namespace kav::accounts
