// A family's exports take turns: each holds its family's lock for as long
// as it runs, so a host whose threads call at once waits instead of
// sharing the family's state. POSIX threads' mutex, on every build (the
// Windows one links its threads library in): it is initialised as data,
// before any code of the module runs, and its lock reports no error as an
// exception, which would bring the C++ library's error texts in.
#pragma once

#include <pthread.h>

namespace zentor {

// A family's lock: `pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;` in
// the family's file; one FamilyTurn at the top of each of its exports.
class FamilyTurn {
public:
    explicit FamilyTurn(pthread_mutex_t &lock) : lock_(lock) { pthread_mutex_lock(&lock_); }
    ~FamilyTurn() { pthread_mutex_unlock(&lock_); }
    FamilyTurn(const FamilyTurn &) = delete;
    FamilyTurn &operator=(const FamilyTurn &) = delete;

private:
    pthread_mutex_t &lock_;
};

}  // namespace zentor
