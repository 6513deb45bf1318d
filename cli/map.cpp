/*
 * Checks the path for the map and later runs Python as a child process to draw it. checkMapPath is
 * meant to be called before the recordings are made, drawMap after them, which is why its messages
 * say that the recordings exist. drawMap waits for the child and accepts only a normal exit with
 * code 0.
 */
#include "map.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "errors.h"

// Passed to the child so that it sees the caller's environment, PYTHONPATH included.
extern char** environ;

namespace corvane::cli {

namespace fs = std::filesystem;

void checkMapPath(const std::string& png) {
    if (png.empty()) throw UsageError("--map", "give the PNG file to write");
    const fs::path parent = fs::path(png).parent_path();
    std::error_code ec;
    // A bare file name has no parent and means the current folder. With the error code given, a
    // failed lookup counts as "not a directory" instead of throwing.
    if (!parent.empty() && !fs::is_directory(parent, ec))
        throw UsageError("--map", "the folder '" + parent.string() + "' does not exist");
    if (fs::is_directory(png, ec)) throw UsageError("--map", "'" + png + "' is a folder");
}

void drawMap(const std::string& input, const std::string& png) {
    std::vector<std::string> args = {kMapPython, "-m", "corvane.plot", "geometry", input, "-o", png};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn
    // has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string how = " (the map needs the Python package corvane with matplotlib: installed, or "
                            "PYTHONPATH=python from a checkout; the recordings are made)";
    pid_t pid = 0;
    // No shell is involved, so spaces in file names need no quoting. The error is the return
    // value, not errno.
    const int err = posix_spawn(&pid, kMapPython, nullptr, nullptr, argv.data(), environ);
    if (err != 0) throw JobFailure("--map: cannot run " + std::string(kMapPython) + ": " + std::strerror(err) + how);
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; giving up would leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw JobFailure(std::string("--map: lost the map's process: ") + std::strerror(errno));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    const std::string end = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                              : "was stopped by signal " + std::to_string(WTERMSIG(status));
    throw JobFailure("--map: " + std::string(kMapPython) + " -m corvane.plot geometry " + end + how);
}

}  // namespace corvane::cli
