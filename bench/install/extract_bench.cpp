// Times the package extraction alone: extract_bench ARCHIVE TARGET
// (TARGET is removed first). Prints the wall time and the CPU time used.

#include "install/extract.hpp"
#include "lib/runtime.hpp"

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: install_extract_bench ARCHIVE TARGET\n";
        return 2;
    }
    std::filesystem::remove_all(argv[2]);
    const av::rt::Runtime runtime;  // the extraction's work runs on its blocking pool
    const auto start = std::chrono::steady_clock::now();
    auto result = av::install::extract_package(argv[1], argv[2]);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (!result) {
        std::cerr << result.error() << "\n";
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    const double system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    std::cout << "extraction: " << wall.count() << " s wall, " << user << " s user, " << system << " s system\n";
    return 0;
}
