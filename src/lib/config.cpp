/*
 * Turns build-time macros into a Config value, with local defaults for those the build leaves
 * undefined.
 */
#include "lib/config.hpp"
#include "lib/version.hpp"

#ifndef AV_DEPLOYMENT_URL
#define AV_DEPLOYMENT_URL "http://127.0.0.1:3210"
#endif
#ifndef AV_SITE_URL
#define AV_SITE_URL "http://127.0.0.1:3211"
#endif
#ifndef AV_UPDATE_PUBKEY
#define AV_UPDATE_PUBKEY ""
#endif
#ifndef AV_DEV_SERVER
#define AV_DEV_SERVER 0
#endif

namespace av {

std::string build_version() { return AV_VERSION; }

std::string platform_key(const PlatformKeys& keys) { return keys.target + "-" + keys.arch; }

// Only the site address is filled in; the double-braced names stay in the text as placeholders.
std::string update_endpoint_for(const std::string& site_url) {
    return site_url + "/launcher/update?target={{target}}&arch={{arch}}&current={{current_version}}";
}

Config compiled_config() {
    Config config;
    config.deployment_url = AV_DEPLOYMENT_URL;
    config.site_url = AV_SITE_URL;
    // Needs site_url set first, since the endpoint is built from it.
    config.update_endpoint = update_endpoint_for(config.site_url);
    config.update_pubkey = AV_UPDATE_PUBKEY;
    config.dev_server = AV_DEV_SERVER != 0;
    return config;
}

}  // namespace av
