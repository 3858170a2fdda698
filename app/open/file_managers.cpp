// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/open/file_managers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "job/tessary_error.h"
#include "job/write_loop.h"

namespace fs = std::filesystem;

namespace FileManagers {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    // EIO stands in when errno is 0, so the exception never reports success as its cause.
    throw std::system_error(errno ? errno : EIO, std::generic_category(), what);
}

// text as one word of a POSIX shell, whatever it holds.
std::string shellQuoted(const std::string& text) {
    // Inside single quotes the shell takes everything literally but the single quote itself. Each
    // one therefore closes the quoting, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

fs::path nautilusScripts() {
    // XDG: a relative value is invalid and is ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && fs::path(data).is_absolute())
        return fs::path(data) / "nautilus" / "scripts";
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        return fs::path(home) / ".local" / "share" / "nautilus" / "scripts";
    throw TessaryError("Cannot find the home folder (HOME is not set).");
}

// The "--" makes the launcher take a name with a leading dash as a photo, and the quoted "$@"
// keeps a name with spaces one word.
std::string nautilusScript(const fs::path& launcher) {
    // Nautilus runs a script in the selection's folder with the selected files as arguments.
    return "#!/bin/sh\n"
           "# Blend with Tessary: opens the selected photos in the Tessary editor.\n"
           "# Written by tessary-open --install-nautilus-script.\n"
           "exec " +
           shellQuoted(launcher.string()) + " -- \"$@\"\n";
}

fs::path installNautilusScript(const fs::path& folder, const fs::path& launcher) {
    fs::create_directories(folder);
    const fs::path script = folder / "Blend with Tessary";
    const fs::path temporary = folder / ".Blend with Tessary.new";
    const std::string text = nautilusScript(launcher);
    ::unlink(temporary.c_str());
    // The text goes to a hidden file in the same folder, so the rename below stays within one file
    // system and swaps the script whole. O_EXCL refuses a file that reappeared after the unlink.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) throwErrno("Cannot write " + script.string());
    const int error = WriteLoop::writeFully(::write, fd, text.data(), text.size());
    // close comes first in the condition so that the descriptor is released after a failed write
    // too; the write's error then takes precedence over errno.
    if (::close(fd) != 0 || error != 0) {
        const int cause = error ? error : errno;
        ::unlink(temporary.c_str());
        throw std::system_error(cause, std::generic_category(), "Cannot write " + script.string());
    }
    // The umask may have taken the execute bits.
    if (::chmod(temporary.c_str(), 0755) != 0 || ::rename(temporary.c_str(), script.c_str()) != 0) {
        // Kept before unlink, which may overwrite errno.
        const int cause = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(cause, std::generic_category(), "Cannot write " + script.string());
    }
    return script;
}

}  // namespace FileManagers
