// A user of the test process's own, for runs under a limit of processes, which holds for users
// without privileges and counts all of a user's processes.
#pragma once
#include <unistd.h>

// A user and group id above every account's, held by no other process than what the calling
// process starts as it, so that tests run at once never share a count of processes.
inline unsigned own_user_id()
{
    constexpr unsigned FIRST_UNUSED_ID = 1000000;
    return FIRST_UNUSED_ID + static_cast<unsigned>(getpid());
}
