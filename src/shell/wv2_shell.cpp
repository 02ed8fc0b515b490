// The window shell on Windows: a Win32 window hosting Microsoft WebView2.

#include "platform/windows.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>

#include "shell/page_channel.hpp"
#include "shell/page_files.hpp"
#include "shell/shell.hpp"
#include "shell/webview2_api.hpp"
#include "shell/wv2_runtime.hpp"

#include "lib/json.hpp"
#include "platform/data_dir.hpp"
#include "platform/os_error.hpp"
#include "platform/files.hpp"
#include "platform/own_program.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace av::shell {

extern const char* const bridge_script;

namespace {

using namespace av::wv2;

constexpr const char* kOrigin = "https://app.localhost";
constexpr const wchar_t* kWindowClass = L"AshenVigilLauncher";
constexpr const wchar_t* kQueueClass = L"AshenVigilLauncherQueue";
constexpr UINT kRunQueued = WM_APP + 1;
// The runtime has this long to give the web view; past it the start fails
// instead of leaving the player before an empty window.
constexpr UINT_PTR kStartupTimer = 1;
constexpr UINT kStartupLimitMs = 45000;
// A call from the page is a few hundred bytes; a message of more characters
// is no call of the page's and is dropped before it is converted or read (a
// deeper one is refused by the reading).
constexpr std::size_t kPageMessageLimit = 1 << 20;
constexpr int kIconResource = 1;  // the icon group of launcher.rc
// The window: a title bar with minimize and close, no resize border and no maximize button.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;

constexpr const wchar_t* kNoRuntimeMessage =
    L"Ashen Vigil a besoin de Microsoft Edge WebView2 Runtime, qui n\u2019est pas install\u00e9 sur cet "
    L"ordinateur.\n\nInstallez-le depuis la page https://developer.microsoft.com/microsoft-edge/webview2/ puis "
    L"relancez Ashen Vigil.\n\nOuvrir cette page maintenant\u00a0?";
// Where the runtime is downloaded: the no-runtime box offers to open it.
constexpr const wchar_t* kRuntimePage = L"https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr const wchar_t* kBrokenRuntimeMessage =
    L"Ashen Vigil n\u2019a pas pu ouvrir sa fen\u00eatre : Microsoft Edge WebView2 Runtime ne r\u00e9pond pas comme "
    L"pr\u00e9vu.\n\nRed\u00e9marrez l\u2019ordinateur puis relancez Ashen Vigil. Si le probl\u00e8me persiste, "
    L"r\u00e9installez Microsoft Edge WebView2 Runtime depuis la page "
    L"https://developer.microsoft.com/microsoft-edge/webview2/.\n\nD\u00e9tail : ";
// The data folder refused (not the player's, or not made): the runtime is not
// at fault.
constexpr const wchar_t* kDataFolderMessage =
    L"Ashen Vigil n\u2019a pas pu ouvrir sa fen\u00eatre : son dossier de donn\u00e9es ne peut pas servir.\n\n"
    L"D\u00e9tail : ";

// ---- text ------------------------------------------------------------------

// The core's texts are UTF-8; Windows and WebView2 speak UTF-16.
std::wstring widen(std::string_view text) { return platform::path_from_utf8(text).native(); }
std::string narrow(const wchar_t* text) {
    return text ? platform::path_utf8_lossy(std::filesystem::path(text)) : std::string();
}

std::string hresult_text(HRESULT result) {
    wchar_t* raw = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::wstring message(raw ? raw : L"", length);
    if (raw) ::LocalFree(raw);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    std::string text = message.empty() ? std::string("WebView2 failure") : narrow(message.c_str());
    return text + " (HRESULT " + code + ")";
}

// ---- COM helpers -------------------------------------------------------------

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller owns.
    static ComPtr adopt(T* pointer) {
        ComPtr result;
        result.pointer_ = pointer;
        return result;
    }
    // Holds a reference of its own to an object lent by the caller.
    static ComPtr share(T* pointer) {
        if (pointer) pointer->AddRef();
        return adopt(pointer);
    }

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    T** put() {
        reset();
        return &pointer_;
    }
    void reset() {
        if (pointer_) std::exchange(pointer_, nullptr)->Release();
    }
    template <class U>
    ComPtr<U> query() const {
        ComPtr<U> result;
        if (pointer_) pointer_->QueryInterface(U::iid, reinterpret_cast<void**>(result.put()));
        return result;
    }

private:
    T* pointer_ = nullptr;
};

