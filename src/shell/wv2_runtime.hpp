#pragma once
// Finding Microsoft's WebView2 runtime on Windows and starting its
// environment, with or without Microsoft's loader library.

#include "shell/webview2_api.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace av::shell {

// The entry that creates a WebView2 environment: the loader library's, when a
// WebView2Loader.dll sits beside the launcher, else the installed Evergreen
// runtime's own client library. Exactly one of the two is set. The library
// stays loaded for the rest of the process: the environment's objects and
// threads live in it.
struct WebView2Runtime {
    wv2::CreateCoreWebView2EnvironmentWithOptions loader = nullptr;
    wv2::CreateWebViewEnvironmentWithOptionsInternal client = nullptr;
    // Which it is, with the runtime's registered version, for the log.
    std::string description;
};

// Nothing when no runtime can be used: no loader beside the launcher and no
// installed runtime registered for the machine or the user (or its client
// library is not where the registry says).
std::optional<WebView2Runtime> find_webview2_runtime();

// Starts creating the environment on the calling thread, which must be a
// single-threaded COM apartment with a message loop: `handler` receives it
// there. The data folder holds the webview's profile.
HRESULT create_webview2_environment(const WebView2Runtime& runtime, const std::filesystem::path& data_folder,
                                    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Whether a failure of the environment's creation means that no runtime is
// installed (the loader library's answer then).
bool means_no_runtime(HRESULT result);

}  // namespace av::shell
