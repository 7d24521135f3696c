// The double's environment, controllers and web views, and the "page" each web view shows: it
// runs no script; it loads what the program navigates to through the schemes and handlers the
// program set up, and does what the test asks of it (post a message, fetch, navigate, open a
// window, lose its process). Completions and events always come later, from the message loop.
#include <shlwapi.h>

#include <algorithm>
#include <map>
#include <memory>

#include "objects.h"

namespace kav::webview2_double {

const void* resource_args_vtable();
const void* navigation_args_vtable();
const void* completed_args_vtable();
const void* message_args_vtable();
const void* new_window_args_vtable();
const void* failed_args_vtable();

namespace {

constexpr wchar_t view_class[] = L"KavelnorWebView2DoubleView";
constexpr HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

struct Scheme {
  std::string name;
  bool secure = false;
  bool authority = false;
  std::vector<std::string> origins;
};

struct Environment : Object {
  std::vector<Scheme> schemes;
};
Environment* the_environment = nullptr;

struct ControllerOptions : Object {
  std::wstring profile;
  BOOL in_private = FALSE;
};

struct Settings : Object {
  BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE, context_menus = TRUE,
       host_objects = TRUE, zoom = TRUE, error_page = TRUE;
};

struct View : Object {};

struct Controller : Object {
  int number = 0;
  HWND parent = nullptr;
  HWND child = nullptr;  // stands for the browser's window inside the parent
  RECT bounds{};
  BOOL visible = TRUE;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  bool browser_gone = false;
  std::string profile;
  bool in_private = false;
  View* view = nullptr;
  Settings* settings = nullptr;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting, frame_navigation_starting;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  std::vector<std::wstring> scripts;
  std::string document;  // the address of the document shown
  bool document_alive = false;
  std::uint64_t navigation_id = 0;
};
std::vector<Controller*> controllers;

struct NavigationArgs : Object {
  std::wstring uri;
  BOOL user_initiated = FALSE, redirected = FALSE, cancel = FALSE;
  std::uint64_t id = 0;
};
struct CompletedArgs : Object {
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  std::uint64_t id = 0;
};
struct File : Object {
  std::wstring path;
};
struct Collection : Object {
  std::vector<File*> files;
};
struct MessageArgs : Object {
  std::wstring source, json;
  std::vector<std::wstring> paths;
  Collection* objects = nullptr;
};
struct Request : Object {
  std::wstring uri, method = L"GET";
};
struct Response : Object {
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason, headers;
};
struct ResourceArgs : Object {
  std::wstring uri;
  Request* request = nullptr;
  Response* response = nullptr;  // the one the program put, held
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
};
struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL handled = FALSE;
  ICoreWebView2* new_window = nullptr;
};
struct FailedArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND failed = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
};

// Hands `o` to the program once more (a getter's answer); a released object comes back to life.
template <class I>
I* hand_out(Object* o) {
  ++o->refs;
  return as<I>(o);
}
// Lets go of the reference the double handed over with an event or a completion.
void let_go(Object* o) {
  if (o->refs == 0) {
    fault(std::string("Release called once too often on ") + o->kind + " handed to a handler");
    return;
  }
  if (--o->refs == 0 && o->released) {
    auto released = std::move(o->released);
    released();
  }
}

HRESULT give(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = com_string(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}
template <class T>
HRESULT give(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

std::string origin_of(const std::string& uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return {};
  const auto path = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(0, path);
}
std::string scheme_of(const std::string& uri) {
  const auto colon = uri.find(':');
  std::string s = colon == std::string::npos ? std::string() : uri.substr(0, colon);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
// WebView2's filter pattern: "*" stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == L'*') {
    for (std::size_t i = 0; i <= text.size(); ++i)
      if (matches(pattern.substr(1), text.substr(i))) return true;
    return false;
  }
  return !text.empty() && pattern[0] == text[0] && matches(pattern.substr(1), text.substr(1));
}

std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER zero{};
  stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_SET, nullptr);
  char chunk[65536];
  for (;;) {
    ULONG n = 0;
    const HRESULT hr = stream->lpVtbl->Read(stream, chunk, sizeof chunk, &n);
    out.append(chunk, n);
    if (FAILED(hr) || n == 0) break;
  }
  return out;
}

// --- the page's model ----------------------------------------------------------------------

struct Loaded {
  bool ok = false;
  bool intercepted = false;
  std::string error;
  int status = 0;
  std::string reason, headers, body;
};

