// A stand-in for Microsoft's WebView2 runtime, for the tests only: built as
// WebView2Loader.dll and put beside a copy of the launcher, where the launcher
// looks for the loader library first. It is never installed.
//
// It answers every call the window makes with objects of its own, counts
// their references honestly, creates a plain child window in the parent it is
// given (nothing is drawn), keeps the handlers the window registers and
// raises their events on the window's thread, as the real runtime does.
//
// Driven and observed through two files:
// - AV_WV2_STANDIN_SCRIPT names a JSON-lines file of steps, played in order
//   once the window's first navigation has been played (see play_step; besides
//   the page's and the player's actions, {"window": "minimize"|"restore"}
//   acts on the launcher's window as its title bar buttons do);
// - AV_WV2_STANDIN_TRANSCRIPT names a JSON-lines file it writes: every call
//   the window makes on its objects ({"call": NAME, ...}), every navigation
//   and document, the outcome of every step and, at the end of the process,
//   the references still held ({"references": {...}}).
// AV_WV2_STANDIN_FAIL makes the runtime fail as a broken installation would:
// "create=HRESULT" (the loader's entry refuses at once),
// "environment=HRESULT" or "controller=HRESULT" (the creation completes with
// that error), "controller=never" (the controller never arrives).

#include "shell/webview2_api.hpp"

#include <bcrypt.h>
#include <objbase.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A COM table has no destructor: objects delete themselves in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The arguments of these two events are handed over and never read by the
// window; the stand-in completes their declarations.
namespace av::wv2 {
struct ICoreWebView2ContentLoadingEventArgs : IUnknown {};
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {};
}  // namespace av::wv2

namespace {

using namespace av::wv2;
using Json = nlohmann::ordered_json;

// ---- text ------------------------------------------------------------------

std::string utf8(const wchar_t* text) {
    if (!text || !*text) return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// A copy the caller frees with CoTaskMemFree, as the runtime hands out texts.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return S_OK;
}

std::string environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// ---- what the stand-in shares between the window's thread and the steps ------

class Transcript {
public:
    Transcript() {
        const std::wstring path = wide(environment_text("AV_WV2_STANDIN_TRANSCRIPT"));
        if (path.empty()) return;
        file_ = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // One line, written through at once: a test reads the file while the
    // launcher runs, and after it was killed.
    void write(const Json& line) {
        const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::scoped_lock lock(mutex_);
        write_unlocked(text.data(), text.size());
    }
    // At the end of the process, when a step's thread may have been stopped
    // holding the lock (or the heap's): a line made without allocating.
    void write_unlocked(const char* text, std::size_t size) {
        if (file_ == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        ::WriteFile(file_, text, static_cast<DWORD>(size), &written, nullptr);
    }

private:
    std::mutex mutex_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// The scripts the window ran in the page and the messages it posted to it,
// for the steps that wait for one.
class PageTraffic {
public:
    void add(std::string text) {
        {
            std::scoped_lock lock(mutex_);
            seen_.push_back(std::move(text));
        }
        changed_.notify_all();
    }
    // Waits until a text added since the previous wait contains `part`.
    bool wait_for(const std::string& part, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const bool found = changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = mark_; i < seen_.size(); ++i) {
                if (seen_[i].find(part) != std::string::npos) return true;
            }
            return false;
        });
        mark_ = seen_.size();
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
    std::size_t mark_ = 0;
};

// Work for the window's thread, through a message-only window made on the
// thread that first called the loader's entry (the window's thread).
class WindowThread {
public:
    static constexpr UINT kRun = WM_APP + 0x57;

    void open(HINSTANCE instance) {
        if (window_) return;
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = procedure;
        type.hInstance = instance;
        type.lpszClassName = L"AvWebView2StandInQueue";
        ::RegisterClassExW(&type);
        window_ = ::CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
        thread_ = ::GetCurrentThreadId();
    }
    bool on_it() const { return ::GetCurrentThreadId() == thread_; }