struct CoTaskMemFreer {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};
// A text the runtime hands over for the caller to free.
using RuntimeText = std::unique_ptr<wchar_t, CoTaskMemFreer>;

template <class Getter>
std::string runtime_text(Getter&& get) {
    LPWSTR raw = nullptr;
    if (FAILED(get(&raw))) return {};
    RuntimeText text(raw);
    return narrow(text.get());
}

// A handler the runtime calls back: one Invoke, counted references. It owns
// itself, as every COM object does: the last Release deletes it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Callback final : public Interface {
public:
    explicit Callback(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, Interface::iid) || IsEqualIID(iid, __uuidof(IUnknown))) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    ~Callback() = default;
    std::atomic<ULONG> references_{1};
    std::function<HRESULT(Args...)> function_;
};
#pragma GCC diagnostic pop

template <class Interface, class... Args, class Function>
ComPtr<Interface> make_callback(HRESULT (STDMETHODCALLTYPE Interface::*)(Args...), Function function) {
    return ComPtr<Interface>::adopt(new Callback<Interface, Args...>(std::move(function)));
}

// A handler of the given interface that runs `function` with Invoke's arguments.
template <class Interface, class Function>
ComPtr<Interface> callback(Function function) {
    return make_callback(&Interface::Invoke, std::move(function));
}

struct ComApartment {
    HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComApartment() {
        if (SUCCEEDED(result)) ::CoUninitialize();
    }
};

// ---- work for the window's thread ------------------------------------------

// Work posted from any thread to the window's thread, through a message-only
// window (messages to a thread alone are lost while a modal loop runs, such
// as a window being moved). The shell owns it and every poster shares it, so
// that a late post finds it closed rather than gone.
class MainQueue {
public:
    void open(HWND target) {
        std::scoped_lock lock(mutex_);
        target_ = target;
    }
    // Drops what was not run yet; later posts are refused.
    void close() {
        std::deque<std::function<void()>> dropped;
        {
            std::scoped_lock lock(mutex_);
            target_ = nullptr;
            dropped.swap(work_);
        }
    }
    bool post(std::function<void()> work) {
        std::scoped_lock lock(mutex_);
        if (!target_) return false;
        work_.push_back(std::move(work));
        return ::PostMessageW(target_, kRunQueued, 0, 0) != FALSE;
    }
    void run_pending() {
        for (;;) {
            std::function<void()> next;
            {
                std::scoped_lock lock(mutex_);
                if (work_.empty()) return;
                next = std::move(work_.front());
                work_.pop_front();
            }
            next();
        }
    }

private:
    std::mutex mutex_;
    HWND target_ = nullptr;
    std::deque<std::function<void()>> work_;
};

// ---- the shell -------------------------------------------------------------

// The shell lives for the whole of run(); its window and message-only window
// carry its address, and work from other threads reaches it through the page
// channel it owns.
struct Shell {
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<PageChannel> channel;
    HWND window = nullptr;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    bool failed = false;
    bool document_loading = false;

    const Options& options() const { return channel->options; }
};

// What the window does for the page channel.
WindowPrimitives primitives(Shell& shell) {
    WindowPrimitives window;
    window.post = [queue = shell.queue](std::function<void()> work) { return queue->post(std::move(work)); };
    window.run_script = [&shell](const std::string& script) {
        if (shell.webview) shell.webview->ExecuteScript(widen(script).c_str(), nullptr);
    };
    window.navigate = [&shell](const std::string& url) -> std::expected<void, std::string> {
        if (!shell.webview) return {};
        if (HRESULT r = shell.webview->Navigate(widen(url).c_str()); FAILED(r)) return std::unexpected(hresult_text(r));
        return {};
    };
    window.end_loop = [&shell] {
        if (shell.window) {
            ::DestroyWindow(shell.window);  // its WM_DESTROY ends the loop
        } else {
            ::PostQuitMessage(shell.channel->exit_code);
        }
    };
    window.hide = [&shell] {
        if (!shell.window) return false;
        ::ShowWindow(shell.window, SW_HIDE);
        return true;
    };
    window.show = [&shell] {
        if (!shell.window) return;
        ::ShowWindow(shell.window, SW_SHOW);
        ::SetForegroundWindow(shell.window);
    };
    return window;
}

