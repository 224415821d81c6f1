#pragma once
// Start-up: the application object, the windows in their order, the message loop, and the
// top-level handler that shows any escaping exception.
int RunTrelvik(int argc, char** argv);