Json loaded_json(const Loaded& r) {
  Json j = {{"ok", r.ok}, {"intercepted", r.intercepted}, {"status", r.status}, {"reason", r.reason},
            {"headers", r.headers}, {"body", base64(r.body)}};
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

const Scheme* custom_scheme(const std::string& name) {
  if (!the_environment) return nullptr;
  for (const Scheme& s : the_environment->schemes)
    if (s.name == name) return &s;
  return nullptr;
}

ICoreWebView2* sender(Controller* c) { return as<ICoreWebView2>(c->view); }

// Raises WebResourceRequested for `uri` when a filter of the view takes it, as the runtime does
// for a document, a fetch or an image; a custom scheme's request from an origin that its
// registration does not allow never reaches the program.
Loaded request_resource(Controller* c, const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        const std::string& origin) {
  Loaded r;
  const std::string scheme = scheme_of(uri);
  const Scheme* custom = custom_scheme(scheme);
  if (custom && context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT &&
      std::find(custom->origins.begin(), custom->origins.end(), origin) == custom->origins.end()) {
    r.error = "blocked: the origin " + origin + " may not load " + scheme + ":";
    return r;
  }
  if (!custom && scheme != "http" && scheme != "https") {
    r.error = "unknown scheme " + scheme;
    return r;
  }
  const std::wstring wide_uri = widen(uri);
  const bool filtered = std::any_of(c->filters.begin(), c->filters.end(), [&](const auto& f) {
    return (f.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.second == context) && matches(f.first, wide_uri);
  });
  if (filtered && !c->resource_requested.empty()) {
    r.intercepted = true;
    auto* args = make<ResourceArgs>("WebResourceRequestedEventArgs", nullptr, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    args->vtable = resource_args_vtable();
    args->uri = wide_uri;
    args->context = context;
    args->released = [args] {
      if (args->response) let_go(args->response);
      args->response = nullptr;
    };
    ++c->view->refs;
    c->resource_requested.raise("WebResourceRequested", [&](ICoreWebView2WebResourceRequestedEventHandler* h) {
      h->lpVtbl->Invoke(h, sender(c), as<ICoreWebView2WebResourceRequestedEventArgs>(args));
    });
    let_go(c->view);
    // Read after the handler has returned, as the runtime does without a deferral.
    if (Response* response = args->response) {
      r.ok = true;
      r.status = response->status;
      r.reason = narrow(response->reason);
      r.headers = narrow(response->headers);
      r.body = read_stream(response->content);
    } else {
      r.error = "no response";
    }
    let_go(args);
    return r;
  }
  if (custom) {
    r.error = "no handler took the request";
    return r;
  }
  // The double has no network: a page elsewhere "loads" empty.
  r.ok = true;
  r.error = "offline";
  return r;
}

// Raises (Frame)NavigationStarting; whether the navigation may go on.
bool navigation_starting(Controller* c, const std::string& uri, bool user_initiated, bool redirected, bool frame) {
  auto* args = make<NavigationArgs>("NavigationStartingEventArgs", navigation_args_vtable(),
                                    {&IID_ICoreWebView2NavigationStartingEventArgs});
  args->uri = widen(uri);
  args->user_initiated = user_initiated;
  args->redirected = redirected;
  args->id = ++c->navigation_id;
  ++c->view->refs;
  (frame ? c->frame_navigation_starting : c->navigation_starting).raise(frame ? "FrameNavigationStarting" : "NavigationStarting", [&](ICoreWebView2NavigationStartingEventHandler* h) {
    h->lpVtbl->Invoke(h, sender(c), as<ICoreWebView2NavigationStartingEventArgs>(args));
  });
  let_go(c->view);
  const bool cancelled = args->cancel;
  let_go(args);
  report({{"ev", "navigation"}, {"view", c->number}, {"uri", uri}, {"frame", frame}, {"redirected", redirected},
          {"user_initiated", user_initiated}, {"cancelled", cancelled}});
  return !cancelled;
}

void navigation_completed(Controller* c, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  auto* args = make<CompletedArgs>("NavigationCompletedEventArgs", completed_args_vtable(),
                                   {&IID_ICoreWebView2NavigationCompletedEventArgs});
  args->success = success;
  args->status = status;
  args->id = c->navigation_id;
  ++c->view->refs;
  c->navigation_completed.raise("NavigationCompleted", [&](ICoreWebView2NavigationCompletedEventHandler* h) {
    h->lpVtbl->Invoke(h, sender(c), as<ICoreWebView2NavigationCompletedEventArgs>(args));
  });
  let_go(c->view);
  let_go(args);
}

bool usable(Controller* c) { return !c->closed && !c->browser_gone; }

// A navigation of the top document: NavigationStarting for it and for each server redirect, then
// the document's request, then the scripts added for new documents, then NavigationCompleted.
void navigate(Controller* c, const std::string& uri, bool user_initiated, const std::vector<std::string>& redirects) {
  if (!usable(c)) return;
  std::string target = uri;
  if (!navigation_starting(c, uri, user_initiated, false, false)) {
    if (usable(c)) navigation_completed(c, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    return;
  }
  for (const std::string& next : redirects) {
    if (!usable(c)) return;
    if (!navigation_starting(c, next, user_initiated, true, false)) {
      if (usable(c)) navigation_completed(c, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      return;
    }
    target = next;
  }
  if (!usable(c)) return;
  Loaded r = request_resource(c, target, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "");
  if (!usable(c)) return;
  if (r.ok) {
    c->document = target;
    c->document_alive = true;
  }
  Json event = loaded_json(r);
  event["ev"] = "document";
  event["view"] = c->number;
  event["uri"] = target;
  event["scripts"] = c->scripts.size();
  report(event);
  navigation_completed(c, r.ok, r.ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
}

// The page posts a message (chrome.webview.postMessage[WithAdditionalObjects]).
void post_from_page(Controller* c, const Json& op) {
  if (!usable(c) || !c->document_alive || (c->settings && !c->settings->web_message)) {
    report({{"ev", "post_refused"}, {"view", c->number}, {"seq", op.value("seq", 0)},
            {"why", !usable(c) ? "no web view" : !c->document_alive ? "no document" : "web messages are off"}});
    return;
  }
  auto* args = make<MessageArgs>("WebMessageReceivedEventArgs", message_args_vtable(),
                                 {&IID_ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs2});
  args->source = widen(op.contains("source") ? op["source"].get<std::string>() : c->document);
  args->json = widen(op["message"].dump(-1, ' ', false, Json::error_handler_t::replace));
  for (const auto& path : op.value("files", Json::array())) args->paths.push_back(widen(path.get<std::string>()));
  ++c->view->refs;
  c->web_message.raise("WebMessageReceived", [&](ICoreWebView2WebMessageReceivedEventHandler* h) {
    h->lpVtbl->Invoke(h, sender(c), as<ICoreWebView2WebMessageReceivedEventArgs>(args));
  });
  let_go(c->view);
  let_go(args);
  report({{"ev", "posted"}, {"view", c->number}, {"seq", op.value("seq", 0)}});
}

void fetch_from_page(Controller* c, const Json& op) {
  const std::string uri = op["uri"].get<std::string>();
  Loaded r;
  if (!usable(c) || !c->document_alive)
    r.error = "no document";
  else
    r = request_resource(c, uri, static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(op.value("context", 0)),
                         op.value("origin", origin_of(c->document)));
  Json event = loaded_json(r);
  event["ev"] = "response";
  event["view"] = c->number;
  event["uri"] = uri;
  event["seq"] = op.value("seq", 0);
  report(event);
}

void new_window_from_page(Controller* c, const Json& op) {
  if (!usable(c)) return;
  auto* args = make<NewWindowArgs>("NewWindowRequestedEventArgs", new_window_args_vtable(),
                                   {&IID_ICoreWebView2NewWindowRequestedEventArgs});
  args->uri = widen(op["uri"].get<std::string>());
  ++c->view->refs;
  c->new_window.raise("NewWindowRequested", [&](ICoreWebView2NewWindowRequestedEventHandler* h) {
    h->lpVtbl->Invoke(h, sender(c), as<ICoreWebView2NewWindowRequestedEventArgs>(args));
  });
  let_go(c->view);
  // Not handled, the runtime would open a pop-up window of its own.
  report({{"ev", "new_window"}, {"view", c->number}, {"uri", op["uri"]}, {"handled", args->handled != FALSE},
          {"opened", !args->handled || args->new_window}});
  if (args->new_window) args->new_window->lpVtbl->Release(args->new_window);
  args->new_window = nullptr;
  let_go(args);
}

void process_failed(Controller* c, const Json& op) {
  if (!usable(c)) return;
  auto* args = make<FailedArgs>("ProcessFailedEventArgs", failed_args_vtable(), {&IID_ICoreWebView2ProcessFailedEventArgs});
  args->failed = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(op.value("kind", 0));
  // The browser process gone, the web view is no more of use but to be closed; a renderer gone,
  // the page is gone and a reload or a navigation brings a new one.
  c->document_alive = false;
  report({{"ev", "process_failed"}, {"view", c->number}, {"kind", args->failed}});
  ++c->view->refs;
  c->process_failed.raise("ProcessFailed", [&](ICoreWebView2ProcessFailedEventHandler* h) {
    h->lpVtbl->Invoke(h, sender(c), as<ICoreWebView2ProcessFailedEventArgs>(args));
  });
  let_go(c->view);
  let_go(args);
  if (args->failed == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) c->browser_gone = true;
}

void handle_op(const Json& op) {
  const std::string name = op.value("op", "");
  if (name == "refs") {
    report({{"ev", "refs"}, {"seq", op.value("seq", 0)}, {"leaks", leaks()}, {"faults", faults()}});
    return;
  }
  const int number = op.value("view", 1);
  if (number < 1 || number > static_cast<int>(controllers.size())) {
    report({{"ev", "no_view"}, {"seq", op.value("seq", 0)}, {"view", number}});
    return;
  }
  Controller* c = controllers[static_cast<std::size_t>(number - 1)];
  if (name == "post") {
    post_from_page(c, op);
  } else if (name == "fetch") {
    fetch_from_page(c, op);
  } else if (name == "navigate") {
    if (op.value("frame", false)) {
      if (usable(c)) navigation_starting(c, op["uri"].get<std::string>(), true, false, true);
    } else {
      std::vector<std::string> redirects;
      for (const auto& r : op.value("redirects", Json::array())) redirects.push_back(r.get<std::string>());
      navigate(c, op["uri"].get<std::string>(), true, redirects);
    }
  } else if (name == "new_window") {
    new_window_from_page(c, op);
  } else if (name == "process_failed") {
    process_failed(c, op);
  } else {
    fault("the test asked for " + name + ", which the double does not know");
  }
}

// --- objects of the event arguments --------------------------------------------------------

#define ENTER(Type, self, method)                        \
  auto* me = entered<Type>(self, method);                \
  if (!me) return refused

void set_navigation_args(ICoreWebView2NavigationStartingEventArgsVtbl& v) {
  using I = ICoreWebView2NavigationStartingEventArgs;
  v.get_Uri = [](I* self, LPWSTR* out) -> HRESULT { ENTER(NavigationArgs, self, "get_Uri"); return give(me->uri, out); };
  v.get_IsUserInitiated = [](I* self, BOOL* out) -> HRESULT { ENTER(NavigationArgs, self, "get_IsUserInitiated"); return give(me->user_initiated, out); };
  v.get_IsRedirected = [](I* self, BOOL* out) -> HRESULT { ENTER(NavigationArgs, self, "get_IsRedirected"); return give(me->redirected, out); };
  v.get_Cancel = [](I* self, BOOL* out) -> HRESULT { ENTER(NavigationArgs, self, "get_Cancel"); return give(me->cancel, out); };
  v.put_Cancel = [](I* self, BOOL value) -> HRESULT { ENTER(NavigationArgs, self, "put_Cancel"); me->cancel = value; return S_OK; };
  v.get_NavigationId = [](I* self, UINT64* out) -> HRESULT { ENTER(NavigationArgs, self, "get_NavigationId"); return give<UINT64>(me->id, out); };
}

void set_completed_args(ICoreWebView2NavigationCompletedEventArgsVtbl& v) {
  using I = ICoreWebView2NavigationCompletedEventArgs;
  v.get_IsSuccess = [](I* self, BOOL* out) -> HRESULT { ENTER(CompletedArgs, self, "get_IsSuccess"); return give(me->success, out); };
  v.get_WebErrorStatus = [](I* self, COREWEBVIEW2_WEB_ERROR_STATUS* out) -> HRESULT { ENTER(CompletedArgs, self, "get_WebErrorStatus"); return give(me->status, out); };
  v.get_NavigationId = [](I* self, UINT64* out) -> HRESULT { ENTER(CompletedArgs, self, "get_NavigationId"); return give<UINT64>(me->id, out); };
}

void set_file(ICoreWebView2FileVtbl& v) {
  v.get_Path = [](ICoreWebView2File* self, LPWSTR* out) -> HRESULT { ENTER(File, self, "get_Path"); return give(me->path, out); };
}

void set_collection(ICoreWebView2ObjectCollectionViewVtbl& v) {
  using I = ICoreWebView2ObjectCollectionView;
  v.get_Count = [](I* self, UINT32* out) -> HRESULT { ENTER(Collection, self, "get_Count"); return give<UINT32>(static_cast<UINT32>(me->files.size()), out); };
  v.GetValueAtIndex = [](I* self, UINT32 index, IUnknown** out) -> HRESULT {
    ENTER(Collection, self, "GetValueAtIndex");
    if (!out) return E_POINTER;
    if (index >= me->files.size()) return E_INVALIDARG;
    *out = hand_out<IUnknown>(me->files[index]);
    return S_OK;
  };
}

void set_message_args(ICoreWebView2WebMessageReceivedEventArgs2Vtbl& v) {
  using I = ICoreWebView2WebMessageReceivedEventArgs2;
  v.get_Source = [](I* self, LPWSTR* out) -> HRESULT { ENTER(MessageArgs, self, "get_Source"); return give(me->source, out); };
  v.get_WebMessageAsJson = [](I* self, LPWSTR* out) -> HRESULT { ENTER(MessageArgs, self, "get_WebMessageAsJson"); return give(me->json, out); };
  v.TryGetWebMessageAsString = [](I* self, LPWSTR* out) -> HRESULT {
    ENTER(MessageArgs, self, "TryGetWebMessageAsString");
    if (!out) return E_POINTER;
    *out = nullptr;
    Json value = Json::parse(narrow(me->json), nullptr, false);
    if (!value.is_string()) return E_INVALIDARG;
    return give(widen(value.get<std::string>()), out);
  };
  v.get_AdditionalObjects = [](I* self, ICoreWebView2ObjectCollectionView** out) -> HRESULT {
    ENTER(MessageArgs, self, "get_AdditionalObjects");
    if (!out) return E_POINTER;
    if (!me->objects) {
      me->objects = make<Collection>("ObjectCollectionView", vtable_of<ICoreWebView2ObjectCollectionView>(set_collection),
                                     {&IID_ICoreWebView2ObjectCollectionView});
      me->objects->refs = 0;
      for (const std::wstring& path : me->paths) {
        File* f = make<File>("File", vtable_of<ICoreWebView2File>(set_file), {&IID_ICoreWebView2File});
        f->refs = 0;
        f->path = path;
        me->objects->files.push_back(f);
      }
    }
    *out = hand_out<ICoreWebView2ObjectCollectionView>(me->objects);
    return S_OK;
  };
}

void set_request(ICoreWebView2WebResourceRequestVtbl& v) {
  using I = ICoreWebView2WebResourceRequest;
  v.get_Uri = [](I* self, LPWSTR* out) -> HRESULT { ENTER(Request, self, "get_Uri"); return give(me->uri, out); };
  v.get_Method = [](I* self, LPWSTR* out) -> HRESULT { ENTER(Request, self, "get_Method"); return give(me->method, out); };
}

void set_response(ICoreWebView2WebResourceResponseVtbl& v) {
  using I = ICoreWebView2WebResourceResponse;
  v.get_StatusCode = [](I* self, int* out) -> HRESULT { ENTER(Response, self, "get_StatusCode"); return give(me->status, out); };
  v.put_StatusCode = [](I* self, int value) -> HRESULT { ENTER(Response, self, "put_StatusCode"); me->status = value; return S_OK; };
  v.get_ReasonPhrase = [](I* self, LPWSTR* out) -> HRESULT { ENTER(Response, self, "get_ReasonPhrase"); return give(me->reason, out); };
  v.put_ReasonPhrase = [](I* self, LPCWSTR value) -> HRESULT { ENTER(Response, self, "put_ReasonPhrase"); me->reason = value ? value : L""; return S_OK; };
}

void set_resource_args(ICoreWebView2WebResourceRequestedEventArgsVtbl& v) {
  using I = ICoreWebView2WebResourceRequestedEventArgs;
  v.get_Request = [](I* self, ICoreWebView2WebResourceRequest** out) -> HRESULT {
    ENTER(ResourceArgs, self, "get_Request");
    if (!out) return E_POINTER;
    if (!me->request) {
      me->request = make<Request>("WebResourceRequest", vtable_of<ICoreWebView2WebResourceRequest>(set_request),
                                  {&IID_ICoreWebView2WebResourceRequest});
      me->request->refs = 0;
      me->request->uri = me->uri;
    }
    *out = hand_out<ICoreWebView2WebResourceRequest>(me->request);
    return S_OK;
  };
  v.get_Response = [](I* self, ICoreWebView2WebResourceResponse** out) -> HRESULT {
    ENTER(ResourceArgs, self, "get_Response");
    if (!out) return E_POINTER;
    *out = me->response ? hand_out<ICoreWebView2WebResourceResponse>(me->response) : nullptr;
    return me->response ? S_OK : E_NOTIMPL;
  };
  v.put_Response = [](I* self, ICoreWebView2WebResourceResponse* response) -> HRESULT {
    ENTER(ResourceArgs, self, "put_Response");
    if (!response) return E_INVALIDARG;
    Object* o = object_of(response);
    if (std::find(all_objects().begin(), all_objects().end(), o) == all_objects().end() || std::string(o->kind) != "WebResourceResponse")
      return E_INVALIDARG;  // only the environment's responses
    ++o->refs;
    if (me->response) let_go(me->response);
    me->response = static_cast<Response*>(o);
    return S_OK;
  };
  v.get_ResourceContext = [](I* self, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) -> HRESULT {
    ENTER(ResourceArgs, self, "get_ResourceContext");
    return give(me->context, out);
  };
}

void set_new_window_args(ICoreWebView2NewWindowRequestedEventArgsVtbl& v) {
  using I = ICoreWebView2NewWindowRequestedEventArgs;
  v.get_Uri = [](I* self, LPWSTR* out) -> HRESULT { ENTER(NewWindowArgs, self, "get_Uri"); return give(me->uri, out); };
  v.put_Handled = [](I* self, BOOL value) -> HRESULT { ENTER(NewWindowArgs, self, "put_Handled"); me->handled = value; return S_OK; };
  v.get_Handled = [](I* self, BOOL* out) -> HRESULT { ENTER(NewWindowArgs, self, "get_Handled"); return give(me->handled, out); };
  v.get_IsUserInitiated = [](I* self, BOOL* out) -> HRESULT { ENTER(NewWindowArgs, self, "get_IsUserInitiated"); return give<BOOL>(TRUE, out); };
  v.put_NewWindow = [](I* self, ICoreWebView2* window) -> HRESULT {
    ENTER(NewWindowArgs, self, "put_NewWindow");
    if (window) window->lpVtbl->AddRef(window);
    if (me->new_window) me->new_window->lpVtbl->Release(me->new_window);
    me->new_window = window;
    return S_OK;
  };
}

void set_failed_args(ICoreWebView2ProcessFailedEventArgsVtbl& v) {
  v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
    ENTER(FailedArgs, self, "get_ProcessFailedKind");
    return give(me->failed, out);
  };
}

// --- the controller, the web view and its settings -----------------------------------------

LRESULT CALLBACK view_procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(w, message, wparam, lparam);
}

#define ENTER_CONTROLLER(self, method)                      \
  auto* me = entered<Controller>(self, method);             \
  if (!me) return refused;                                  \
  if (me->closed || me->browser_gone) return invalid_state

void set_controller(ICoreWebView2Controller2Vtbl& v) {
  using I = ICoreWebView2Controller2;
  v.get_IsVisible = [](I* self, BOOL* out) -> HRESULT { ENTER_CONTROLLER(self, "get_IsVisible"); return give(me->visible, out); };
  v.put_IsVisible = [](I* self, BOOL value) -> HRESULT {
    ENTER_CONTROLLER(self, "put_IsVisible");
    me->visible = value;
    ShowWindow(me->child, value ? SW_SHOWNA : SW_HIDE);
    report({{"ev", "visible"}, {"view", me->number}, {"value", value != FALSE}});
    return S_OK;
  };
  v.get_Bounds = [](I* self, RECT* out) -> HRESULT { ENTER_CONTROLLER(self, "get_Bounds"); return give(me->bounds, out); };
  v.put_Bounds = [](I* self, RECT value) -> HRESULT {
    ENTER_CONTROLLER(self, "put_Bounds");
    me->bounds = value;
    MoveWindow(me->child, value.left, value.top, value.right - value.left, value.bottom - value.top, TRUE);
    report({{"ev", "bounds"}, {"view", me->number}, {"left", value.left}, {"top", value.top}, {"right", value.right},
            {"bottom", value.bottom}});
    return S_OK;
  };
  v.MoveFocus = [](I* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
    ENTER_CONTROLLER(self, "MoveFocus");
    SetFocus(me->child);
    report({{"ev", "focus"}, {"view", me->number}, {"reason", reason}});
    return S_OK;
  };
  v.get_ParentWindow = [](I* self, HWND* out) -> HRESULT { ENTER_CONTROLLER(self, "get_ParentWindow"); return give(me->parent, out); };
  v.NotifyParentWindowPositionChanged = [](I* self) -> HRESULT {
    ENTER_CONTROLLER(self, "NotifyParentWindowPositionChanged");
    return S_OK;
  };
  v.Close = [](I* self) -> HRESULT {
    auto* me = entered<Controller>(self, "Close");
    if (!me) return refused;
    if (me->closed) return S_OK;
    me->closed = true;
    me->document_alive = false;
    for (auto* list : {&me->navigation_starting, &me->frame_navigation_starting}) list->clear();
    me->navigation_completed.clear();
    me->web_message.clear();
    me->resource_requested.clear();
    me->new_window.clear();
    me->process_failed.clear();
    if (IsWindow(me->child)) DestroyWindow(me->child);
    report({{"ev", "closed"}, {"view", me->number}});
    return S_OK;
  };
  v.get_CoreWebView2 = [](I* self, ICoreWebView2** out) -> HRESULT {
    ENTER_CONTROLLER(self, "get_CoreWebView2");
    if (!out) return E_POINTER;
    *out = hand_out<ICoreWebView2>(me->view);
    return S_OK;
  };
  v.get_DefaultBackgroundColor = [](I* self, COREWEBVIEW2_COLOR* out) -> HRESULT {
    ENTER_CONTROLLER(self, "get_DefaultBackgroundColor");
    return give(me->background, out);
  };
  v.put_DefaultBackgroundColor = [](I* self, COREWEBVIEW2_COLOR value) -> HRESULT {
    ENTER_CONTROLLER(self, "put_DefaultBackgroundColor");
    me->background = value;
    report({{"ev", "background"}, {"view", me->number}, {"rgba", {value.R, value.G, value.B, value.A}}});
    return S_OK;
  };
}

// Calls on a web view go to its controller's state.
template <class I>
Controller* controller_of(I* self, const char* method, HRESULT& refusal) {
  View* v = entered<View>(self, method);
  refusal = refused;
  if (!v) return nullptr;
  refusal = invalid_state;
  auto* c = static_cast<Controller*>(v->owner);
  if (c->closed || c->browser_gone) return nullptr;
  return c;
}
#define ENTER_VIEW(self, method)                             \
  HRESULT refusal = S_OK;                                    \
  Controller* c = controller_of(self, method, refusal);      \
  if (!c) return refusal

void set_settings(ICoreWebView2SettingsVtbl& v) {
  using I = ICoreWebView2Settings;
#define KAV_SETTING(name, field)                                                                                   \
  v.get_##name = [](I* self, BOOL* out) -> HRESULT { ENTER(Settings, self, "get_" #name); return give(me->field, out); }; \
  v.put_##name = [](I* self, BOOL value) -> HRESULT {                                                            \
    ENTER(Settings, self, "put_" #name);                                                                          \
    me->field = value;                                                                                            \
    report({{"ev", "setting"}, {"view", static_cast<Controller*>(me->owner)->number}, {"name", #name}, {"value", value != FALSE}});         \
    return S_OK;                                                                                                  \
  }
  KAV_SETTING(IsScriptEnabled, script);
  KAV_SETTING(IsWebMessageEnabled, web_message);
  KAV_SETTING(AreDefaultScriptDialogsEnabled, dialogs);
  KAV_SETTING(IsStatusBarEnabled, status_bar);
  KAV_SETTING(AreDevToolsEnabled, dev_tools);
  KAV_SETTING(AreDefaultContextMenusEnabled, context_menus);
  KAV_SETTING(AreHostObjectsAllowed, host_objects);
  KAV_SETTING(IsZoomControlEnabled, zoom);
  KAV_SETTING(IsBuiltInErrorPageEnabled, error_page);
#undef KAV_SETTING
}

template <class H>
HRESULT add_handler(Handlers<H>& list, H* handler, EventRegistrationToken* token) {
  return list.add(handler, token);
}

void set_view(ICoreWebView2Vtbl& v) {
  using I = ICoreWebView2;
  v.get_Settings = [](I* self, ICoreWebView2Settings** out) -> HRESULT {
    ENTER_VIEW(self, "get_Settings");
    if (!out) return E_POINTER;
    *out = hand_out<ICoreWebView2Settings>(c->settings);
    return S_OK;
  };
  v.get_Source = [](I* self, LPWSTR* out) -> HRESULT { ENTER_VIEW(self, "get_Source"); return give(widen(c->document), out); };
  v.Navigate = [](I* self, LPCWSTR uri) -> HRESULT {
    ENTER_VIEW(self, "Navigate");
    if (!uri || !*uri) return E_INVALIDARG;
    post_job([c, target = narrow(uri)] { navigate(c, target, false, {}); });
    return S_OK;
  };
  v.Reload = [](I* self) -> HRESULT {
    ENTER_VIEW(self, "Reload");
    report({{"ev", "reload"}, {"view", c->number}});
    post_job([c] { navigate(c, c->document, false, {}); });
    return S_OK;
  };
#define KAV_EVENT(name, Handler, list)                                                                                 \
  v.add_##name = [](I* self, Handler* h, EventRegistrationToken* token) -> HRESULT {                                   \
    ENTER_VIEW(self, "add_" #name);                                                                                    \
    return add_handler(c->list, h, token);                                                                             \
  };                                                                                                                   \
  v.remove_##name = [](I* self, EventRegistrationToken token) -> HRESULT {                                             \
    ENTER_VIEW(self, "remove_" #name);                                                                                 \
    return c->list.remove(token);                                                                                      \
  }
  KAV_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting);
  KAV_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_navigation_starting);
  KAV_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed);
  KAV_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message);
  KAV_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested);
  KAV_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window);
  KAV_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed);
