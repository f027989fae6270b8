// Our handler objects for the runtime's callbacks: one small COM class per handler interface,
// each carrying a function. Reference counts are atomic because the runtime may release a
// handler from another thread; Invoke itself is called on the UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "shell/webview2_policy.hpp"
#include "shell/win32/webview2.hpp"

namespace kelm::shell::win32 {

// COM interfaces are released through Release, never deleted through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <typename Interface, const GUID& Iid>
class ComHandler : public Interface {
  public:
    // Answers for the handler's own interface and for IUnknown with the same pointer, as COM's
    // identity rule wants; other interfaces get null and E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualGUID(riid, Iid) || IsEqualGUID(riid, IID_IUnknown)) {
            *out = static_cast<Interface*>(this);
            // The pointer handed out carries a reference, which the caller gives back with
            // Release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Returns the count after the step, taken from the atomic operation itself.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local: after the delete the member no longer exists, and with
        // two threads releasing at once only the one that sees 0 deletes.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    ComHandler() = default;
    // Virtual because Release deletes through this base, and the derived class's function with its
    // captures must be destroyed too. Protected so that code outside goes through Release.
    virtual ~ComHandler() = default;

  private:
    // Starts at 1 for the creator, who must attach the pointer without another AddRef; a count of
    // 2 at that point would keep the handler alive for ever.
    std::atomic<ULONG> refs_{1};
};

// Hands the runtime's answer on unchanged, so the function must look at both the result and the
// pointer, which may be null. The pointer is borrowed for the call: a function that keeps the
// environment takes its own reference.
class EnvironmentCompleted final
    : public ComHandler<wv2::EnvironmentCompletedHandler, wv2::IID_EnvironmentCompletedHandler> {
  public:
    using Fn = std::function<void(HRESULT, wv2::Environment*)>;
    explicit EnvironmentCompleted(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, wv2::Environment* environment) override {
        fn_(result, environment);
        return S_OK;
    }

  private:
    Fn fn_;
};

// Passes on failures and null like the environment's handler. The function also has to deal with a
// controller that arrives after its window has gone.
class ControllerCompleted final
    : public ComHandler<wv2::ControllerCompletedHandler, wv2::IID_ControllerCompletedHandler> {
  public:
    using Fn = std::function<void(HRESULT, wv2::Controller*)>;
    explicit ControllerCompleted(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, wv2::Controller* controller) override {
        fn_(result, controller);
        return S_OK;
    }

  private:
    Fn fn_;
};

// Drops the script's id, so a script added through this handler cannot be removed by id later.
class AddScriptCompleted final
    : public ComHandler<wv2::AddScriptCompletedHandler, wv2::IID_AddScriptCompletedHandler> {
  public:
    using Fn = std::function<void(HRESULT)>;
    explicit AddScriptCompleted(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR) override {
        fn_(result);
        return S_OK;
    }

  private:
    Fn fn_;
};

// The sender is left out, since the function knows its window from its captures. A call without
// arguments is ignored, so the function may use them unchecked.
class WebMessageReceived final : public ComHandler<wv2::WebMessageReceivedEventHandler,
                                                   wv2::IID_WebMessageReceivedEventHandler> {
  public:
    using Fn = std::function<void(wv2::WebMessageReceivedEventArgs*)>;
    explicit WebMessageReceived(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(wv2::WebView*,
                                     wv2::WebMessageReceivedEventArgs* args) override {
        if (args)
            fn_(args);
        return S_OK;
    }

  private:
    Fn fn_;
};

// The decision is made through the arguments while Invoke runs: the function must set the cancel
// flag before it returns.
class NavigationStarting final : public ComHandler<wv2::NavigationStartingEventHandler,
                                                   wv2::IID_NavigationStartingEventHandler> {
  public:
    using Fn = std::function<void(wv2::NavigationStartingEventArgs*)>;
    explicit NavigationStarting(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(wv2::WebView*,
                                     wv2::NavigationStartingEventArgs* args) override {
        if (args)
            fn_(args);
        return S_OK;
    }

  private:
    Fn fn_;
};

// The function has to mark the request as handled before it returns, otherwise the runtime opens a
// window of its own.
class NewWindowRequested final : public ComHandler<wv2::NewWindowRequestedEventHandler,
                                                   wv2::IID_NewWindowRequestedEventHandler> {
  public:
    using Fn = std::function<void(wv2::NewWindowRequestedEventArgs*)>;
    explicit NewWindowRequested(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(wv2::WebView*,
                                     wv2::NewWindowRequestedEventArgs* args) override {
        if (args)
            fn_(args);
        return S_OK;
    }

  private:
    Fn fn_;
};

// Unlike the other event handlers here it calls its function even without arguments, since that a
// process failed is news in itself.
class ProcessFailed final
    : public ComHandler<wv2::ProcessFailedEventHandler, wv2::IID_ProcessFailedEventHandler> {
  public:
    // The failure's kind, PROCESS_FAILED_KIND_UNKNOWN when it cannot be read.
    using Fn = std::function<void(int)>;
    explicit ProcessFailed(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(wv2::WebView*, wv2::ProcessFailedEventArgs* args) override {
        int kind = webview2::PROCESS_FAILED_KIND_UNKNOWN;
        // The kind is set again after a failed read, because the getter may have written to it
        // before it failed.
        if (!args || FAILED(args->get_ProcessFailedKind(&kind)))
            kind = webview2::PROCESS_FAILED_KIND_UNKNOWN;
        fn_(kind);
        return S_OK;
    }

  private:
    Fn fn_;
};

// The function answers by setting the state on the arguments before it returns; a call without
// arguments is dropped.
class PermissionRequested final : public ComHandler<wv2::PermissionRequestedEventHandler,
                                                    wv2::IID_PermissionRequestedEventHandler> {
  public:
    using Fn = std::function<void(wv2::PermissionRequestedEventArgs*)>;
    explicit PermissionRequested(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(wv2::WebView*,
                                     wv2::PermissionRequestedEventArgs* args) override {
        if (args)
            fn_(args);
        return S_OK;
    }

  private:
    Fn fn_;
};

// The response is put on the arguments during the call. The function runs for the addresses that a
// filter was added for.
class WebResourceRequested final : public ComHandler<wv2::WebResourceRequestedEventHandler,
                                                     wv2::IID_WebResourceRequestedEventHandler> {
  public:
    using Fn = std::function<void(wv2::WebResourceRequestedEventArgs*)>;
    explicit WebResourceRequested(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(wv2::WebView*,
                                     wv2::WebResourceRequestedEventArgs* args) override {
        if (args)
            fn_(args);
        return S_OK;
    }

  private:
    Fn fn_;
};

#pragma GCC diagnostic pop

}  // namespace kelm::shell::win32
