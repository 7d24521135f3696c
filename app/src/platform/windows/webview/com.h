#pragma once
// The little COM the window layer needs: WebView2's completion and event handlers as lambdas, its
// option objects, and the strings it hands out.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <utility>

#include <WebView2.h>
#include "platform/windows/wide.h"

namespace kav::platform::win {

using Microsoft::WRL::ComPtr;

// A string that WebView2 allocated for the caller, as UTF-8; frees it.
inline std::string take_string(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// A copy of `text` that the receiver frees with CoTaskMemFree.
inline LPWSTR com_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// The interface identifier of each interface the layer implements itself.
template <class Interface>
struct InterfaceId;
#define KAV_INTERFACE_ID(Interface)                      \
  template <>                                            \
  struct InterfaceId<Interface> {                        \
    static const IID& get() { return IID_##Interface; }  \
  }
KAV_INTERFACE_ID(ICoreWebView2EnvironmentOptions);
KAV_INTERFACE_ID(ICoreWebView2EnvironmentOptions4);
KAV_INTERFACE_ID(ICoreWebView2CustomSchemeRegistration);
KAV_INTERFACE_ID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
KAV_INTERFACE_ID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
KAV_INTERFACE_ID(ICoreWebView2NavigationStartingEventHandler);
KAV_INTERFACE_ID(ICoreWebView2NewWindowRequestedEventHandler);
KAV_INTERFACE_ID(ICoreWebView2WebMessageReceivedEventHandler);
KAV_INTERFACE_ID(ICoreWebView2WebResourceRequestedEventHandler);
KAV_INTERFACE_ID(ICoreWebView2ProcessFailedEventHandler);
KAV_INTERFACE_ID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
#undef KAV_INTERFACE_ID

// QueryInterface into a ComPtr; mingw-w64 knows no identifier of WebView2's interfaces by type.
template <class I>
HRESULT query(IUnknown* from, const IID& iid, ComPtr<I>& to) {
  return from->QueryInterface(iid, reinterpret_cast<void**>(to.ReleaseAndGetAddressOf()));
}

// IUnknown for objects of ours that implement the interfaces `I...`; made with a reference count
// of one, which a ComPtr takes over with Attach.
template <class First, class... More>
class ComObject : public First, public More... {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, InterfaceId<First>::get()))
      *out = static_cast<First*>(this);
    ((!*out && IsEqualIID(riid, InterfaceId<More>::get()) ? void(*out = static_cast<More*>(this)) : void()), ...);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

namespace detail {
template <class Method>
struct HandlerOf;
template <class C, class... A>
struct HandlerOf<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
  template <class F>
  class Handler final : public ComObject<C> {
   public:
    explicit Handler(F f) : f_(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return f_(args...); }

   private:
    F f_;
  };
};
}  // namespace detail

// A handler of interface `I` (a WebView2 completion or event handler) that calls `f` with the
// arguments of its Invoke.
template <class I, class F>
ComPtr<I> handler(F f) {
  using Handler = typename detail::HandlerOf<decltype(&I::Invoke)>::template Handler<F>;
  ComPtr<I> out;
  out.Attach(new Handler(std::move(f)));
  return out;
}

}  // namespace kav::platform::win
