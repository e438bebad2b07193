#pragma once

// Where a run may be stopped from outside (a signal, a cut link): the engines ask it before
// each row (per-row engine) or block (block engine), where nothing is half done. It is not part
// of the observer, so that no observer or decorator of one can drop it.
class Parada {
public:
    virtual ~Parada() = default;
    // Throws to stop the run; the engine then ends as on any failure, with every earlier row or
    // block committed and reported.
    virtual void comprobar() = 0;
};