#undef KAV_EVENT
  v.AddScriptToExecuteOnDocumentCreated = [](I* self, LPCWSTR script,
                                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) -> HRESULT {
    ENTER_VIEW(self, "AddScriptToExecuteOnDocumentCreated");
    if (!script) return E_INVALIDARG;
    c->scripts.emplace_back(script);
    report({{"ev", "script"}, {"view", c->number}, {"text", narrow(script)}});
    if (h) {
      h->lpVtbl->AddRef(h);
      const std::wstring id = std::to_wstring(c->scripts.size());
      // The test's switch: the runtime refuses the script.
      const bool refuse = switches().refuse == "script";
      if (refuse) report({{"ev", "refused"}, {"view", c->number}, {"what", "script"}});
      post_job([h, id, refuse] {
        InHandler inside("AddScriptToExecuteOnDocumentCreated completion");
        h->lpVtbl->Invoke(h, refuse ? E_ACCESSDENIED : S_OK, refuse ? nullptr : id.c_str());
        h->lpVtbl->Release(h);
      });
    }
    return S_OK;
  };
  v.PostWebMessageAsString = [](I* self, LPCWSTR text) -> HRESULT {
    ENTER_VIEW(self, "PostWebMessageAsString");
    if (!text) return E_INVALIDARG;
    report({{"ev", "message"}, {"view", c->number}, {"text", narrow(text)}, {"document", c->document_alive}});
    return S_OK;
  };
  v.PostWebMessageAsJson = [](I* self, LPCWSTR json) -> HRESULT {
    ENTER_VIEW(self, "PostWebMessageAsJson");
    if (!json) return E_INVALIDARG;
    report({{"ev", "message"}, {"view", c->number}, {"json", narrow(json)}, {"document", c->document_alive}});
    return S_OK;
  };
  v.AddWebResourceRequestedFilter = [](I* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    ENTER_VIEW(self, "AddWebResourceRequestedFilter");
    if (!uri) return E_INVALIDARG;
    c->filters.emplace_back(uri, context);
    report({{"ev", "filter"}, {"view", c->number}, {"uri", narrow(uri)}, {"context", context}});
    return S_OK;
  };
  v.RemoveWebResourceRequestedFilter = [](I* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    ENTER_VIEW(self, "RemoveWebResourceRequestedFilter");
    auto it = std::find(c->filters.begin(), c->filters.end(), std::make_pair(std::wstring(uri ? uri : L""), context));
    if (it == c->filters.end()) return E_INVALIDARG;
    c->filters.erase(it);
    return S_OK;
  };
}

