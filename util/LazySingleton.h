// LazySingleton<T>: the one instance of T that several threads may be first
// to ask for. get() makes it on first use (once, whoever comes first) and
// afterwards costs one atomic load; destroy() ends it under the same lock, so
// that no thread makes a second instance while the first is being ended.
//
// While destroy() runs its `beforeDelete` step the instance is still what
// get() returns: work the instance's end depends on (a sender draining
// through a client) still finds it.
#ifndef JRX_UTIL_LAZYSINGLETON_H
#define JRX_UTIL_LAZYSINGLETON_H

#include <atomic>
#include <mutex>

template <typename T>
class LazySingleton {
public:
    LazySingleton() : instance_(nullptr) {}
    LazySingleton(const LazySingleton&) = delete;
    LazySingleton& operator=(const LazySingleton&) = delete;

    // The instance, made with T's default constructor on first use (it may
    // be private when T befriends LazySingleton<T>).
    T* get() {
        T* current = instance_.load(std::memory_order_acquire);
        if (current) return current;
        std::lock_guard<std::mutex> lock(mutex());
        current = instance_.load(std::memory_order_relaxed);
        if (!current) {
            current = new T();
            instance_.store(current, std::memory_order_release);
        }
        return current;
    }

    // The instance if there is one; makes none.
    T* peek() const { return instance_.load(std::memory_order_acquire); }

    // Runs `beforeDelete(instance)`, then forgets and deletes the instance.
    // Nothing happens when there is none.
    template <typename Before>
    void destroy(Before beforeDelete) {
        std::lock_guard<std::mutex> lock(mutex());
        T* current = instance_.load(std::memory_order_relaxed);
        if (!current) return;
        beforeDelete(current);
        instance_.store(nullptr, std::memory_order_release);
        delete current;
    }
    void destroy() {
        destroy([](T*) {});
    }

private:
    // Never destroyed: a thread may still end the instance while static
    // objects are destroyed at exit.
    static std::mutex& mutex() {
        static std::mutex* m = new std::mutex;
        return *m;
    }

    std::atomic<T*> instance_;
};

#endif
