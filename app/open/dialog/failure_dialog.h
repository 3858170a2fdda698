// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The failure dialog of tessary-open: started from a file manager, its standard error goes
// where nobody reads it, so a failure is shown in a small window as well.

#include <string>

namespace FailureDialog {

// Whether failures need showing: standard error is not a terminal and a display is available.
bool wanted();

// Shows message in a modal alert and returns when it is closed. The alert runs in a child
// process, so a display that cannot be opened (Qt ends the process then) never changes the
// launcher's own exit status.
void show(const std::string& message);

}  // namespace FailureDialog
