// A second process for the log's tests: writes one line to a log folder as
// any program of the launcher does.
//
//   log_writer FOLDER ROTATE_AT TEXT
//
// It makes the file "started" beside FOLDER just before it writes, and
// "written" once the line is written, so a test knows where it stands.

#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/own_program.hpp"

#include <fstream>
#include <string>

int main() {
    const auto args = av::platform::own_arguments();
    if (args.size() != 3) return 2;
    av::log::LogFile log;
    log.folder = av::platform::path_from_utf8(args[0]);
    log.rotate_at = std::stoull(args[1]);
    const auto beside = log.folder.parent_path();
    std::ofstream(beside / "started").close();
    av::log::write(log, args[2]);
    std::ofstream(beside / "written").close();
    return 0;
}
