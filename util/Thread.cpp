#include "util/Thread.h"

#include "util/LibraryLog.h"
#include "util/Logger.h"

#include <cxxabi.h>
#include <exception>
#include <memory>

namespace {

struct ThreadStartRecord {
    ThreadFunction function;
    void* argument;
};

// UBSan reports the binding of the cancellation's exception (which is no
// C++ object) in its catch clause; the binding is never used.
__attribute__((no_sanitize("undefined"))) void* threadStartRoutine(void* raw) {
    std::unique_ptr<ThreadStartRecord> record(static_cast<ThreadStartRecord*>(raw));
    if (!record || !record->function) return nullptr;
    try {
        record->function(record->argument);
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation unwinds through here and must go on
    } catch (const std::exception& e) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, "Thread", "Thread function ended by exception: %s", e.what());
    } catch (...) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, "Thread", "Thread function ended by an unknown exception");
    }
    return nullptr;
}

}  // namespace

Thread::Thread() : handle_(), started_(false) {}

Thread::~Thread() {
    started_ = false;
}

bool Thread::start(ThreadFunction function, void* argument, pthread_t* outThreadId) {
    if (!function) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    ThreadStartRecord* record = new ThreadStartRecord{function, argument};
    pthread_t handle;
    if (pthread_create(&handle, &attr, threadStartRoutine, record) != 0) {
        delete record;
        pthread_attr_destroy(&attr);
        return false;
    }
    handle_ = handle;
    started_ = true;
    if (outThreadId) *outThreadId = handle;
    pthread_attr_destroy(&attr);
    return true;
}

bool Thread::stop(int* joinResult, bool cancel) {
    if (!started_) return false;
    if (cancel && pthread_cancel(handle_) == 0) {
        // Nobody joins a cancelled thread: detach it so its resources are
        // reclaimed when it ends.
        pthread_detach(handle_);
        started_ = false;
        return true;
    }
    int rc = pthread_join(handle_, nullptr);
    if (rc == 0) started_ = false;
    if (joinResult) *joinResult = rc;
    return rc == 0;
}