    void post(std::function<void()> work) {
        {
            std::scoped_lock lock(mutex_);
            work_.push_back(std::move(work));
        }
        ::PostMessageW(window_, kRun, 0, 0);
    }
    // From a step's thread: runs `work` on the window's thread and waits.
    void run(std::function<void()> work) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        post([work = std::move(work), done] {
            work();
            done->set_value();
        });
        finished.wait();
    }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        if (message == kRun) {
            auto* self = reinterpret_cast<WindowThread*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self) self->run_pending();
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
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

    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    HWND window_ = nullptr;
    DWORD thread_ = 0;
};

class WebView;

struct State {
    Transcript transcript;
    PageTraffic traffic;
    WindowThread window_thread;
    HINSTANCE instance = nullptr;
    // Objects handed to the window that still live, and references to the
    // window's handlers the stand-in still holds.
    std::atomic<long> objects_alive{0};
    std::atomic<long> handlers_held{0};
    // The web view whose page the steps act on (window's thread only).
    WebView* current = nullptr;
    bool steps_started = false;
};

// Never destroyed: the end of the process reads it after every other thread
// has been stopped.
State& state() {
    static State* shared = new State;
    return *shared;
}

void record(Json line) { state().transcript.write(line); }

Json call(const char* name) { return Json{{"call", name}}; }

HRESULT not_implemented(const char* slot) {
    record(Json{{"call", slot}, {"implemented", false}});
    return E_NOTIMPL;
}

// ---- objects and their references ------------------------------------------

// One COM object of the stand-in: counted references, deleted by its last
// Release, answering QueryInterface for the interfaces of its table.
template <class Derived, class Interface, class... Bases>
class Object : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || answers<Interface, Bases...>(iid)) {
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
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    Object() { ++state().objects_alive; }
    ~Object() { --state().objects_alive; }

private:
    template <class First, class... Rest>
    static bool answers(REFIID iid) {
        if constexpr (requires { First::iid; }) {
            if (IsEqualIID(iid, First::iid)) return true;
        }
        if constexpr (sizeof...(Rest) > 0) {
            return answers<Rest...>(iid);
        } else {
            return false;
        }
    }
    std::atomic<ULONG> references_{1};
};

// A reference of the stand-in's own to an object, released with it.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over the reference the creator holds.
    static Ref adopt(T* pointer) {
        Ref ref;
        ref.pointer_ = pointer;
        return ref;
    }
    static Ref share(T* pointer) {
        if (pointer) pointer->AddRef();
        return adopt(pointer);
    }
    Ref(const Ref& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (pointer_) std::exchange(pointer_, nullptr)->Release();
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    T* pointer_ = nullptr;
};

// A handler the window gave the stand-in, held until it is dropped.
template <class Handler>
class Held {
public:
    Held() = default;
    explicit Held(Handler* handler) : handler_(Ref<Handler>::share(handler)) {
        if (handler_) ++state().handlers_held;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : handler_(std::move(other.handler_)) {}
    Held& operator=(Held&& other) noexcept {
        drop();
        handler_ = std::move(other.handler_);
        return *this;
    }
    ~Held() { drop(); }
    void drop() {
        if (handler_) {
            handler_.reset();
            --state().handlers_held;
        }
    }
    Handler* get() const { return handler_.get(); }
    explicit operator bool() const { return static_cast<bool>(handler_); }

private:
    Ref<Handler> handler_;
};

// A handler held for one later call: posted work owns it, and it is let go
// whether or not the work runs.
template <class Handler>
std::shared_ptr<Held<Handler>> hold_once(Handler* handler) {
    return std::make_shared<Held<Handler>>(handler);
}

#define AV_STANDIN_UNUSED(N) \
    HRESULT STDMETHODCALLTYPE unused_##N() override { return not_implemented("unused_" #N); }

// ---- event arguments ---------------------------------------------------------

class ContentLoadingArgs final : public Object<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs> {};
class NavigationCompletedArgs final
    : public Object<NavigationCompletedArgs, ICoreWebView2NavigationCompletedEventArgs> {};

class NavigationStartingArgs final : public Object<NavigationStartingArgs, ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    AV_STANDIN_UNUSED(4)
    AV_STANDIN_UNUSED(5)
    AV_STANDIN_UNUSED(6)
    AV_STANDIN_UNUSED(7)
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancelled_ = cancel != FALSE;
        return S_OK;
    }
    bool cancelled() const { return cancelled_; }