// A start-up that fails ends the launcher with status 101. The player is told
// why in a message box, since standard error is invisible for a windowed
// program: a missing runtime, or a runtime that failed, with its own words
// (`lead` says what failed when it was not the runtime).
void fail_setup(Shell& shell, const std::string& text, bool no_runtime, const wchar_t* lead = kBrokenRuntimeMessage) {
    if (shell.failed) return;
    shell.failed = true;
    if (shell.window) ::KillTimer(shell.window, kStartupTimer);
    std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
    std::fflush(stderr);
    log_line(*shell.channel->host, "window: could not start: " + text);
    const std::wstring title = widen(shell.options().config.window.title);
    if (no_runtime) {
        // No is the default: a stray Return opens nothing.
        const int answer = ::MessageBoxW(shell.window, kNoRuntimeMessage, title.c_str(),
                                         MB_YESNO | MB_DEFBUTTON2 | MB_ICONERROR | MB_SETFOREGROUND);
        if (answer == IDYES) ::ShellExecuteW(shell.window, L"open", kRuntimePage, nullptr, nullptr, SW_SHOWNORMAL);
    } else {
        const std::wstring message = lead + widen(text);
        ::MessageBoxW(shell.window, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
    quit(*shell.channel, 101);
}

// ---- the webview -----------------------------------------------------------

void fit_webview(Shell& shell) {
    if (!shell.controller || !shell.window) return;
    RECT client{};
    ::GetClientRect(shell.window, &client);
    shell.controller->put_Bounds(client);
}

void serve_page_file(Shell& shell, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    const std::string uri = runtime_text([&](LPWSTR* out) { return request->get_Uri(out); });
    const auto path = path_on_origin(uri, shell.channel->origin);
    if (!path) return;
    const PageFile* file = lookup_page_file(page_files(), *path);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!file) {
        shell.environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    } else {
        auto stream = ComPtr<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                                                 static_cast<UINT>(file->bytes.size())));
        if (!stream) return;
        const std::wstring headers = widen(response_headers(*file));
        shell.environment->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(), response.put());
    }
    if (response) args->put_Response(response.get());
}

void install_probe(Shell& shell) {
    Probe& probe = shell.channel->probe;
    probe.eval = [&shell](const std::string& script,
                          std::function<void(std::expected<std::string, std::string>)> done) {
        eval_through_messages(*shell.channel, "window.chrome.webview.postMessage", script, std::move(done));
    };
    probe.inner_width = [&shell] {
        RECT client{};
        ::GetClientRect(shell.window, &client);
        return ::MulDiv(client.right - client.left, USER_DEFAULT_SCREEN_DPI,
                        static_cast<int>(::GetDpiForWindow(shell.window)));
    };
    probe.inner_height = [&shell] {
        RECT client{};
        ::GetClientRect(shell.window, &client);
        return ::MulDiv(client.bottom - client.top, USER_DEFAULT_SCREEN_DPI,
                        static_cast<int>(::GetDpiForWindow(shell.window)));
    };
    probe.resizable = [&shell] { return (::GetWindowLongPtrW(shell.window, GWL_STYLE) & WS_THICKFRAME) != 0; };
    probe.snapshot = [&shell](const std::filesystem::path& png, std::function<void(bool)> done) {
        ComPtr<IStream> file;
        if (FAILED(::SHCreateStreamOnFileEx(png.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_DENY_WRITE,
                                            FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, file.put())) ||
            !shell.webview) {
            done(false);
            return;
        }
        auto finished = callback<ICoreWebView2CapturePreviewCompletedHandler>([file, done](HRESULT error) {
            done(SUCCEEDED(error));
            return S_OK;
        });
        if (FAILED(shell.webview->CapturePreview(CapturePreviewImageFormat::png, file.get(), finished.get()))) {
            done(false);
        }
    };
}

