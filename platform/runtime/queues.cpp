// The queues of asynchronous calls, one per id.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <vector>

#include "runtime/hw_runtime.h"
#include "runtime_internal.h"

namespace {

// The request handles of one asynchronous call, waited for together.
typedef std::vector<cf_request_handle_t> queued_call;

struct queue_state {
    std::map<unsigned int, std::deque<queued_call>> by_id;
};

queue_state& queues()
{
    return rt_per_board<queue_state>();
}

void wait_all(const queued_call& call)
{
    for (const cf_request_handle_t& request : call)
        cf_wait(request);
}

} // namespace

void sds_insert_req(unsigned int id, cf_request_handle_t* reqs, int num)
{
    // A num of zero or below gives an empty call, whose wait does nothing.
    const queued_call call(reqs, reqs + (num > 0 ? num : 0));
    std::deque<queued_call>& queue = queues().by_id[id];
    // A full queue does not take the call but waits for it at once, so a later sds_wait on this id
    // pops an older call.
    if (queue.size() >= SDS_QUEUE_LIMIT) {
        std::fprintf(stderr,
                     "sds_insert_req: queue %u already holds %u calls; "
                     "waiting for this one now\n",
                     id, SDS_QUEUE_LIMIT);
        wait_all(call);
        return;
    }
    queue.push_back(call);
}

void sds_wait(unsigned int id)
{
    queue_state& q = queues();
    auto it = q.by_id.find(id);
    // An id with nothing queued returns without waiting.
    if (it == q.by_id.end())
        return;
    // Calls leave in the order they were inserted, and an emptied queue is erased so the map holds
    // only ids with calls pending.
    const queued_call call = it->second.front();
    it->second.pop_front();
    if (it->second.empty())
        q.by_id.erase(it);
    wait_all(call);
}
