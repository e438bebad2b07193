#pragma once
#include <string>
#include <string_view>

// Text that came from outside (keys and messages from the databases, the server's errors,
// what the operator typed) made harmless for a terminal: every control character (C0, DEL,
// C1) and the marks that reorder a line (bidirectional overrides) are written as visible
// escapes, "\x1b" or "\u202e", so that no stored text can clear the screen, move the cursor
// or set the window title. With `saltos` a line end stays a line end (multi-line server
// messages); without it it is escaped as well (a key is shown on one line). UTF-8 in and out.
std::string paraTerminal(std::string_view utf8, bool saltos = false);

// A reason as it goes after "envio-cli: ": its first letter in lower case, as every message
// of the program begins ("No se puede crear..." -> "no se puede crear..."). A word in capitals
// (an abbreviation, "I/O") is left as it is.
std::string comoMotivo(std::string utf8);

// A key or a value for the terminal, with one escaping for both: what paraTerminal escapes,
// and a backslash doubled (and, with comillas, a quote escaped), so that no data can look like
// an escape or end its quotes.
std::string textoVisible(std::string_view utf8, bool comillas = false);
