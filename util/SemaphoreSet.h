// Helpers shared by the installer's System V semaphore locks: opening or
// creating a set so that exactly one process creates (and initialises) it,
// and the key files that name the sets.
//
// Thread safety: all functions are safe for concurrent use.
#ifndef JRX_UTIL_SEMAPHORESET_H
#define JRX_UTIL_SEMAPHORESET_H

#include <sys/types.h>

#include <string>

// Opens the set of `key`, or creates it with `count` semaphores and mode
// 0666 (other users' processes share it). *created is true only for the one
// process whose call made the set; that process alone initialises the
// values. Returns the set id, or -1 with errno set.
int semaphoreSetOpenOrCreate(key_t key, int count, bool* created);

// Makes sure something exists at `path` for ftok: when nothing is there, an
// empty file is created (never through a link, mode 0644). It is not removed
// afterwards.
void semaphoreKeyFileEnsure(const std::string& path);

// The process's home folder, the base of home-folder key files. False when
// it cannot be found.
bool semaphoreKeyHome(std::string& home);

#endif  // JRX_UTIL_SEMAPHORESET_H
