// IThread: the engine's abstract thread (a worker bound to a job queue).
// Threads: see the implementation.
#pragma once

class IThread {
public:
    virtual ~IThread() = default;
    // Starts the thread idle; false when it cannot be started.
    virtual bool run() = 0;
    // Asks the thread to stop taking jobs and pauses its current job.
    virtual bool pause() = 0;
    // Sets the thread to take and execute jobs again.
    virtual bool resume() = 0;
    // Asks the thread to end and stops its current job.
    virtual bool stop() = 0;
    // Has no caller in the engine; returns true.
    virtual bool isAlive() { return true; }
};