private:
    std::wstring uri_;
    bool cancelled_ = false;
};

class NewWindowArgs final : public Object<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs> {
public:
    AV_STANDIN_UNUSED(3)
    AV_STANDIN_UNUSED(4)
    AV_STANDIN_UNUSED(5)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    bool handled() const { return handled_; }

private:
    bool handled_ = false;
};

class MessageArgs final : public Object<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return hand_out(source_, source); }
    AV_STANDIN_UNUSED(4)
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override { return hand_out(text_, message); }

private:
    std::wstring source_;
    std::wstring text_;
};

class Request final : public Object<Request, ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }

private:
    std::wstring uri_;
};

class Response final : public Object<Response, ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring headers)
        : content_(Ref<IStream>::share(content)), status_(status), headers_(std::move(headers)) {}
    int status() const { return status_; }
    IStream* content() const { return content_.get(); }
    // The value of one header, by its name in any case.
    std::string header(const std::string& name) const {
        const std::string all = utf8(headers_.c_str());
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find_first_of("\r\n", start);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(start, end - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos && colon == name.size() &&
                ::_strnicmp(line.c_str(), name.c_str(), name.size()) == 0) {
                std::size_t value = colon + 1;
                while (value < line.size() && line[value] == ' ') ++value;
                return line.substr(value);
            }
            start = end + 1;
        }
        return {};
    }

private:
    Ref<IStream> content_;
    int status_;
    std::wstring headers_;
};

class ResourceArgs final : public Object<ResourceArgs, ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(const std::wstring& uri) : request_(Ref<Request>::adopt(new Request(uri))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        if (!request) return E_POINTER;
        *request = request_.get();
        request_->AddRef();
        return S_OK;
    }
    AV_STANDIN_UNUSED(4)
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Only responses made by this runtime's environment can be served.
        response_ = Ref<Response>::share(static_cast<Response*>(response));
        return S_OK;
    }
    const Ref<Response>& response() const { return response_; }

private:
    Ref<Request> request_;
    Ref<Response> response_;
};

// ---- reading a served response ---------------------------------------------

std::string sha256_hex(const std::string& bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                              static_cast<ULONG>(bytes.size()), 0)) &&
              BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return "unavailable";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::optional<std::string> read_all(IStream* stream) {
    if (!stream) return std::string();
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ULONG got = 0;
        const HRESULT result = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(result)) return std::nullopt;
        bytes.append(buffer, got);
        if (got == 0 || result == S_FALSE) return bytes;
    }
}

// WebView2's filters: '*' stands for any run of characters, '?' for one.
bool matches(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*') return matches(pattern + 1, text) || (*text != L'\0' && matches(pattern, text + 1));
    if (*text == L'\0') return false;
    return (*pattern == L'?' || *pattern == *text) && matches(pattern + 1, text + 1);
}

// ---- the web view ----------------------------------------------------------

class Settings final : public Object<Settings, ICoreWebView2Settings3, ICoreWebView2Settings, ICoreWebView2Settings2,
                                     ICoreWebView2Settings3> {
public:
    AV_STANDIN_UNUSED(3)
    AV_STANDIN_UNUSED(4)
    AV_STANDIN_UNUSED(5)
    AV_STANDIN_UNUSED(6)
    AV_STANDIN_UNUSED(7)
    AV_STANDIN_UNUSED(8)
    AV_STANDIN_UNUSED(9)
    AV_STANDIN_UNUSED(10)
    AV_STANDIN_UNUSED(11)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
        return put("put_AreDevToolsEnabled", enabled);
    }
    AV_STANDIN_UNUSED(13)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
        return put("put_AreDefaultContextMenusEnabled", enabled);
    }
    AV_STANDIN_UNUSED(15)
    AV_STANDIN_UNUSED(16)
    AV_STANDIN_UNUSED(17)
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override {
        return put("put_IsZoomControlEnabled", enabled);
    }
    AV_STANDIN_UNUSED(19)
    AV_STANDIN_UNUSED(20)
    AV_STANDIN_UNUSED(21)
    AV_STANDIN_UNUSED(22)
    AV_STANDIN_UNUSED(23)
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) override {
        return put("put_AreBrowserAcceleratorKeysEnabled", enabled);
    }

