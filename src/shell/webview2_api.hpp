#pragma once
// The part of Microsoft WebView2's COM interface that the Windows shell uses,
// declared by this project (Debian has no WebView2 SDK, and nothing is fetched
// from elsewhere).
//
// Every fact here (identifiers, the order of each interface's table, the
// arguments of each method, enum values) was checked against Microsoft's
// WebView2.h of the WebView2 SDK 1.0.2651.64; each interface repeats the
// version it was checked against. Published COM interfaces never change, so
// later runtimes keep these tables.
//
// How to read a declaration:
// - An interface's table starts with IUnknown's three methods (slots 0-2); the
//   methods of an interface follow those of its base.
// - A method the shell calls is declared with its real arguments, and so are
//   the two ways of posting a message to the page, which the tests' stand-in
//   runtime records. A slot the shell never calls keeps its place as
//   `unused_N` (N being its slot), so that every called method lands on its
//   own slot; the name carries the slot so that no placeholder of a derived
//   interface overrides one of its base.
// - A declaration stops after the last slot the shell calls; the runtime's
//   objects have more, which the shell never reaches. The interfaces the shell
//   implements itself (the handlers) are complete: one Invoke each.
// - `iid` is the interface identifier the runtime answers QueryInterface with.

#include "platform/windows.hpp"

#include <eventtoken.h>
#include <objidl.h>

#include <cstdint>

// A COM table has no destructor: objects are released, never deleted through
// these types, so a virtual destructor would add a slot the runtime lacks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace av::wv2 {

// ---- enums (32-bit in the runtime's tables) --------------------------------

enum class WebResourceContext : std::int32_t { all = 0 };
enum class CapturePreviewImageFormat : std::int32_t { png = 0 };
enum class MoveFocusReason : std::int32_t { programmatic = 0 };

// ---- interfaces only passed along ------------------------------------------

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;

