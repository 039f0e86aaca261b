// The application's request to end. Start-up makes it before the event loop runs, when a
// Qt quit would be lost (exec() starts by clearing it), so the request is kept here until
// the program entry looks.
#pragma once

void TerminateApplication();
bool ApplicationTerminated();
// Withdraws the request; for a process that builds more than one main window.
void ClearTerminationRequest();
