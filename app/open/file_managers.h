// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Blend with Tessary" in file managers that keep their actions in the user's home: a Nautilus
// script, installed on request. (Dolphin's service menu and Thunar's action snippet are files
// the package installs; see tessary-open(1).)

#include <filesystem>
#include <string>

namespace FileManagers {

// Nautilus' scripts folder: $XDG_DATA_HOME/nautilus/scripts, else ~/.local/share/nautilus/scripts.
// Throws TessaryError when neither XDG_DATA_HOME nor HOME is an absolute path.
std::filesystem::path nautilusScripts();

// The script's text: runs launcher on the files Nautilus passes (its selection).
std::string nautilusScript(const std::filesystem::path& launcher);

// Writes the script "Blend with Tessary" into folder (made when missing), executable, replacing
// an earlier one in one step. Returns its path. Throws std::system_error naming the file.
std::filesystem::path installNautilusScript(const std::filesystem::path& folder,
                                            const std::filesystem::path& launcher);

}  // namespace FileManagers
