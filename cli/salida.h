#pragma once
#include <ostream>

// Flushes standard output; when the text could not be written (a full disk, /dev/full, a
// closed pipe) says so on `err` and answers false. Every order treats that as an error: a
// run whose output was lost must not look like a success.
bool salidaEscrita(std::ostream& out, std::ostream& err);