private:
    static HRESULT put(const char* name, BOOL value) {
        record(Json{{"call", name}, {"value", value != FALSE}});
        return S_OK;
    }
};

enum class Event {
    navigation_starting,
    frame_navigation_starting,
    content_loading,
    navigation_completed,
    new_window,
    message,
    resource
};

class WebView final : public Object<WebView, ICoreWebView2> {
public:
    explicit WebView(HWND view) : view_(view), settings_(Ref<Settings>::adopt(new Settings)) { state().current = this; }
    ~WebView() {
        close();
        if (state().current == this) state().current = nullptr;
    }

    // What the runtime does when its controller closes: the view goes, the
    // handlers are let go, later calls fail.
    void close() {
        if (closed_) return;
        closed_ = true;
        handlers_.clear();
        if (view_) ::DestroyWindow(std::exchange(view_, nullptr));
    }
    bool closed() const { return closed_; }
    HWND view() const { return view_; }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        if (closed_) return closed_error();
        if (!settings) return E_POINTER;
        *settings = settings_.get();
        settings_->AddRef();
        return S_OK;
    }
    AV_STANDIN_UNUSED(4)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        record(Json{{"call", "Navigate"}, {"uri", utf8(uri)}});
        if (closed_) return closed_error();
        if (!uri) return E_INVALIDARG;
        const bool first = !navigated_;
        navigated_ = true;
        std::wstring target = uri;
        Ref<WebView> self = Ref<WebView>::share(this);
        state().window_thread.post([self, target, first] {
            self->navigate(target);
            if (first) start_steps();
        });
        return S_OK;
    }
    AV_STANDIN_UNUSED(6)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return add(Event::navigation_starting, handler, token);
    }
    AV_STANDIN_UNUSED(8)
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
        return add(Event::content_loading, handler, token);
    }
    AV_STANDIN_UNUSED(10)
    AV_STANDIN_UNUSED(11)
    AV_STANDIN_UNUSED(12)
    AV_STANDIN_UNUSED(13)
    AV_STANDIN_UNUSED(14)
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return add(Event::navigation_completed, handler, token);
    }
    AV_STANDIN_UNUSED(16)
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventRegistrationToken* token) override {
        return add(Event::frame_navigation_starting, handler, token);
    }
    AV_STANDIN_UNUSED(18)
    AV_STANDIN_UNUSED(19)
    AV_STANDIN_UNUSED(20)
    AV_STANDIN_UNUSED(21)
    AV_STANDIN_UNUSED(22)
    AV_STANDIN_UNUSED(23)
    AV_STANDIN_UNUSED(24)
    AV_STANDIN_UNUSED(25)
    AV_STANDIN_UNUSED(26)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        record(Json{{"call", "AddScriptToExecuteOnDocumentCreated"}, {"length", script ? std::wcslen(script) : 0}});
        if (closed_) return closed_error();
        if (!script) return E_INVALIDARG;
        const std::wstring id = std::to_wstring(++next_script_);
        if (handler) {
            auto held = hold_once(handler);
            state().window_thread.post([held, id] { held->get()->Invoke(S_OK, id.c_str()); });
        }
        return S_OK;
    }
    AV_STANDIN_UNUSED(28)
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        const std::string text = utf8(script);
        record(Json{{"call", "ExecuteScript"}, {"script", text}});
        if (closed_) return closed_error();
        state().traffic.add(text);
        if (handler) {
            auto held = hold_once(handler);
            state().window_thread.post([held] { held->get()->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(CapturePreviewImageFormat format, IStream*,
                                             ICoreWebView2CapturePreviewCompletedHandler* handler) override {
        record(Json{{"call", "CapturePreview"}, {"format", static_cast<int>(format)}});
        if (closed_) return closed_error();
        // Nothing is drawn: there is no picture to give.
        if (handler) {
            auto held = hold_once(handler);
            state().window_thread.post([held] { held->get()->Invoke(E_NOTIMPL); });
        }
        return S_OK;
    }
    AV_STANDIN_UNUSED(31)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        const std::string text = utf8(json);
        record(Json{{"call", "PostWebMessageAsJson"}, {"json", text}});
        if (closed_) return closed_error();
        state().traffic.add(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        const std::string text = utf8(message);
        record(Json{{"call", "PostWebMessageAsString"}, {"text", text}});
        if (closed_) return closed_error();
        state().traffic.add(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return add(Event::message, handler, token);
    }
    AV_STANDIN_UNUSED(35)
    AV_STANDIN_UNUSED(36)
    AV_STANDIN_UNUSED(37)
    AV_STANDIN_UNUSED(38)
    AV_STANDIN_UNUSED(39)
    AV_STANDIN_UNUSED(40)
    AV_STANDIN_UNUSED(41)
    AV_STANDIN_UNUSED(42)
    AV_STANDIN_UNUSED(43)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return add(Event::new_window, handler, token);
    }
    AV_STANDIN_UNUSED(45)
    AV_STANDIN_UNUSED(46)
    AV_STANDIN_UNUSED(47)
    AV_STANDIN_UNUSED(48)
    AV_STANDIN_UNUSED(49)
    AV_STANDIN_UNUSED(50)
    AV_STANDIN_UNUSED(51)
    AV_STANDIN_UNUSED(52)
    AV_STANDIN_UNUSED(53)
    AV_STANDIN_UNUSED(54)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return add(Event::resource, handler, token);
    }
    AV_STANDIN_UNUSED(56)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const WebResourceContext context) override {
        record(Json{
            {"call", "AddWebResourceRequestedFilter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
        if (closed_) return closed_error();
        if (!uri) return E_INVALIDARG;
        filters_.emplace_back(uri);
        return S_OK;
    }

    // ---- what the page and the player do (window's thread) ----

    // A navigation as the runtime plays it: asked for, then (unless refused)
    // a new document that loads.
    void navigate(const std::wstring& uri) {
        if (closed_) return;
        auto args = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri));
        raise<ICoreWebView2NavigationStartingEventHandler>(Event::navigation_starting, args.get());
        const bool cancelled = args->cancelled();
        record(Json{{"navigation", utf8(uri.c_str())}, {"cancelled", cancelled}});
        if (closed_) return;
        if (!cancelled) {
            page_ = uri;
            auto loading = Ref<ContentLoadingArgs>::adopt(new ContentLoadingArgs);
            raise<ICoreWebView2ContentLoadingEventHandler>(Event::content_loading, loading.get());
            ++documents_;
        }
        // A refused navigation completes too, unsuccessfully.
        auto completed = Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs);
        raise<ICoreWebView2NavigationCompletedEventHandler>(Event::navigation_completed, completed.get());
        if (!cancelled) record(Json{{"document", documents_}});
    }
    void reload() {
        if (!page_.empty()) navigate(page_);
    }

    void fetch(const std::wstring& uri) {
        Json line{{"fetched", utf8(uri.c_str())}};
        bool filtered = false;
        for (const auto& filter : filters_) filtered = filtered || matches(filter.c_str(), uri.c_str());
        Ref<Response> response;
        if (filtered && !closed_) {
            auto args = Ref<ResourceArgs>::adopt(new ResourceArgs(uri));
            raise<ICoreWebView2WebResourceRequestedEventHandler>(Event::resource, args.get());
            response = args->response();
        }
        if (!response) {
            line["status"] = 0;
        } else if (auto bytes = read_all(response->content())) {
            line["status"] = response->status();
            line["content_type"] = response->header("Content-Type");
            if (auto policy = response->header("Content-Security-Policy"); !policy.empty()) {
                line["content_security_policy"] = policy;
            }
            line["bytes"] = bytes->size();
            line["sha256"] = sha256_hex(*bytes);
        } else {
            line["status"] = response->status();
            line["error"] = "the response's content could not be read";
        }
        record(line);
    }

    void new_window(const std::wstring& uri) {
        auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs);
        raise<ICoreWebView2NewWindowRequestedEventHandler>(Event::new_window, args.get());
        record(Json{{"new_window", utf8(uri.c_str())}, {"handled", args->handled()}});
    }

    void message(const std::wstring& text, const std::wstring& source) {
        auto args = Ref<MessageArgs>::adopt(new MessageArgs(source, text));
        raise<ICoreWebView2WebMessageReceivedEventHandler>(Event::message, args.get());
    }

