#pragma once
// The holder of the installer's one setup window and its dialog procedure.

#include "setup/setup_dlg.h"

// Creates the controller, runs its window as a modal dialog until it ends
// and destroys the controller. `timing` replaces the controller's waits
// (tests); `modulePath` the installer's own file name (tests; empty: the
// running program). Window thread.
void RunSetupWindow(const SetupTiming& timing = SetupTiming{}, const std::string& modulePath = "");

// Runs the window of a controller the caller owns (tests keep it after the
// window has ended). Window thread.
void RunSetupDialog(SetupDlg& dlg);

// The controller while its window runs; null before and after. Any thread.
SetupDlg* CurrentSetupDlg();
