// Runs the real launcher shell and core against a given deployment and plays
// one scenario in its page through the shell's own script evaluation. Writes
// one JSON object with what each step returned to the report file (not to
// standard output, which the game it starts shares and may write into at any
// moment), then exits with the shell's exit status. Test tooling only: the
// launcher itself takes no options.
//
//   ashen-vigil-e2e-host --api URL --site URL --scenario NAME --report FILE [--shots DIR]

#include "app/app.hpp"
#include "lib/bridge.hpp"
#include "lib/config.hpp"
#include "shell/shell.hpp"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Step {
    std::string name;    // result key, or the file name of a snapshot
    std::string script;  // empty for a snapshot
};

const char* kHelpers = R"JS(
const $ = (id) => document.getElementById(id);
const label = () => $("play").textContent.trim();
const visible = (id) => { const e = $(id); return !!e && !e.hidden && e.getClientRects().length > 0; };
const waitFor = async (what, timeout = 60000) => {
  const start = Date.now();
  for (;;) {
    const value = what();
    if (value) return value;
    if (Date.now() - start > timeout) throw new Error("timed out waiting for " + what.toString());
    await new Promise((r) => setTimeout(r, 50));
  }
};
const type = (name, value) => {
  const input = $("sign").elements.namedItem(name);
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
)JS";

