#include "shell/page_channel.hpp"

#include "shell/page_files.hpp"
#include "shell/startup_trace.hpp"

#include "lib/bridge.hpp"
#include "lib/json.hpp"

#include <future>
#include <utility>

namespace av::shell {

namespace {

using Post = std::function<bool(std::function<void()>)>;
using ChannelWork = std::function<void(PageChannel&)>;

// Runs `work` on the window's thread, as long as the channel lives: late
// replies and events from worker threads are dropped once it is gone.
void post_to_channel(const std::weak_ptr<PageChannel>& weak, const Post& post, ChannelWork work) {
    post([weak, work = std::move(work)] {
        if (auto channel = weak.lock()) work(*channel);
    });
}

// Runs `work` on the window's thread and waits for it; returns at once when
// the window's loop has ended.
void run_on_main_and_wait(const std::weak_ptr<PageChannel>& weak, const Post& post, std::thread::id main,
                          ChannelWork work) {
    if (std::this_thread::get_id() == main) {
        if (auto channel = weak.lock()) work(*channel);
        return;
    }
    auto finished = std::make_shared<std::promise<void>>();
    auto waited = finished->get_future();
    const bool posted = post([weak, work = std::move(work), finished] {
        if (auto channel = weak.lock()) work(*channel);
        finished->set_value();
    });
    // Work dropped unrun breaks its promise, which ends the wait too.
    if (posted) waited.wait();
}

void send_reply(PageChannel& channel, long long id, const CommandResult& result) {
    std::string script = "window.__launcherReply(" + std::to_string(id) + ", " + (result ? "true, " : "false, ") +
                         (result ? *result : to_json_text(Json(result.error()))) + ");";
    channel.window.run_script(script);
}

void send_event(PageChannel& channel, const std::string& event, const std::string& payload) {
    channel.window.run_script("window.__launcherEvent(" + to_json_text(Json(event)) + ", " + payload + ");");
}

void show_again(PageChannel& channel) {
    if (!channel.hidden_for_installer) return;
    channel.hidden_for_installer = false;
    channel.window.show();
}

void deliver(PageChannel& channel, long long id, unsigned generation, const std::string& name,
             const CommandResult& result) {
    if (channel.page_generation == generation) send_reply(channel, id, result);
    // The self-update's installer could not be started: the launcher stays.
    if (!result && !channel.options.installer_command.empty() && name == channel.options.installer_command) {
        show_again(channel);
    }
}

// The answer to a probe's script (see eval_through_messages).
void answer_probe(PageChannel& channel, const Json& answer) {
    if (!answer["probe"].is_number_integer()) return;
    auto pending = channel.probes.find(answer["probe"].get<long long>());
    if (pending == channel.probes.end()) return;
    auto done = std::move(pending->second);
    channel.probes.erase(pending);
    const Json value = answer.contains("value") ? answer["value"] : Json();
    if (answer.contains("ok") && answer["ok"].is_boolean() && answer["ok"].get<bool>()) {
        done(to_json_text(value));
    } else {
        done(std::unexpected(value.is_string() ? value.get<std::string>() : to_json_text(value)));
    }
}

void fill_host(PageChannel& channel) {
    Host& host = *channel.host;
    const std::weak_ptr<PageChannel> weak = channel.weak_from_this();
    const Post post = channel.window.post;
    host.config = channel.options.config;
    host.emit = [weak, post](const std::string& event, const std::string& payload) {
        post_to_channel(weak, post, [event, payload](PageChannel& c) { send_event(c, event, payload); });
    };
    host.exit = [weak, post](int code) { post_to_channel(weak, post, [code](PageChannel& c) { quit(c, code); }); };
    host.restart = [weak, post] {
        post_to_channel(weak, post, [](PageChannel& c) {
            c.restart_requested = true;
            quit(c, 0);
        });
    };
    if (!channel.window.hide) return;
    // The installer of a new launcher is about to start: the window goes away
    // first; the exit that follows closes it and the webview for good.
    host.before_exit = [weak, post, main = channel.main_thread] {
        run_on_main_and_wait(weak, post, main, [](PageChannel& c) {
            if (c.window.hide()) c.hidden_for_installer = true;
        });
    };
}

}  // namespace

std::shared_ptr<PageChannel> open_page_channel(Options options, std::string_view own_origin, WindowPrimitives window) {
    static const CommandTable no_commands;
    auto channel = std::make_shared<PageChannel>();
    channel->options = std::move(options);
    if (!channel->options.commands) channel->options.commands = &no_commands;
    channel->window = std::move(window);
    channel->origin = channel->options.config.dev_server ? channel->options.config.dev_url : std::string(own_origin);
    channel->main_thread = std::this_thread::get_id();
    channel->host = channel->options.host ? channel->options.host : std::make_shared<Host>();
    fill_host(*channel);
    PageChannel& c = *channel;
    c.probe.load = [&c](const std::string& uri) { (void)c.window.navigate(uri); };
    c.probe.quit = [&c](int code) { quit(c, code); };
    return channel;
}

bool on_own_origin(const PageChannel& channel, std::string_view url) {
    return path_on_origin(url, channel.origin).has_value();
}

std::expected<void, std::string> open_page(PageChannel& channel) {
    return channel.window.navigate(channel.origin + "/" + channel.options.config.window.page);
}

void receive_page_message(PageChannel& channel, std::string_view message) {
    Json call = read_json(message);
    if (call.is_discarded() || !call.is_object()) return;
    if (call.contains("probe")) return answer_probe(channel, call);
    if (!call.contains("id") || !call["id"].is_number_integer() || !call.contains("name") ||
        !call["name"].is_string()) {
        return;
    }
    long long id = call["id"].get<long long>();
    std::string name = call["name"].get<std::string>();
    Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
    // After a reload the new document numbers its calls from 1 again: a late
    // reply to the old document must not settle one of its calls.
    const unsigned generation = channel.page_generation;
    if (startup_trace_enabled()) trace_startup("invoke:" + name);
    dispatch_decoded(*channel.options.commands, name, std::move(args),
                     [weak = channel.weak_from_this(), post = channel.window.post, main = channel.main_thread, id,
                      generation, name](CommandResult result) {
                         if (startup_trace_enabled()) trace_startup("reply:" + name);
                         if (std::this_thread::get_id() == main) {
                             if (auto c = weak.lock()) deliver(*c, id, generation, name, result);
                             return;
                         }
                         post_to_channel(weak, post,
                                         [id, generation, name, result = std::move(result)](PageChannel& c) {
                                             deliver(c, id, generation, name, result);
                                         });
                     });
}

void document_committed(PageChannel& channel) { ++channel.page_generation; }

void document_loaded(PageChannel& channel) {
    if (!channel.page_loaded_once) {
        channel.page_loaded_once = true;
        if (channel.options.on_page_loaded) channel.options.on_page_loaded(channel.probe);
    } else if (channel.options.on_page_reloaded) {
        channel.options.on_page_reloaded(channel.probe);
    }
}

void quit(PageChannel& channel, int code) {
    channel.exit_code = code;
    channel.window.end_loop();
}

void eval_through_messages(PageChannel& channel, std::string_view post_message, const std::string& script,
                           std::function<void(std::expected<std::string, std::string>)> done) {
    // The script is the body of an async function; its value comes back
    // through the page's channel, once any promise it returns is settled.
    const long long id = channel.next_probe++;
    channel.probes.emplace(id, std::move(done));
    const std::string post = "(v) => " + std::string(post_message) + "(JSON.stringify({probe: " + std::to_string(id);
    channel.window.run_script("(async () => {\n" + script + "\n})().then(" + post +
                              ", ok: true, value: v === undefined ? null : v})), " + post +
                              ", ok: false, value: String(v)})));");
}

}  // namespace av::shell