// ---- handlers the shell implements -----------------------------------------

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    static constexpr IID iid{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) = 0;  // 3
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr IID iid{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;  // 3
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr IID iid{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
    static constexpr IID iid{0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    static constexpr IID iid{0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr IID iid{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr IID iid{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    static constexpr IID iid{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    static constexpr IID iid{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    static constexpr IID iid{0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_as_json) = 0;
};

// Checked against WebView2.h, SDK 1.0.2651.64.
struct ICoreWebView2CapturePreviewCompletedHandler : IUnknown {
    static constexpr IID iid{0x697e05e9, 0x3d8f, 0x45fa, {0x96, 0xf4, 0x8f, 0xfe, 0x1e, 0xde, 0xda, 0xf5}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error) = 0;
};

// ---- runtime objects the shell calls ---------------------------------------

// Checked against WebView2.h, SDK 1.0.2651.64 (5 slots of its own; the shell
// declares the first 2).
struct ICoreWebView2Environment : IUnknown {
    static constexpr IID iid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code,
                                                                LPCWSTR reason_phrase, LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;  // 4
};

// Checked against WebView2.h, SDK 1.0.2651.64 (23 slots of its own, all declared).
struct ICoreWebView2Controller : IUnknown {
    static constexpr IID iid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    virtual HRESULT STDMETHODCALLTYPE unused_3() = 0;                                 // get_IsVisible
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;                // 4
    virtual HRESULT STDMETHODCALLTYPE unused_5() = 0;                                 // get_Bounds
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                    // 6
    virtual HRESULT STDMETHODCALLTYPE unused_7() = 0;                                 // get_ZoomFactor
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom_factor) = 0;         // 8
    virtual HRESULT STDMETHODCALLTYPE unused_9() = 0;                                 // add_ZoomFactorChanged
    virtual HRESULT STDMETHODCALLTYPE unused_10() = 0;                                // remove_ZoomFactorChanged
    virtual HRESULT STDMETHODCALLTYPE unused_11() = 0;                                // SetBoundsAndZoomFactor
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;          // 12
    virtual HRESULT STDMETHODCALLTYPE unused_13() = 0;                                // add_MoveFocusRequested
    virtual HRESULT STDMETHODCALLTYPE unused_14() = 0;                                // remove_MoveFocusRequested
    virtual HRESULT STDMETHODCALLTYPE unused_15() = 0;                                // add_GotFocus
    virtual HRESULT STDMETHODCALLTYPE unused_16() = 0;                                // remove_GotFocus
    virtual HRESULT STDMETHODCALLTYPE unused_17() = 0;                                // add_LostFocus
    virtual HRESULT STDMETHODCALLTYPE unused_18() = 0;                                // remove_LostFocus
    virtual HRESULT STDMETHODCALLTYPE unused_19() = 0;                                // add_AcceleratorKeyPressed
    virtual HRESULT STDMETHODCALLTYPE unused_20() = 0;                                // remove_AcceleratorKeyPressed
    virtual HRESULT STDMETHODCALLTYPE unused_21() = 0;                                // get_ParentWindow
    virtual HRESULT STDMETHODCALLTYPE unused_22() = 0;                                // put_ParentWindow
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;        // 23
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                    // 24
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;  // 25
};

// Checked against WebView2.h, SDK 1.0.2651.64 (58 slots of its own; the shell
// declares the first 55).
struct ICoreWebView2 : IUnknown {
    static constexpr IID iid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;                                      // get_Source
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
    virtual HRESULT STDMETHODCALLTYPE unused_6() = 0;                                      // NavigateToString
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE unused_8() = 0;  // remove_NavigationStarting
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                         EventRegistrationToken* token) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE unused_10() = 0;                                        // remove_ContentLoading
    virtual HRESULT STDMETHODCALLTYPE unused_11() = 0;                                        // add_SourceChanged
    virtual HRESULT STDMETHODCALLTYPE unused_12() = 0;                                        // remove_SourceChanged
    virtual HRESULT STDMETHODCALLTYPE unused_13() = 0;                                        // add_HistoryChanged
    virtual HRESULT STDMETHODCALLTYPE unused_14() = 0;                                        // remove_HistoryChanged
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;  // 15
    virtual HRESULT STDMETHODCALLTYPE unused_16() = 0;  // remove_NavigationCompleted
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                  EventRegistrationToken* token) = 0;  // 17
    virtual HRESULT STDMETHODCALLTYPE unused_18() = 0;  // remove_FrameNavigationStarting
    virtual HRESULT STDMETHODCALLTYPE unused_19() = 0;  // add_FrameNavigationCompleted
    virtual HRESULT STDMETHODCALLTYPE unused_20() = 0;  // remove_FrameNavigationCompleted
    virtual HRESULT STDMETHODCALLTYPE unused_21() = 0;  // add_ScriptDialogOpening
    virtual HRESULT STDMETHODCALLTYPE unused_22() = 0;  // remove_ScriptDialogOpening
    virtual HRESULT STDMETHODCALLTYPE unused_23() = 0;  // add_PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE unused_24() = 0;  // remove_PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE unused_25() = 0;  // add_ProcessFailed
    virtual HRESULT STDMETHODCALLTYPE unused_26() = 0;  // remove_ProcessFailed
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
    virtual HRESULT STDMETHODCALLTYPE unused_28() = 0;  // RemoveScriptToExecuteOnDocumentCreated
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(CapturePreviewImageFormat format, IStream* image,
                                                     ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;  // 30
    virtual HRESULT STDMETHODCALLTYPE unused_31() = 0;                                            // Reload
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR web_message_as_json) = 0;      // 32
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR web_message_as_string) = 0;  // 33
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 34
    virtual HRESULT STDMETHODCALLTYPE unused_35() = 0;  // remove_WebMessageReceived
    virtual HRESULT STDMETHODCALLTYPE unused_36() = 0;  // CallDevToolsProtocolMethod
    virtual HRESULT STDMETHODCALLTYPE unused_37() = 0;  // get_BrowserProcessId
    virtual HRESULT STDMETHODCALLTYPE unused_38() = 0;  // get_CanGoBack
    virtual HRESULT STDMETHODCALLTYPE unused_39() = 0;  // get_CanGoForward
    virtual HRESULT STDMETHODCALLTYPE unused_40() = 0;  // GoBack
    virtual HRESULT STDMETHODCALLTYPE unused_41() = 0;  // GoForward
    virtual HRESULT STDMETHODCALLTYPE unused_42() = 0;  // GetDevToolsProtocolEventReceiver
    virtual HRESULT STDMETHODCALLTYPE unused_43() = 0;  // Stop
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 44
    virtual HRESULT STDMETHODCALLTYPE unused_45() = 0;  // remove_NewWindowRequested
    virtual HRESULT STDMETHODCALLTYPE unused_46() = 0;  // add_DocumentTitleChanged
    virtual HRESULT STDMETHODCALLTYPE unused_47() = 0;  // remove_DocumentTitleChanged
    virtual HRESULT STDMETHODCALLTYPE unused_48() = 0;  // get_DocumentTitle
    virtual HRESULT STDMETHODCALLTYPE unused_49() = 0;  // AddHostObjectToScript
    virtual HRESULT STDMETHODCALLTYPE unused_50() = 0;  // RemoveHostObjectFromScript
    virtual HRESULT STDMETHODCALLTYPE unused_51() = 0;  // OpenDevToolsWindow
    virtual HRESULT STDMETHODCALLTYPE unused_52() = 0;  // add_ContainsFullScreenElementChanged
    virtual HRESULT STDMETHODCALLTYPE unused_53() = 0;  // remove_ContainsFullScreenElementChanged
    virtual HRESULT STDMETHODCALLTYPE unused_54() = 0;  // get_ContainsFullScreenElement
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;  // 55
    virtual HRESULT STDMETHODCALLTYPE unused_56() = 0;  // remove_WebResourceRequested
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                                    const WebResourceContext context) = 0;  // 57
};

// Checked against WebView2.h, SDK 1.0.2651.64 (18 slots of its own, all
// declared: ICoreWebView2Settings2 and 3 extend this table).
struct ICoreWebView2Settings : IUnknown {
    static constexpr IID iid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    virtual HRESULT STDMETHODCALLTYPE unused_3() = 0;                            // get_IsScriptEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;                            // put_IsScriptEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_5() = 0;                            // get_IsWebMessageEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_6() = 0;                            // put_IsWebMessageEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_7() = 0;                            // get_AreDefaultScriptDialogsEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_8() = 0;                            // put_AreDefaultScriptDialogsEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_9() = 0;                            // get_IsStatusBarEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_10() = 0;                           // put_IsStatusBarEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_11() = 0;                           // get_AreDevToolsEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE unused_13() = 0;                           // get_AreDefaultContextMenusEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE unused_15() = 0;                                      // get_AreHostObjectsAllowed
    virtual HRESULT STDMETHODCALLTYPE unused_16() = 0;                                      // put_AreHostObjectsAllowed
    virtual HRESULT STDMETHODCALLTYPE unused_17() = 0;                                      // get_IsZoomControlEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;           // 18
    virtual HRESULT STDMETHODCALLTYPE unused_19() = 0;  // get_IsBuiltInErrorPageEnabled
    virtual HRESULT STDMETHODCALLTYPE unused_20() = 0;  // put_IsBuiltInErrorPageEnabled
};

// Checked against WebView2.h, SDK 1.0.2651.64 (2 slots of its own).
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    static constexpr IID iid{0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
    virtual HRESULT STDMETHODCALLTYPE unused_21() = 0;  // get_UserAgent
    virtual HRESULT STDMETHODCALLTYPE unused_22() = 0;  // put_UserAgent
};

// Checked against WebView2.h, SDK 1.0.2651.64 (2 slots of its own). Runtimes
// from 1.0.864.35 on have it.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    static constexpr IID iid{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
    virtual HRESULT STDMETHODCALLTYPE unused_23() = 0;  // get_AreBrowserAcceleratorKeysEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;  // 24
};

// Checked against WebView2.h, SDK 1.0.2651.64 (7 slots of its own; the shell
// declares the first 6).
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr IID iid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;     // 3
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;               // get_IsUserInitiated
    virtual HRESULT STDMETHODCALLTYPE unused_5() = 0;               // get_IsRedirected
    virtual HRESULT STDMETHODCALLTYPE unused_6() = 0;               // get_RequestHeaders
    virtual HRESULT STDMETHODCALLTYPE unused_7() = 0;               // get_Cancel
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

// Checked against WebView2.h, SDK 1.0.2651.64 (8 slots of its own; the shell
// declares the first 4).
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr IID iid{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    virtual HRESULT STDMETHODCALLTYPE unused_3() = 0;                 // get_Uri
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;                 // put_NewWindow
    virtual HRESULT STDMETHODCALLTYPE unused_5() = 0;                 // get_NewWindow
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

// Checked against WebView2.h, SDK 1.0.2651.64 (3 slots of its own, all declared).
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr IID iid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;                 // 3
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;                                 // get_WebMessageAsJson
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;  // 5
};

// Checked against WebView2.h, SDK 1.0.2651.64 (5 slots of its own; the shell
// declares the first 3).
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr IID iid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;    // 3
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;                                                // get_Response
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
};