std::vector<Step> scenario(const std::string& name) {
    if (name == "first-run") {
        return {
            {"dialog",
             "await waitFor(() => $('auth').open && label() !== '…'); return {open: $('auth').open,"
             " title: $('auth-title').textContent, link: $('link').textContent, play: label(),"
             " icon: getComputedStyle($('edition-icon')).getPropertyValue('--src').trim()}"},
            {"signed-out.png", ""},
            {"signup",
             "$('auth-switch').click(); await waitFor(() => $('sign').classList.contains('up'));"
             "type('pseudo', 'survivant'); type('password', 'Cendres#2026'); type('confirm', 'Cendres#2026');"
             "$('sign').requestSubmit();"
             "await waitFor(() => !$('auth').open && visible('player'));"
             "await waitFor(() => label() === 'INSTALLER');"
             "return {pseudo: $('pseudo').textContent, play: label(), status: $('status').textContent,"
             " versions: $('versions').textContent}"},
            {"ready-to-install.png", ""},
            {"install-start",
             "window.__events = []; window.__bar = null;"
             "await window.launcher.listen('install-progress', (p) => {"
             "  window.__events.push(p);"
             "  if (p.stage === 'download' && window.__bar === null) {"
             "    window.__bar = {shown: visible('progress'), disabled: $('play').disabled}; }"
             "});"
             "$('play').click();"
             "await waitFor(() => window.__bar !== null);"
             "return window.__bar"},
            {"installing.png", ""},
            {"installing",
             "return {progress: visible('progress'), disabled: $('play').disabled, status: $('status').textContent}"},
            {"install-end",
             "await waitFor(() => label() === 'JOUER' && !visible('progress'));"
             "return {events: window.__events, play: label(), status: $('status').textContent,"
             " versions: $('versions').textContent}"},
            {"ready-to-play.png", ""},
            {"launch",
             "$('play').click(); await waitFor(() => $('status').textContent !== 'Le jeu est à jour.', 20000);"
             "await new Promise((r) => setTimeout(r, 20000)); return $('status').textContent"},
        };
    }
    if (name == "resume") {
        return {
            {"resumed",
             "await waitFor(() => label() !== '…' && $('versions').textContent.includes('JEU'));"
             "return {dialog: $('auth').open, player: visible('player'), pseudo: $('pseudo').textContent,"
             " play: label(), link: $('link').textContent}"},
            // What one unescaped backend text would put into the page does not run.
            {"policy",
             "const seen = [];"
             "document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));"
             "$('news').insertAdjacentHTML('beforeend',"
             " '<img id=\"bait\" src=\"/no-such-image.png\" onerror=\"window.pwned = 1\">');"
             "const script = document.createElement('script'); script.textContent = 'window.pwned = 2';"
             "document.head.append(script);"
             "await waitFor(() => seen.length >= 2);"
             "return {pwned: window.pwned ?? null, violated: [...new Set(seen)].sort()}"},
            // A file of the game went missing: VÉRIFIER puts it back.
            {"repair",
             "await waitFor(() => visible('repair') && !$('repair').disabled);"
             "$('repair').click();"
             "await waitFor(() => $('status').textContent.startsWith('Réparation terminée'), 30000);"
             "return {status: $('status').textContent, play: label(), disabled: $('repair').disabled}"},
            {"repaired.png", ""},
        };
    }
    if (name == "offline") {
        return {
            {"offline",
             "await waitFor(() => label() !== '…' && $('link').textContent !== 'CONNEXION…');"
             "await waitFor(() => $('news').textContent.includes('hors ligne'));"
             "return {link: $('link').textContent, dot: $('link-dot').className, play: label(),"
             " disabled: $('play').disabled, status: $('status').textContent, dialog: $('auth').open}"},
            {"offline.png", ""},
        };
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    auto steps = scenario(options["--scenario"]);
    if (steps.empty() || !options.contains("--api") || !options.contains("--site") || !options.contains("--report")) {
        std::cerr << "usage: ashen-vigil-e2e-host --api URL --site URL --scenario first-run|resume|offline "
                     "--report FILE [--shots DIR]\n";
        return 2;
    }
    std::filesystem::path shots = options.contains("--shots") ? options["--shots"] : "";

    av::shell::Options shell_options;
    shell_options.config = av::compiled_config();
    shell_options.config.deployment_url = options["--api"];
    shell_options.config.site_url = options["--site"];
    shell_options.config.update_endpoint = av::update_endpoint_for(options["--site"]);
    shell_options.paths = av::app::program_paths();
    auto app = av::app::make_app(shell_options.config, shell_options.paths);
    av::app::log_start(*app, "ashen-vigil-e2e-host");
    const av::CommandTable commands = av::app::command_table(*app);
    shell_options.host = av::app::host_of(*app);
    shell_options.commands = &commands;

    av::Json report = av::Json::object();
    shell_options.on_page_loaded = [&](av::shell::Probe& probe) {
        auto next = std::make_shared<std::function<void(size_t)>>();
        *next = [&, next, probe](size_t i) {
            if (i == steps.size()) {
                if (steps.back().name != "launch") {
                    probe.quit(0);
                    return;
                }
                // A launch ends the shell by itself; give up if it does not.
                static av::shell::Probe last_probe;
                last_probe = probe;
                g_timeout_add_seconds(
                    30,
                    [](gpointer) -> gboolean {
                        last_probe.quit(4);
                        return G_SOURCE_REMOVE;
                    },
                    nullptr);
                return;
            }
            const Step& step = steps[i];
            std::cerr << "e2e: " << step.name << std::endl;
            if (step.script.empty()) {
                if (shots.empty()) {
                    (*next)(i + 1);
                    return;
                }
                std::filesystem::create_directories(shots);
                probe.snapshot(shots / step.name, [next, i](bool) { (*next)(i + 1); });
                return;
            }
            // Let animations settle before each picture.
            bool before_snapshot = i + 1 < steps.size() && steps[i + 1].script.empty();
            std::string script = std::string(kHelpers) + step.script;
            if (before_snapshot) {
                script = "const value = await (async () => {" + script +
                         "})(); await new Promise((r) => setTimeout(r, 1200)); return value;";
            }
            probe.eval(script, [&, next, i](std::expected<std::string, std::string> result) {
                const Step& s = steps[i];
                std::cerr << "e2e: " << s.name << " -> " << (result ? *result : result.error()) << std::endl;
                if (result) {
                    report[s.name] = av::Json::parse(*result, nullptr, false);
                    (*next)(i + 1);
                } else {
                    report[s.name] = av::Json{{"error", result.error()}};
                    probe.quit(3);
                }
            });
        };
        (*next)(0);
    };
    int code = av::shell::run(std::move(shell_options));
    av::app::log_end(*app, "ashen-vigil-e2e-host", code);
    std::ofstream out(options["--report"], std::ios::binary | std::ios::trunc);
    out << report.dump() << '\n';
    out.close();
    if (!out) {
        std::cerr << "e2e: could not write the report to " << options["--report"] << std::endl;
        return 5;
    }
    return code;
}
