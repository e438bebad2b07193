#pragma once

// Keeps passwords out of core files and out of other processes of the same user: the
// process becomes non-dumpable (no core file, no ptrace attach, /proc/PID/mem closed to
// others) and its core size limit drops to 0. Returns false if either step failed.
bool makeProcessNonDumpable();