// The webview's settings, the page's channel and its guards, then the page.
std::expected<void, std::string> configure(const std::shared_ptr<Shell>& owner, ICoreWebView2Controller* controller) {
    Shell& shell = *owner;
    const std::weak_ptr<Shell> weak = owner;
    shell.controller = ComPtr<ICoreWebView2Controller>::share(controller);
    if (HRESULT r = controller->get_CoreWebView2(shell.webview.put()); FAILED(r) || !shell.webview) {
        return std::unexpected(hresult_text(r));
    }
    ICoreWebView2& webview = *shell.webview.get();

    ComPtr<ICoreWebView2Settings> settings;
    if (HRESULT r = webview.get_Settings(settings.put()); FAILED(r) || !settings) {
        return std::unexpected(hresult_text(r));
    }
    // The player has no zoom hotkeys, no browser context menu, no developer
    // tools and none of the browser's own keys (reload, print, find...).
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    if (auto keys = settings.query<ICoreWebView2Settings3>()) keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);

    if (HRESULT r = controller->put_ZoomFactor(shell.options().config.window.zoom); FAILED(r)) {
        return std::unexpected(hresult_text(r));
    }
    fit_webview(shell);
    controller->put_IsVisible(TRUE);

    // Only the page's own origin is shown: links elsewhere, files dropped on
    // the window and frames of other origins are refused.
    auto stay = callback<ICoreWebView2NavigationStartingEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto s = weak.lock();
            const std::string uri = runtime_text([&](LPWSTR* out) { return args->get_Uri(out); });
            if (!s || !on_own_origin(*s->channel, uri)) args->put_Cancel(TRUE);
            return S_OK;
        });
    auto no_window = callback<ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // and no window opens
            return S_OK;
        });
    auto document_comes = callback<ICoreWebView2ContentLoadingEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            if (auto s = weak.lock()) {
                document_committed(*s->channel);
                s->document_loading = true;
            }
            return S_OK;
        });
    auto document_done = callback<ICoreWebView2NavigationCompletedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
            auto s = weak.lock();
            // A refused navigation completes too, with no document of its own.
            if (!s || !s->document_loading) return S_OK;
            s->document_loading = false;
            document_loaded(*s->channel);
            return S_OK;
        });
    auto page_calls = callback<ICoreWebView2WebMessageReceivedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto s = weak.lock();
            if (!s) return S_OK;
            // Only the launcher's own page may call the core.
            const std::string source = runtime_text([&](LPWSTR* out) { return args->get_Source(out); });
            if (!on_own_origin(*s->channel, source)) return S_OK;
            LPWSTR raw = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) return S_OK;
            RuntimeText message(raw);
            if (std::wcslen(message.get()) > kPageMessageLimit) return S_OK;
            receive_page_message(*s->channel, narrow(message.get()));
            return S_OK;
        });
    EventRegistrationToken token{};
    webview.add_NavigationStarting(stay.get(), &token);
    webview.add_FrameNavigationStarting(stay.get(), &token);
    webview.add_NewWindowRequested(no_window.get(), &token);
    webview.add_ContentLoading(document_comes.get(), &token);
    webview.add_NavigationCompleted(document_done.get(), &token);
    webview.add_WebMessageReceived(page_calls.get(), &token);
    if (!shell.options().config.dev_server) {
        const std::wstring filter = widen(shell.channel->origin + "/*");
        if (HRESULT r = webview.AddWebResourceRequestedFilter(filter.c_str(), WebResourceContext::all); FAILED(r)) {
            return std::unexpected(hresult_text(r));
        }
        auto serve = callback<ICoreWebView2WebResourceRequestedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (auto s = weak.lock(); s && s->environment) serve_page_file(*s, args);
                return S_OK;
            });
        webview.add_WebResourceRequested(serve.get(), &token);
    }
    install_probe(shell);

    // The page opens once the bridge is in place for every document.
    auto added =
        callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([weak](HRESULT error, LPCWSTR) {
            auto s = weak.lock();
            if (!s || !s->webview) return S_OK;
            if (FAILED(error)) {
                fail_setup(*s, hresult_text(error), false);
                return S_OK;
            }
            if (auto opened = open_page(*s->channel); !opened) fail_setup(*s, opened.error(), false);
            return S_OK;
        });
    if (HRESULT r = webview.AddScriptToExecuteOnDocumentCreated(widen(bridge_script).c_str(), added.get()); FAILED(r)) {
        return std::unexpected(hresult_text(r));
    }
    controller->MoveFocus(MoveFocusReason::programmatic);
    return {};
}