private:
    static HRESULT closed_error() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

    HRESULT add(Event event, IUnknown* handler, EventRegistrationToken* token) {
        if (closed_) return closed_error();
        if (!handler || !token) return E_POINTER;
        handlers_.push_back({event, ++next_token_, Held<IUnknown>(handler)});
        token->value = next_token_;
        return S_OK;
    }

    // Calls every handler of `event`; a handler may close the view or add
    // handlers meanwhile, so the list is copied first.
    template <class Handler, class Args>
    void raise(Event event, Args* args) {
        std::vector<Ref<IUnknown>> targets;
        for (const auto& entry : handlers_) {
            if (entry.event == event) targets.push_back(Ref<IUnknown>::share(entry.handler.get()));
        }
        for (const auto& target : targets) {
            if (closed_) return;
            static_cast<Handler*>(target.get())->Invoke(this, args);
        }
    }

    struct Registered {
        Event event;
        std::int64_t token;
        Held<IUnknown> handler;
    };

    static void start_steps();

    HWND view_;
    Ref<Settings> settings_;
    std::vector<Registered> handlers_;
    std::vector<std::wstring> filters_;
    std::wstring page_;
    std::int64_t next_token_ = 0;
    int next_script_ = 0;
    int documents_ = 0;
    bool navigated_ = false;
    bool closed_ = false;
};

