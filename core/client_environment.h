#pragma once

// The Firebird client fills a user name or password left out of the connection parameters
// from ISC_USER and ISC_PASSWORD. Only what the operator typed may sign in, so both are
// removed from this process's environment: at start, and again before the client library
// is first used, whichever comes first. Returns how many were removed.
int dropClientCredentialVariables();
