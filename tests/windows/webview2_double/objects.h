#pragma once
// The COM objects of the double, written against the C form of the SDK's interfaces: each object
// starts with its vtable pointer, and one vtable of the most derived interface serves every
// interface of its chain. Every method the window code does not use answers E_NOTIMPL (and is
// reported): a slot that nobody filled points to a stub that takes no arguments, which the x64
// calling convention makes safe whatever the caller passes.
//
// Objects are never freed, so the double can tell a release too many or a call on a released
// object apart from a crash; reference counts are the program's references only.
#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link.h"

namespace kav::webview2_double {

struct Object {
  const void* vtable = nullptr;  // the interface pointer points here
  const char* kind = "";
  std::vector<const IID*> interfaces;
  ULONG refs = 1;
  // The program must let go of it once its controller (`owner`) is closed; without an owner, once
  // the double has taken it back.
  Object* owner = nullptr;
  bool closed = false;  // a controller: Close was called
  bool long_lived = false;  // the environment: the program may keep it to the end
  std::function<void()> released;  // when the last reference goes: let go of what it holds
};

std::vector<Object*>& all_objects();

template <class T>
T* make(const char* kind, const void* vtable, std::vector<const IID*> interfaces) {
  T* o = new T();
  o->vtable = vtable;
  o->kind = kind;
  o->interfaces = std::move(interfaces);
  all_objects().push_back(o);
  return o;
}

template <class I>
Object* object_of(I* self) {
  return reinterpret_cast<Object*>(self);
}
template <class I>
I* as(Object* o) {
  return reinterpret_cast<I*>(o);
}

// The object behind `self` when a call on it is allowed: on the UI thread, and while the
// program still holds a reference. Else the fault is reported and the answer is null.
template <class T, class I>
T* entered(I* self, const char* method) {
  Object* o = object_of(self);
  if (!o) return nullptr;
  if (!on_ui_thread()) {
    fault(std::string(method) + " on " + o->kind + " called from a thread other than the UI thread");
    return nullptr;
  }
  if (o->refs == 0) {
    fault(std::string(method) + " called on a released " + o->kind);
    return nullptr;
  }
  return static_cast<T*>(o);
}
// What a refused call answers.
inline constexpr HRESULT refused = RPC_E_WRONG_THREAD;

template <class I>
HRESULT STDMETHODCALLTYPE query_interface(I* self, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Object* o = entered<Object>(self, "QueryInterface");
  if (!o) return E_UNEXPECTED;
  bool known = IsEqualIID(riid, IID_IUnknown);
  for (const IID* iid : o->interfaces) known = known || IsEqualIID(riid, *iid);
  if (!known) return E_NOINTERFACE;
  ++o->refs;
  *out = o;
  return S_OK;
}

template <class I>
ULONG STDMETHODCALLTYPE add_ref(I* self) {
  Object* o = entered<Object>(self, "AddRef");
  if (!o) return 0;
  return ++o->refs;
}

template <class I>
ULONG STDMETHODCALLTYPE release(I* self) {
  Object* o = object_of(self);
  if (o->refs == 0) {
    fault(std::string("Release called once too often on ") + o->kind);
    return 0;
  }
  if (!on_ui_thread()) fault(std::string("Release on ") + o->kind + " called from a thread other than the UI thread");
  if (--o->refs == 0 && o->released) {
    auto let_go = std::move(o->released);
    let_go();
  }
  return o->refs;
}

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE not_implemented() {
  report({{"ev", "not_implemented"}, {"slot", Slot}});
  return E_NOTIMPL;
}

template <class Vtbl, std::size_t... Slot>
void fill_not_implemented(Vtbl& v, std::index_sequence<Slot...>) {
  auto** slots = reinterpret_cast<void**>(&v);
  ((slots[Slot] = reinterpret_cast<void*>(&not_implemented<Slot>)), ...);
}

// A vtable of interface I (its Vtbl type) with IUnknown and what `set` fills in; the rest answer
// E_NOTIMPL.
template <class I, class Vtbl>
const Vtbl* vtable_of(void (*set)(Vtbl&)) {
  static const Vtbl v = [set] {
    Vtbl v{};
    fill_not_implemented(v, std::make_index_sequence<sizeof(Vtbl) / sizeof(void*)>());
    v.QueryInterface = &query_interface<I>;
    v.AddRef = &add_ref<I>;
    v.Release = &release<I>;
    set(v);
    return v;
  }();
  return &v;
}

// A handler of the program's: held while registered.
template <class H>
class Handlers {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    handler->lpVtbl->AddRef(handler);
    token->value = ++next_token();
    list_.emplace_back(token->value, handler);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->first != token.value) continue;
      H* handler = it->second;
      list_.erase(it);
      handler->lpVtbl->Release(handler);
      return S_OK;
    }
    return S_OK;  // as WebView2: an unknown token is no error
  }
  // Calls each handler registered now; one removed meanwhile is still called, as it was held.
  // `what` names the event for a fault inside the handler.
  template <class F>
  void raise(const char* what, F&& call) {
    auto now = list_;
    for (auto& [token, h] : now) h->lpVtbl->AddRef(h);
    for (auto& [token, h] : now) {
      InHandler inside(what);
      call(h);
    }
    for (auto& [token, h] : now) h->lpVtbl->Release(h);
  }
  void clear() {
    auto gone = std::move(list_);
    list_.clear();
    for (auto& [token, h] : gone) h->lpVtbl->Release(h);
  }
  bool empty() const { return list_.empty(); }

 private:
  static std::int64_t& next_token() {
    static std::int64_t n = 0;
    return n;
  }
  std::vector<std::pair<std::int64_t, H*>> list_;
};

// The entry points of the loader (webview.cpp).
HRESULT create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// What the program still holds that it should not: objects it was handed for a moment, and those
// of closed controllers.
Json leaks();

}  // namespace kav::webview2_double