// ---- the controller and the environment -------------------------------------

class Controller final : public Object<Controller, ICoreWebView2Controller> {
public:
    Controller(HWND parent, HWND view) : parent_(parent), webview_(Ref<WebView>::adopt(new WebView(view))) {}
    ~Controller() { webview_->close(); }

    AV_STANDIN_UNUSED(3)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        record(Json{{"call", "put_IsVisible"}, {"value", visible != FALSE}});
        if (webview_->closed()) return closed_error();
        ::ShowWindow(webview_->view(), visible ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    AV_STANDIN_UNUSED(5)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        RECT client{};
        ::GetClientRect(parent_, &client);
        record(Json{{"call", "put_Bounds"},
                    {"left", bounds.left},
                    {"top", bounds.top},
                    {"right", bounds.right},
                    {"bottom", bounds.bottom},
                    {"parent_client", {client.right - client.left, client.bottom - client.top}}});
        if (webview_->closed()) return closed_error();
        ::MoveWindow(webview_->view(), bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                     TRUE);
        return S_OK;
    }
    AV_STANDIN_UNUSED(7)
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom_factor) override {
        record(Json{{"call", "put_ZoomFactor"}, {"value", zoom_factor}});
        return webview_->closed() ? closed_error() : S_OK;
    }
    AV_STANDIN_UNUSED(9)
    AV_STANDIN_UNUSED(10)
    AV_STANDIN_UNUSED(11)
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
        record(Json{{"call", "MoveFocus"}, {"reason", static_cast<int>(reason)}});
        return webview_->closed() ? closed_error() : S_OK;
    }
    AV_STANDIN_UNUSED(13)
    AV_STANDIN_UNUSED(14)
    AV_STANDIN_UNUSED(15)
    AV_STANDIN_UNUSED(16)
    AV_STANDIN_UNUSED(17)
    AV_STANDIN_UNUSED(18)
    AV_STANDIN_UNUSED(19)
    AV_STANDIN_UNUSED(20)
    AV_STANDIN_UNUSED(21)
    AV_STANDIN_UNUSED(22)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        record(call("NotifyParentWindowPositionChanged"));
        return webview_->closed() ? closed_error() : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        record(call("Close"));
        webview_->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
        if (webview_->closed()) return closed_error();
        if (!webview) return E_POINTER;
        *webview = webview_.get();
        webview_->AddRef();
        return S_OK;
    }

