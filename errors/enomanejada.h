#pragma once

// Makes Tfacceso::ENoManejada the application-wide exception handler. The windows call it
// when they are created; calling it again is harmless.
void instalarManejador();