Controller* make_controller(HWND parent, const std::wstring& profile, bool in_private) {
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = view_procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.lpszClassName = view_class;
    return RegisterClassExW(&c) != 0;
  }();
  (void)registered;
  auto* c = make<Controller>("Controller", vtable_of<ICoreWebView2Controller2>(set_controller),
                             {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2});
  c->owner = c;
  c->number = static_cast<int>(controllers.size()) + 1;
  c->parent = parent;
  c->profile = narrow(profile);
  c->in_private = in_private;
  c->child = CreateWindowExW(0, view_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  c->view = make<View>("CoreWebView2", vtable_of<ICoreWebView2>(set_view), {&IID_ICoreWebView2});
  c->view->refs = 0;
  c->view->owner = c;
  c->settings = make<Settings>("Settings", vtable_of<ICoreWebView2Settings>(set_settings), {&IID_ICoreWebView2Settings});
  c->settings->refs = 0;
  c->settings->owner = c;
  controllers.push_back(c);
  report({{"ev", "controller"}, {"view", c->number}, {"parent", reinterpret_cast<std::uintptr_t>(parent)},
          {"child", reinterpret_cast<std::uintptr_t>(c->child)}, {"profile", c->profile}, {"in_private", in_private}});
  return c;
}

// Makes the controller later, as the runtime does, and hands it to `handler`.
HRESULT create_controller(HWND parent, std::wstring profile, bool in_private,
                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  handler->lpVtbl->AddRef(handler);
  post_job([parent, profile = std::move(profile), in_private, handler] {
    InHandler inside("CreateCoreWebView2Controller completion");
    if (!IsWindow(parent)) {
      handler->lpVtbl->Invoke(handler, HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
    } else if (switches().refuse == "controller") {
      // The test's switch: the runtime cannot make the web view.
      report({{"ev", "refused"}, {"what", "controller"}});
      handler->lpVtbl->Invoke(handler, E_ACCESSDENIED, nullptr);
    } else {
      Controller* c = make_controller(parent, profile, in_private);
      handler->lpVtbl->Invoke(handler, S_OK, as<ICoreWebView2Controller>(c));
      let_go(c);
    }
    handler->lpVtbl->Release(handler);
  });
  return S_OK;
}

void set_options(ICoreWebView2ControllerOptionsVtbl& v) {
  using I = ICoreWebView2ControllerOptions;
  v.get_ProfileName = [](I* self, LPWSTR* out) -> HRESULT { ENTER(ControllerOptions, self, "get_ProfileName"); return give(me->profile, out); };
  v.put_ProfileName = [](I* self, LPCWSTR value) -> HRESULT { ENTER(ControllerOptions, self, "put_ProfileName"); me->profile = value ? value : L""; return S_OK; };
  v.get_IsInPrivateModeEnabled = [](I* self, BOOL* out) -> HRESULT { ENTER(ControllerOptions, self, "get_IsInPrivateModeEnabled"); return give(me->in_private, out); };
  v.put_IsInPrivateModeEnabled = [](I* self, BOOL value) -> HRESULT { ENTER(ControllerOptions, self, "put_IsInPrivateModeEnabled"); me->in_private = value; return S_OK; };
}

void set_environment(ICoreWebView2Environment10Vtbl& v) {
  using I = ICoreWebView2Environment10;
  v.CreateCoreWebView2Controller = [](I* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
    ENTER(Environment, self, "CreateCoreWebView2Controller");
    return create_controller(parent, L"", false, h);
  };
  v.CreateCoreWebView2ControllerOptions = [](I* self, ICoreWebView2ControllerOptions** out) -> HRESULT {
    ENTER(Environment, self, "CreateCoreWebView2ControllerOptions");
    if (!out) return E_POINTER;
    *out = as<ICoreWebView2ControllerOptions>(make<ControllerOptions>(
        "ControllerOptions", vtable_of<ICoreWebView2ControllerOptions>(set_options), {&IID_ICoreWebView2ControllerOptions}));
    return S_OK;
  };
  v.CreateCoreWebView2ControllerWithOptions = [](I* self, HWND parent, ICoreWebView2ControllerOptions* options,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) -> HRESULT {
    ENTER(Environment, self, "CreateCoreWebView2ControllerWithOptions");
    if (!options) return E_INVALIDARG;
    auto* o = entered<ControllerOptions>(options, "CreateCoreWebView2ControllerWithOptions's options");
    if (!o) return E_INVALIDARG;
    return create_controller(parent, o->profile, o->in_private != FALSE, h);
  };
  v.CreateWebResourceResponse = [](I* self, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                   ICoreWebView2WebResourceResponse** out) -> HRESULT {
    ENTER(Environment, self, "CreateWebResourceResponse");
    if (!out) return E_POINTER;
    auto* r = make<Response>("WebResourceResponse", vtable_of<ICoreWebView2WebResourceResponse>(set_response),
                             {&IID_ICoreWebView2WebResourceResponse});
    r->status = status;
    r->reason = reason ? reason : L"";
    r->headers = headers ? headers : L"";
    r->content = content;
    if (content) content->lpVtbl->AddRef(content);
    r->released = [r] {
      if (r->content) r->content->lpVtbl->Release(r->content);
      r->content = nullptr;
    };
    *out = as<ICoreWebView2WebResourceResponse>(r);
    return S_OK;
  };
  v.get_BrowserVersionString = [](I* self, LPWSTR* out) -> HRESULT {
    ENTER(Environment, self, "get_BrowserVersionString");
    return give(L"120.0.0.0", out);
  };
}

// The launcher's scheme registrations, read as the runtime reads them when it starts.
std::vector<Scheme> read_schemes(ICoreWebView2EnvironmentOptions* options) {
  std::vector<Scheme> out;
  ICoreWebView2EnvironmentOptions4* with_schemes = nullptr;
  if (!options ||
      FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&with_schemes))))
    return out;
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  if (SUCCEEDED(with_schemes->lpVtbl->GetCustomSchemeRegistrations(with_schemes, &count, &list)) && list) {
    for (UINT32 i = 0; i < count; ++i) {
      ICoreWebView2CustomSchemeRegistration* r = list[i];
      Scheme s;
      LPWSTR name = nullptr;
      BOOL secure = FALSE, authority = FALSE;
      r->lpVtbl->get_SchemeName(r, &name);
      r->lpVtbl->get_TreatAsSecure(r, &secure);
      r->lpVtbl->get_HasAuthorityComponent(r, &authority);
      s.name = name ? narrow(name) : "";
      CoTaskMemFree(name);
      s.secure = secure;
      s.authority = authority;
      UINT32 origin_count = 0;
      LPWSTR* origins = nullptr;
      if (SUCCEEDED(r->lpVtbl->GetAllowedOrigins(r, &origin_count, &origins)) && origins) {
        for (UINT32 k = 0; k < origin_count; ++k) {
          s.origins.push_back(origins[k] ? narrow(origins[k]) : "");
          CoTaskMemFree(origins[k]);
        }
        CoTaskMemFree(origins);
      }
      r->lpVtbl->Release(r);
      out.push_back(std::move(s));
    }
    CoTaskMemFree(list);
  }
  with_schemes->lpVtbl->Release(with_schemes);
  return out;
}

}  // namespace