private:
    static HRESULT closed_error() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }
    HWND parent_;
    Ref<WebView> webview_;
};

// The failure a test asked for, if any.
struct Failure {
    std::string stage;  // "create", "environment" or "controller"
    HRESULT result = S_OK;
    bool never = false;
};

std::optional<Failure> failure_at(const std::string& stage) {
    const std::string setting = environment_text("AV_WV2_STANDIN_FAIL");
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos || setting.substr(0, equals) != stage) return std::nullopt;
    Failure failure{stage};
    const std::string value = setting.substr(equals + 1);
    if (value == "never") {
        failure.never = true;
    } else {
        failure.result = static_cast<HRESULT>(std::strtoul(value.c_str(), nullptr, 0));
    }
    return failure;
}

// Handlers of creations that never complete: held, as the runtime would.
std::vector<Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>& never_completed() {
    static auto* held = new std::vector<Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>;
    return *held;
}

class Environment final : public Object<Environment, ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record(call("CreateCoreWebView2Controller"));
        if (!handler) return E_POINTER;
        if (!::IsWindow(parent)) return E_INVALIDARG;
        if (const auto failure = failure_at("controller")) {
            if (failure->never) {
                never_completed().emplace_back(handler);
            } else {
                auto held = hold_once(handler);
                state().window_thread.post([held, result = failure->result] { held->get()->Invoke(result, nullptr); });
            }
            return S_OK;
        }
        RECT client{};
        ::GetClientRect(parent, &client);
        HWND view = ::CreateWindowExW(0, L"AvWebView2StandInView", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                      client.right, client.bottom, parent, nullptr, state().instance, nullptr);
        if (!view) return HRESULT_FROM_WIN32(::GetLastError());
        auto controller = Ref<Controller>::adopt(new Controller(parent, view));
        auto held = hold_once(handler);
        state().window_thread.post([held, controller] { held->get()->Invoke(S_OK, controller.get()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        if (!response) return E_POINTER;
        *response = new Response(content, status_code, headers ? headers : L"");
        return S_OK;
    }
};

// ---- the steps -------------------------------------------------------------

std::wstring text_field(const Json& step, const char* key) {
    const auto found = step.find(key);
    return found != step.end() && found->is_string() ? wide(found->get<std::string>()) : std::wstring();
}

// Runs `action` on the page's web view, on the window's thread.
void on_page(const std::function<void(WebView&)>& action) {
    state().window_thread.run([&action] {
        if (WebView* view = state().current; view && !view->closed()) {
            action(*view);
        } else {
            record(Json{{"error", "the web view is closed"}});
        }
    });
}

// One step of the script; false for a step it does not know.
bool play_step(const Json& step, HWND top_level) {
    if (step.contains("fetch")) {
        const std::wstring uri = text_field(step, "fetch");
        on_page([&](WebView& view) { view.fetch(uri); });
    } else if (step.contains("navigate_attempt")) {
        const std::wstring uri = text_field(step, "navigate_attempt");
        on_page([&](WebView& view) { view.navigate(uri); });
    } else if (step.contains("new_window")) {
        const std::wstring uri = text_field(step, "new_window");
        on_page([&](WebView& view) { view.new_window(uri); });
    } else if (step.contains("message")) {
        const std::wstring text = text_field(step, "message");
        const std::wstring source = text_field(step, "source");
        on_page([&](WebView& view) { view.message(text, source); });
    } else if (step.contains("expect_script")) {
        const std::string part = step["expect_script"].is_string() ? step["expect_script"].get<std::string>() : "";
        const long long limit = step.value("timeout_ms", 10000LL);
        const auto start = std::chrono::steady_clock::now();
        if (state().traffic.wait_for(part, std::chrono::milliseconds(limit))) {
            const auto waited = std::chrono::steady_clock::now() - start;
            record(Json{{"seen", part}, {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()}});
        } else {
            record(Json{{"timeout", part}});
        }
    } else if (step.contains("reload")) {
        on_page([](WebView& view) { view.reload(); });
    } else if (step.contains("sleep_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.value("sleep_ms", 0LL)));
    } else if (step.contains("window")) {
        // The player minimises or restores the window from its title bar.
        const std::string action = step["window"].is_string() ? step["window"].get<std::string>() : "";
        if (action != "minimize" && action != "restore") return false;
        ::PostMessageW(top_level, WM_SYSCOMMAND, action == "minimize" ? SC_MINIMIZE : SC_RESTORE, 0);
    } else if (step.contains("close")) {
        ::PostMessageW(top_level, WM_CLOSE, 0, 0);
    } else {
        return false;
    }
    return true;
}

void WebView::start_steps() {
    State& shared = state();
    if (shared.steps_started || !shared.current) return;
    shared.steps_started = true;
    const std::string path = environment_text("AV_WV2_STANDIN_SCRIPT");
    if (path.empty()) return;
    HWND top_level = ::GetAncestor(shared.current->view(), GA_ROOT);
    // The steps wait on the window's thread in turn; the thread ends with the
    // process, whatever step it is in.
    std::thread([path, top_level] {
        std::ifstream script(std::filesystem::path(wide(path)));
        if (!script) {
            record(Json{{"error", "the script cannot be read: " + path}});
            return;
        }
        std::string line;
        while (std::getline(script, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            const Json step = Json::parse(line, nullptr, false);
            if (step.is_discarded() || !step.is_object() || !play_step(step, top_level)) {
                record(Json{{"error", "unknown step: " + line}});
            }
        }
        record(Json{{"steps", "done"}});
    }).detach();
}

void register_view_class() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = ::DefWindowProcW;
    type.hInstance = state().instance;
    type.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    type.lpszClassName = L"AvWebView2StandInView";
    ::RegisterClassExW(&type);
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_executable_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    Json line = call("CreateCoreWebView2EnvironmentWithOptions");
    line["user_data_folder"] = utf8(user_data_folder);
    if (browser_executable_folder) line["browser_executable_folder"] = utf8(browser_executable_folder);
    record(line);
    if (const auto failure = failure_at("create")) return failure->result;
    if (!handler) return E_POINTER;
    State& shared = state();
    shared.window_thread.open(shared.instance);
    register_view_class();
    auto held = hold_once(handler);
    if (const auto failure = failure_at("environment")) {
        shared.window_thread.post([held, result = failure->result] { held->get()->Invoke(result, nullptr); });
        return S_OK;
    }
    shared.window_thread.post([held] {
        auto environment = Ref<Environment>::adopt(new Environment);
        held->get()->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        state().instance = instance;
    } else if (reason == DLL_PROCESS_DETACH) {
        // Every other thread has ended; the window's objects are what it left.
        State& shared = state();
        char line[128];
        const int size =
            std::snprintf(line, sizeof line, "{\"references\":{\"handed_out_alive\":%ld,\"handlers_alive\":%ld}}\n",
                          shared.objects_alive.load(), shared.handlers_held.load());
        if (size > 0) shared.transcript.write_unlocked(line, static_cast<std::size_t>(size));
    }
    return TRUE;
}

}  // extern "C"

#pragma GCC diagnostic pop
