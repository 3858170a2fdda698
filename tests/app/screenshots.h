// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Renders the editor window on a job into PNG files: idle with its preview, zoomed to 100%,
// reference mode, busy saving, and the error alert.

namespace Screenshots {

// argv: program --screenshot FOLDER MANIFEST. Returns the process exit status.
int run(int argc, char** argv);

}  // namespace Screenshots