// Checked against WebView2.h, SDK 1.0.2651.64 (7 slots of its own; the shell
// declares the first 1).
struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr IID iid{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
};

// Checked against WebView2.h, SDK 1.0.2651.64 (7 slots of its own; the shell
// only hands it on and releases it).
struct ICoreWebView2WebResourceResponse : IUnknown {
    static constexpr IID iid{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
};

// ---- starting the runtime --------------------------------------------------

// Exported by WebView2Loader.dll, Microsoft's loader library (checked against
// WebView2.h, SDK 1.0.2651.64). A null browser folder means the installed
// (Evergreen) runtime; options may be null.
using CreateCoreWebView2EnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_executable_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr const char* kLoaderExport = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr const wchar_t* kLoaderLibrary = L"WebView2Loader.dll";

// Without the loader library the runtime is found as the loader finds it.
// The installed Evergreen runtime (the "stable" channel, whose client id is
// below) registers per machine under HKLM and per user under HKCU:
// - ...\EdgeUpdate\Clients\{id}, value "pv": the installed version; missing,
//   empty or "0.0.0.0" means not installed (Microsoft's documented check).
//   Per machine on 64-bit Windows it sits in the 32-bit view
//   (SOFTWARE\WOW6432Node\...).
// - ...\EdgeUpdate\ClientState\{id}, value "EBWebView": the folder of the
//   installed version, whose EBWebView\x64\EmbeddedBrowserWebView.dll is the
//   runtime's client library. Its export below is what the loader calls:
//   hosts that do without the loader pass TRUE first, then the kind of
//   runtime (0: installed), the data folder, the options (may be null) and
//   the completion handler.
inline constexpr const wchar_t* kEvergreenClientId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr const wchar_t* kClientsKey = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
inline constexpr const wchar_t* kClientStateKey = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
inline constexpr const wchar_t* kVersionValue = L"pv";
inline constexpr const wchar_t* kFolderValue = L"EBWebView";
inline constexpr const wchar_t* kClientLibrary = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
inline constexpr const char* kClientExport = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr int kInstalledRuntime = 0;
using CreateWebViewEnvironmentWithOptionsInternal = HRESULT(STDAPICALLTYPE*)(
    BOOL flag, int runtime_kind, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace av::wv2

#pragma GCC diagnostic pop