const void* resource_args_vtable() { return vtable_of<ICoreWebView2WebResourceRequestedEventArgs>(set_resource_args); }
const void* navigation_args_vtable() { return vtable_of<ICoreWebView2NavigationStartingEventArgs>(set_navigation_args); }
const void* completed_args_vtable() { return vtable_of<ICoreWebView2NavigationCompletedEventArgs>(set_completed_args); }
const void* message_args_vtable() { return vtable_of<ICoreWebView2WebMessageReceivedEventArgs2>(set_message_args); }
const void* new_window_args_vtable() { return vtable_of<ICoreWebView2NewWindowRequestedEventArgs>(set_new_window_args); }
const void* failed_args_vtable() { return vtable_of<ICoreWebView2ProcessFailedEventArgs>(set_failed_args); }

std::vector<Object*>& all_objects() {
  static auto* list = new std::vector<Object*>();
  return *list;
}

Json leaks() {
  Json out = Json::array();
  for (const Object* o : all_objects()) {
    if (o->refs == 0 || o->long_lived) continue;
    if (o->owner && !o->owner->closed) continue;
    out.push_back({{"kind", o->kind}, {"refs", o->refs}});
  }
  return out;
}

HRESULT create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  start_link(handle_op);
  check_apartment();
  std::vector<Scheme> schemes = read_schemes(options);
  Json listed = Json::array();
  for (const Scheme& s : schemes)
    listed.push_back({{"name", s.name}, {"secure", s.secure}, {"authority", s.authority}, {"origins", s.origins}});
  report({{"ev", "environment"}, {"user_data", user_data_folder ? narrow(user_data_folder) : ""}, {"schemes", listed}});
  handler->lpVtbl->AddRef(handler);
  post_job([schemes = std::move(schemes), handler] {
    auto* env = make<Environment>("Environment", vtable_of<ICoreWebView2Environment10>(set_environment),
                                  {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                                   &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
                                   &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9,
                                   &IID_ICoreWebView2Environment10});
    env->long_lived = true;
    env->schemes = schemes;
    the_environment = env;
    InHandler inside("CreateCoreWebView2Environment completion");
    handler->lpVtbl->Invoke(handler, S_OK, as<ICoreWebView2Environment>(env));
    let_go(env);
    handler->lpVtbl->Release(handler);
  });
  return S_OK;
}

}  // namespace kav::webview2_double
