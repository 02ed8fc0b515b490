// The session file reader: "session.ini" as the next start finds it on disk.

#include <cstdlib>
#include <fstream>

#include "account/session.hpp"
#include "account/text.hpp"
#include "common.hpp"
#include "lib/utf8.hpp"

using av::fuzz::check;

namespace {

// The data directory the reader is handed: a folder of the fuzzer's own.
const av::Paths& paths() {
    static const av::Paths paths = av::paths_in(std::filesystem::path(av::fuzz::scratch_folder()) / "Ashen Vigil");
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::create_directories(paths().session.parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = av::fuzz::as_text(data, size);
    {
        std::ofstream out(paths().session, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // The line reader and the trimming take any bytes, UTF-8 or not.
    const std::string_view trimmed = av::account::trim_unicode(text);
    check(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size(),
          "the trimmed text is not inside the text");
    check(av::account::trim_unicode(trimmed) == trimmed, "trimming twice trims more");
    (void)av::account::ini_value(text, "pseudo");

    const auto session = av::account::load_session(paths());
    if (!session) return 0;
    // What was read is what the reader's own rules give for the text.
    check(av::is_valid_utf8(text), "a session read from text that is not UTF-8");
    check(!session->pseudo.empty() && !session->refresh.empty(), "an empty pseudo or refresh token");
    check(av::account::ini_value(text, "pseudo") == session->pseudo, "pseudo differs from its line");
    check(av::account::ini_value(text, "refresh") == session->refresh, "refresh token differs from its line");
    for (const auto& value : {session->pseudo, session->refresh}) {
        check(value.find('\n') == std::string::npos, "a value holds a line feed");
        check(av::account::trim_unicode(value) == value, "a value keeps blanks around it");
    }
    // The layout the launcher saves reads back to the same session.
    const std::string saved = "pseudo=" + session->pseudo + "\nrefresh=" + session->refresh + "\n";
    check(av::account::ini_value(saved, "pseudo") == session->pseudo, "saved pseudo does not read back");
    check(av::account::ini_value(saved, "refresh") == session->refresh, "saved refresh token does not read back");
    return 0;
}
