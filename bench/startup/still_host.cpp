// Takes a still picture of the launcher's page, for comparing its look before
// and after a change in how it is drawn: the real shell and core with the
// compiled-in configuration, once the start-up sequence has settled and the entry
// animations have ended, with the clock set to a fixed time and every endless
// animation paused at its start. Two pictures: FILE.png, the webview's own
// snapshot of the page, and FILE-screen.png, the X screen as the window shows
// it (what the compositor made of the page's layers, blurs and blends).
// Tooling only (bench/startup/compare_look.sh).
//
//   still_host FILE.png

#include "app/app.hpp"
#include "lib/config.hpp"
#include "settled_page.hpp"
#include "shell/shell.hpp"

#include <gdk/gdk.h>

#include <iostream>
#include <string>

namespace {

const std::string kFreeze = std::string(kWaitUntilSettled) + R"JS(
// The clock keeps ticking: its text node is replaced by one the page does not know.
const clock = $("clock");
Object.defineProperty(clock, "textContent", { set() {}, get() { return "SYS: 12:00:00"; } });
clock.replaceChildren(document.createTextNode("SYS: 12:00:00"));
// The text caret of a focused field blinks on its own clock.
if (document.activeElement) document.activeElement.style.caretColor = "transparent";
for (const animation of document.getAnimations()) {
  if (animation.effect.getTiming().iterations === Infinity) {
    // At the start of its cycle, whatever delay moved its phase.
    animation.pause();
    animation.effect.updateTiming({ delay: 0 });
    animation.currentTime = 0;
  } else {
    animation.finish();
  }
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
await new Promise((r) => setTimeout(r, 500));
return document.getAnimations().length;
)JS";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: still_host FILE.png\n";
        return 2;
    }
    av::shell::Options shell_options;
    shell_options.config = av::compiled_config();
    shell_options.paths = av::app::program_paths();
    auto app = av::app::make_app(shell_options.config, shell_options.paths);
    const av::CommandTable commands = av::app::command_table(*app);
    shell_options.host = av::app::host_of(*app);
    shell_options.commands = &commands;
    const std::string out = argv[1];
    shell_options.on_page_loaded = [out](av::shell::Probe& probe) {
        probe.eval(kFreeze, [probe, out](std::expected<std::string, std::string> frozen) mutable {
            if (!frozen) {
                std::cerr << "still_host: " << frozen.error() << "\n";
                probe.quit(3);
                return;
            }
            probe.snapshot(out, [probe, out](bool ok) mutable {
                GdkWindow* root = gdk_get_default_root_window();
                GdkPixbuf* screen =
                    gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
                std::string screen_file = out.substr(0, out.size() - 4) + "-screen.png";
                bool saved = screen && gdk_pixbuf_save(screen, screen_file.c_str(), "png", nullptr, nullptr);
                if (screen) g_object_unref(screen);
                probe.quit(ok && saved ? 0 : 4);
            });
        });
    };
    return av::shell::run(std::move(shell_options));
}
