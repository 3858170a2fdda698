// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program entry: the command line becomes a decoded job, then a running editor.

#include "job/job.h"

namespace TessaryEditor {

// Checks the arguments, reads and decodes the manifest and runs the application. Any failure
// before the event loop prints its text and a line feed on standard error and returns 1.
int main(int argc, char** argv);

}  // namespace TessaryEditor

// The application start-up with the decoded job: creates the editor model and the window and
// runs the event loop, returning its exit status. Throws what model creation throws, before any
// window exists.
int startApplication(const Manifest& manifest, int argc, char** argv);