// ---- the window ------------------------------------------------------------

// The object a window was created for (its creation parameter), kept with
// the window from its first message on.
template <class T>
T* window_owner(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    return reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Shell* shell = window_owner<Shell>(window, message, lparam);
    switch (message) {
        case WM_SIZE:
            if (shell) {
                fit_webview(*shell);
                // A minimised window's page is not drawn, and its timers and
                // animations rest until it is restored.
                if (shell->controller) shell->controller->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
            }
            return 0;
        case WM_TIMER:
            if (shell && wparam == kStartupTimer) {
                ::KillTimer(window, kStartupTimer);
                fail_setup(*shell,
                           "the WebView2 runtime did not create the web view within " +
                               std::to_string(kStartupLimitMs / 1000) + " s",
                           false);
            }
            return 0;
        case WM_MOVE:
            if (shell && shell->controller) shell->controller->NotifyParentWindowPositionChanged();
            return 0;
        case WM_SETFOCUS:
            if (shell && shell->controller) shell->controller->MoveFocus(MoveFocusReason::programmatic);
            return 0;
        case WM_DPICHANGED: {
            // Another monitor: the system suggests the same logical size at its scale.
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            if (shell) {
                if (shell->controller) shell->controller->Close();
                shell->webview.reset();
                shell->controller.reset();
                shell->window = nullptr;
            }
            ::PostQuitMessage(shell ? shell->channel->exit_code : 0);
            return 0;
        default: return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    MainQueue* queue = window_owner<MainQueue>(window, message, lparam);
    if (message == kRunQueued && queue) {
        queue->run_pending();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// The outer size of a window whose client area is the configured size in
// logical pixels at `dpi`.
SIZE outer_size(const WindowConfig& config, UINT dpi) {
    RECT frame{0, 0, ::MulDiv(config.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
               ::MulDiv(config.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// Centred on the monitor the player is on (the one under the pointer), at
// that monitor's scale.
std::expected<void, std::string> create_window(Shell& shell) {
    const WindowConfig& config = shell.options().config.window;
    POINT pointer{};
    ::GetCursorPos(&pointer);
    HMONITOR monitor = ::MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY);
    UINT dpi = USER_DEFAULT_SCREEN_DPI, unused = 0;
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi, &unused))) dpi = USER_DEFAULT_SCREEN_DPI;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    const RECT& work = info.rcWork;
    const SIZE size = outer_size(config, dpi);
    const int x = work.left + (work.right - work.left - size.cx) / 2;
    const int y = std::max(work.top, work.top + (work.bottom - work.top - size.cy) / 2);

    const std::wstring title = widen(config.title);
    shell.window = ::CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle, x, y, size.cx, size.cy,
                                     nullptr, nullptr, ::GetModuleHandleW(nullptr), &shell);
    if (!shell.window) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    // The window may have come to life on a monitor of another scale.
    if (const UINT actual = ::GetDpiForWindow(shell.window); actual != 0 && actual != dpi) {
        const SIZE rescaled = outer_size(config, actual);
        ::SetWindowPos(shell.window, nullptr, 0, 0, rescaled.cx, rescaled.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::ShowWindow(shell.window, SW_SHOW);
    ::UpdateWindow(shell.window);
    ::SetForegroundWindow(shell.window);
    return {};
}

// The set-up step: the window "main" with its webview, data folder and zoom.
void set_up(const std::shared_ptr<Shell>& owner) {
    Shell& shell = *owner;
    const std::filesystem::path data_folder = shell.options().paths.window_data;
    if (auto made = platform::make_data_dir(shell.options().paths.data); !made) {
        return fail_setup(shell, made.error(), false, kDataFolderMessage);
    }
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    if (ec) return fail_setup(shell, os_error_text(ec), false, kDataFolderMessage);

    const auto runtime = find_webview2_runtime();
    if (!runtime) return fail_setup(shell, "the WebView2 runtime is not installed", true);
    log_line(*shell.channel->host, "window: WebView2 " + runtime->description);

    if (auto made = create_window(shell); !made) return fail_setup(shell, made.error(), false);

    const std::weak_ptr<Shell> weak = owner;
    auto controller_made = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak](HRESULT error, ICoreWebView2Controller* controller) {
            auto s = weak.lock();
            if (!s || !s->window) return S_OK;
            if (FAILED(error) || !controller) {
                fail_setup(*s, hresult_text(error), false);
                return S_OK;
            }
            ::KillTimer(s->window, kStartupTimer);
            if (auto configured = configure(s, controller); !configured) fail_setup(*s, configured.error(), false);
            return S_OK;
        });
    auto environment_made = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak, controller_made](HRESULT error, ICoreWebView2Environment* environment) {
            auto s = weak.lock();
            if (!s || !s->window) return S_OK;
            if (FAILED(error) || !environment) {
                fail_setup(*s, hresult_text(error), means_no_runtime(error));
                return S_OK;
            }
            s->environment = ComPtr<ICoreWebView2Environment>::share(environment);
            if (HRESULT r = environment->CreateCoreWebView2Controller(s->window, controller_made.get()); FAILED(r)) {
                fail_setup(*s, hresult_text(r), false);
            }
            return S_OK;
        });
    ::SetTimer(shell.window, kStartupTimer, kStartupLimitMs, nullptr);
    if (HRESULT r = create_webview2_environment(*runtime, data_folder, environment_made.get()); FAILED(r)) {
        fail_setup(shell, hresult_text(r), means_no_runtime(r));
    }
}

// Unregisters the window classes once every window of theirs is gone.
struct WindowClasses {
    ~WindowClasses() {
        ::UnregisterClassW(kWindowClass, ::GetModuleHandleW(nullptr));
        ::UnregisterClassW(kQueueClass, ::GetModuleHandleW(nullptr));
    }
};

std::expected<void, std::string> register_classes() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = window_procedure;
    window.hInstance = instance;
    window.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));  // a resource number, not text
    window.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    window.lpszClassName = kWindowClass;
    window.hIcon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    window.hIconSm =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (!::RegisterClassExW(&window)) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    WNDCLASSEXW queue{};
    queue.cbSize = sizeof queue;
    queue.lpfnWndProc = queue_procedure;
    queue.hInstance = instance;
    queue.lpszClassName = kQueueClass;
    if (!::RegisterClassExW(&queue)) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    return {};
}

}  // namespace

