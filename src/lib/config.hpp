#pragma once
// The launcher's configuration. It is compiled in; start-up hands it down as a
// value so that in-process tests can point the core at their own deployment.

#include <chrono>
#include <string>

namespace av {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Ashen Vigil";
    std::string page = "index.html";
    int width = 1280;
    int height = 720;
    double zoom = 0.9;
};

// The system this launcher serves, in the deployment's names: the game's
// releases are asked for platform_key ("windows-x86_64"); the self-update's
// route and manifest name the system, the processor and the installer's kind.
struct PlatformKeys {
    std::string target = "windows";
    std::string arch = "x86_64";
    std::string bundle_type = "nsis";
};

// The system and processor as one key: target "-" arch.
std::string platform_key(const PlatformKeys& keys);

// The version of this build (from the project's version).
std::string build_version();

struct Config {
    std::string product_name = "Ashen Vigil Launcher";
    std::string version = build_version();
    std::string identifier = "com.vormek.ashenvigil.launcher";
    std::string package_name = "ashen-vigil-launcher";
    std::string description = "Ashen Vigil's launcher: installs, updates and starts the game";
    std::string user_agent = "ashen-vigil-launcher/" + build_version();
    std::string deployment_url;   // API base, no trailing slash
    std::string site_url;         // HTTP-route base, no trailing slash
    std::string update_endpoint;  // template with {{target}}, {{arch}}, {{current_version}}
    std::string update_pubkey;    // base64 text of the minisign public key file
    std::string update_install_mode = "passive";
    // A peer that sends nothing for this long fails the request: a backend call
    // (and the update check) after backend_stall, a download (game package,
    // launcher installer) after download_stall. A slow download that keeps
    // moving has no limit.
    std::chrono::seconds backend_stall{30};
    std::chrono::seconds download_stall{60};
    PlatformKeys platform;
    WindowConfig window;
    bool dev_server = false;  // load the page from dev_url instead of the compiled-in files
    std::string dev_url = "http://localhost:1420";
};

// The update route below a given site base URL.
std::string update_endpoint_for(const std::string& site_url);

// The values compiled into this build.
Config compiled_config();

}  // namespace av
