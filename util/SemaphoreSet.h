// Helpers shared by the installer's System V semaphore locks: opening a set
// that is ready for use (creating and initialising it when there is none),
// joining and leaving a set that counts its users, and the key files that
// name the sets.
//
// Ready means initialised. A set is made with IPC_EXCL, so one process
// creates it, and that process gives it its first values with one semop:
// the kernel then stamps the set's sem_otime, which stays 0 only on a set
// that nobody has operated on. Other installers of the maker give a new set
// its values with SETVAL, which leaves sem_otime at 0 but the values not all
// 0; such a set is ready as well. A set whose values are all 0 and whose
// sem_otime is 0 is being initialised by its creator right now, or its
// creator died before initialising it: it is waited for, bounded, and a set
// still not ready then is removed, so that a fresh one takes its place
// instead of reading as held for ever.
//
// Thread safety: all functions are safe for concurrent use.
#ifndef JRX_UTIL_SEMAPHORESET_H
#define JRX_UTIL_SEMAPHORESET_H

#include <sys/types.h>

#include <string>

// How long a set found uninitialised is waited for before it counts as
// abandoned by its creator.
const int kSemaphoreSetReadyWaitMs = 1000;

// Returns the id of the set of `key` once it is ready, or -1 with errno set
// (ENOENT: there is no set and `create` is false). When there is no set and
// `create` is true, makes one with `count` semaphores and mode 0666 (other
// users' processes share it) and gives it the values `initial` (one per
// semaphore). An abandoned set is removed; with `create` a new one is made
// in its place, without it the answer is ENOENT.
int semaphoreSetOpenReady(key_t key, int count, const unsigned short* initial, bool create);

// Opens the set of `key`, or creates it with `count` semaphores and mode
// 0666. *created is true only for the one process whose call made the set;
// that process alone initialises the values, and the caller keeps its own
// convention for telling others that the set is ready. Returns the set id,
// or -1 with errno set.
int semaphoreSetOpenOrCreate(key_t key, int count, bool* created);

// Removes the set: its last user is leaving. True when removed (also when
// it was gone already).
bool semaphoreSetRemove(int semid);

// Sets that count their users in one semaphore (`userSem`) are removed by
// the last user to leave. The count is changed with SEM_UNDO, so the kernel
// takes back the registration of a process that dies while registered (a
// set whose last user was killed stays, with no users, until the next
// process joins and leaves it).

// Registers this process as a user of the set. False with errno set
// (semaphoreSetGone: removed by its last user meanwhile).
bool semaphoreSetRegister(int semid, int userSem);

// Opens the ready set of `key` (creating it as semaphoreSetOpenReady does)
// and registers this process as a user. A set removed by its last user
// between the opening and the registering is not joined: the set that takes
// its place is (up to kSemaphoreSetAttempts). Returns the set id, or -1 with
// errno set.
int semaphoreSetJoin(key_t key, int count, const unsigned short* initial, int userSem);

// Takes back this process's registration and removes the set when no user
// is left. True also when the set is gone already; false with errno set
// when the registration could not be taken back or the set not removed.
bool semaphoreSetLeave(int semid, int userSem);

// True when errno (after a failed semop or semctl) says the set is gone:
// removed by its last user, or replaced.
bool semaphoreSetGone(int error);

// How often an operation on a set that went away under it is tried again
// on the set that took its place.
const int kSemaphoreSetAttempts = 8;

// Makes sure something exists at `path` for ftok: when nothing is there, an
// empty file is created (never through a link, mode 0644). It is not removed
// afterwards.
void semaphoreKeyFileEnsure(const std::string& path);

// The process's home folder, the base of home-folder key files. False when
// it cannot be found.
bool semaphoreKeyHome(std::string& home);

// Test builds may set this to act at the moments a crash or a race matters:
// "created" (a set made, its values not yet set), "found" (a ready set
// opened, before it is used) and "removing" (its last user about to remove
// it). Null in the installer.
extern void (*semaphoreSetTestHook)(const char* moment, int semid);

#endif  // JRX_UTIL_SEMAPHORESET_H