int run(Options options) {
    // The page is drawn at the scale of the monitor the window is on. A
    // manifest that already says so makes this call fail harmlessly.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    const ComApartment apartment;
    if (FAILED(apartment.result)) {
        std::fprintf(stderr, "the launcher could not start: %s\n", hresult_text(apartment.result).c_str());
        return 101;
    }
    const WindowClasses classes;
    if (auto registered = register_classes(); !registered) {
        std::fprintf(stderr, "the launcher could not start: %s\n", registered.error().c_str());
        return 101;
    }
    auto queue = std::make_shared<MainQueue>();
    HWND queue_window = ::CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), queue.get());
    if (!queue_window) {
        std::fprintf(stderr, "the launcher could not start: %s\n",
                     os_error_text(static_cast<int>(::GetLastError())).c_str());
        return 101;
    }

    auto shell = std::make_shared<Shell>();
    shell->queue = queue;
    shell->channel = open_page_channel(std::move(options), kOrigin, primitives(*shell));
    queue->open(queue_window);

    // The set-up step runs once the loop is ready.
    queue->post([weak = std::weak_ptr<Shell>(shell)] {
        if (auto s = weak.lock()) set_up(s);
    });

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }

    queue->close();
    if (shell->channel->options.on_loop_ended) shell->channel->options.on_loop_ended();
    if (shell->window) ::DestroyWindow(shell->window);
    shell->webview.reset();
    shell->controller.reset();
    shell->environment.reset();
    ::DestroyWindow(queue_window);
    const int code = shell->channel->exit_code;
    const bool restart = shell->channel->restart_requested;
    shell.reset();

    if (restart) {
        if (auto started = platform::restart_program(); !started) {
            std::fprintf(stderr, "the launcher could not restart: %s\n", started.error().c_str());
            return 1;
        }
    }
    return code;
}

}  // namespace av::shell
