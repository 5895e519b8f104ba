#pragma once

// The demo's main-job section, on a throw-away host root of its own (left in place with
// keep): an administrator turns the program from on demand to "autodeployreboot" with
// "nuv -set", the service it starts works the controller's update task queue and reboots
// the host, and "nuv -set mode=ondemand" stops it. 0 when every step went as it should.
int runMainJobSection(bool keep);
