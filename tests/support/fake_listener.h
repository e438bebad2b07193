#pragma once

// A TCP port on 127.0.0.1 held for a test, standing for a server that is not there.
// Refuses: the port is bound but nobody listens, so every connection is refused at once.
// NeverAnswers: it listens with a full queue, so a new connection gets no answer at all.
// Listens: connections are made (and never spoken to).
class FakeListener {
public:
    enum class Mode { Refuses, NeverAnswers, Listens };
    explicit FakeListener(Mode mode);
    ~FakeListener();
    FakeListener(const FakeListener&) = delete;
    FakeListener& operator=(const FakeListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int filler_ = -1; // the connection that fills the queue
    int port_ = 0;
};
