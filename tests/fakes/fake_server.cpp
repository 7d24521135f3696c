#include "fakes/fake_server.h"

#include <httplib.h>
#include "fakes/sockets.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/fake_net.h"

namespace kav::test {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string host_without_port(std::string host) {
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host.erase(colon);
  return lower(host);
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeRequest::param(std::string_view name) const {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

FakeReply FakeReply::bytes(std::string body, int status) { return FakeReply{status, std::move(body), "application/octet-stream", {}}; }
FakeReply FakeReply::text(std::string body, int status) { return FakeReply{status, std::move(body), "text/plain; charset=utf-8", {}}; }
FakeReply FakeReply::json(const Json& value, int status) { return json_text(value.dump(), status); }
FakeReply FakeReply::json_text(std::string text, int status) { return FakeReply{status, std::move(text), "application/json", {}}; }
FakeReply FakeReply::status_only(int status) { return FakeReply{status, "", "text/plain", {}}; }
FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply reply{status, "", "text/plain", {}};
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

struct FakeServer::Impl {
  // Nested, not in the unnamed namespace: `routes` holds them and this class is not file-local.
  struct Route {
    std::string method;
    std::string host;
    std::string path;
    bool prefix = false;
    FakeHandler handler;
  };

  // "https://host/path*" -> host, path, prefix flag.
  static Route parse_route(std::string method, const std::string& url, FakeHandler handler) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) throw std::invalid_argument("fake route must be an https URL: " + url);
    std::string rest = url.substr(scheme.size());
    Route route;
    route.method = std::move(method);
    const auto slash = rest.find('/');
    route.host = lower(slash == std::string::npos ? rest : rest.substr(0, slash));
    route.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (route.path.ends_with('*')) {
      route.prefix = true;
      route.path.pop_back();
    }
    route.handler = std::move(handler);
    return route;
  }

  ServerIdentity identity;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<FakeRequest> received;

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest request;
    request.method = req.method;
    request.host = host_without_port(req.get_header_value("Host"));
    request.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) request.headers.insert_or_assign(lower(name), value);
    request.body = req.body;
    request.remote_port = req.remote_port;

    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->method != request.method || it->host != request.host) continue;
        if (it->prefix ? request.path.starts_with(it->path) : request.path == it->path) {
          handler = it->handler;
          break;
        }
      }
    }
    FakeReply reply = handler ? handler(request) : FakeReply::text("no fake route for " + request.url(), 404);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.content_type);
  }
};

FakeServer::FakeServer(std::vector<std::string> hosts) : impl_(std::make_unique<Impl>()) {
  for (auto& host : hosts) host = lower(host);
  impl_->identity = TestCa::shared().issue(hosts);
  impl_->server = std::make_unique<httplib::SSLServer>(impl_->identity.cert.get(), impl_->identity.key.get());
  if (!impl_->server->is_valid()) throw std::runtime_error("fake server: TLS setup failed");
  // Enough workers for every connection the download runner keeps open at once.
  impl_->server->new_task_queue = [] { return new httplib::ThreadPool(48); };
  impl_->server->set_tcp_nodelay(true);
  impl_->server->set_keep_alive_max_count(100000);
  impl_->server->set_keep_alive_timeout(2);
  impl_->server->set_payload_max_length(64 * 1024 * 1024);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Delete(".*", handler);
  impl_->server->Patch(".*", handler);
  int listen_fd = -1;
  impl_->server->set_socket_options([&listen_fd](int sock) {
    httplib::default_socket_options(sock);
    listen_fd = sock;
  });
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake server: bind failed");
  // httplib listens with a backlog of 5; 24 connections at once would see dropped SYNs and the
  // one-second retransmission.
  ::listen(listen_fd, 256);
  impl_->thread = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  unroute_hosts(this);
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

FakeServer& FakeServer::on(std::string method, std::string url, FakeHandler handler) {
  Impl::Route route = Impl::parse_route(std::move(method), url, std::move(handler));
  const auto& hosts = impl_->identity.hosts;
  if (std::find(hosts.begin(), hosts.end(), route.host) == hosts.end())
    throw std::invalid_argument("fake server has no certificate for " + route.host + "; name it in the constructor");
  bool routed = false;
  {
    std::lock_guard lock(impl_->mutex);
    routed = std::any_of(impl_->routes.begin(), impl_->routes.end(), [&](const Impl::Route& r) { return r.host == route.host; });
    impl_->routes.push_back(route);
  }
  if (!routed) route_host(route.host, impl_->port, this);
  return *this;
}

FakeServer& FakeServer::get(std::string url, FakeReply reply) {
  return get(std::move(url), [reply = std::move(reply)](const FakeRequest&) { return reply; });
}

FakeServer& FakeServer::post(std::string url, FakeReply reply) {
  return post(std::move(url), [reply = std::move(reply)](const FakeRequest&) { return reply; });
}

int FakeServer::port() const { return impl_->port; }

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received.size();
}

std::size_t FakeServer::count(std::string_view url) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->received.begin(), impl_->received.end(), [&](const FakeRequest& r) { return r.url() == url; }));
}

}  // namespace kav::test
