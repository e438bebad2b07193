#pragma once
#include <string>

// Overwrites the bytes of a string that held a secret, in a way the compiler may not drop,
// and leaves it empty.
void wipe(std::string& secret);
