// What the tests of the Linux start may change: an exec that never reports cannot be made on
// purpose (it needs a program on a file server that stopped answering), so a test makes the
// child wait before its exec and shortens the wait for the report (Linux only).
#pragma once

namespace kx {

// How long a start waits for the exec to report; 0 restores the 60 s.
void setExecReportTimeout(int timeoutMs);
// A call the child makes right before its exec (null: none). It runs between fork and exec, so
// it may only make async-signal-safe calls.
void setBeforeExec(void (*call)());

} // namespace kx
