// ObjectMap<K, V>: an ordered map paired with its own (unnamed, plain)
// Mutex so several threads can share it. insert() runs under the mutex;
// for anything else users lock getMutex() themselves and reach getMap()
// while holding it.
//
// Keys of type const char* are ordered by their text, not their address
// (two equal texts at different addresses are one key). Values are held by
// value; a reference type cannot be stored (use a pointer).
//
// Thread safety: safe for concurrent use under the rules above; the mutex
// is not recursive, so do not call insert() while holding getMutex().
#ifndef JRX_UTIL_OBJECTMAP_H
#define JRX_UTIL_OBJECTMAP_H

#include "util/Mutex.h"
#include "util/MutexLocker.h"

#include <cstring>
#include <functional>
#include <map>
#include <type_traits>

template <typename K>
struct ObjectMapLess : std::less<K> {};

template <>
struct ObjectMapLess<const char*> {
    bool operator()(const char* a, const char* b) const {
        if (!a || !b) return a < b;  // NULL sorts apart from every text
        return std::strcmp(a, b) < 0;
    }
};

template <typename K, typename V, typename Compare = ObjectMapLess<K>>
class ObjectMap {
    static_assert(!std::is_reference<V>::value, "ObjectMap cannot hold references; store pointers instead");

public:
    typedef std::map<K, V, Compare> MapType;

    ObjectMap() : mutex_("") {}
    virtual ~ObjectMap() = default;
    ObjectMap(const ObjectMap&) = delete;
    ObjectMap& operator=(const ObjectMap&) = delete;

    // True when inserted; false when the key was present (its value stays).
    bool insert(const K& key, const V& value) {
        MutexLocker locker(&mutex_);
        return map_.insert(std::make_pair(key, value)).second;
    }

    Mutex& getMutex() { return mutex_; }
    // Only while holding getMutex().
    MapType& getMap() { return map_; }

private:
    MapType map_;
    Mutex mutex_;
};

#endif
